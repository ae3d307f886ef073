/*
 * Handles NTFS records at the byte level. RecordBuffer either owns a calloc'd buffer or borrows
 * one. NtfsProtect saves the last two bytes of each 512-byte stride into the update-sequence array
 * and stamps the sequence number there; NtfsUnprotect checks that stamp and puts the saved bytes
 * back. The checks unprotect in place, so each record is checked only once. For FILE records, the
 * check walks the attribute chain with NtfsAttributeWalk and NtfsAttributeFits, and the finders
 * then rely on the same walk to stay inside the record. The builders lay out blank target records.
 */
#include "clone/ntfs/ntfsrecord.h"

#include <cstdlib>
#include <cstring>


// Ownership moves along with the pointer and the source is left empty, so only one object frees
// the buffer.
RecordBuffer& RecordBuffer::operator=(RecordBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    owned_ = other.owned_;
    data_ = other.data_;
    length_ = other.length_;
    other.owned_ = false;
    other.data_ = nullptr;
    other.length_ = 0;
  }
  return *this;
}

bool RecordBuffer::Allocate(uint32_t bytes) {
  Release();
  // A request for 0 bytes still gets a non-null buffer, so Empty stays false.
  data_ = static_cast<uint8_t*>(calloc(bytes ? bytes : 1, 1));
  if (!data_) return false;
  owned_ = true;
  length_ = bytes;
  return true;
}

void RecordBuffer::Borrow(uint8_t* data, uint32_t bytes) {
  Release();
  data_ = data;
  length_ = bytes;
}

void RecordBuffer::Release() {
  if (owned_) free(data_);
  owned_ = false;
  data_ = nullptr;
  length_ = 0;
}

AttributeKey AttributeKey::Make(uint32_t type, const char16_t* name) {
  AttributeKey key;
  key.type = type;
  // Copies until the terminator or 32 units, whichever comes first.
  while (name && name[key.nameLength] && key.nameLength < 32) {
    key.name[key.nameLength] = uint16_t(name[key.nameLength]);
    ++key.nameLength;
  }
  return key;
}

// The type and name length must match first; then each UTF-16 unit is compared exactly, with no
// case folding.
bool AttributeKey::Matches(const uint8_t* attribute) const {
  if (AttrType(attribute) != type || AttrNameLength(attribute) != nameLength) return false;
  const uint8_t* stored = attribute + Get16(attribute + ntfsattr::kNameOffset);
  for (uint8_t i = 0; i < nameLength; ++i) {
    if (Get16(stored + 2 * i) != name[i]) return false;
  }
  return true;
}

namespace {

// The update-sequence array must lie inside the record and have one element per stride.
bool UsaLayoutValid(const uint8_t* record, uint32_t bytes) {
  // The record must be whole strides, and the array holds the sequence number plus one saved pair
  // per stride. A 1024-byte record has 2 strides, so the count is 3.
  if (bytes == 0 || bytes % kNtfsStride != 0) return false;
  uint32_t offset = Get16(record + 4);
  uint32_t count = Get16(record + 6);
  if (offset == 0 || count == 0 || count - 1 != bytes / kNtfsStride) return false;
  return offset + 2 * count <= bytes;
}

}  // namespace

// Each stride's last two bytes must equal the sequence number, which is the array's first element;
// otherwise the record was torn. A false return can leave the earlier strides already restored.
bool NtfsUnprotect(uint8_t* record, uint32_t bytes) {
  if (!UsaLayoutValid(record, bytes)) return false;
  uint8_t* usa = record + Get16(record + 4);
  uint16_t usn = Get16(usa);
  for (uint32_t i = 0; i < bytes / kNtfsStride; ++i) {
    uint8_t* tail = record + (i + 1) * kNtfsStride - 2;
    if (Get16(tail) != usn) return false;
    memcpy(tail, usa + 2 * (i + 1), 2);
  }
  return true;
}

// The sequence number already in the array is stamped unchanged.
bool NtfsProtect(uint8_t* record, uint32_t bytes) {
  if (!UsaLayoutValid(record, bytes)) return false;
  uint8_t* usa = record + Get16(record + 4);
  for (uint32_t i = 0; i < bytes / kNtfsStride; ++i) {
    uint8_t* tail = record + (i + 1) * kNtfsStride - 2;
    memcpy(usa + 2 * (i + 1), tail, 2);
    memcpy(tail, usa, 2);
  }
  return true;
}

bool NtfsProtectFileRecord(uint8_t* record, uint32_t bytes) {
  return memcmp(record, "FILE", 4) == 0 && NtfsProtect(record, bytes);
}

bool NtfsProtectIndexRecord(uint8_t* record, uint32_t bytes) {
  return memcmp(record, "INDX", 4) == 0 && NtfsProtect(record, bytes);
}

// The record must be FILE, at least 48 bytes, sized exactly to the buffer, with its used size
// within that, and its first attribute placed after the array and inside the used size. The walk
// is run only to learn whether it is damaged.
bool NtfsCheckFileRecord(uint8_t* record, uint32_t bytes) {
  if (bytes < 48 || memcmp(record, "FILE", 4) != 0) return false;
  uint32_t used = Get32(record + ntfsfile::kUsedSize);
  uint32_t allocated = Get32(record + ntfsfile::kAllocatedSize);
  if (allocated != bytes || allocated < used) return false;
  uint32_t first = Get16(record + ntfsfile::kFirstAttribute);
  if (first < Get16(record + 4) + 2u * Get16(record + 6) || first > used) return false;
  if (!NtfsUnprotect(record, bytes)) return false;
  NtfsAttributeWalk walk(record, bytes);
  while (walk.Next()) {
  }
  return !walk.Damaged();
}

bool NtfsCheckIndexRecord(uint8_t* record, uint32_t bytes) {
  if (bytes < 64 || memcmp(record, "INDX", 4) != 0) return false;
  uint32_t allocated = Get32(record + 24 + 8);
  // The index header starts at 24. Its allocated size plus 24 must equal the record, and must not
  // be less than its used size at 24+4.
  if (uint64_t(allocated) + 24 != bytes || allocated < Get32(record + 24 + 4)) return false;
  // A 4096-byte record has 8 strides, so the count must be 9.
  if (Get16(record + 6) != bytes / kNtfsStride + 1) return false;
  return NtfsUnprotect(record, bytes);
}

bool IndexRecordsConvert(uint8_t* records, uint32_t recordBytes, const uint8_t* bitmap, uint32_t bitmapBytes,
                         uint32_t recordCount) {
  if (!bitmap) return false;
  // Bit i is bit i%8 of byte i/8. Records whose bit is clear stay protected; the first failure
  // stops the loop.
  for (uint32_t i = 0; i < recordCount && i / 8 < bitmapBytes; ++i) {
    if ((bitmap[i / 8] >> (i % 8)) & 1) {
      if (!NtfsCheckIndexRecord(records + uint64_t(i) * recordBytes, recordBytes)) return false;
    }
  }
  return true;
}

uint64_t NtfsFileReference(const uint8_t* record, uint64_t readAs) {
  // An update-sequence offset below 48 leaves no room for the number at 44, so the number read
  // under is used instead.
  uint64_t number = Get16(record + 4) >= 48 ? Get32(record + ntfsfile::kRecordNumber) : readAs;
  return NtfsReferenceNumber(number) | (uint64_t(Get16(record + ntfsfile::kSequence)) << 48);
}

// Every header needs 16 bytes and a length inside the space left. A non-resident header needs 64
// bytes with its runs inside; a resident one needs 24 bytes with its value inside.
bool NtfsAttributeFits(const uint8_t* a, uint32_t available) {
  if (available < 16) return false;
  uint32_t length = AttrLength(a);
  if (length < 16 || length > available) return false;
  // The form byte is 0 (resident) or 1: anything else is damage that checkers refuse in a copy too.
  if (a[ntfsattr::kNonResident] > 1) return false;
  if (AttrNameLength(a) && Get16(a + ntfsattr::kNameOffset) + 2u * AttrNameLength(a) > length) return false;
  if (AttrNonResident(a)) {
    return length >= ntfsattr::kNonResidentHeader && AttrRunsOffset(a) < length;
  }
  return length >= ntfsattr::kResidentHeader &&
         uint64_t(Get16(a + ntfsattr::kValueOffset)) + AttrValueLength(a) <= length;
}

NtfsAttributeWalk::NtfsAttributeWalk(uint8_t* record, uint32_t recordBytes) : record_(record) {
  // A record too short for the header fields read here holds nothing to walk.
  if (recordBytes < ntfsfile::kUsedSize + 4) {
    damaged_ = true;
    return;
  }
  uint32_t used = Get32(record + ntfsfile::kUsedSize);
  // The walk ends at the used size, clipped to the buffer.
  end_ = used < recordBytes ? used : recordBytes;
  next_ = Get16(record + ntfsfile::kFirstAttribute);
}

uint8_t* NtfsAttributeWalk::Next() {
  // Four bytes are enough to spot the end marker; 16 are needed before the length is read.
  if (damaged_ || uint64_t(next_) + 4 > end_) return nullptr;
  uint8_t* a = record_ + next_;
  if (AttrType(a) == kAttrEnd) return nullptr;
  if (next_ + 16 > end_) {
    damaged_ = true;
    return nullptr;
  }
  // A length of 0 ends the walk without damage. Any other accepted length is at least 16, so every
  // step moves on.
  if (AttrLength(a) == 0) return nullptr;
  if (!NtfsAttributeFits(a, end_ - next_)) {
    damaged_ = true;
    return nullptr;
  }
  offset_ = next_;
  next_ += AttrLength(a);
  return a;
}

uint8_t* NtfsFindNonResidentByKey(uint8_t* record, uint32_t bytes, const AttributeKey& key) {
  NtfsAttributeWalk walk(record, bytes);
  while (uint8_t* a = walk.Next()) {
    if (AttrNonResident(a) && key.Matches(a) && AttrLowestVcn(a) == 0) return a;
  }
  return nullptr;
}

uint8_t* NtfsFindAttributeList(uint8_t* record, uint32_t bytes) {
  return NtfsFindAttribute(record, bytes, kAttrAttributeList);
}

uint8_t* NtfsFindAttribute(uint8_t* record, uint32_t bytes, uint32_t type) {
  NtfsAttributeWalk walk(record, bytes);
  while (uint8_t* a = walk.Next()) {
    if (AttrType(a) == type) return a;
  }
  return nullptr;
}

uint8_t* NtfsFindNonResidentAttribute(uint8_t* record, uint32_t bytes, uint32_t type, uint64_t lowestVcn) {
  NtfsAttributeWalk walk(record, bytes);
  while (uint8_t* a = walk.Next()) {
    if (AttrType(a) == type && AttrNonResident(a) && AttrLowestVcn(a) == lowestVcn) return a;
  }
  return nullptr;
}

bool NtfsNonResidentSizesValid(const uint8_t* a) {
  if (!AttrNonResident(a)) return false;
  const bool noClusters = AttrHighestVcn(a) == kNtfsNoVcn;
  if (AttrAllocatedSize(a) == 0) return noClusters && AttrDataSize(a) == 0;
  return !noClusters && AttrAllocatedSize(a) >= AttrDataSize(a);
}

uint32_t NtfsSizeFromCode(int8_t code, uint32_t clusterBytes) {
  if (code > 0) return uint32_t(code) * clusterBytes;
  // A positive code counts clusters; a negative one gives 2 to its negated power, so -10 gives
  // 1024.
  return -code < 32 ? 1u << -code : 0;
}

int8_t NtfsCodeFromSize(uint32_t size, uint32_t clusterBytes) {
  // For example, 4096 bytes with 4096-byte clusters gives 1, while 1024 bytes gives -10 (the power
  // rounded up).
  if (size >= clusterBytes) return int8_t(size / clusterBytes);
  int8_t n = 0;
  while ((1u << n) < size) ++n;
  return int8_t(-n);
}

uint32_t NtfsLengthWithoutTrailingZeros(const uint8_t* record, uint32_t bytes) {
  // Eight bytes at a time: a record's slack is most of it.
  while (bytes >= 8) {
    uint64_t word;
    memcpy(&word, record + bytes - 8, 8);
    if (word != 0) break;
    bytes -= 8;
  }
  while (bytes && record[bytes - 1] == 0) --bytes;
  return bytes;
}

void NtfsNewFileRecord(uint8_t* buffer, uint32_t bytes) {
  memset(buffer, 0, bytes);
  memcpy(buffer, "FILE", 4);
  // The array sits at 48 and the first attribute follows it, aligned to 8. A 1024-byte record
  // gives count 3, an array ending at 54 and attributes from 56. The used size stays 0 until
  // NtfsEndAttributes, and the record is left unprotected.
  uint16_t count = uint16_t(bytes / kNtfsStride + 1);
  Set16(buffer + ntfsfile::kUsaOffset, 48);
  Set16(buffer + ntfsfile::kUsaCount, count);
  Set32(buffer + ntfsfile::kAllocatedSize, bytes);
  Set16(buffer + ntfsfile::kFirstAttribute, uint16_t(NtfsAlign8(48 + 2 * count)));
}

void NtfsCopyRecordHeader(const uint8_t* source, uint8_t* target) {
  // Only identity and state fields are copied; the target keeps its own layout fields.
  Set64(target + ntfsfile::kLsn, Get64(source + ntfsfile::kLsn));
  Set16(target + ntfsfile::kSequence, Get16(source + ntfsfile::kSequence));
  Set16(target + ntfsfile::kLinkCount, Get16(source + ntfsfile::kLinkCount));
  Set16(target + ntfsfile::kFlags, Get16(source + ntfsfile::kFlags));
  Set64(target + ntfsfile::kBaseReference, Get64(source + ntfsfile::kBaseReference));
  Set16(target + ntfsfile::kNextAttributeId, Get16(source + ntfsfile::kNextAttributeId));
}

void NtfsEndAttributes(uint8_t* record, uint32_t offset) {
  // The end marker and a zero word make 8 bytes, and the used size counts them.
  Set32(record + offset, kAttrEnd);
  Set32(record + offset + 4, 0);
  Set32(record + ntfsfile::kUsedSize, offset + 8);
}

void NtfsSetResidentLength(uint8_t* attribute) {
  // The value offset plus the value length, rounded up to 8.
  Set32(attribute + ntfsattr::kLength,
        NtfsAlign8(Get16(attribute + ntfsattr::kValueOffset) + AttrValueLength(attribute)));
}
