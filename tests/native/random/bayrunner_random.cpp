// Bayrunner's raw layout: FAT boot fields, folder entries and the FSInfo sector; NTFS boot fields,
// attribute-list entries, index nodes, and the sizes and $DATA rewrite of a FILE record.
#include <algorithm>
#include <cstring>
#include <string>

#include "bayrunner/engine/fatlayoutparse.h"
#include "bayrunner/engine/ntfslayoutparse.h"
#include "bayrunner/engine/ntfsrecordset.h"
#include "clone/fat/fatentry.h"
#include "lib/base/lebytes.h"
#include "randominput.h"
#include "recordmaker.h"

namespace {

// Byte 0 of a changed input can hold any value. Only 12 and 16 pick those widths, and every other
// value reads as FAT32.
FatWidth WidthOf(uint8_t b) { return b == 12 ? FatWidth12 : b == 16 ? FatWidth16 : FatWidth32; }

// Byte 0 picks the width; the rest is a boot sector and the FSInfo sector after it.
Bytes MakeFatBoot(Rng& rng) {
  // Bytes per sector run from 512 to 4096, and sectors per cluster are a power of two up to 128.
  // FAT32 gets 32 reserved sectors and no fixed root folder; FAT12 and FAT16 get 1 reserved sector
  // and 512 root entries. There are always two FATs.
  static const uint8_t kWidths[] = {12, 16, 32};
  const uint8_t width = kWidths[rng.Below(3)];
  Bytes bytes(1 + 1024, 0);
  uint8_t* b = bytes.data() + 1;
  bytes[0] = width;
  Set16(b + 11, uint16_t(512 << rng.Below(4)));
  b[13] = uint8_t(1 << rng.Below(8));
  Set16(b + 14, width == 32 ? 32 : 1);
  b[16] = 2;
  Set16(b + 17, width == 32 ? 0 : 512);
  // Half the time the total goes in the 16-bit count at 19, and half the time in the 32-bit one at
  // 32. The other field stays zero, so the parse has to pick the one that is set.
  if (rng.OneIn(2))
    Set16(b + 19, uint16_t(4000 + rng.Below(60000)));
  else
    Set32(b + 32, uint32_t(70000 + rng.Below(1 << 24)));
  // For FAT32, the fields give sectors per FAT, root cluster 2, the FSInfo sector 1 and the backup
  // boot sector 6. FAT12 and FAT16 keep their sectors-per-FAT value at 22 instead.
  if (width == 32) {
    Set32(b + 36, uint32_t(1 + rng.Below(20000)));
    Set32(b + 44, 2);
    Set16(b + 48, 1);
    Set16(b + 50, 6);
  } else {
    Set16(b + 22, uint16_t(1 + rng.Below(256)));
  }
  b[510] = 0x55, b[511] = 0xAA;
  // The FSInfo sector's three signatures sit at offsets 0, 484 and 508 of the second 512 bytes.
  // The FSInfo field at 48 names sector 1, which is where they are written.
  uint8_t* fsInfo = b + 512;
  Set32(fsInfo, 0x41615252u);
  Set32(fsInfo + 484, 0x61417272u);
  Set32(fsInfo + 508, 0xAA550000u);
  return bytes;
}

// Both IsFsInfoSector calls are made. The first looks at the boot sector itself, and the second
// looks at the sector after it whenever the input is long enough.
void ParseFatBoot(uint8_t* data, size_t size, Rng& rng) {
  if (size < 1) return;
  const uint32_t bytes = uint32_t(size - 1);
  FatBootFields f;
  ParseFatBootFields(data + 1, bytes, WidthOf(data[0]), &f);
  FsInfoSectorNumber(data + 1, bytes);
  IsFsInfoSector(data + 1, bytes);
  if (bytes > 512) IsFsInfoSector(data + 1 + 512, bytes - 512);
}

// name11 must hold 11 bytes without a NUL: 8 of name and 3 of extension, space-padded.
void PutShort(uint8_t* e, const char* name11, uint8_t attributes, uint32_t cluster) {
  memcpy(e, name11, 11);
  e[11] = attributes;
  SetFatEntryFirstCluster(e, cluster);
}

// A folder: ".", "..", a label, a deleted entry, and files with long names of 1 to 3 entries.
Bytes MakeFatFolder(Rng& rng) {
  // Each file takes at most 4 entries (up to 3 long entries and its short one), and four fixed
  // entries come first. The extra 0 to 3 entries stay zero at the end.
  const uint32_t files = 1 + uint32_t(rng.Below(10));
  Bytes folder(size_t(4 + files * 4 + rng.Below(4)) * kFatEntryBytes, 0);
  uint8_t* e = folder.data();
  PutShort(e, ".          ", kFatAttrFolder, 5);
  PutShort(e += 32, "..         ", kFatAttrFolder, 0);
  PutShort(e += 32, "LABEL      ", kFatAttrVolumeLabel, 0);
  PutShort(e += 32, "\xE5OLD    TXT", 0x20, 9);
  e += 32;
  for (uint32_t f = 0; f < files; ++f) {
    char name11[12];
    // The name is 11 characters plus snprintf's NUL, which fits the 12-byte buffer exactly. f
    // never goes past 9.
    snprintf(name11, sizeof name11, "FILE%04uTXT", f % 10000);
    const uint32_t parts = 1 + uint32_t(rng.Below(3));
    const uint8_t sum = FatShortNameChecksum(reinterpret_cast<uint8_t*>(name11));
    // Long entries are written from the highest part down to part 1. The first one carries 0x40,
    // and each holds the short name's checksum at 13. kUnits are the 13 offsets of the UTF-16
    // units inside one long entry.
    for (uint32_t p = parts; p >= 1; --p) {
      e[0] = uint8_t(p | (p == parts ? 0x40 : 0));
      e[11] = kFatAttrLongName;
      e[13] = sum;
      static const int kUnits[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (int u = 0; u < 13; ++u) Set16(e + kUnits[u], uint16_t('a' + (p * 13 + u) % 26));
      e += 32;
    }
    // The short entry follows its long entries. It gets cluster 3 + f and a size under 1 MiB at
    // offset 28.
    PutShort(e, name11, 0x20, 3 + f);
    Set32(e + 28, uint32_t(rng.Below(1 << 20)));
    e += 32;
  }
  return folder;
}

void ParseFatFolder(uint8_t* data, size_t size, Rng&) {
  std::vector<FatFolderItem> items;
  ParseFatFolderItems(data, uint32_t(size), &items);
}

// A signed byte at 64 and at 68 gives the size as a power of two. 0xF6 is -10, which means 2^10 =
// 1024 bytes, and 0xF4 is -12, which means 4096 bytes. A positive value counts clusters instead.
Bytes MakeNtfsBoot(Rng& rng) {
  Bytes b(512, 0);
  memcpy(b.data() + 3, "NTFS    ", 8);
  Set16(b.data() + 11, uint16_t(512 << rng.Below(4)));
  b[13] = uint8_t(1 << rng.Below(8));
  Set64(b.data() + 40, 100000 + rng.Below(1 << 30));
  Set64(b.data() + 48, 4 + rng.Below(1000));
  b[64] = rng.OneIn(2) ? 0xF6 : 1;  // 1024 bytes, or one cluster
  b[68] = rng.OneIn(2) ? 0xF4 : 1;  // 4096 bytes, or one cluster
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

void ParseNtfsBoot(uint8_t* data, size_t size, Rng&) {
  NtfsBootFields f;
  ParseNtfsBootFields(data, uint32_t(size), &f);
}

// Entries of 32 bytes and more naming a few records, now and then the list's own.
Bytes MakeAttributeList(Rng& rng) {
  Bytes list;
  const uint32_t entries = 1 + uint32_t(rng.Below(12));
  for (uint32_t i = 0; i < entries; ++i) {
    // The entry length at 4 is 32, 40 or 48. The starting value at 8 is i * 4. The reference at 16
    // carries sequence 1 in its top 16 bits and a record number from 0 to 5.
    Bytes e(32 + 8 * rng.Below(3), 0);
    Set32(e.data(), i < 2 ? 0x30 : 0x80);
    Set16(e.data() + 4, uint16_t(e.size()));
    Set64(e.data() + 8, i * 4);
    Set64(e.data() + 16, (uint64_t(1) << 48) | rng.Below(6));
    list.insert(list.end(), e.begin(), e.end());
  }
  return list;
}

void ParseAttributeList(uint8_t* data, size_t size, Rng& rng) {
  std::vector<uint64_t> refs;
  // The record number passed here is drawn from the same 0 to 5 range as the references, so some
  // inputs name an entry's own record.
  ParseAttributeListReferences(data, uint32_t(size), rng.Below(6), &refs);
}

// An index node: its header, entries with $FILE_NAME keys and the end entry.
Bytes MakeIndexNode(Rng& rng) {
  Bytes node(16, 0);
  const uint32_t entries = uint32_t(rng.Below(8));
  for (uint32_t i = 0; i < entries; ++i) {
    const std::u16string name = u"name" + std::u16string(1, char16_t('a' + i)) +
                                std::u16string(size_t(rng.Below(20)), u'x');
    // The entry's 16-byte header and the $FILE_NAME key (66 bytes plus the name) are rounded up to
    // 8. For example, "namea" with no x's gives 16 + 66 + 10 = 92, which rounds up to 96.
    const uint32_t length = NtfsAlign8(16 + 66 + 2 * uint32_t(name.size()));
    Bytes e(length, 0);
    Set64(e.data(), (uint64_t(1) << 48) | (16 + i));
    Set16(e.data() + 8, uint16_t(length));
    Set16(e.data() + 10, uint16_t(66 + 2 * name.size()));
    // Within the key, the parent is record 5 at 16. The two sizes are at 56 and 64, the attribute
    // flags at 72, the name length at 80 and the name at 82.
    Set64(e.data() + 16, 5);
    Set64(e.data() + 56, rng.Below(1 << 20));
    Set64(e.data() + 64, rng.Below(1 << 20));
    Set32(e.data() + 72, 0x20);
    e[80] = uint8_t(name.size());
    for (size_t u = 0; u < name.size(); ++u) Set16(e.data() + 82 + 2 * u, uint16_t(name[u]));
    node.insert(node.end(), e.begin(), e.end());
  }
  // The end entry is 16 bytes with flag 2 at 12. After it, the header is given the first entry's
  // offset (16) and the node's total and allocated size.
  Bytes end(16, 0);
  Set16(end.data() + 8, 16);
  Set16(end.data() + 12, 2);
  node.insert(node.end(), end.begin(), end.end());
  Set32(node.data(), 16);
  Set32(node.data() + 4, uint32_t(node.size()));
  Set32(node.data() + 8, uint32_t(node.size()));
  return node;
}

// The sparse-file and compressed flags from one draw of the generator.
uint32_t DataFlagsFrom(uint64_t draw) {
  return (draw & 1 ? kNtfsFileSparse : 0) | (draw & 2 ? kNtfsFileCompressed : 0);
}

// The reference sits in records 16 to 23. Since the maker numbers its entries 16 + i,
// SetIndexEntrySizes often finds a matching entry.
void ParseIndex(uint8_t* data, size_t size, Rng& rng) {
  std::vector<NtfsIndexItem> items;
  ParseIndexNode(data, uint32_t(size), &items);
  SetIndexEntrySizes(data, uint32_t(size), (uint64_t(1) << 48) | (16 + rng.Below(8)), rng.Below(1 << 20),
                     rng.Below(1 << 20), DataFlagsFrom(rng.Below(4)));
  IsIndexRootSound(data, uint32_t(size), 4096);
  // The offset is a multiple of 4096. The other size runs as a power of two from 512 up to 65536.
  IsIndexRecordAt(data, uint32_t(size), rng.Below(1 << 16) * 4096, 512u << rng.Below(8), 4096);
}

std::vector<uint8_t> StandardInformation() { return std::vector<uint8_t>(72, 0); }

// The value is 66 bytes of fixed fields plus the name in UTF-16. The parent is record 5 with
// sequence 1, and the name length goes at 64.
std::vector<uint8_t> FileName(const std::u16string& name) {
  std::vector<uint8_t> v(66 + 2 * name.size(), 0);
  Set64(v.data(), (uint64_t(1) << 48) | 5);
  v[64] = uint8_t(name.size());
  for (size_t i = 0; i < name.size(); ++i) Set16(v.data() + 66 + 2 * i, uint16_t(name[i]));
  return v;
}

// A file's base record: standard information, its name, an unnamed $DATA (resident or not) and
// now and then a named stream after it.
Bytes MakeFileRecord(Rng& rng) {
  RecordMaker r(1024);
  // One time in three, $DATA is resident with up to 199 bytes. Otherwise it is non-resident with
  // one run. Half the records add a resident stream named "side" after it.
  Set16(r.record.data() + ntfsfile::kFlags, ntfsfile::kInUse);
  r.Resident(0x10, u"", StandardInformation());
  r.Resident(kAttrFileName, u"", FileName(u"file" + std::u16string(size_t(rng.Below(30)), u'y') + u".bin"));
  if (rng.OneIn(3))
    r.Resident(kAttrData, u"", std::vector<uint8_t>(size_t(rng.Below(200)), 7));
  else
    r.NonResident(kAttrData, u"", {{1 + rng.Below(40), 100 + rng.Below(5000)}}, 0, rng.Below(1 << 20), 4096);
  if (rng.OneIn(2)) r.Resident(kAttrData, u"side", std::vector<uint8_t>(size_t(rng.Below(60)), 9));
  return r.record;
}

void ParseFileRecord(uint8_t* data, size_t size, Rng& rng) {
  bool changed = false;
  SetFileRecordSizes(data, uint32_t(size), rng.Below(1 << 24), rng.Below(1 << 24),
                     DataFlagsFrom(rng.Below(4)), &changed);
  // One run in four is sparse. The byte total falls short of a whole number of clusters by 0 to
  // 4095 bytes. For example, 3 clusters give between 8193 and 12288 bytes.
  const uint32_t count = 1 + uint32_t(rng.Below(6));
  ClusterRunList* runs = AllocateRunList(count);
  if (!runs) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t n = 1 + rng.Below(1000);
    runs->runs[runs->runCount++] = {n, rng.OneIn(4) ? kSparseRunStart : rng.Below(1u << 30)};
    runs->totalClusters += n;
  }
  runs->totalBytes = runs->totalClusters * 4096 - rng.Below(4096);
  RebuildDataAttribute(data, uint32_t(size), 4096, runs);
  FreeRunList(runs);
}

// A base record whose resident attribute list names its $DATA in an extension record (record 9),
// then both records as one input: the record-set rebuild over damaged bytes.
Bytes MakeRecordSet(Rng& rng) {
  // The extension is record 9, whose base reference points to record 8. The list goes into the
  // base as a resident attribute of type 0x20.
  RecordMaker base(1024), ext(1024);
  Set16(base.record.data() + ntfsfile::kFlags, ntfsfile::kInUse);
  Set16(ext.record.data() + ntfsfile::kFlags, ntfsfile::kInUse);
  Set64(ext.record.data() + ntfsfile::kBaseReference, 8);
  Bytes list;
  // Every list entry is 32 bytes, with the name offset 26 at byte 7. $DATA (0x80) points to record
  // 9 and the others to record 8, and $FILE_NAME carries attribute id 2.
  for (uint32_t type : {0x10u, 0x30u, 0x80u}) {
    Bytes e(32, 0);
    Set32(e.data(), type);
    Set16(e.data() + 4, 32);
    e[7] = 26;
    Set64(e.data() + 16, type == 0x80 ? 9 : 8);
    Set16(e.data() + 24, type == 0x30 ? 2 : 0);
    list.insert(list.end(), e.begin(), e.end());
  }
  base.Resident(0x10, u"", StandardInformation());
  base.Resident(0x20, u"", list);
  base.Resident(kAttrFileName, u"", FileName(u"multi.bin"));
  ext.NonResident(kAttrData, u"", {{1 + rng.Below(40), 100 + rng.Below(5000)}, {3, 9000}}, 0, rng.Below(1 << 20), 4096);
  Bytes both = base.record;
  both.insert(both.end(), ext.record.begin(), ext.record.end());
  return both;
}

// Each record is 1024 bytes and is cut or zero-padded from the input. They are numbered 8 and 9,
// as MakeRecordSet lays them out.
void ParseRecordSet(uint8_t* data, size_t size, Rng& rng) {
  std::vector<NtfsSetRecord> set(2);
  for (size_t i = 0; i < 2; ++i) {
    set[i].data.assign(1024, 0);
    if (size > i * 1024) memcpy(set[i].data.data(), data + i * 1024, std::min<size_t>(1024, size - i * 1024));
    set[i].number = 8 + i;
  }
  // The count is drawn from 0 to 399 runs. When it is zero, one slot is still allocated, leaving
  // an empty list with zero clusters and bytes.
  const uint32_t count = uint32_t(rng.Below(400));
  ClusterRunList* runs = AllocateRunList(count ? count : 1);
  if (!runs) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t n = 1 + rng.Below(1000);
    runs->runs[runs->runCount++] = {n, rng.OneIn(4) ? kSparseRunStart : rng.Below(1u << 30)};
    runs->totalClusters += n;
  }
  runs->totalBytes = runs->totalClusters * 4096;
  uint64_t next = 20;
  std::vector<uint64_t> taken;
  std::vector<uint8_t> longList(size_t(rng.Below(300)), 0x80);
  // The closure hands out records from 20 upward, each with sequence 1. It returns true for the
  // first five calls (records 20 to 24) and false from the sixth call on.
  RebuildRecordSetData(&set, 1024, 4096, runs, [&](uint64_t* n, uint16_t* s) {
    *n = next++;
    *s = 1;
    return next < 26;
  }, &taken, &longList);
  FreeRunList(runs);
}

}  // namespace

// Each target pairs a maker with the parse that takes its bytes. The parses draw from the Rng for
// the values they pass alongside those bytes.
RANDOM_INPUT_TARGET(BayrunnerFatBoot, MakeFatBoot, ParseFatBoot);
RANDOM_INPUT_TARGET(BayrunnerFatFolder, MakeFatFolder, ParseFatFolder);
RANDOM_INPUT_TARGET(BayrunnerNtfsBoot, MakeNtfsBoot, ParseNtfsBoot);
RANDOM_INPUT_TARGET(BayrunnerNtfsAttributeList, MakeAttributeList, ParseAttributeList);
RANDOM_INPUT_TARGET(BayrunnerNtfsIndexNode, MakeIndexNode, ParseIndex);
RANDOM_INPUT_TARGET(BayrunnerNtfsFileRecord, MakeFileRecord, ParseFileRecord);
RANDOM_INPUT_TARGET(BayrunnerNtfsRecordSet, MakeRecordSet, ParseRecordSet);
