// Disks, volumes and drive letters of the details report, with the storage lines they share.
#include "lib/os/sysinfo.h"  // winsock2 before windows.h

#include <shellapi.h>

#include <cstdlib>
#include <cwctype>
#include <vector>

#include "lib/base/heapblock.h"
#include "lib/base/textutil.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/devices/ntata.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/storage/ata.h"
#include "lib/storage/ataidentify.h"
#include "lib/storage/storageioctl.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/report/infofileutil.h"
#include "mirrorvale/app/report/infoformat.h"
#include "mirrorvale/app/report/infosavesections.h"

namespace {

void WriteLines(DetailsFile& out, const DetailsLines& lines)
{
  // WideLine gives each formatted line its CR LF.
  for (const std::wstring& line : lines)
    out.WideLine(line);
}

std::string DescriptorText(const uint8_t* d, DWORD size, uint32_t offset)
{
  // Returns NULL when there is no descriptor, the offset is 0 (field absent) or past the returned
  // bytes, or the string is empty. strnlen keeps the copy within the returned bytes.
  if (!d || offset == 0 || offset >= size || d[offset] == 0)
    return "NULL";
  const char* p = reinterpret_cast<const char*>(d + offset);
  return std::string(p, strnlen(p, size - offset));
}

// Only media types 11 and 12 get a name here.
const char* MediaTypeName(int type) { return type == 11 ? "RemovableMedia" : type == 12 ? "FixedMedia" : "Unknown"; }

// False when the geometry query failed (its failure line written).
bool WriteGeometryLines(DetailsFile& out, HANDLE h, DISK_GEOMETRY* geometry)
{
  const int error = GetDriveGeometry(h, geometry);
  if (error) {
    out.Line(Printf(" * IOCTL_DISK_GET_DRIVE_GEOMETRY fail, Error=[%i]", error));
    return false;
  }
  out.Line(" DISK_GEOMETRY :");
  out.Line(Printf("  MediaType = [%i] (%s)", int(geometry->MediaType), MediaTypeName(int(geometry->MediaType))));
  out.Line(Printf("  Cylinders = [%I64d]", static_cast<long long>(geometry->Cylinders.QuadPart)));
  out.Line(Printf("  TracksPerCylinder = [%i]", int(geometry->TracksPerCylinder)));
  out.Line(Printf("  SectorsPerTrack = [%i]", int(geometry->SectorsPerTrack)));
  out.Line(Printf("  BytesPerSector = [%i]", int(geometry->BytesPerSector)));
  return true;
}

void WriteIdentifyLines(DetailsFile& out, const uint8_t* identify)
{
  out.Line(" ATA Identify DATA :");
  // An implausible identify block is still printed, with a marker line before it.
  if (!IsIdentifyPlausible(identify))
    out.Line("  * checksum error");
  // Each buffer is one byte longer than its ATA text field: 40, 20 and 8 characters.
  char model[41] = {}, serial[21] = {}, firmware[9] = {};
  IdentifyModel(identify, model);
  IdentifySerial(identify, serial);
  IdentifyFirmware(identify, firmware);
  out.Line(Printf("  ModelName = [%s]", model));
  out.Line(Printf("  SerialNo = [%s]", serial));
  out.Line(Printf("  FirmwareVersion = [%s]", firmware));
  out.Line(Printf("  Nominal media rotation rate = [%i]", int(IdentifyWord(identify, 217))));
}

void WriteAtaIdentity(DetailsFile& out, clDevice* disk, uint32_t busType)
{
  // Bus types 2, 3 and 11 are ATAPI, ATA and SATA. A USB disk qualifies only when a USB device is
  // found for it, and it gets no heading line and a different failure text. Other buses write
  // nothing.
  const bool ataBus = busType == 2 || busType == 3 || busType == 11;
  const bool usb = busType == 7 && GetUsbDeviceOfDisk(static_cast<clDisk*>(disk)) != nullptr;
  if (!ataBus && !usb)
    return;
  if (ataBus)
    out.Line(" Read ATA Identify from Ata :");
  clAta* ata = CreateDiskAta(disk);
  if (!ata) {
    out.Line(ataBus ? " ** Start ATA Identify fail" : " ** Create ATA Identify fail");
    return;
  }
  std::vector<uint8_t> identify(512, 0);
  if (ata->Identify(identify.data()))
    WriteIdentifyLines(out, identify.data());
  else
    out.Line(" ** Read ATA Identify fail");
  // Reached on both the success and the failure path once the ATA object exists.
  ReleaseAta(ata);
}

void WriteFileSystemOf(DetailsFile& out, HANDLE h, uint32_t sectorBytes)
{
  std::vector<uint8_t> sector;
  try {
    // The buffer is at least 512 bytes even when the geometry reports a smaller or zero sector
    // size. An allocation failure writes a line instead of throwing.
    sector.assign(sectorBytes < 512 ? 512 : sectorBytes, 0);
  } catch (...) {
    out.Line(" * Allocate boot buffer fail");
    return;
  }
  const int error = ReadAtOffset(h, 0, DWORD(sector.size()), sector.data());
  if (error) {
    out.Line(Printf(" * Read boot buffer fail, Error=[%i]", error));
    return;
  }
  DetailsLines lines;
  FormatFileSystemLines(sector.data(), sector.size(), &lines);
  WriteLines(out, lines);
}

void WriteVolumeDetails(DetailsFile& out, HANDLE h, UINT driveType)
{
  // The reply starts with a 16-bit byte count followed by the UTF-16 name. The count is capped at
  // 1026 bytes, so a 48-byte name gives 24 characters and no name passes 513.
  if (zerk::HeapBlock<uint8_t> owned{QueryMountDevName(h)}) {
    const uint8_t* name = owned.get();
    const uint16_t bytes = uint16_t(name[0] | (name[1] << 8));
    out.Text(" IOCTL_MOUNTDEV_QUERY_DEVICE_NAME = [");
    out.Wide(std::wstring(reinterpret_cast<const wchar_t*>(name + 2), std::min<size_t>(bytes, 1026) / 2));
    out.Text("]");
    out.End();
  } else {
    out.Line(" ** IOCTL_MOUNTDEV_QUERY_DEVICE_NAME fail");
  }
  WriteDeviceNumberLines(out, h);
  PARTITION_INFORMATION_EX partition = {};
  const int error = GetPartitionInfoEx(h, &partition);
  if (error) {
    out.Line(Printf(" * IOCTL_DISK_GET_PARTITION_INFO_EX fail, Error=[%i]", error));
  } else {
    out.Line(" PARTITION_INFORMATION_EX :");
    // The style line is written here because FormatPartitionLines does not print it.
    out.Line(partition.PartitionStyle == PARTITION_STYLE_GPT ? "   Partition Style      = [GPT]"
                                                             : "   Partition Style      = [MBR]");
    DetailsLines lines;
    FormatPartitionLines(partition, &lines);
    WriteLines(out, lines);
  }
  // CD-ROM volumes print only their sector size and skip the extents, geometry and file system.
  if (driveType == DRIVE_CDROM) {
    DISK_GEOMETRY g = {};
    const int e = GetCdromDriveGeometry(h, &g);
    if (e)
      out.Line(Printf(" * IOCTL_CDROM_GET_DRIVE_GEOMETRY fail, Error=[%i]", e));
    else
      out.Line(Printf("  BytesPerSector = [%i]", int(g.BytesPerSector)));
    return;
  }
  int extentError = 0;
  if (zerk::HeapBlock<VOLUME_DISK_EXTENTS> extents{GetVolumeDiskExtents(h, &extentError)}) {
    out.Line(" IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS :");
    for (DWORD i = 0; i < extents->NumberOfDiskExtents; i++)
      out.Line(Printf("  Disk=[%lu], Start=[%I64u], Length=[%I64u]",
                      static_cast<unsigned long>(extents->Extents[i].DiskNumber),
                      static_cast<unsigned long long>(extents->Extents[i].StartingOffset.QuadPart),
                      static_cast<unsigned long long>(extents->Extents[i].ExtentLength.QuadPart)));
  } else {
    out.Line(Printf(" * IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS fail, Error=[%i]", extentError));
  }
  DISK_GEOMETRY geometry = {};
  // Without a geometry there is no sector size, so the boot sector is not read.
  if (!WriteGeometryLines(out, h, &geometry))
    return;
  WriteFileSystemOf(out, h, geometry.BytesPerSector);
}

void WriteDriveTypeAndSpace(DetailsFile& out, const std::wstring& root, UINT type)
{
  static const char* const kTypes[] = {"(UNKNOWN)", "(NOROOTDIR)", "(REMOVABLE)", "(FIXED)",
                                       "(REMOTE)", "(CDROM)", "(RAMDISK)"};
  // kTypes is indexed by GetDriveType's value. Anything above 6 prints as unknown.
  out.Line(Printf(" DriveType = [%i] %s", int(type), type <= 6 ? kTypes[type] : "(UNKNOWN)"));
  // Free space is queried only for removable and fixed drives.
  if (type == DRIVE_REMOVABLE || type == DRIVE_FIXED) {
    ULARGE_INTEGER available, total, free;
    if (OsGetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) {
      out.Line(Printf(" TotalBytes = [%I64d]", static_cast<long long>(total.QuadPart)));
      out.Line(Printf(" FreeBytes = [%I64d]", static_cast<long long>(free.QuadPart)));
    } else {
      out.Line(" * GetFreeSpace fail");
    }
  }
}

void WriteVolumeName(DetailsFile& out, const std::wstring& root)
{
  // The buffer is one element larger than the length passed, and zeroed, so the name stays
  // terminated.
  std::vector<wchar_t> name(51, 0);
  if (OsGetVolumeNameForVolumeMountPointW(root.c_str(), name.data(), 50)) {
    out.Text(" VolumeName = [");
    out.Wide(name.data());
    out.Text("]");
    out.End();
  } else {
    out.Line(" * Get VolumeName fail - GetVolumeNameForVolumeMountPointW fail");
  }
}

void WriteDisk(DetailsFile& out, clDevice* disk)
{
  const int number = disk->GetDeviceNumber();
  // The system disk is recognised by comparing its device pointer with SystemDiskDevice.
  out.Line(disk == SystemDiskDevice ? Printf("Disk [%i] (SystemDisk) :", number) : Printf("Disk [%i] :", number));
  const std::string letters = DriveLettersText(DriveLettersOfDisk(disk));
  out.Line(Printf(" Drives = [%s]", letters.c_str()));
  WriteDevNodeBlock(out, disk->DevInst);
  // busType stays 0 if the open or the descriptor query fails. WriteAtaIdentity then writes
  // nothing, since 0 matches neither an ATA bus nor USB.
  uint32_t busType = 0;
  if (zerk::FileHandle h{OpenDevice(disk)}) {
    if (zerk::HeapBlock<uint8_t> d{QueryStorageDeviceDescriptor(h.Get())})
      busType = GetDescriptorBusType(d.get());
    WriteStorageDescriptorLines(out, h.Get());
    WriteDeviceNumberLines(out, h.Get());
    DISK_GEOMETRY geometry = {};
    // The geometry result is not needed here. Any failure line is written inside
    // WriteGeometryLines.
    WriteGeometryLines(out, h.Get(), &geometry);
    int64_t length = 0;
    const int error = GetDiskLength(h.Get(), &length);
    if (error)
      out.Line(Printf(" * IOCTL_DISK_GET_LENGTH_INFO fail, Error=[%i]", error));
    else
      out.Line(Printf(" DiskLength = [%I64d] (%s)", static_cast<long long>(length), FormatSizeA(uint64_t(length))));
    int layoutError = 0;
    if (zerk::HeapBlock<DRIVE_LAYOUT_INFORMATION_EX> layout{GetDriveLayoutEx(h.Get(), &layoutError)}) {
      DetailsLines lines;
      FormatLayoutLines(layout.get(), &lines);
      WriteLines(out, lines);
    } else {
      out.Line(" ** GetDriveLayout fail");
    }
  } else {
    out.Line(" ** Open Disk fail !");
  }
  // The ATA identity is tried even when the disk could not be opened here, because CreateDiskAta
  // is given the device rather than this handle.
  WriteAtaIdentity(out, disk, busType);
  out.End();
}

}  // namespace

void WriteStorageDescriptorLines(DetailsFile& out, HANDLE h)
{
  DWORD returned = 0;
  int error = 0;
  // The device property is requested into at most 1024 bytes. returned is the filled size, which
  // bounds the vendor and product strings.
  zerk::HeapBlock<uint8_t> owned(AllocStorageProperty(h, 0 /* StorageDeviceProperty */, 0, 1024, &returned, &error));
  const uint8_t* d = owned.get();
  if (!d) {
    out.Line(" ** QueryDeviceDescriptor fail");
    return;
  }
  const uint32_t bus = GetDescriptorBusType(d);
  out.Line(" Storage Device Descriptor :");
  out.Line(Printf("  Vendor = [%s]", DescriptorText(d, returned, GetDescriptorVendorOffset(d)).c_str()));
  out.Line(Printf("  Product = [%s]", DescriptorText(d, returned, GetDescriptorProductOffset(d)).c_str()));
  const char* busName = GetBusTypeName(bus);
  out.Line(Printf("  BusType = [%i] (%s)", int(bus), busName ? busName : ""));
}

void WriteDeviceNumberLines(DetailsFile& out, HANDLE h)
{
  STORAGE_DEVICE_NUMBER number = {};
  const int error = GetStorageDeviceNumber(h, &number);
  if (error) {
    out.Line(Printf(" * IOCTL_STORAGE_GET_DEVICE_NUMBER fail, Error=[%i]", error));
    return;
  }
  // Device types 2, 7 and 0x33 are the CD-ROM, disk and DVD device types. Any other value prints
  // Unknown.
  const char* type = number.DeviceType == 2 ? "CD Rom" : number.DeviceType == 7 ? "Disk"
                     : number.DeviceType == 0x33 ? "DVD" : "Unknown";
  out.Line(" Storage Device Number :");
  out.Line(Printf("  Device Type : [0x%08lX] (%s)", static_cast<unsigned long>(number.DeviceType), type));
  out.Line(Printf("  Device Number : [%i]", int(number.DeviceNumber)));
  out.Line(Printf("  Partition Number : [%i]", int(number.PartitionNumber)));
}

void WriteDiskSection(DetailsFile& out)
{
  out.Line("Disk Class :");
  // Disk class filters are written only when a disk class GUID is available. No class device lines
  // are listed here.
  if (const GUID* diskClass = GetDiskClassGuid())
    WriteClassFilters(out, *diskClass);
  out.End();
  for (clDevice* d = FirstDevice(GetDeviceList(kDeviceListDisks)); d && out.Ok(); d = NextDevice(d))
    if (d->State != kDeviceRemoved)
      WriteDisk(out, d);
}

void WriteVolumeSection(DetailsFile& out)
{
  out.Line("Volume Class :");
  for (clDevice* v = FirstDevice(GetDeviceList(kDeviceListVolumes)); v && out.Ok(); v = NextDevice(v)) {
    if (v->State == kDeviceRemoved)
      continue;
    const char* path = v->GetDevicePath();
    out.Line(Printf(" Volume [%s] :", path ? path : ""));
    WriteDevNodeBlock(out, v->DevInst);
    // A volume without a device path gets a failure line and its closing blank line, then the loop
    // moves on.
    if (!path || !*path) {
      out.Line(" * VolumeGetRootNameW fail");
      out.End();
      continue;
    }
    std::wstring device = WidenBytes(path);
    for (wchar_t& c : device)
      c = wchar_t(towupper(c));
    const std::wstring root = L"\\\\.\\" + device + L"\\";
    WriteVolumeName(out, root);
    const UINT type = OsGetDriveTypeW(root.c_str());
    WriteDriveTypeAndSpace(out, root, type);
    if (type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_CDROM) {
      // The volume is opened from the upper-cased path without the root prefix and backslash.
      zerk::FileHandle h(OpenDevicePathW(device.c_str(), true));
      if (!h)
        out.Line(" * Open Volume fail");
      else
        WriteVolumeDetails(out, h.Get(), type);
    }
    out.End();
  }
}

void WriteDriveLetterSection(DetailsFile& out)
{
  clDeviceList* list = GetDeviceList(kDeviceListDriveLetters);
  if (!list) {
    out.Line(" * Create DriveList fail !");
    return;
  }
  for (clDevice* d = FirstDevice(list); d && out.Ok(); d = NextDevice(d)) {
    if (d->State == kDeviceRemoved)
      continue;
    // Members of the drive-letter list are read as clWinDrive for their letter. The root is formed
    // as X:\.
    const uint8_t letter = static_cast<clWinDrive*>(d)->DriveLetter;
    const std::wstring root = std::wstring(1, wchar_t(letter)) + L":\\";
    SHFILEINFOW info = {};
    // The shell display name is preferred. The bare root is written when there is none or it is
    // empty.
    if (GetShellDisplayNameW(root.c_str(), &info) && info.szDisplayName[0])
      out.WideLine(info.szDisplayName);
    else
      out.WideLine(root);
    WriteVolumeName(out, root);
    const UINT type = OsGetDriveTypeW(root.c_str());
    WriteDriveTypeAndSpace(out, root, type);
    if (type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_CDROM) {
      zerk::FileHandle h(OpenDriveLetter(letter));
      if (!h)
        out.Line(" * Open Drive fail");
      else
        WriteVolumeDetails(out, h.Get(), type);
    }
    out.End();
  }
}
