/*
 * Implements the sparse image file behind clFileDiskObject. Create opens a new file, and bytes
 * written then go to the file's end as blocks; EndWrite finishes by appending the index, the
 * records and the trailer, or deletes the file. index_ is kept sorted by disk offset with no
 * overlaps, and FindBlock relies on that to binary-search it. Disk ranges with no block read as
 * zeros. Loaded and compressed block bytes live in the process-wide shared buffers, so a pointer
 * from LoadBlock stays good only until the next load or compression.
 */
#include "clone/image/filediskobject.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "clone/core/clonecontext.h"
#include "clone/core/sectorbuffer.h"
#include "lib/base/lebytes.h"
#include "lib/os/osentries.h"

namespace {

// Each OS read or write call moves at most 1 MiB; FileRead and FileWrite loop for the rest.
constexpr uint32_t kMaxFileTransfer = 0x100000;

// LoadBlock returns one of the shared buffers as const, but that memory is writable, so callers
// patch a loaded block in place before rewriting it.
uint8_t* MutableBuffer(const uint8_t* p)
{
  return const_cast<uint8_t*>(p);
}

} // namespace

clFileDiskObject::~clFileDiskObject()
{
  CloseFile();
}

bool clFileDiskObject::SetFileName(const wchar_t* newPath)
{
  try {
    path = newPath != nullptr ? newPath : L"";
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void clFileDiskObject::CloseFile()
{
  if (file != INVALID_HANDLE_VALUE)
    ::CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
}

// Swapping with empty vectors gives back their capacity, which clear() would keep.
void clFileDiskObject::FreeAll()
{
  CloseFile();
  std::vector<DiskImageBlock>().swap(index_);
  std::vector<DiskImagePartitionRecord>().swap(records);
}

// FreeAll drops an earlier image's index and records so they cannot reach the new file. The
// buffers are prepared before the file is made, so a memory failure leaves no file behind.
uint32_t clFileDiskObject::Create()
{
  FreeAll();
  if (!PrepareDiskImageBuffers(nullptr))
    return ERROR_NO_SYSTEM_RESOURCES;
  file = OsCreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A failure must never come back as 0, which callers take as success.
    return code != 0 ? code : ERROR_FILE_NOT_FOUND;
  }
  // Blocks are stored from the start of the file; EndWrite appends the index and trailer after the
  // last one.
  writePosition = 0;
  version = kDiskImageVersion;
  created_ = true;
  return 0;
}

// Positioned reads: the 64-bit offset is split into OVERLAPPED's halves, e.g. 0x100000010 gives
// Offset 0x10 and OffsetHigh 1. A short read just loops again; a read of zero bytes means the file
// ended before length was reached.
uint32_t clFileDiskObject::FileRead(void* buffer, uint64_t offset, uint32_t length)
{
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (uint32_t done = 0; done < length;) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset + done);
    at.OffsetHigh = DWORD((offset + done) >> 32);
    DWORD n = 0;
    if (!OsReadFile(file, p + done, std::min(length - done, kMaxFileTransfer), &n, &at)) {
      const DWORD code = GetLastError();
      return code != 0 ? code : ERROR_READ_FAULT;
    }
    if (n == 0)
      return ERROR_HANDLE_EOF;
    done += n;
  }
  return 0;
}

uint32_t clFileDiskObject::FileWrite(const void* buffer, uint64_t offset, uint32_t length)
{
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  for (uint32_t done = 0; done < length;) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset + done);
    at.OffsetHigh = DWORD((offset + done) >> 32);
    DWORD n = 0;
    if (!OsWriteFile(file, p + done, std::min(length - done, kMaxFileTransfer), &n, &at)) {
      const DWORD code = GetLastError();
      return code != 0 ? code : ERROR_WRITE_FAULT;
    }
    // A write of zero bytes would otherwise loop for ever.
    if (n == 0)
      return ERROR_WRITE_FAULT;
    done += n;
  }
  return 0;
}

// Example with blocks at 0 (length 0x1000) and at 0x10000: offset 0x800 gives lo 1, and block 0
// holds it (Inside, at 0); offset 0x2000 also gives lo 1, but it lies past block 0's end (Gap, at
// 1, ending at 0x10000).
clFileDiskObject::Where clFileDiskObject::FindBlock(uint64_t offset, size_t* at) const
{
  // The first block that starts after offset; the one before it may hold offset.
  size_t lo = 0, hi = index_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (index_[mid].diskOffset <= offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo > 0 && offset - index_[lo - 1].diskOffset < index_[lo - 1].length) {
    *at = lo - 1;
    return Where::Inside;
  }
  *at = lo;
  return Where::Gap;
}

uint64_t clFileDiskObject::GapEnd(size_t next) const
{
  return next < index_.size() ? index_[next].diskOffset : DiskBytes();
}

// The entry is checked before any read, so storedLength can never overrun the input buffer. A raw
// block is returned in the input buffer; a compressed one is expanded into the output buffer.
const uint8_t* clFileDiskObject::LoadBlock(const DiskImageBlock& block, uint32_t* error)
{
  DiskImageBuffers b;
  if (!PrepareDiskImageBuffers(&b)) {
    *error = ERROR_NO_SYSTEM_RESOURCES;
    return nullptr;
  }
  if (block.length == 0 || block.length > kDiskImageBlockBytes || block.storedLength > block.length) {
    *error = kDiskImageBadBlock;
    return nullptr;
  }
  *error = FileRead(b.input, block.fileOffset, block.storedLength);
  if (*error != 0)
    return nullptr;
  if (block.storedLength == block.length)
    return b.input;
  if (!ExpandDiskImageBlock(b.input, block.storedLength, block.length)) {
    *error = kDiskImageBadBlock;
    return nullptr;
  }
  return b.output;
}

uint32_t clFileDiskObject::StoreNewBlock(size_t at, uint64_t diskOffset, const uint8_t* data, uint32_t length)
{
  const uint8_t* stored = nullptr;
  // stored points into the shared buffers, so it must be written out before anything else uses
  // them.
  const uint32_t storedLength = CompressDiskImageBlock(data, length, &stored);
  DiskImageBlock block{};
  block.diskOffset = diskOffset;
  block.fileOffset = writePosition;
  block.length = length;
  block.storedLength = storedLength;
  // The entry goes in at `at` to keep the index sorted. It is removed again if the write fails, so
  // the index only names bytes that are in the file. writePosition moves only on success, so the
  // next store overwrites a failed write's bytes.
  try {
    // Grown by half again (at least 128 entries), so that a large image is not copied entry by entry
    // over and over.
    if (index_.size() == index_.capacity())
      index_.reserve(index_.size() + std::max<size_t>(128, index_.size() / 2));
    index_.insert(index_.begin() + ptrdiff_t(at), block);
  } catch (const std::bad_alloc&) {
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  const uint32_t error = FileWrite(stored, writePosition, storedLength);
  if (error != 0) {
    index_.erase(index_.begin() + ptrdiff_t(at));
    return error;
  }
  writePosition += storedLength;
  return 0;
}

// A result no longer than before is overwritten in place, and the rest of the old stored bytes
// stays in the file unused. A longer one goes to the file's end, and the old place is no longer
// named by any entry.
uint32_t clFileDiskObject::RewriteBlock(DiskImageBlock& block, const uint8_t* data, uint32_t length)
{
  const uint8_t* stored = nullptr;
  const uint32_t storedLength = CompressDiskImageBlock(data, length, &stored);
  // A longer result cannot stay in the old place: it would run into the next block's bytes.
  const bool moves = storedLength > block.storedLength;
  const uint64_t where = moves ? writePosition : block.fileOffset;
  const uint32_t error = FileWrite(stored, where, storedLength);
  if (error != 0)
    return error;
  if (moves)
    writePosition += storedLength;
  block.fileOffset = where;
  block.storedLength = storedLength;
  block.length = length;
  return 0;
}

// Returns the bytes handled, which may be fewer than length: at most up to the end of the block or
// gap that offset falls in. The caller loops for the rest.
uint32_t clFileDiskObject::WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  const uint8_t* data = static_cast<const uint8_t*>(buffer);
  *error = 0;
  if (file == INVALID_HANDLE_VALUE) {
    *error = ERROR_INVALID_HANDLE;
    return 0;
  }
  if (offset >= DiskBytes() || length == 0) {
    *error = kDiskImageBeyondEnd;
    return 0;
  }
  size_t at = 0;
  if (FindBlock(offset, &at) == Where::Inside) {
    DiskImageBlock& block = index_[at];
    const uint32_t inBlock = uint32_t(offset - block.diskOffset);
    const uint32_t n = std::min(length, block.length - inBlock);
    const uint8_t* loaded = LoadBlock(block, error);
    if (loaded == nullptr)
      return 0;
    // Unchanged bytes skip the rewrite, so the file does not grow.
    if (std::memcmp(loaded + inBlock, data, n) == 0)
      return n;
    std::memcpy(MutableBuffer(loaded) + inBlock, data, n);
    *error = RewriteBlock(block, loaded, block.length);
    return *error == 0 ? n : 0;
  }
  // Example: a gap from 0x5000 to 0x8000 and 0x4000 bytes written at 0x6000 give room =
  // min(0x4000, 0x2000, 0x100000) = 0x2000.
  const uint64_t room = std::min<uint64_t>({length, GapEnd(at) - offset, kDiskImageBlockBytes});
  if (room == 0) {
    *error = kDiskImageBeyondEnd;
    return 0;
  }
  *error = StoreNewBlock(at, offset, data, uint32_t(room));
  return *error == 0 ? uint32_t(room) : 0;
}

uint32_t clFileDiskObject::ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  uint8_t* out = static_cast<uint8_t*>(buffer);
  *error = 0;
  if (offset >= DiskBytes() || length == 0) {
    *error = kDiskImageBeyondEnd;
    return 0;
  }
  size_t at = 0;
  // Gaps are read as zeros before the handle is checked, so they need no file.
  if (FindBlock(offset, &at) == Where::Gap) {
    const uint32_t n = uint32_t(std::min<uint64_t>(length, GapEnd(at) - offset));
    std::memset(out, 0, n);
    return n;
  }
  const DiskImageBlock& block = index_[at];
  const uint32_t inBlock = uint32_t(offset - block.diskOffset);
  const uint32_t n = std::min(length, block.length - inBlock);
  if (file == INVALID_HANDLE_VALUE) {
    *error = ERROR_INVALID_HANDLE;
    return 0;
  }
  // A raw block is read straight from its file position, so only n bytes are read instead of the
  // whole block.
  if (block.storedLength == block.length) {
    *error = FileRead(out, block.fileOffset + inBlock, n);
    return *error == 0 ? n : 0;
  }
  const uint8_t* loaded = LoadBlock(block, error);
  if (loaded == nullptr)
    return 0;
  std::memcpy(out, loaded + inBlock, n);
  return n;
}

// Gaps are skipped because they already read as zeros. A block the range covers completely is
// dropped from the index, and its stored bytes stay unused in the file. A block cut at its start
// moves its diskOffset up; one cut at its end gets shorter; one cut in the middle gets zeros
// written in. Example: block 0 of length 0x100000 cleared over 0 to 0x1000 becomes diskOffset
// 0x1000, length 0xFF000.
uint32_t clFileDiskObject::ClearSectors(uint64_t sector, uint32_t count)
{
  if (!writable)
    return ERROR_WRITE_PROTECT;
  uint64_t offset = sector * bytesPerSector;
  // The range is clamped to the disk's end.
  const uint64_t end = std::min<uint64_t>(offset + uint64_t(count) * bytesPerSector, DiskBytes());
  while (offset < end) {
    size_t at = 0;
    if (FindBlock(offset, &at) == Where::Gap) {
      offset = std::min(end, GapEnd(at)); // zeros are implied
      continue;
    }
    DiskImageBlock& block = index_[at];
    const uint64_t blockEnd = block.diskOffset + block.length;
    const uint32_t from = uint32_t(offset - block.diskOffset);
    const uint32_t n = uint32_t(std::min(end, blockEnd) - offset);
    if (from == 0 && n == block.length) {
      index_.erase(index_.begin() + ptrdiff_t(at));
      offset += n;
      continue;
    }
    uint32_t error = 0;
    const uint8_t* loaded = LoadBlock(block, &error);
    if (loaded == nullptr)
      return error;
    if (from == 0) {
      block.diskOffset += n;
      error = RewriteBlock(block, loaded + n, block.length - n);
    } else if (from + n == block.length) {
      error = RewriteBlock(block, loaded, from);
    } else {
      std::memset(MutableBuffer(loaded) + from, 0, n);
      error = RewriteBlock(block, loaded, block.length);
    }
    if (error != 0)
      return error;
    offset += n;
  }
  return 0;
}

// Only the four 16-byte entries (64 bytes) of sector 0 are zeroed; the boot code and the 0x55AA
// mark stay.
uint32_t clFileDiskObject::DeletePartitions()
{
  if (bytesPerSector < kMbrSectorBytes || !AllocSectorBuffer(bytesPerSector))
    return ERROR_NO_SYSTEM_RESOURCES;
  uint8_t* sector = CloneSectorBuffer.sectorBuffer;
  uint32_t error = ReadSectors(sector, 0, 1);
  if (error != 0)
    return error;
  std::memset(sector + kMbrEntriesOffset, 0, 64);
  return WriteSectors(sector, 0, 1);
}

// Entries come in groups of four, one group per table sector (count / 4 full groups), starting
// with the MBR at sector 0. Each group's first extended entry names the next table's sector. After
// the MBR, starts are made relative: extended links to the first EBR, the other entries to their
// own table. Example: first EBR 1000, table at 3000, logical at 3063 gives 63; a link to 5000
// gives 4000.
uint32_t clFileDiskObject::WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature)
{
  if (bytesPerSector < kMbrSectorBytes)
    return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> sector;
  try {
    sector.resize(bytesPerSector);
  } catch (const std::bad_alloc&) {
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  uint64_t tableSector = 0;
  uint64_t firstEbr = 0;
  std::vector<uint64_t> written(1, 0);
  for (uint32_t t = 0; t < count / 4; t++) {
    uint32_t error = ReadSectors(sector.data(), tableSector, 1);
    if (error != 0)
      return error;
    std::memset(sector.data() + kMbrEntriesOffset, 0, 64);
    // The disk signature and the 0x55AA mark go only into the MBR.
    if (t == 0) {
      Set32(sector.data() + kMbrSignatureOffset, signature);
      sector[510] = 0x55;
      sector[511] = 0xAA;
    }
    int64_t link = -1;
    for (uint32_t i = 0; i < 4; i++) {
      MbrPartitionEntry e = entries[t * 4 + i];
      if (e.sectorCount == 0)
        continue;
      const bool extended = IsExtendedType(e.type);
      if (extended && link < 0)
        link = e.startSector;
      if (t > 0)
        e.startSector = uint32_t(e.startSector - (extended ? firstEbr : tableSector));
      WriteMbrEntry(sector.data() + kMbrEntriesOffset + 16 * i, e);
    }
    error = WriteSectors(sector.data(), tableSector, 1);
    if (error != 0)
      return error;
    // A link back to a table already written would go round for ever.
    if (link < 0 || std::find(written.begin(), written.end(), uint64_t(link)) != written.end())
      break;
    written.push_back(uint64_t(link));
    tableSector = uint64_t(link);
    if (t == 0)
      firstEbr = tableSector;
  }
  return 0;
}

uint32_t clFileDiskObject::EndWrite(bool ok)
{
  // An image this object did not create is only released. ERROR_INVALID_HANDLE is reported only
  // when ok was asked for and there is no file.
  if (file == INVALID_HANDLE_VALUE || !created_) {
    FreeAll();
    created_ = false;
    return ok && file == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : 0;
  }
  uint32_t error = 0;
  // The file layout is the blocks, then the 32-byte index entries at indexOffset, then the records
  // (version 2 and up only), then the 512-byte trailer. After the first error no more is written,
  // but writePosition still advances.
  if (ok) {
    const uint64_t indexOffset = writePosition;
    const uint32_t indexBytes = uint32_t(index_.size() * sizeof(DiskImageBlock));
    if (indexBytes != 0)
      error = FileWrite(index_.data(), writePosition, indexBytes);
    writePosition += indexBytes;
    const uint64_t recordOffset = writePosition;
    const uint32_t recordBytes = uint32_t(records.size() * sizeof(DiskImagePartitionRecord));
    if (error == 0 && version >= 2 && recordBytes != 0)
      error = FileWrite(records.data(), writePosition, recordBytes);
    writePosition += recordBytes;
    uint8_t trailer[kDiskImageTrailerBytes] = {};
    std::memcpy(trailer, kDiskImageMagic, 16);
    trailer[diskimage::kVersion] = uint8_t(version);
    trailer[diskimage::kDiskFlag] = systemDisk ? 1 : 0;
    Set32(trailer + diskimage::kBytesPerSector, bytesPerSector);
    Set64(trailer + diskimage::kSectorCount, sectorCount);
    Set64(trailer + diskimage::kIndexOffset, indexOffset);
    Set32(trailer + diskimage::kIndexCount, uint32_t(index_.size()));
    Set32(trailer + diskimage::kRecordCount, uint32_t(records.size()));
    // 0 means the image has no records.
    Set64(trailer + diskimage::kRecordOffset, recordBytes != 0 ? recordOffset : 0);
    if (error == 0)
      error = FileWrite(trailer, writePosition, kDiskImageTrailerBytes);
    writePosition += kDiskImageTrailerBytes;
  }
  // The handle is closed before the delete because the file was opened with no sharing, and a file
  // open that way cannot be deleted.
  FreeAll();
  // Only a file this object made is removed: an image opened for reading is someone's evidence.
  if ((!ok || error != 0) && created_)
    OsDeleteFileW(path.c_str());
  created_ = false;
  // After ok is false, nothing is reported; the delete already happened.
  return ok ? error : 0;
}

// Version 1 images have no records. The search is linear, matches the exact byte offset, and
// returns the first match.
DiskImagePartitionRecord* clFileDiskObject::FindRecord(uint64_t partitionOffset)
{
  if (version <= 1)
    return nullptr;
  for (DiskImagePartitionRecord& r : records)
    if (r.offset == partitionOffset)
      return &r;
  return nullptr;
}

bool clFileDiskObject::GetPartitionLabel(uint64_t partitionOffset, std::wstring* label)
{
  const DiskImagePartitionRecord* r = FindRecord(partitionOffset);
  if (r == nullptr)
    return false;
  label->clear();
  // Each stored byte is widened on its own to a code point from 0 to 255. The copy stops at a NUL
  // or after all 202 bytes.
  for (size_t i = 0; i < sizeof r->label && r->label[i] != 0; i++)
    label->push_back(wchar_t(uint8_t(r->label[i])));
  return true;
}

bool clFileDiskObject::GetPartitionCopyBytes(uint64_t partitionOffset, uint64_t* bytes)
{
  const DiskImagePartitionRecord* r = FindRecord(partitionOffset);
  if (r == nullptr)
    return false;
  *bytes = r->copyBytes;
  return true;
}

bool clFileDiskObject::GetPartitionMinimumBytes(uint64_t partitionOffset, uint64_t* bytes)
{
  if (!GetPartitionCopyBytes(partitionOffset, bytes))
    return false;
  *bytes = std::max<uint64_t>(*bytes, kDiskImageMinimumPartitionBytes);
  return true;
}

void clFileDiskObject::SetPartitionCopyBytes(uint64_t partitionOffset, uint64_t bytes)
{
  DiskImagePartitionRecord* r = FindRecord(partitionOffset);
  // Nothing is done when no record matches.
  if (r != nullptr)
    r->copyBytes = bytes;
}
