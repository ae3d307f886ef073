/*
 * Supplies the base disk's default behaviour. Table size and the superfloppy check come from the
 * in-memory table. Byte reads and writes are refused with ERROR_ACCESS_DENIED, and the "all bytes"
 * variants loop over them through TransferAllBytes. Sector reads and writes check the readable and
 * writable flags and the 32-bit byte limit before turning sectors into byte offsets.
 * Partition-table operations and the write room are refused, and a derived disk overrides what it
 * can actually do.
 */
#include "clone/core/diskobject.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <vector>

#include "clone/core/clearsectors.h"
#include "lib/base/lebytes.h"

uint32_t clCustomDiskObject::TableBytes() const
{
  if (tableStyle == TableStyleGpt)
    return uint32_t(gptTable.Bytes());
  // MBR style: for example, two table sectors of four entries each give 8 entries times
  // sizeof(MbrPartitionEntry).
  return uint32_t(mbrTable.size() * sizeof(MbrPartitionEntry));
}

bool clCustomDiskObject::PartitionAtSectorZero() const
{
  if (tableStyle == TableStyleGpt)
    return false;
  for (const MbrPartitionEntry& e : mbrTable)
    if (e.sectorCount != 0 && e.startSector == 0 && e.type != 0)
      return true;
  return false;
}

uint32_t clCustomDiskObject::ReadBytes(void*, uint64_t, uint32_t, uint32_t* error)
{
  *error = ERROR_ACCESS_DENIED;
  return 0;
}

uint32_t clCustomDiskObject::WriteBytes(const void*, uint64_t, uint32_t, uint32_t* error)
{
  *error = ERROR_ACCESS_DENIED;
  return 0;
}

uint32_t clCustomDiskObject::ReadAllBytes(void* buffer, uint64_t offset, uint32_t length)
{
  uint8_t* p = static_cast<uint8_t*>(buffer);
  return TransferAllBytes(length, [&](uint32_t done, uint32_t* error) {
    return ReadBytes(p + done, offset + done, length - done, error);
  });
}

uint32_t clCustomDiskObject::WriteAllBytes(const void* buffer, uint64_t offset, uint32_t length)
{
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  return TransferAllBytes(length, [&](uint32_t done, uint32_t* error) {
    return WriteBytes(p + done, offset + done, length - done, error);
  });
}

bool clCustomDiskObject::GetPartitionLabel(uint64_t, std::wstring*)
{
  return false;
}

bool clCustomDiskObject::GetPartitionCopyBytes(uint64_t, uint64_t*)
{
  return false;
}

bool clCustomDiskObject::GetPartitionMinimumBytes(uint64_t, uint64_t*)
{
  return false;
}

void clCustomDiskObject::SetPartitionCopyBytes(uint64_t, uint64_t) {}

uint32_t clCustomDiskObject::ReadSectors(void* buffer, uint64_t sector, uint32_t count)
{
  if (!readable)
    return ERROR_ACCESS_DENIED;
  // The product is taken in 64 bits so that it cannot wrap; 8,388,608 sectors of 512 bytes make
  // 2^32 bytes and are rejected below.
  const uint64_t bytes = uint64_t(count) * bytesPerSector;
  if (bytes > UINT32_MAX)
    return ERROR_INVALID_PARAMETER;
  return ReadAllBytes(buffer, sector * bytesPerSector, uint32_t(bytes));
}

uint32_t clCustomDiskObject::WriteSectors(const void* buffer, uint64_t sector, uint32_t count)
{
  if (!writable)
    return ERROR_WRITE_PROTECT;
  const uint64_t bytes = uint64_t(count) * bytesPerSector;
  if (bytes > UINT32_MAX)
    return ERROR_INVALID_PARAMETER;
  // Stamping needs sector 0 in the write, a nonzero signature, and sector 0 not being a
  // superfloppy's boot sector.
  if (sector == 0 && count > 0 && diskSignature != 0 && !PartitionAtSectorZero()) {
    // The caller's buffer is left as it was: the signature goes into a copy.
    std::vector<uint8_t> stamped;
    try {
      stamped.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + bytes);
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    Set32(stamped.data() + kMbrSignatureOffset, diskSignature);
    // Offset 0 is used because sector is 0 here.
    return WriteAllBytes(stamped.data(), 0, uint32_t(bytes));
  }
  return WriteAllBytes(buffer, sector * bytesPerSector, uint32_t(bytes));
}

uint8_t* clCustomDiskObject::WriteRoom(uint64_t, uint32_t)
{
  return nullptr;
}

uint32_t clCustomDiskObject::CommitWriteRoom(uint64_t, uint32_t)
{
  return ERROR_INVALID_FUNCTION;
}

uint32_t clCustomDiskObject::ClearSectors(uint64_t sector, uint32_t count)
{
  if (!writable)
    return ERROR_WRITE_PROTECT;
  // The writable check comes first because the clearing goes through this object.
  return ClearSectorsThrough(this, bytesPerSector, sector, count);
}

uint32_t clCustomDiskObject::DeletePartitions()
{
  return ERROR_ACCESS_DENIED;
}

uint32_t clCustomDiskObject::WritePartitionTable(const MbrPartitionEntry*, uint32_t, uint32_t)
{
  return ERROR_ACCESS_DENIED;
}

uint32_t clCustomDiskObject::EndWrite(bool)
{
  return ERROR_ACCESS_DENIED;
}
