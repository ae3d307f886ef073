/*
 * Tests for NTFS file records: building new records, update sequence protection and its removal,
 * the checks that refuse damaged records, walking and finding attributes, validity of non-resident
 * sizes, file references, boot-sector size codes, copying a header, and reading extension
 * references from an attribute list. Most tests build a record with RecordMaker, protect it, and
 * then change one field in a fresh copy at a time. This way each refusal or stop is caused by that
 * one field alone. Update-sequence functions rewrite the buffer they are given, so a test that
 * needs the protected record again works on copies.
 */
#include <gtest/gtest.h>

#include <vector>

#include "clone/ntfs/ntfsfilerecords.h"
#include "clone/ntfs/ntfsrecord.h"
#include "recordmaker.h"

namespace {

// The counts follow the 512-byte strides: 1024 bytes give 2 strides plus the sequence number, so 3
// entries. The first attribute follows the array at 48, rounded up to 8 bytes: 48 + 3 * 2 = 54
// becomes 56, and 48 + 9 * 2 = 66 becomes 72.
TEST(NtfsRecord, NewRecordLayout) {
  struct Case {
    uint32_t bytes;
    uint16_t usaCount;
    uint16_t firstAttribute;
  } cases[] = {{1024, 3, 56}, {4096, 9, 72}, {512, 2, 56}};
  for (const Case& c : cases) {
    // Filling the buffer with 0xEE shows that NtfsNewFileRecord writes every byte, including the
    // last one checked below.
    std::vector<uint8_t> r(c.bytes, 0xEE);
    NtfsNewFileRecord(r.data(), c.bytes);
    EXPECT_EQ(0, memcmp(r.data(), "FILE", 4));
    EXPECT_EQ(48, Get16(r.data() + 4));
    EXPECT_EQ(c.usaCount, Get16(r.data() + 6)) << c.bytes;
    EXPECT_EQ(c.firstAttribute, Get16(r.data() + 20)) << c.bytes;
    EXPECT_EQ(c.bytes, Get32(r.data() + 28));
    EXPECT_EQ(0, r[c.bytes - 1]);
  }
}

// Protection writes the sequence number over every stride's last two bytes; unprotecting puts
// the true bytes back, and a stride whose tail does not carry the number is a torn write.
TEST(NtfsRecord, UpdateSequenceRoundTripAndTornStride) {
  for (uint32_t bytes : {1024u, 4096u}) {
    SCOPED_TRACE(bytes);
    RecordMaker maker(bytes);
    std::vector<uint8_t>& r = maker.record;
    // Each stride's tail gets its own value, so a restore that puts the wrong bytes back shows up.
    for (uint32_t i = 0; i < bytes / 512; ++i) Set16(r.data() + (i + 1) * 512 - 2, uint16_t(0x1100 + i));
    // Offset 48 is where the update sequence array starts; its first entry, 7, is the number
    // protection stamps into every stride tail.
    Set16(r.data() + 48, 0x0007);
    const std::vector<uint8_t> plain = r;
    ASSERT_TRUE(NtfsProtectFileRecord(r.data(), bytes));
    for (uint32_t i = 0; i < bytes / 512; ++i) EXPECT_EQ(7, Get16(r.data() + (i + 1) * 512 - 2));
    std::vector<uint8_t> check = r;
    // NtfsCheckFileRecord rewrites the record it checks, so it works on its own copy.
    EXPECT_TRUE(NtfsCheckFileRecord(check.data(), bytes));
    std::vector<uint8_t> restored = r;
    ASSERT_TRUE(NtfsUnprotect(restored.data(), bytes));
    for (uint32_t i = 0; i < bytes / 512; ++i) {
      EXPECT_EQ(0x1100 + i, Get16(restored.data() + (i + 1) * 512 - 2));
    }
    // The comparison starts at the first attribute, because the header's update sequence array now
    // holds the saved tail bytes.
    const uint32_t first = Get16(plain.data() + 20);
    EXPECT_EQ(0, memcmp(plain.data() + first, restored.data() + first, bytes - first));

    std::vector<uint8_t> torn = r;
    // Offset 1022 is the tail of the second stride, so the first stride is still whole.
    Set16(torn.data() + 1022, 0x0008);
    EXPECT_FALSE(NtfsUnprotect(torn.data(), bytes));
    EXPECT_EQ(0x1100, Get16(torn.data() + 510)) << "the stride before the tear stays restored";
  }
}

// For 1024 bytes the count must be exactly 3. An array at 1020 needs 6 bytes, which run past the
// record. Offset 0 would overlap the magic.
TEST(NtfsRecord, UpdateSequenceLayoutMustFitTheRecord) {
  struct Case {
    const char* what;
    uint16_t offset;
    uint16_t count;
  } cases[] = {{"offset 0", 0, 3}, {"count too small", 48, 2}, {"count too large", 48, 4},
               {"array past the end", 1020, 3}, {"count 0", 48, 0}};
  for (const Case& c : cases) {
    RecordMaker maker(1024);
    Set16(maker.record.data() + 4, c.offset);
    Set16(maker.record.data() + 6, c.count);
    EXPECT_FALSE(NtfsProtect(maker.record.data(), 1024)) << c.what;
    EXPECT_FALSE(NtfsUnprotect(maker.record.data(), 1024)) << c.what;
  }
  // An all-zero slot has no magic and no array, so protection refuses it and leaves it as it was.
  std::vector<uint8_t> zero(1024, 0);
  EXPECT_FALSE(NtfsProtectFileRecord(zero.data(), 1024));
  EXPECT_EQ(std::vector<uint8_t>(1024, 0), zero) << "an empty slot stays zero";
}

// Each damage makes the record unusable; none may lead a reader outside the record.
TEST(NtfsRecord, CheckRefusesDamagedRecords) {
  RecordMaker maker(1024);
  uint8_t* name = maker.Resident(kAttrFileName, u"", std::vector<uint8_t>(80, 1));
  const uint32_t at = uint32_t(name - maker.record.data());
  maker.NonResident(kAttrData, u"", {{4, 100}}, 0, 16000, 4096);
  // The data attribute was added right after the file name attribute, so its offset follows from
  // the name's length.
  const uint32_t data = at + AttrLength(name);
  std::vector<uint8_t> good = maker.record;
  ASSERT_TRUE(NtfsProtectFileRecord(good.data(), 1024));
  {
    std::vector<uint8_t> copy = good;
    ASSERT_TRUE(NtfsCheckFileRecord(copy.data(), 1024));
  }
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    int width;
  } cases[] = {
      {"magic", 0, 0x454C4946 ^ 1, 4},
      {"allocated size", 28, 2048, 4},
      {"used size above allocated", 24, 1028, 4},
      {"first attribute inside the update sequence", 20, 50, 2},
      {"first attribute past used", 20, 1000, 2},
      {"attribute length past the end", at + 4, 0x400, 4},
      {"attribute length too short for its header", at + 4, 8, 4},
      {"value past its attribute", at + 16, 0x100, 4},
      {"name past its attribute", at + 9, 0x80, 1},
      {"runs offset past its attribute", data + 32, 0x300, 2},
      {"non-resident header cut short", data + 4, 40, 4},
      {"form byte neither resident nor not", data + 8, 0xFF, 1},
      {"form byte 2 on a resident attribute", at + 8, 2, 1},
  };
  // Each case damages a fresh copy of the good record, so only that one field can cause the
  // refusal.
  for (const Case& c : cases) {
    std::vector<uint8_t> r = good;
    if (c.width == 1) r[c.offset] = uint8_t(c.value);
    if (c.width == 2) Set16(r.data() + c.offset, uint16_t(c.value));
    if (c.width == 4) Set32(r.data() + c.offset, c.value);
    EXPECT_FALSE(NtfsCheckFileRecord(r.data(), 1024)) << c.what;
  }
}

TEST(NtfsRecord, AttributeWalkStops) {
  RecordMaker maker(1024);
  maker.Resident(kAttrFileName, u"", std::vector<uint8_t>(70, 1));
  uint8_t* second = maker.Resident(kAttrData, u"s", std::vector<uint8_t>(10, 2));
  // The lambda takes the record by value, so each variant is walked on its own copy.
  auto count = [](std::vector<uint8_t> r, bool* damaged) {
    NtfsAttributeWalk walk(r.data(), uint32_t(r.size()));
    int n = 0;
    while (walk.Next()) ++n;
    *damaged = walk.Damaged();
    return n;
  };
  bool damaged = true;
  EXPECT_EQ(2, count(maker.record, &damaged));
  EXPECT_FALSE(damaged);
  const size_t second_at = size_t(second - maker.record.data());
  std::vector<uint8_t> zeroLength = maker.record;
  // A length of 0 ends the walk like an end marker, without counting as damage.
  Set32(zeroLength.data() + second_at + 4, 0);
  EXPECT_EQ(1, count(zeroLength, &damaged));
  EXPECT_FALSE(damaged);
  std::vector<uint8_t> shortUsed = maker.record;
  // With the used size cut back to the second attribute's offset, the walk stops before reaching
  // it.
  Set32(shortUsed.data() + 24, uint32_t(second_at));
  EXPECT_EQ(1, count(shortUsed, &damaged));
  std::vector<uint8_t> past = maker.record;
  // A length that runs past the record also stops the walk, but this time it is reported as
  // damage.
  Set32(past.data() + second_at + 4, 0x1000);
  EXPECT_EQ(1, count(past, &damaged));
  EXPECT_TRUE(damaged);
}

// The finders look in one record only and stop where the attribute walk stops.
TEST(NtfsRecord, SingleRecordFinders) {
  RecordMaker maker(1024);
  uint8_t* name = maker.Resident(kAttrFileName, u"", std::vector<uint8_t>(70, 1));
  uint8_t* stream = maker.NonResident(kAttrData, u"alt", {{4, 100}}, 0, 4 * 4096, 4096);
  uint8_t* data = maker.NonResident(kAttrData, u"", {{4, 200}}, 0, 4 * 4096, 4096);
  // This is a second extent of the unnamed data, starting at VCN 4.
  uint8_t* later = maker.NonResident(kAttrData, u"", {{2, 300}}, 4, 0, 4096);
  uint8_t* bitmap = maker.Resident(kAttrBitmap, u"", std::vector<uint8_t>(8, 0xFF));
  auto at = [&maker](const uint8_t* a) { return a ? long(a - maker.record.data()) : -1L; };
  const struct Case {
    uint32_t type;
    uint8_t* first;
  } firsts[] = {{kAttrFileName, name}, {kAttrData, stream}, {kAttrBitmap, bitmap}, {kAttrIndexRoot, nullptr},
                {kAttrAttributeList, nullptr}, {kAttrEnd, nullptr}};
  // NtfsFindAttribute ignores names: for kAttrData it returns the named stream "alt", because that
  // attribute comes first.
  for (const Case& c : firsts)
    EXPECT_EQ(at(c.first), at(NtfsFindAttribute(maker.record.data(), 1024, c.type))) << c.type;
  const struct VcnCase {
    uint32_t type;
    uint64_t lowestVcn;
    uint8_t* found;
  } extents[] = {{kAttrData, 0, stream},  {kAttrData, 4, later},       {kAttrData, 2, nullptr},
                 {kAttrBitmap, 0, nullptr}, {kAttrFileName, 0, nullptr}, {kAttrIndexAllocation, 0, nullptr}};
  // Only non-resident attributes whose lowest VCN matches are found. VCN 2 starts no extent, and
  // the resident bitmap and file name never match.
  for (const VcnCase& c : extents)
    EXPECT_EQ(at(c.found), at(NtfsFindNonResidentAttribute(maker.record.data(), 1024, c.type, c.lowestVcn)))
        << c.type << " from VCN " << c.lowestVcn;
  // An attribute of length 0 ends the walk: what follows it is not found.
  std::vector<uint8_t> cut = maker.record;
  auto cutAt = [&cut](const uint8_t* a) { return a ? long(a - cut.data()) : -1L; };
  // Zeroing the unnamed data's length hides both it and everything after it, but not the stream
  // before it.
  Set32(cut.data() + at(data) + 4, 0);
  EXPECT_EQ(nullptr, NtfsFindNonResidentAttribute(cut.data(), 1024, kAttrData, 4));
  EXPECT_EQ(nullptr, NtfsFindAttribute(cut.data(), 1024, kAttrBitmap));
  EXPECT_EQ(at(stream), cutAt(NtfsFindAttribute(cut.data(), 1024, kAttrData)));
  // So does one running past the record.
  Set32(cut.data() + at(stream) + 4, 0x1000);
  EXPECT_EQ(nullptr, NtfsFindAttribute(cut.data(), 1024, kAttrData));
  EXPECT_EQ(at(name), cutAt(NtfsFindAttribute(cut.data(), 1024, kAttrFileName)));
}

// A record too short for the header fields the walk starts from (its used size at 24) holds no
// attribute; nothing past its bytes is read (the sanitizers see any read of the heap copy's end).
TEST(NtfsRecord, FindersInARecordShorterThanItsHeader) {
  RecordMaker maker(1024);
  maker.Resident(kAttrFileName, u"", std::vector<uint8_t>(70, 1));
  // Every length here is under 28 bytes, the end of the used-size field at offset 24.
  for (uint32_t bytes : {0u, 4u, 20u, 23u, 27u}) {
    std::vector<uint8_t> cut(maker.record.begin(), maker.record.begin() + bytes);
    cut.shrink_to_fit();
    EXPECT_EQ(nullptr, NtfsFindAttribute(cut.data(), bytes, kAttrFileName)) << bytes;
    EXPECT_EQ(nullptr, NtfsFindNonResidentAttribute(cut.data(), bytes, kAttrData, 0)) << bytes;
    NtfsAttributeWalk walk(cut.data(), bytes);
    EXPECT_EQ(nullptr, walk.Next()) << bytes;
  }
}

TEST(NtfsRecord, NonResidentSizesValid) {
  const struct Case {
    const char* what;
    uint64_t allocated, data, highestVcn;
    bool resident, valid;
  } cases[] = {
      {"clusters holding the data", 8192, 5000, 1, false, true},
      {"data filling the clusters", 8192, 8192, 1, false, true},
      {"data past the clusters", 8192, 8193, 1, false, false},
      {"no clusters", 0, 0, kNtfsNoVcn, false, true},
      {"no clusters but a highest VCN", 0, 0, 0, false, false},
      {"no clusters but data", 0, 10, kNtfsNoVcn, false, false},
      {"clusters without a highest VCN", 4096, 100, kNtfsNoVcn, false, false},
      {"resident", 0, 0, kNtfsNoVcn, true, false},
  };
  for (const Case& c : cases) {
    RecordMaker maker(1024);
    // The attribute is built with valid sizes, and then each case overwrites them.
    uint8_t* a = maker.NonResident(kAttrData, u"", {{2, 100}}, 0, 0, 4096);
    // A highest VCN of 1 with 8192 bytes allocated means two 4096-byte clusters, VCNs 0 and 1.
    Set64(a + ntfsattr::kAllocatedSize, c.allocated);
    Set64(a + ntfsattr::kDataSize, c.data);
    Set64(a + ntfsattr::kHighestVcn, c.highestVcn);
    a[ntfsattr::kNonResident] = c.resident ? 0 : 1;
    EXPECT_EQ(c.valid, NtfsNonResidentSizesValid(a)) << c.what;
  }
}

TEST(NtfsRecord, FileReference) {
  RecordMaker maker(1024);
  Set32(maker.record.data() + 44, 77);
  Set16(maker.record.data() + 16, 5);
  // The reference is the sequence number at offset 16, shifted left 48 bits, combined with the
  // record number stored at 44.
  EXPECT_EQ((5ull << 48) | 77, NtfsFileReference(maker.record.data(), 12));
  Set16(maker.record.data() + 4, 42);  // an old-style header without a record number
  // With the update sequence array at 42, offset 44 does not hold a record number, so the number
  // passed in (12) is used.
  EXPECT_EQ((5ull << 48) | 12, NtfsFileReference(maker.record.data(), 12));
}

TEST(NtfsRecord, BootSizeCodes) {
  struct Case {
    int8_t code;
    uint32_t cluster;
    uint32_t size;
  } cases[] = {{-10, 4096, 1024}, {-12, 65536, 4096}, {1, 4096, 4096}, {2, 512, 1024}, {8, 512, 4096},
               {-12, 8192, 4096}, {1, 1024, 1024}};
  // A negative code means 2 to the power of minus the code, whatever the cluster size, so -10
  // gives 1024. A positive code counts clusters, so 2 * 512 gives 1024. The reverse mapping gives
  // -12 for 4096 bytes in 65536-byte clusters, because that size is less than one cluster.
  for (const Case& c : cases) {
    EXPECT_EQ(c.size, NtfsSizeFromCode(c.code, c.cluster)) << int(c.code) << " " << c.cluster;
    EXPECT_EQ(c.code, NtfsCodeFromSize(c.size, c.cluster)) << c.size << " " << c.cluster;
  }
}

TEST(NtfsRecord, CopyHeaderAndResidentLength) {
  RecordMaker source(1024);
  Set64(source.record.data() + 8, 0x1122334455667788ull);
  Set16(source.record.data() + 16, 9);
  Set16(source.record.data() + 18, 2);
  Set64(source.record.data() + 32, 0x0003000000000040ull);
  std::vector<uint8_t> target(1024);
  NtfsNewFileRecord(target.data(), 1024);
  // The checks below cover the fields at 8, 16, 18, 22, 32 and 40. The target's other header
  // fields come from NtfsNewFileRecord.
  NtfsCopyRecordHeader(source.record.data(), target.data());
  EXPECT_EQ(0x1122334455667788ull, Get64(target.data() + 8));
  EXPECT_EQ(9, Get16(target.data() + 16));
  EXPECT_EQ(2, Get16(target.data() + 18));
  EXPECT_EQ(source.record[22], target[22]);
  EXPECT_EQ(0x0003000000000040ull, Get64(target.data() + 32));
  EXPECT_EQ(Get16(source.record.data() + 40), Get16(target.data() + 40));

  uint8_t* a = source.Resident(kAttrVolumeName, u"", std::vector<uint8_t>(10, 'x'));
  // The value length is cut from 10 to 3, and NtfsSetResidentLength recomputes the attribute's
  // length from it, giving 32.
  Set32(a + ntfsattr::kValueLength, 3);
  NtfsSetResidentLength(a);
  EXPECT_EQ(32u, AttrLength(a));
}

// The attribute list's references become the extension table: the base itself and repeats are
// left out; a damaged entry is refused.
TEST(NtfsRecordSet, ExtensionReferencesFromTheAttributeList) {
  // An entry holds its type at 0, its length at 4 and its file reference at 16. The rest is zero.
  auto entry = [](std::vector<uint8_t>& list, uint64_t reference, uint16_t length) {
    size_t at = list.size();
    list.resize(at + length, 0);
    Set32(list.data() + at, kAttrData);
    Set16(list.data() + at + 4, length);
    Set64(list.data() + at + 16, reference);
  };
  // Both references carry sequence number 1; the records are 40 and 41.
  const uint64_t base = (1ull << 48) | 40, ext = (1ull << 48) | 41;
  std::vector<uint8_t> list;
  entry(list, base, 32);
  entry(list, ext, 32);
  // This is a repeat of ext with a different entry length, so it is left out even though its bytes
  // differ.
  entry(list, ext, 40);
  entry(list, base, 32);
  FileRecords records;
  records.baseReference = base;
  RecordBuffer buffer;
  buffer.Borrow(list.data(), uint32_t(list.size()));
  EXPECT_EQ(0, SaveExtMftNo(records, buffer));
  EXPECT_EQ(std::vector<uint64_t>{ext}, records.extensionReferences);

  // The second entry's length is damaged: 0, 16 (too short to hold the reference at 16), or 200
  // (past the list). Each is refused with code 4.
  for (uint16_t bad : {uint16_t(0), uint16_t(16), uint16_t(200)}) {
    std::vector<uint8_t> damaged = list;
    Set16(damaged.data() + 32 + 4, bad);
    FileRecords other;
    other.baseReference = base;
    // Borrow points the same buffer at the damaged copy.
    buffer.Borrow(damaged.data(), uint32_t(damaged.size()));
    EXPECT_EQ(4, SaveExtMftNo(other, buffer)) << bad;
  }
}

}  // namespace
