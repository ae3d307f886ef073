// Reading a metadata image back (for support staff and tests; the clone never does). The file comes
// from outside: every count, offset and length is checked against the file before it is used.
#include <algorithm>
#include <cstring>
#include <new>

#include "clone/image/filediskobject.h"
#include "lib/base/lebytes.h"
#include "lib/os/osentries.h"

namespace {

bool ValidSectorSize(uint32_t bytes)
{
  return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}

bool FileSize(HANDLE file, uint64_t* size)
{
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
    return false;
  *size = (uint64_t(high) << 32) | low;
  return true;
}

} // namespace

// Any failure frees whatever OpenChecked had set up, so a failed open leaves the object closed.
uint32_t clFileDiskObject::Open()
{
  const uint32_t error = OpenChecked();
  if (error != 0)
    FreeAll();
  return error;
}

uint32_t clFileDiskObject::OpenChecked()
{
  FreeAll();
  file = OsCreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code != 0 ? code : ERROR_FILE_NOT_FOUND;
  }
  uint64_t size = 0;
  if (!FileSize(file, &size))
    return GetLastError();
  if (size < kDiskImageTrailerBytes)
    return ERROR_INVALID_DATA;
  uint8_t trailer[kDiskImageTrailerBytes];
  // The trailer is the file's last kDiskImageTrailerBytes bytes, so the file must be at least that
  // long.
  uint32_t error = FileRead(trailer, size - kDiskImageTrailerBytes, kDiskImageTrailerBytes);
  if (error != 0)
    return error;
  const uint32_t fileVersion = trailer[diskimage::kVersion];
  const uint32_t sectorBytes = Get32(trailer + diskimage::kBytesPerSector);
  const uint64_t sectors = Get64(trailer + diskimage::kSectorCount);
  const uint64_t indexOffset = Get64(trailer + diskimage::kIndexOffset);
  const uint64_t blocks = Get32(trailer + diskimage::kIndexCount);
  // Version 1 trailers have no record count: they are read as holding no records.
  const uint64_t recordCount = fileVersion >= 2 ? Get32(trailer + diskimage::kRecordCount) : 0;
  const uint64_t recordOffset = Get64(trailer + diskimage::kRecordOffset);
  // The sector count is bounded so that sectors * sectorBytes below cannot wrap.
  if (std::memcmp(trailer, kDiskImageMagic, 16) != 0 || fileVersion < 1 || fileVersion > kDiskImageVersion ||
      !ValidSectorSize(sectorBytes) || sectors > ~uint64_t(0) / sectorBytes)
    return ERROR_INVALID_DATA;
  // Index, records and trailer fill the file's end exactly.
  const uint64_t tail = blocks * sizeof(DiskImageBlock) + recordCount * sizeof(DiskImagePartitionRecord);
  // Each check leans on the one before it so no subtraction wraps. With size 1000, indexOffset 900
  // and tail 40, the 60 bytes left must be exactly the trailer.
  if (indexOffset > size || tail > size - indexOffset || size - indexOffset - tail != kDiskImageTrailerBytes)
    return ERROR_INVALID_DATA;
  if (recordCount != 0 && recordOffset != indexOffset + blocks * sizeof(DiskImageBlock))
    return ERROR_INVALID_DATA;
  // FileRead takes a 32-bit length, so larger tables are refused before any allocation.
  if (blocks * sizeof(DiskImageBlock) > UINT32_MAX || recordCount * sizeof(DiskImagePartitionRecord) > UINT32_MAX)
    return ERROR_NO_SYSTEM_RESOURCES;

  try {
    index_.resize(size_t(blocks));
    records.resize(size_t(recordCount));
  } catch (const std::bad_alloc&) {
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  if (blocks != 0 && (error = FileRead(index_.data(), indexOffset, uint32_t(blocks * sizeof(DiskImageBlock)))) != 0)
    return error;
  if (recordCount != 0 &&
      (error = FileRead(records.data(), recordOffset, uint32_t(recordCount * sizeof(DiskImagePartitionRecord)))) != 0)
    return error;

  const uint64_t diskBytes = sectors * sectorBytes;
  uint64_t previousEnd = 0;
  for (const DiskImageBlock& b : index_) {
    // Each block must be non-empty and at most one block long, keep stored bytes no longer than
    // the block, store them wholly before the index, and cover disk ranges in ascending order,
    // without overlap, inside the disk.
    if (b.length == 0 || b.length > kDiskImageBlockBytes || b.storedLength == 0 || b.storedLength > b.length ||
        b.fileOffset > indexOffset || b.storedLength > indexOffset - b.fileOffset || b.diskOffset < previousEnd ||
        b.diskOffset > diskBytes || b.length > diskBytes - b.diskOffset)
      return ERROR_INVALID_DATA;
    previousEnd = b.diskOffset + b.length;
  }
  version = fileVersion;
  bytesPerSector = sectorBytes;
  sectorCount = sectors;
  systemDisk = trailer[diskimage::kDiskFlag] == 1;
  readable = true;
  writable = false;
  // The next write would start where the index begins, though the image is opened read-only.
  writePosition = indexOffset;
  return 0;
}
