// The metadata image: a disk object that keeps the sectors written to it in a file, sparse, in blocks
// of at most 1 MiB, each LZO1X-1 compressed unless that gains nothing, with a sorted block index, the
// partition records and a 512-byte trailer at the end. The clone writes it; support staff read it back.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clone/core/diskobject.h"

#pragma pack(push, 1)
struct DiskImageBlock {
  uint64_t diskOffset;   // byte offset on the imaged disk
  uint64_t fileOffset;   // where the stored bytes lie in the file
  uint32_t length;       // logical bytes, 1 to 1 MiB
  uint32_t storedLength; // equal to length when stored raw, else the compressed length
  uint8_t reserved[8];
};

struct DiskImagePartitionRecord {
  uint64_t offset;    // byte offset of the partition on the imaged disk
  uint64_t copyBytes;
  uint8_t flag;
  char label[202];
};
#pragma pack(pop)

static_assert(sizeof(DiskImageBlock) == 32, "index entry is 32 bytes");
static_assert(sizeof(DiskImagePartitionRecord) == 219, "partition record is 219 bytes");

constexpr uint32_t kDiskImageBlockBytes = 0x100000;
constexpr uint32_t kDiskImageTrailerBytes = 512;
constexpr uint32_t kDiskImageVersion = 2;
constexpr uint32_t kDiskImageMinimumPartitionBytes = 0x800000;
// Errors of the image: an access past the imaged disk, and a stored block that is not what its entry says.
constexpr uint32_t kDiskImageBeyondEnd = 27;
constexpr uint32_t kDiskImageBadBlock = 1;
constexpr char kDiskImageMagic[17] = "Zerk Disk Image ";

// Trailer field offsets.
namespace diskimage {
constexpr size_t kVersion = 0x10;
constexpr size_t kDiskFlag = 0x11;
constexpr size_t kBytesPerSector = 0x14;
constexpr size_t kSectorCount = 0x18;
constexpr size_t kIndexOffset = 0x20;
constexpr size_t kIndexCount = 0x28;
constexpr size_t kRecordCount = 0x2C;
constexpr size_t kRecordOffset = 0x30;
} // namespace diskimage

class clFileDiskObject : public clCustomDiskObject {
public:
  clFileDiskObject() = default;
  ~clFileDiskObject() override;

  // Replaces the path with a copy; null clears it. False when the copy cannot be had.
  bool SetFileName(const wchar_t* path);
  // Starts a new, empty image file (always new, no sharing).
  uint32_t Create();
  // Opens an existing image for reading: every field of the trailer, the index and the records is
  // checked against the file before it is used. Sets the disk's sector size, count and flag.
  uint32_t Open();

  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  uint32_t ClearSectors(uint64_t sector, uint32_t count) override;
  uint32_t DeletePartitions() override;
  uint32_t WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature) override;
  // ok: index, records and trailer written, file closed (deleted when any of that failed);
  // not ok: the file is closed and deleted.
  uint32_t EndWrite(bool ok) override;
  bool GetPartitionLabel(uint64_t partitionOffset, std::wstring* label) override;
  bool GetPartitionCopyBytes(uint64_t partitionOffset, uint64_t* bytes) override;
  bool GetPartitionMinimumBytes(uint64_t partitionOffset, uint64_t* bytes) override;
  void SetPartitionCopyBytes(uint64_t partitionOffset, uint64_t bytes) override;

  uint64_t DiskBytes() const { return sectorCount * bytesPerSector; }
  const std::vector<DiskImageBlock>& Index() const { return index_; }

  uint32_t version = 0;
  std::wstring path;
  HANDLE file = INVALID_HANDLE_VALUE;
  // Where the next stored bytes go: the file's end so far. The application shows it as the image grows.
  uint64_t writePosition = 0;
  std::vector<DiskImagePartitionRecord> records;

private:
  enum class Where { Inside, Gap };
  // The block holding offset (Inside), or the gap before block `at` (at == count: after the last).
  Where FindBlock(uint64_t offset, size_t* at) const;
  uint64_t GapEnd(size_t next) const;
  // The block's logical bytes, in one of the shared buffers; null with the error set.
  const uint8_t* LoadBlock(const DiskImageBlock& block, uint32_t* error);
  uint32_t StoreNewBlock(size_t at, uint64_t diskOffset, const uint8_t* data, uint32_t length);
  uint32_t RewriteBlock(DiskImageBlock& block, const uint8_t* data, uint32_t length);
  uint32_t FileRead(void* buffer, uint64_t offset, uint32_t length);
  uint32_t FileWrite(const void* buffer, uint64_t offset, uint32_t length);
  DiskImagePartitionRecord* FindRecord(uint64_t partitionOffset);
  uint32_t OpenChecked();
  void CloseFile();
  void FreeAll();

  std::vector<DiskImageBlock> index_;
  bool created_ = false; // by Create, so EndWrite may finish or remove it
};

// The compressor's buffers: one pair for the process, kept once made. The output holds LZO1X-1's
// documented worst case for a full block.
constexpr uint32_t kDiskImageOutputBytes = kDiskImageBlockBytes + kDiskImageBlockBytes / 16 + 64 + 3;

struct DiskImageBuffers {
  uint8_t* input = nullptr;  // kDiskImageBlockBytes
  uint8_t* output = nullptr; // kDiskImageOutputBytes
  uint8_t* work = nullptr;   // the compressor's dictionary
};

// Makes the buffers and prepares LZO; false (1450 to the caller) when either fails.
bool PrepareDiskImageBuffers(DiskImageBuffers* buffers);
// Compresses length bytes (placed in the input buffer first unless they are already there) into the
// output buffer; returns the stored length, or length itself when the block is to be stored raw.
uint32_t CompressDiskImageBlock(const uint8_t* data, uint32_t length, const uint8_t** stored);
// Expands stored bytes (in any buffer but the output one) into the output buffer; false unless they
// give exactly length bytes.
bool ExpandDiskImageBlock(const uint8_t* stored, uint32_t storedLength, uint32_t length);
const DiskImageBuffers& SharedDiskImageBuffers();
