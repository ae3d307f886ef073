#pragma once
// Partition-table records and the checks on them: MBR and EBR sectors, the protective MBR, GPT headers
// and the GPT table buffer. Pure byte work, no system calls.

#include <cstddef>
#include <cstdint>
#include <vector>

enum TableStyle : int32_t {
  TableStyleNone = 0, // no table: a superfloppy pseudo entry or nothing
  TableStyleMbr = 1,
  TableStyleGpt = 2,
};

// One 16-byte MBR or EBR entry. The natural layout equals the on-disk one; sectors are still read and
// written field by field.
struct MbrPartitionEntry {
  uint8_t bootFlag;    // 0x80 active, else 0
  uint8_t chsFirst[3];
  uint8_t type;        // 5 and 15 link to the next EBR; 0xEE is the protective GPT entry
  uint8_t chsLast[3];
  uint32_t startSector;
  uint32_t sectorCount;
};
static_assert(sizeof(MbrPartitionEntry) == 16, "MBR entry is 16 bytes");

constexpr size_t kMbrSignatureOffset = 440;
constexpr size_t kMbrEntriesOffset = 446;
constexpr size_t kMbrSectorBytes = 512;
constexpr uint8_t kProtectiveType = 0xEE;

MbrPartitionEntry ReadMbrEntry(const uint8_t* p);
// The entry's CHS fields for its absolute start and sector count, as Windows and the partitioning
// tools write them for the geometry of 255 heads and 63 sectors a track: past cylinder 1023 the
// largest address (FE FF FF).
void SetMbrEntryChs(MbrPartitionEntry* entry);
void WriteMbrEntry(uint8_t* p, const MbrPartitionEntry& entry);
// The four entries of a table sector (at least 512 bytes).
void ReadMbrEntries(const uint8_t* sector, MbrPartitionEntry entries[4]);

bool IsExtendedType(uint8_t type);
bool IsMbrDataPartition(const MbrPartitionEntry& entry);
int FirstExtendedIndex(const MbrPartitionEntry entries[4]);
bool IsValidMbrSector(const uint8_t* sector);
// The 0xEE entry's size is all ones as Windows writes it, or, with the disk's size given, the
// disk's size less one as UEFI defines it (sgdisk, parted and most other tools).
bool IsProtectiveMbr(const MbrPartitionEntry entries[4], uint64_t diskSectors = 0);

// GPT header fields (UEFI), byte offsets in the 512-byte header.
namespace gpt {
constexpr size_t kSignature = 0;
constexpr size_t kHeaderSize = 12;
constexpr size_t kHeaderCrc = 16;
constexpr size_t kReserved = 20;
constexpr size_t kMyLba = 24;
constexpr size_t kAlternateLba = 32;
constexpr size_t kFirstUsableLba = 40;
constexpr size_t kLastUsableLba = 48;
constexpr size_t kDiskGuid = 56;
constexpr size_t kEntryLba = 72;
constexpr size_t kEntryCount = 80;
constexpr size_t kEntrySize = 84;
constexpr size_t kEntryArrayCrc = 88;
constexpr size_t kHeaderBytes = 512;
constexpr size_t kMinHeaderSize = 92;
// Entry fields.
constexpr size_t kEntryStartingLba = 32;
constexpr size_t kEntryEndingLba = 40;
} // namespace gpt

bool IsGptHeader(const uint8_t* sector);
bool IsGptEntryUsed(const uint8_t* entry);
// HeaderCRC32 over HeaderSize bytes with the CRC field taken as zero; false (nothing stamped) when
// HeaderSize is outside 92..512.
bool StampGptHeaderCrc(uint8_t* header);

// The GPT as a disk object holds it: primary header (512 bytes), backup header (512 bytes), then the
// partition entry array.
class GptTableBuffer {
public:
  GptTableBuffer() = default;
  explicit GptTableBuffer(size_t arrayBytes) : bytes_(2 * gpt::kHeaderBytes + arrayBytes, 0) {}

  bool Empty() const { return bytes_.empty(); }
  size_t Bytes() const { return bytes_.size(); }
  uint8_t* Data() { return bytes_.data(); }
  const uint8_t* Data() const { return bytes_.data(); }
  uint8_t* Primary() { return bytes_.data(); }
  const uint8_t* Primary() const { return bytes_.data(); }
  uint8_t* Backup() { return bytes_.data() + gpt::kHeaderBytes; }
  const uint8_t* Backup() const { return bytes_.data() + gpt::kHeaderBytes; }
  uint8_t* Array() { return bytes_.data() + 2 * gpt::kHeaderBytes; }
  const uint8_t* Array() const { return bytes_.data() + 2 * gpt::kHeaderBytes; }
  size_t ArrayBytes() const { return bytes_.size() - 2 * gpt::kHeaderBytes; }
  uint32_t EntryCount() const;
  uint32_t EntrySize() const;
  // Entry i of the array, or null past its end.
  const uint8_t* Entry(uint32_t i) const;
  uint8_t* Entry(uint32_t i);

private:
  std::vector<uint8_t> bytes_;
};
