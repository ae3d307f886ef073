// NTFS FILE and INDX records: update-sequence protection, record checks, attribute access and
// the builders of new target records. Byte buffers only; no I/O and no system calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/base/lebytes.h"

constexpr uint32_t kNtfsStride = 512;  // update-sequence stride, whatever the sector size
constexpr uint64_t kNtfsNoVcn = ~uint64_t(0);

enum NtfsAttributeType : uint32_t {
  kAttrAttributeList = 0x20,
  kAttrFileName = 0x30,
  kAttrVolumeName = 0x60,
  kAttrVolumeInformation = 0x70,
  kAttrData = 0x80,
  kAttrIndexRoot = 0x90,
  kAttrIndexAllocation = 0xA0,
  kAttrBitmap = 0xB0,
  kAttrEnd = 0xFFFFFFFF,
};

// FILE record header fields.
namespace ntfsfile {
constexpr size_t kUsaOffset = 4, kUsaCount = 6, kLsn = 8, kSequence = 16, kLinkCount = 18,
                 kFirstAttribute = 20, kFlags = 22, kUsedSize = 24, kAllocatedSize = 28, kBaseReference = 32,
                 kNextAttributeId = 40, kRecordNumber = 44;
constexpr uint16_t kInUse = 1, kDirectory = 2;
}  // namespace ntfsfile

// Attribute header fields.
namespace ntfsattr {
constexpr size_t kType = 0, kLength = 4, kNonResident = 8, kNameLength = 9, kNameOffset = 10, kFlags = 12,
                 kId = 14, kValueLength = 16, kValueOffset = 20, kLowestVcn = 16, kHighestVcn = 24,
                 kRunsOffset = 32, kCompressionUnit = 34, kAllocatedSize = 40, kDataSize = 48,
                 kInitializedSize = 56;
constexpr uint32_t kResidentHeader = 24, kNonResidentHeader = 64;
}  // namespace ntfsattr

// A record in memory: owned buffers are freed with it, borrowed ones (a slot of the whole-MFT
// image, a resident attribute value) belong to someone else.
class RecordBuffer {
 public:
  RecordBuffer() = default;
  ~RecordBuffer() { Release(); }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  RecordBuffer(RecordBuffer&& other) noexcept { *this = static_cast<RecordBuffer&&>(other); }
  RecordBuffer& operator=(RecordBuffer&& other) noexcept;

  bool Allocate(uint32_t bytes);  // zero-filled; false when memory runs out
  void Borrow(uint8_t* data, uint32_t bytes);
  void Release();
  // Narrows the visible length (never widens it); the buffer stays as it was allocated.
  void Shorten(uint32_t length) {
    if (length < length_) length_ = length;
  }

  uint8_t* Data() const { return data_; }
  uint32_t Length() const { return length_; }
  bool Owned() const { return owned_; }
  bool Empty() const { return data_ == nullptr; }

 private:
  bool owned_ = false;
  uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
};

// Type and name of an attribute; names compare byte for byte, as the indexes store them.
struct AttributeKey {
  uint32_t type = 0;
  uint8_t nameLength = 0;
  uint16_t name[32] = {};

  static AttributeKey Make(uint32_t type, const char16_t* name = u"");
  bool Matches(const uint8_t* attribute) const;
};

// Update-sequence protection in 512-byte strides.
bool NtfsUnprotect(uint8_t* record, uint32_t bytes);
bool NtfsProtect(uint8_t* record, uint32_t bytes);
bool NtfsProtectFileRecord(uint8_t* record, uint32_t bytes);
bool NtfsProtectIndexRecord(uint8_t* record, uint32_t bytes);

// Header and protection checks, unprotecting in place. A FILE record also has its attribute
// chain checked, so that everything walking it later stays inside the record.
bool NtfsCheckFileRecord(uint8_t* record, uint32_t bytes);
bool NtfsCheckIndexRecord(uint8_t* record, uint32_t bytes);
// Checks every record whose bit is set in the index bitmap; false without a bitmap.
bool IndexRecordsConvert(uint8_t* records, uint32_t recordBytes, const uint8_t* bitmap, uint32_t bitmapBytes,
                         uint32_t recordCount);

// Record number (from the header when it has one, else the number it was read under) with the
// sequence number in the top 16 bits.
uint64_t NtfsFileReference(const uint8_t* record, uint64_t readAs);
inline uint64_t NtfsReferenceNumber(uint64_t reference) { return reference & 0xFFFFFFFFFFFFull; }

// Attribute fields. Callers get attributes from the walker or from a checked record, whose
// headers are known to lie inside the record.
inline uint32_t AttrType(const uint8_t* a) { return Get32(a + ntfsattr::kType); }
inline uint32_t AttrLength(const uint8_t* a) { return Get32(a + ntfsattr::kLength); }
inline bool AttrNonResident(const uint8_t* a) { return a[ntfsattr::kNonResident] != 0; }
inline uint8_t AttrNameLength(const uint8_t* a) { return a[ntfsattr::kNameLength]; }
inline uint8_t* AttrValue(uint8_t* a) { return a + Get16(a + ntfsattr::kValueOffset); }
inline uint32_t AttrValueLength(const uint8_t* a) { return Get32(a + ntfsattr::kValueLength); }
inline uint64_t AttrLowestVcn(const uint8_t* a) { return Get64(a + ntfsattr::kLowestVcn); }
inline uint64_t AttrHighestVcn(const uint8_t* a) { return Get64(a + ntfsattr::kHighestVcn); }
inline uint16_t AttrRunsOffset(const uint8_t* a) { return Get16(a + ntfsattr::kRunsOffset); }
inline uint64_t AttrAllocatedSize(const uint8_t* a) { return Get64(a + ntfsattr::kAllocatedSize); }
inline uint64_t AttrDataSize(const uint8_t* a) { return Get64(a + ntfsattr::kDataSize); }
inline uint64_t AttrInitializedSize(const uint8_t* a) { return Get64(a + ntfsattr::kInitializedSize); }

// Checks one attribute header against the bytes left in its record.
bool NtfsAttributeFits(const uint8_t* attribute, uint32_t available);

// Walks the attributes of one FILE record: stops at the end marker, at a length of 0, or when
// the next attribute would reach the used size; a header that does not fit marks the walk damaged.
class NtfsAttributeWalk {
 public:
  NtfsAttributeWalk(uint8_t* record, uint32_t recordBytes);
  uint8_t* Next();
  bool Damaged() const { return damaged_; }
  uint32_t Offset() const { return offset_; }  // of the attribute Next returned last

 private:
  uint8_t* record_;
  uint32_t end_ = 0;
  uint32_t next_ = 0;
  uint32_t offset_ = 0;
  bool damaged_ = false;
};

// Finders inside one record (whatever the attribute list says is elsewhere): the first attribute
// that matches, or null.
uint8_t* NtfsFindNonResidentByKey(uint8_t* record, uint32_t bytes, const AttributeKey& key);
uint8_t* NtfsFindAttributeList(uint8_t* record, uint32_t bytes);
uint8_t* NtfsFindAttribute(uint8_t* record, uint32_t bytes, uint32_t type);
// Any name; the extent of the type that starts at lowestVcn.
uint8_t* NtfsFindNonResidentAttribute(uint8_t* record, uint32_t bytes, uint32_t type, uint64_t lowestVcn);

// Whether the sizes of a non-resident extent's header agree with its VCN range: no clusters
// (allocated size 0) goes with a highest VCN of all ones, clusters with a real one, and the data
// never exceeds the allocation. Only the extent with lowest VCN 0 carries sizes; a resident
// attribute has none and is refused.
bool NtfsNonResidentSizesValid(const uint8_t* attribute);

// Boot-sector size codes (clusters per file record / index record).
uint32_t NtfsSizeFromCode(int8_t code, uint32_t clusterBytes);
int8_t NtfsCodeFromSize(uint32_t size, uint32_t clusterBytes);

// Target records.
void NtfsNewFileRecord(uint8_t* buffer, uint32_t bytes);
// The length of a record without the zeros at its end (what compressed stores keep).
uint32_t NtfsLengthWithoutTrailingZeros(const uint8_t* record, uint32_t bytes);
void NtfsCopyRecordHeader(const uint8_t* source, uint8_t* target);
void NtfsEndAttributes(uint8_t* record, uint32_t offset);
void NtfsSetResidentLength(uint8_t* attribute);

inline uint32_t NtfsAlign8(uint32_t n) { return (n + 7) & ~7u; }
