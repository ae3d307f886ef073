/*
 * Provides the clone's source readers, the writer that feeds one or two target disks, and the
 * process hooks. A partition reads either through its own volume or snapshot handle or through the
 * opened source disk at its absolute sectors. Target writes go to both slots; a non-empty write at
 * sector 0 first waits for earlier writes, then goes to each live slot with that disk's signature
 * rule applied. A slot that fails is recorded by slot and drops out, while the other continues. At
 * the end of a GPT clone, each larger target gets its backup header and entry array moved to its
 * own last sectors.
 */
#include "mirrorvale/app/kernel/cloneobjects.h"

#include <cstdio>
#include <string>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/crc32.h"
#include "lib/base/lebytes.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/kernel/clonekernelsteps.h"
#include "mirrorvale/app/kernel/driveprocesscreateutil.h"
#include "mirrorvale/app/model/fundrives.h"

namespace {

// Cap for one ReadBytes call: a larger request returns this many bytes (1 MiB), so the caller gets
// a short read rather than a failure.
constexpr uint32_t kMaxDriveRead = 0x100000;

// What failed on one disk, after "Target Disk [i] ": the format with the sector and the count.
std::string TargetFailText(const char* format, uint64_t sector, uint32_t count)
{
  char text[128];
  // _snprintf does not terminate the text when it is truncated, so the last byte is reserved and
  // zeroed on the next line; for example, sector 0 with count 1 yields "Write fail, LBA=[0],
  // Count=[1]".
  _snprintf(text, sizeof text - 1, format, static_cast<unsigned long long>(sector), int(count));
  text[sizeof text - 1] = 0;
  return text;
}

}  // namespace

uint32_t clCloneSourceDisk::ReadSectors(void* buffer, uint64_t sector, uint32_t count)
{
  clWinDiskObject* source = GetSourceDiskObject();
  // With no opened source disk this returns a non-zero value, which the caller treats as an error
  // code.
  return source ? source->ReadSectors(buffer, sector, count) : uint32_t(-1);
}

DiskSeeks clCloneSourceDisk::QuerySeeks()
{
  clWinDiskObject* source = GetSourceDiskObject();
  return source ? source->QuerySeeks() : DiskSeeks::kUnknown;
}

clCloneSourceDrive::~clCloneSourceDrive()
{
  // Only a drive that was given a snapshot path has a snapshot volume to close.
  if (FunDrive && !FunDrive->SnapshotPath.empty())
    CloseSnapshotVolume(FunDrive);
}

uint32_t clCloneSourceDrive::ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  if (!FunDrive) {
    *error = ERROR_FILE_NOT_FOUND;
    return 0;
  }
  // ReadFunDrive is given the clamped length, and that length is what a successful call returns.
  if (length > kMaxDriveRead)
    length = kMaxDriveRead;
  const int result = ReadFunDrive(FunDrive, buffer, offset, length);
  *error = uint32_t(result);
  return result == 0 ? length : 0;
}

uint32_t clCloneSourceDrive::ReadSectors(void* buffer, uint64_t sector, uint32_t count)
{
  if (!SourceDisk || !FunDrive)
    return ERROR_FILE_NOT_FOUND;
  uint32_t error;
  // With no own handle, the partition is read from the source disk at absolute sectors: for
  // startSector 2048 and sector 10, that is disk sector 2058, which is also the sector reported to
  // NotifySectorsRead.
  if (FunDrive->Handle == INVALID_HANDLE_VALUE)
    error = SourceDisk->ReadSectors(buffer, startSector + sector, count);
  else
    error = clCustomDriveObject::ReadSectors(buffer, sector, count);
  if (error == 0)
    NotifySectorsRead(buffer, startSector + sector, count);
  return error;
}

const wchar_t* clCloneSourceDrive::GetLabel() { return FunDrive ? FunDriveLabel(FunDrive) : nullptr; }

uint64_t clCloneSourceDrive::GetCopyBytes()
{
  // An unformatted partition reports nothing to copy, whatever its drive model says.
  if (fileSystemKind == FsNotFormatted)
    return 0;
  return FunDrive ? FunDriveCopyBytes(FunDrive) : 0;
}

uint64_t clCloneSourceDrive::GetMinimumBytes() { return FunDrive ? FunDriveMinimumBytes(FunDrive) : 0; }
uint32_t clCloneSourceDrive::GetHeads() { return SourceDisk ? SourceDisk->heads : 0; }
uint32_t clCloneSourceDrive::GetDiskSignature() { return SourceDisk ? SourceDisk->diskSignature : 0; }

uint32_t clCloneTargetDisk::WriteSectors(const void* buffer, uint64_t sector, uint32_t count)
{
  if (!Target(0) && !Target(1))
    return ERROR_FILE_NOT_FOUND;
  // Only a non-empty write at sector 0 takes the per-disk path; every other write uses the shared
  // parallel writer.
  if (sector != 0 || count == 0)
    return clParallelTargetDisk::WriteSectors(buffer, sector, count);
  // The parallel writes before sector 0 must land first, so the table and boot code go down last.
  if (const uint32_t error = Flush())
    return error;
  // After a cancel, also one made while the writes before it were landing, sector 0 is dropped like
  // every other write: a superfloppy's boot sector comes after its FAT or MFT, which were dropped,
  // and would leave a volume that looks whole.
  if (Dropping())
    return clParallelTargetDisk::WriteSectors(buffer, sector, count);
  // On a superfloppy layout sector 0 is the volume's boot sector: it goes down as it is, with no
  // target's old signature stamped into its boot code.
  const bool bootSector = PartitionAtSectorZero();
  for (int slot = 0; slot < 2; slot++) {
    if (!Live(slot))
      continue;
    clCustomDiskObject* t = Target(slot);
    // A boot sector gets signature 0; otherwise a non-zero layout signature replaces the one the
    // target was opened with, and a zero one leaves the target's own.
    if (bootSector)
      t->diskSignature = 0;
    else if (diskSignature != 0)
      t->diskSignature = diskSignature;
    // A failing slot is marked failed with its text, and the loop still writes the other slot.
    if (const uint32_t error = t->WriteSectors(buffer, sector, count))
      DiskFailed(slot, TargetFailText("Write fail, LBA=[%I64u], Count=[%i]", sector, count), error);
  }
  return LeftError();
}

uint32_t clCloneTargetDisk::ClearSectors(uint64_t sector, uint32_t count)
{
  if (!Target(0) && !Target(1))
    return ERROR_FILE_NOT_FOUND;
  if (sector != 0 || count == 0)
    return clParallelTargetDisk::ClearSectors(sector, count);
  if (const uint32_t error = Flush())
    return error;
  for (int slot = 0; slot < 2; slot++) {
    if (!Live(slot))
      continue;
    if (const uint32_t error = Target(slot)->ClearSectors(sector, count))
      DiskFailed(slot, TargetFailText("Clear fail, LBA=[%I64u], Count=[%i]", sector, count), error, ".");
  }
  return LeftError();
}

uint32_t clCloneTargetDisk::EndWrite(bool ok)
{
  const uint32_t flushed = Flush();
  // The GPT fix-up runs only on a successful flush of a GPT clone, and only for live targets with
  // more sectors than the layout was planned for.
  if (ok && flushed == 0 && tableStyle == TableStyleGpt) {
    for (int slot = 0; slot < 2; slot++) {
      clCustomDiskObject* t = Target(slot);
      if (!Live(slot) || t->sectorCount <= sectorCount)
        continue;
      if (const uint32_t error = MoveGptBackupToEnd(t, sectorCount))
        DiskFailed(slot, "GPT backup fail", error);
    }
  }
  // The base EndWrite is told success only if no target is left in error after the fix-up.
  return clParallelTargetDisk::EndWrite(ok && LeftError() == 0);
}

void clCloneTargetDisk::NameTarget(int slot, const IncompleteTarget& disk)
{
  if (slot < 0 || slot >= 2)
    return;
  known_[slot] = disk;
  // A docked disk in bay 3 captioned "X" is logged as "Bay 3 - X"; a bay of 0 leaves only the
  // caption.
  NameDisk(slot, disk.bay != 0 ? "Bay " + std::to_string(disk.bay) + " - " + disk.caption : disk.caption);
}

std::vector<IncompleteTarget> clCloneTargetDisk::IncompleteTargets() const
{
  std::vector<IncompleteTarget> out;
  for (int slot = 0; slot < 2; slot++)
    if (Incomplete(slot))
      out.push_back(known_[slot]);
  return out;
}

uint32_t MoveGptBackupToEnd(clCustomDiskObject* disk, uint64_t writtenSectors)
{
  const uint32_t sb = disk->bytesPerSector;
  const uint64_t n = disk->sectorCount;
  if (sb < gpt::kHeaderBytes || n <= writtenSectors)
    return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> header(sb);
  uint32_t error = disk->ReadSectors(header.data(), 1, 1);
  if (error != 0)
    return error;
  uint8_t* h = header.data();
  if (!IsGptHeader(h))
    return ERROR_INVALID_DATA;
  const uint64_t arrayBytes = uint64_t(Get32(h + gpt::kEntryCount)) * Get32(h + gpt::kEntrySize);
  // The entry array's size is rounded up to whole sectors: 128 entries of 128 bytes with 512-byte
  // sectors gives e = 32.
  const uint64_t e = (arrayBytes + sb - 1) / sb;
  const uint64_t entryLba = Get64(h + gpt::kEntryLba);
  // This rejects an empty or oversized array, and a primary array that reaches the old backup
  // array at writtenSectors - e - 1, which is wiped later.
  if (e == 0 || e > 0x10000 || writtenSectors < e + 2 || entryLba + e >= writtenSectors - e - 1)
    return ERROR_INVALID_DATA;
  std::vector<uint8_t> entries(size_t(e) * sb);
  error = disk->ReadSectors(entries.data(), entryLba, uint32_t(e));
  if (error != 0)
    return error;
  // For n = 2000000 and e = 32, the last usable sector is 1999966, the backup array takes 1999967
  // to 1999998, and the backup header sits at 1999999.
  const uint64_t lastUsable = n - e - 2;
  Set64(h + gpt::kAlternateLba, n - 1);
  Set64(h + gpt::kLastUsableLba, lastUsable);
  std::vector<uint8_t> backup(header);
  uint8_t* b = backup.data();
  Set64(b + gpt::kMyLba, n - 1);
  Set64(b + gpt::kAlternateLba, 1);
  Set64(b + gpt::kEntryLba, lastUsable + 1);
  if (!StampGptHeaderCrc(h) || !StampGptHeaderCrc(b))
    return ERROR_INVALID_DATA;
  // New backup first, then the primary that points at it, then the old backup is wiped.
  error = disk->WriteSectors(entries.data(), lastUsable + 1, uint32_t(e));
  if (error == 0)
    error = disk->WriteSectors(backup.data(), n - 1, 1);
  if (error == 0)
    error = disk->WriteSectors(header.data(), 1, 1);
  if (error == 0)
    error = disk->ClearSectors(writtenSectors - 1 - e, uint32_t(e + 1));
  return error;
}

bool clDriveCloneProcess::MapSourceOffset(uint64_t sourceOffset, uint64_t* targetOffset)
{
  return Owner != nullptr && MapPartitionOffset(Owner, sourceOffset, targetOffset);
}

clCloneSourceDrive* clDiskCloneProcess::SourceDrive(uint32_t i) const
{
  if (i >= partitions.size() || !partitions[i])
    return nullptr;
  // The cast relies on every partition's source being a clCloneSourceDrive.
  return static_cast<clCloneSourceDrive*>(partitions[i]->sourceDrive.get());
}

void clDiskCloneProcess::BeforeCopy() { EnterCopyPhase(); }
void clDiskCloneProcess::AfterCopy() { LeaveCopyPhase(); }
void clDiskCloneProcess::Prepare() { RunSnapshotStep(this); }
