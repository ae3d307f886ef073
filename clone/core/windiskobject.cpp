/*
 * A disk reached through a Windows handle. Transfer does every byte read and write as one
 * positioned call of at most 1 MiB and turns a failed call, or one that moves nothing, into a
 * nonzero error. The partition calls hand the table to the layout helpers. EndWrite and the
 * destructor close the handle.
 */
#include "clone/core/windiskobject.h"

#include <winioctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/base/heapblock.h"
#include "lib/os/osentries.h"
#include "lib/storage/storageioctl.h"

namespace {

constexpr uint32_t kMaxTransfer = 0x100000;

uint32_t Transfer(HANDLE handle, void* buffer, uint64_t offset, uint32_t length, bool write, uint32_t* error)
{
  if (handle == INVALID_HANDLE_VALUE) {
    *error = ERROR_FILE_NOT_FOUND;
    return 0;
  }
  // A longer request moves only its first 1 MiB: for 3 MiB, n is 1 MiB and that is the count
  // returned.
  const DWORD n = std::min(length, kMaxTransfer);
  OVERLAPPED at{};
  // The 64-bit offset is split into the OVERLAPPED halves: 0x100000200 gives OffsetHigh 1 and
  // Offset 0x200.
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  DWORD done = 0;
  const BOOL ok = write ? OsWriteFile(handle, buffer, n, &done, &at) : OsReadFile(handle, buffer, n, &done, &at);
  if (!ok) {
    // A failure that leaves no last error still gets a nonzero code, so it is never taken for
    // success.
    const DWORD code = GetLastError();
    *error = code != 0 ? code : ERROR_FILE_NOT_FOUND;
    return 0;
  }
  if (done == 0) {
    *error = ERROR_HANDLE_EOF;
    return 0;
  }
  *error = 0;
  return done;
}

} // namespace

clWinDiskObject::~clWinDiskObject()
{
  CloseHandle();
}

void clWinDiskObject::CloseHandle()
{
  if (handle != INVALID_HANDLE_VALUE)
    OsCloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

DiskSeeks clWinDiskObject::QuerySeeks()
{
  bool seeks = false;
  // A query that fails gives kUnknown, not kNo.
  if (handle == INVALID_HANDLE_VALUE || QuerySeekPenalty(handle, &seeks) != 0)
    return DiskSeeks::kUnknown;
  return seeks ? DiskSeeks::kYes : DiskSeeks::kNo;
}

uint32_t clWinDiskObject::ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  return Transfer(handle, buffer, offset, length, false, error);
}

uint32_t clWinDiskObject::WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  return Transfer(handle, const_cast<void*>(buffer), offset, length, true, error);
}

uint32_t clWinDiskObject::DeletePartitions()
{
  if (handle == INVALID_HANDLE_VALUE)
    return ERROR_FILE_NOT_FOUND;
  const int error = DeleteDriveLayout(handle);
  return error != 0 ? uint32_t(error) : 0;
}

uint32_t clWinDiskObject::WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature)
{
  if (handle == INVALID_HANDLE_VALUE)
    return ERROR_FILE_NOT_FOUND;
  static_assert(sizeof(PARTITION_INFORMATION) == 32, "PARTITION_INFORMATION");
  // The 8 bytes are the count and signature that come before the 32-byte entries: 4 entries take
  // 136 bytes. calloc zeroes the entries that are skipped.
  const size_t bytes = size_t(count) * sizeof(PARTITION_INFORMATION) + 8;
  zerk::HeapBlock<DRIVE_LAYOUT_INFORMATION> layout(
      static_cast<DRIVE_LAYOUT_INFORMATION*>(calloc(1, std::max(bytes, sizeof(DRIVE_LAYOUT_INFORMATION)))));
  if (layout == nullptr)
    return ERROR_NO_SYSTEM_RESOURCES;
  // A signature of 0 keeps the disk's current one.
  if (signature != 0)
    diskSignature = signature;
  layout->PartitionCount = count;
  layout->Signature = diskSignature;
  DWORD number = 1;
  for (uint32_t i = 0; i < count; i++) {
    const MbrPartitionEntry& e = entries[i];
    PARTITION_INFORMATION& p = layout->PartitionEntry[i];
    p.RewritePartition = TRUE;
    // Empty entries are still marked for rewrite but keep zero offsets and type.
    if (e.sectorCount == 0)
      continue;
    p.StartingOffset.QuadPart = LONGLONG(uint64_t(e.startSector) * bytesPerSector);
    p.PartitionLength.QuadPart = LONGLONG(uint64_t(e.sectorCount) * bytesPerSector);
    p.HiddenSectors = e.startSector;
    p.PartitionType = e.type;
    // Extended containers get no number; the other entries are numbered from 1 in the order they
    // come.
    if (IsExtendedType(e.type)) {
      p.PartitionNumber = 0;
      p.BootIndicator = FALSE;
      p.RecognizedPartition = FALSE;
    } else {
      p.PartitionNumber = number++;
      p.BootIndicator = e.bootFlag == 0x80;
      p.RecognizedPartition = TRUE;
    }
  }
  const int error = SetDriveLayout(handle, layout.get());
  return error != 0 ? uint32_t(error) : 0;
}

uint32_t clWinDiskObject::EndWrite(bool)
{
  // Always returns 0.
  CloseHandle();
  return 0;
}
