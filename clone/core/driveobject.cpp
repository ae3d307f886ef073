/*
 * Gives a partition sector-level reads, writes and clears on top of byte transfers, checking
 * readable or writable first and refusing any transfer of more than 32 bits of bytes. The base
 * object has no medium: its byte calls fail with access denied, its write room is null and its
 * queries answer 0 or nothing, so a subclass supplies what it needs. clDiskDriveObject forwards
 * each sector call to its disk at startSector plus the partition-relative sector, and asks the
 * disk about the partition by its byte offset, falling back to the base answers.
 */
#include "clone/core/driveobject.h"

#include <windows.h>

#include "clone/core/clearsectors.h"

// Every read fails with access denied and moves no bytes, so ReadAllBytes on the base object fails
// at once.
uint32_t clCustomDriveObject::ReadBytes(void*, uint64_t, uint32_t, uint32_t* error)
{
  *error = ERROR_ACCESS_DENIED;
  return 0;
}

uint32_t clCustomDriveObject::WriteBytes(const void*, uint64_t, uint32_t, uint32_t* error)
{
  *error = ERROR_ACCESS_DENIED;
  return 0;
}

uint32_t clCustomDriveObject::ReadAllBytes(void* buffer, uint64_t offset, uint32_t length)
{
  uint8_t* p = static_cast<uint8_t*>(buffer);
  // TransferAllBytes gets the count done so far; each retry resumes at buffer plus done and offset
  // plus done for the length still missing.
  return TransferAllBytes(length, [&](uint32_t done, uint32_t* error) {
    return ReadBytes(p + done, offset + done, length - done, error);
  });
}

uint32_t clCustomDriveObject::WriteAllBytes(const void* buffer, uint64_t offset, uint32_t length)
{
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  return TransferAllBytes(length, [&](uint32_t done, uint32_t* error) {
    return WriteBytes(p + done, offset + done, length - done, error);
  });
}

uint32_t clCustomDriveObject::ReadSectors(void* buffer, uint64_t sector, uint32_t count)
{
  if (!readable)
    return ERROR_ACCESS_DENIED;
  // The product is taken in 64 bits before the check: 0x800000 sectors of 512 bytes make
  // 4294967296 bytes, one more than UINT32_MAX, and are refused rather than wrapped to 0.
  const uint64_t bytes = uint64_t(count) * geometry.bytesPerSector;
  if (bytes > UINT32_MAX)
    return ERROR_INVALID_PARAMETER;
  return ReadAllBytes(buffer, sector * geometry.bytesPerSector, uint32_t(bytes));
}

uint32_t clCustomDriveObject::WriteSectors(const void* buffer, uint64_t sector, uint32_t count)
{
  if (!writable)
    return ERROR_WRITE_PROTECT;
  const uint64_t bytes = uint64_t(count) * geometry.bytesPerSector;
  if (bytes > UINT32_MAX)
    return ERROR_INVALID_PARAMETER;
  return WriteAllBytes(buffer, sector * geometry.bytesPerSector, uint32_t(bytes));
}

// Null tells the caller to write through WriteSectors instead.
uint8_t* clCustomDriveObject::WriteRoom(uint64_t, uint32_t)
{
  return nullptr;
}

uint32_t clCustomDriveObject::CommitWriteRoom(uint64_t, uint32_t)
{
  return ERROR_INVALID_FUNCTION;
}

uint32_t clCustomDriveObject::ClearSectors(uint64_t sector, uint32_t count)
{
  if (!writable)
    return ERROR_WRITE_PROTECT;
  // Clears with this partition's sector size through ClearSectorsThrough, after the same
  // write-protect check WriteSectors makes.
  return ClearSectorsThrough(this, geometry.bytesPerSector, sector, count);
}

const wchar_t* clCustomDriveObject::GetLabel()
{
  return nullptr;
}

uint64_t clCustomDriveObject::GetCopyBytes()
{
  // An unformatted partition copies nothing; otherwise the whole partition does, e.g. 1000000
  // sectors of 512 bytes give 512000000 bytes.
  if (fileSystemKind == FsNotFormatted)
    return 0;
  return geometry.totalSectors * geometry.bytesPerSector;
}

uint64_t clCustomDriveObject::GetMinimumBytes()
{
  // Qualified call: the base minimum stays the geometry size even where a subclass overrides
  // GetCopyBytes.
  return clCustomDriveObject::GetCopyBytes();
}

void clCustomDriveObject::SetCopyBytes(uint64_t) {}

uint32_t clCustomDriveObject::GetHeads()
{
  return 0;
}

uint32_t clCustomDriveObject::GetDiskSignature()
{
  return 0;
}

uint32_t clDiskDriveObject::ReadSectors(void* buffer, uint64_t sector, uint32_t count)
{
  if (!readable)
    return ERROR_ACCESS_DENIED;
  if (disk == nullptr)
    return ERROR_FILE_NOT_FOUND;
  // Partition sector 10 of a partition starting at disk sector 2048 is read from disk sector 2058.
  return disk->ReadSectors(buffer, startSector + sector, count);
}

// Answers 0 when the write may go on, else the error every write forwarder returns unchanged.
uint32_t clDiskDriveObject::WriteRefusal() const
{
  if (!writable)
    return ERROR_WRITE_PROTECT;
  if (disk == nullptr)
    return ERROR_FILE_NOT_FOUND;
  return 0;
}

uint32_t clDiskDriveObject::WriteSectors(const void* buffer, uint64_t sector, uint32_t count)
{
  if (uint32_t refused = WriteRefusal())
    return refused;
  return disk->WriteSectors(buffer, startSector + sector, count);
}

uint8_t* clDiskDriveObject::WriteRoom(uint64_t sector, uint32_t count)
{
  // A refused write gives null, which sends the caller to WriteSectors, where the same refusal
  // comes back as an error code.
  return WriteRefusal() ? nullptr : disk->WriteRoom(startSector + sector, count);
}

uint32_t clDiskDriveObject::CommitWriteRoom(uint64_t sector, uint32_t count)
{
  if (uint32_t refused = WriteRefusal())
    return refused;
  return disk->CommitWriteRoom(startSector + sector, count);
}

uint32_t clDiskDriveObject::ClearSectors(uint64_t sector, uint32_t count)
{
  if (uint32_t refused = WriteRefusal())
    return refused;
  return disk->ClearSectors(startSector + sector, count);
}

const wchar_t* clDiskDriveObject::GetLabel()
{
  // label_ holds the text, so the pointer stays valid until the next GetLabel or the object's end.
  if (disk == nullptr || !disk->GetPartitionLabel(ByteOffset(), &label_))
    return nullptr;
  return label_.c_str();
}

uint64_t clDiskDriveObject::GetCopyBytes()
{
  // Checked before the disk is asked, so an unformatted partition copies nothing whatever the disk
  // has recorded.
  if (fileSystemKind == FsNotFormatted)
    return 0;
  uint64_t bytes = 0;
  if (disk != nullptr && disk->GetPartitionCopyBytes(ByteOffset(), &bytes))
    return bytes;
  return clCustomDriveObject::GetCopyBytes();
}

uint64_t clDiskDriveObject::GetMinimumBytes()
{
  uint64_t bytes = 0;
  // No unformatted check here: the fallback reaches it through the base GetCopyBytes.
  if (disk != nullptr && disk->GetPartitionMinimumBytes(ByteOffset(), &bytes))
    return bytes;
  return clCustomDriveObject::GetMinimumBytes();
}

void clDiskDriveObject::SetCopyBytes(uint64_t bytes)
{
  // Without a disk the size is not kept anywhere.
  if (disk != nullptr)
    disk->SetPartitionCopyBytes(ByteOffset(), bytes);
}

uint32_t clDiskDriveObject::GetHeads()
{
  return disk != nullptr ? disk->heads : 0;
}

uint32_t clDiskDriveObject::GetDiskSignature()
{
  return disk != nullptr ? disk->diskSignature : 0;
}
