// FunDriveList: building it from the source's partition table and binding letters and volumes.
#include <cstdio>
#include <new>

#include "clone/core/partitiontable.h"
#include "clone/core/windiskobject.h"
#include "clone/disk/layoutplan.h"
#include "lib/base/lebytes.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/os/fileutil.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"
#include "mirrorvale/app/model/functiondevices.h"

namespace {

// Owns every clFunDrive; it is made once and emptied on each rebuild.
clZerkObjectList* g_drives = nullptr;

// Offset and length are bytes from the disk's start; a failed allocation returns null without
// touching the list.
clFunDrive* AppendDrive(int diskNumber, uint64_t offset, uint64_t length) {
  clFunDrive* drive = new (std::nothrow) clFunDrive;
  if (!drive)
    return nullptr;
  drive->DiskNumber = diskNumber;
  drive->Offset = offset;
  drive->Length = length;
  drive->SetOwner(g_drives);
  g_drives->Append(drive);
  return drive;
}

void RebindVolumePath(clFunDrive* drive) {
  // Cleared first so a partition whose volume is gone ends with no path.
  drive->VolumePath.clear();
  if (clDevice* volume = FindVolumeByExtent(drive->DiskNumber, drive->Offset, drive->Length))
    drive->VolumePath = VolumeDevicePath(volume);
}

// Only sets letters, so it relies on a freshly cleared list; letterless partitions keep 0.
void BindLettersAndVolumes() {
  for (clFunDrive* d = FirstFunDrive(); d; d = NextFunDrive(d)) {
    if (clDevice* letter = FindDriveLetterByExtent(d->DiskNumber, d->Offset, d->Length))
      d->DriveLetter = static_cast<char>(static_cast<clWinDrive*>(letter)->DriveLetter);
    RebindVolumePath(d);
  }
}

}  // namespace

bool CreateFunDriveList() {
  if (!g_drives)
    g_drives = new (std::nothrow) clZerkObjectList;
  return g_drives != nullptr;
}

void ClearFunDriveList() {
  if (g_drives)
    g_drives->DeleteAll();
}

void DeleteFunDriveList() {
  ClearFunDriveList();
  delete g_drives;
  g_drives = nullptr;
}

clFunDrive* FirstFunDrive() { return g_drives ? static_cast<clFunDrive*>(g_drives->First()) : nullptr; }
clFunDrive* NextFunDrive(clFunDrive* drive) { return drive ? static_cast<clFunDrive*>(drive->Next()) : nullptr; }

clFunDrive* FindFunDriveByOffset(uint64_t offset) {
  for (clFunDrive* d = FirstFunDrive(); d; d = NextFunDrive(d))
    if (d->Offset == offset)
      return d;
  return nullptr;
}

clFunDrive* FindFunDriveByLetter(char letter) {
  if (!letter)
    return nullptr;
  // Upper-cased before comparing, so 'd' and 'D' find the same partition.
  letter = static_cast<char>(toupper(static_cast<unsigned char>(letter)));
  for (clFunDrive* d = FirstFunDrive(); d; d = NextFunDrive(d))
    if (d->DriveLetter == letter)
      return d;
  return nullptr;
}

// No source disk yields an empty list and still true. The planned entries' sectors become byte
// extents: start 2048 with 512-byte sectors is offset 1048576. Letters and volumes are bound
// before each RefreshFunDrive, which opens by them; an allocation failure stops with false,
// keeping the partitions made so far.
bool BuildFunDriveList() {
  if (!CreateFunDriveList())
    return false;
  ClearFunDriveList();
  clWinDiskObject* source = GetSourceDiskObject();
  if (!source)
    return true;
  int number = GetSourceDiskNumber();
  uint64_t sector = source->bytesPerSector;
  for (const SourceEntry& e : ListPlannedEntries(*source)) {
    clFunDrive* d = AppendDrive(number, e.startSector * sector, e.sectorCount * sector);
    if (!d)
      return false;
    // Only GPT sets PlainData; other table styles keep the default 1.
    if (source->tableStyle == TableStyleGpt)
      d->PlainData = e.gptAttributes == 0 ? 1 : 0;
  }
  BindLettersAndVolumes();
  for (clFunDrive* d = FirstFunDrive(); d; d = NextFunDrive(d))
    RefreshFunDrive(d);
  return true;
}

// Acts only on a letter not yet bound that lies on the source disk. The partition is matched by
// offset, or appended when none matches, and one already holding this letter is left alone.
// Otherwise the label cache is dropped and the partition reopened under its new letter.
void BindVolumeToFunDrive(clDevice* letterDevice) {
  if (!letterDevice || letterDevice->Kind != kDeviceListDriveLetters)
    return;
  char letter = static_cast<char>(static_cast<clWinDrive*>(letterDevice)->DriveLetter);
  if (FindFunDriveByLetter(letter))
    return;
  clFunDisk* source = GetSourceDisk();
  if (!source || !source->Device || FindDiskOfDriveLetter(static_cast<uint8_t>(letter)) != source->Device)
    return;
  int disk;
  uint64_t offset, length;
  if (GetLetterExtent(letterDevice, &disk, &offset, &length) != 0)
    return;
  clFunDrive* drive = FindFunDriveByOffset(offset);
  if (!drive && !(drive = AppendDrive(disk, offset, length)))
    return;
  if (drive->DriveLetter == letter)
    return;
  drive->DriveLetter = letter;
  drive->LabelCached = false;
  RebindVolumePath(drive);
  RefreshFunDrive(drive);
}

// Clears the letter and reopens the partition through its volume path, if one is still found.
void UnbindVolumeFromFunDrive(clDevice* letterDevice) {
  if (!letterDevice || letterDevice->Kind != kDeviceListDriveLetters)
    return;
  clFunDrive* drive = FindFunDriveByLetter(static_cast<char>(static_cast<clWinDrive*>(letterDevice)->DriveLetter));
  if (!drive)
    return;
  drive->DriveLetter = 0;
  drive->LabelCached = false;
  RebindVolumePath(drive);
  RefreshFunDrive(drive);
}

// A partition counts as holding Windows when its letter's System32\Config\System file exists;
// letterless partitions are skipped.
bool IsWindowsOnSourcePartitions() {
  for (clFunDrive* d = FirstFunDrive(); d; d = NextFunDrive(d)) {
    if (!d->DriveLetter)
      continue;
    char path[64];
    snprintf(path, sizeof path, "%c:\\Windows\\System32\\Config\\System", d->DriveLetter);
    if (FileExistsA(path))
      return true;
  }
  return false;
}

void RecountAllFilterSizes() {
  for (clFunDrive* d = FirstFunDrive(); d; d = NextFunDrive(d))
    RecountFilterSize(d);
}

// Sum of every partition's minimum target size plus one extra kMinimumPartitionBytes, or 0 when
// all minimums are 0.
uint64_t SelectedDataSize() {
  uint64_t sum = 0;
  for (clFunDrive* d = FirstFunDrive(); d; d = NextFunDrive(d))
    sum += FunDriveMinimumBytes(d);
  return sum ? sum + kMinimumPartitionBytes : 0;
}
