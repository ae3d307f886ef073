// A file's record set rebuilt around a new unnamed $DATA: judged by reading the result back the
// way a reader of the volume does (the attribute list names every attribute where it lies, the
// pieces decode in VCN order to the runs given) on hand-made sets and random run lists. Built
// natively under the sanitizers (tests/native).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bayrunner/engine/ntfsrecordset.h"
#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint32_t kRecordBytes = 1024;
constexpr uint32_t kClusterBytes = 4096;
constexpr uint64_t kMask = 0xFFFFFFFFFFFFull;

uint64_t Reference(const NtfsSetRecord& r) {
  return r.number | uint64_t(Get16(r.data.data() + ntfsfile::kSequence)) << 48;
}

NtfsSetRecord Record(uint64_t number, uint16_t sequence, uint64_t base) {
  NtfsSetRecord r;
  r.number = number;
  r.data.assign(kRecordBytes, 0);
  NtfsNewFileRecord(r.data.data(), kRecordBytes);
  Set16(r.data.data() + ntfsfile::kSequence, sequence);
  Set16(r.data.data() + ntfsfile::kFlags, ntfsfile::kInUse);
  Set64(r.data.data() + ntfsfile::kBaseReference, base);
  NtfsEndAttributes(r.data.data(), Get16(r.data.data() + ntfsfile::kFirstAttribute));
  return r;
}

// Appends an attribute at the record's end with the next id; returns the id.
uint16_t Append(NtfsSetRecord& r, const std::vector<uint8_t>& attr) {
  uint8_t* rec = r.data.data();
  const uint32_t at = Get32(rec + ntfsfile::kUsedSize) - 8;
  EXPECT_LE(at + attr.size() + 8, kRecordBytes);
  memcpy(rec + at, attr.data(), attr.size());
  const uint16_t id = Get16(rec + ntfsfile::kNextAttributeId);
  Set16(rec + at + ntfsattr::kId, id);
  Set16(rec + ntfsfile::kNextAttributeId, uint16_t(id + 1));
  NtfsEndAttributes(rec, uint32_t(at + attr.size()));
  return id;
}

std::vector<uint8_t> Resident(uint32_t type, const std::u16string& name, uint32_t valueLength) {
  const uint32_t valueAt = NtfsAlign8(24 + 2 * uint32_t(name.size()));
  std::vector<uint8_t> a(NtfsAlign8(valueAt + valueLength), 0);
  Set32(a.data(), type);
  Set32(a.data() + 4, uint32_t(a.size()));
  a[9] = uint8_t(name.size());
  Set16(a.data() + 10, 24);
  for (size_t i = 0; i < name.size(); ++i) Set16(a.data() + 24 + 2 * i, name[i]);
  Set32(a.data() + 16, valueLength);
  Set16(a.data() + 20, uint16_t(valueAt));
  for (uint32_t i = 0; i < valueLength; ++i) a[valueAt + i] = uint8_t(i * 7 + type);
  return a;
}

// An unnamed $DATA piece over runs[first, first + count).
std::vector<uint8_t> DataPiece(const std::vector<ClusterRun>& runs, size_t first, size_t count, uint64_t lowest) {
  ClusterRunList* sub = AllocateRunList(uint32_t(count));
  uint64_t clusters = 0;
  for (size_t i = 0; i < count; ++i) {
    sub->runs[sub->runCount++] = runs[first + i];
    clusters += runs[first + i].clusterCount;
  }
  std::vector<uint8_t> a(NtfsAlign8(64 + NtfsEncodedRunsLength(sub)), 0);
  Set32(a.data(), kAttrData);
  Set32(a.data() + 4, uint32_t(a.size()));
  a[8] = 1;
  Set16(a.data() + 10, 64);
  Set64(a.data() + 16, lowest);
  Set64(a.data() + 24, lowest + clusters - 1);
  Set16(a.data() + 32, 64);
  NtfsEncodeDataRuns(sub, a.data() + 64, uint32_t(a.size() - 64));
  FreeRunList(sub);
  return a;
}

struct ListItem {
  uint32_t type;
  std::u16string name;
  uint64_t lowestVcn;
  uint64_t reference;
  uint16_t id;
};

std::vector<uint8_t> ListValue(const std::vector<ListItem>& items) {
  std::vector<uint8_t> v;
  for (const ListItem& it : items) {
    std::vector<uint8_t> e(NtfsAlign8(26 + 2 * uint32_t(it.name.size())), 0);
    Set32(e.data(), it.type);
    Set16(e.data() + 4, uint16_t(e.size()));
    e[6] = uint8_t(it.name.size());
    e[7] = 26;
    Set64(e.data() + 8, it.lowestVcn);
    Set64(e.data() + 16, it.reference);
    Set16(e.data() + 24, it.id);
    for (size_t i = 0; i < it.name.size(); ++i) Set16(e.data() + 26 + 2 * i, it.name[i]);
    v.insert(v.end(), e.begin(), e.end());
  }
  return v;
}

// A set as ntfs-3g leaves a fragmented file: the base with $STANDARD_INFORMATION, the list and
// $FILE_NAME (and a named stream when asked), the old $DATA split over extension records 40, 41...
// each holding `perRecord` runs, plus `fillers` bytes of a named stream in the first extension.
struct Fixture {
  std::vector<NtfsSetRecord> set;
  uint16_t listId = 0;
  std::vector<uint8_t> longList;  // the value of a non-resident list
};

// A non-resident attribute list over one run of clusters at 7000.
std::vector<uint8_t> LongList(uint64_t bytes) {
  std::vector<uint8_t> a(72, 0);
  Set32(a.data(), 0x20);
  Set32(a.data() + 4, 72);
  a[8] = 1;
  Set16(a.data() + 10, 64);
  const uint64_t clusters = (bytes + kClusterBytes - 1) / kClusterBytes;
  Set64(a.data() + 24, clusters - 1);
  Set16(a.data() + 32, 64);
  Set64(a.data() + 40, clusters * kClusterBytes);
  Set64(a.data() + 48, bytes);
  Set64(a.data() + 56, bytes);
  ClusterRunList* r = AllocateRunList(1);
  r->runs[r->runCount++] = {clusters, 7000};
  r->totalClusters = clusters;
  NtfsEncodeDataRuns(r, a.data() + 64, 8);
  FreeRunList(r);
  return a;
}

Fixture MakeSet(const std::vector<ClusterRun>& oldRuns, size_t perRecord, bool namedStream, uint32_t listSlack,
                bool longList = false) {
  Fixture f;
  NtfsSetRecord base = Record(30, 5, 0);
  std::vector<ListItem> items;
  const uint16_t si = Append(base, Resident(0x10, u"", 72));
  items.push_back({0x10, u"", 0, Reference(base), si});
  std::vector<NtfsSetRecord> ext;
  uint64_t vcn = 0;
  for (size_t first = 0, n = 40; first < oldRuns.size(); first += perRecord, ++n) {
    NtfsSetRecord r = Record(n, uint16_t(n), Reference(base));
    const size_t count = std::min(perRecord, oldRuns.size() - first);
    std::vector<uint8_t> piece = DataPiece(oldRuns, first, count, vcn);
    if (vcn == 0) {
      uint64_t total = 0;
      for (const ClusterRun& run : oldRuns) total += run.clusterCount;
      Set64(piece.data() + 40, total * kClusterBytes);
      Set64(piece.data() + 48, total * kClusterBytes - 100);
      Set64(piece.data() + 56, total * kClusterBytes - 100);
    }
    const uint16_t id = Append(r, piece);
    items.push_back({kAttrData, u"", vcn, Reference(r), id});
    for (size_t i = 0; i < count; ++i) vcn += oldRuns[first + i].clusterCount;
    ext.push_back(std::move(r));
  }
  // The list goes in after $STANDARD_INFORMATION; its entries are known once the others are placed.
  std::vector<ListItem> all = items;
  const uint16_t fn = uint16_t(Get16(base.data.data() + ntfsfile::kNextAttributeId) + 1);
  all.insert(all.begin() + 1, {0x30, u"", 0, Reference(base), fn});
  if (namedStream) all.push_back({kAttrData, u"side", 0, Reference(base), uint16_t(fn + 1)});
  std::vector<uint8_t> value = ListValue(all);
  if (longList) {
    f.longList = value;
    f.listId = Append(base, LongList(value.size()));
  } else {
    std::vector<uint8_t> list = Resident(0x20, u"", uint32_t(value.size() + listSlack));
    memcpy(list.data() + 24, value.data(), value.size());
    Set32(list.data() + 16, uint32_t(value.size()));
    f.listId = Append(base, list);
  }
  EXPECT_EQ(Append(base, Resident(0x30, u"", 90)), fn);
  if (namedStream) {
    EXPECT_EQ(Append(base, Resident(kAttrData, u"side", 40)), fn + 1);
  }
  f.set.push_back(std::move(base));
  for (NtfsSetRecord& r : ext) f.set.push_back(std::move(r));
  return f;
}

std::u16string NameOf(const uint8_t* a) {
  std::u16string n;
  for (uint8_t i = 0; i < AttrNameLength(a); ++i) n += char16_t(Get16(a + Get16(a + 10) + 2 * i));
  return n;
}

// Reads the set back as a volume reader does and checks it against the runs it must hold.
void CheckSet(const std::vector<NtfsSetRecord>& set, const ClusterRunList* runs, const char* what,
              const std::vector<uint8_t>* longList = nullptr) {
  SCOPED_TRACE(what);
  std::vector<NtfsSetRecord> recs = set;
  const NtfsSetRecord& base = recs[0];
  uint8_t* list = NtfsFindAttributeList(recs[0].data.data(), kRecordBytes);
  ASSERT_TRUE(list);
  ASSERT_EQ(AttrNonResident(list), longList != nullptr);
  const uint8_t* v = longList ? longList->data() : AttrValue(list);
  const uint32_t length = longList ? uint32_t(longList->size()) : AttrValueLength(list);
  std::vector<ListItem> items;
  for (uint32_t at = 0; at < length;) {
    ASSERT_LE(at + 26, length);
    const uint16_t n = Get16(v + at + 4);
    ASSERT_GE(n, 26);
    ASSERT_LE(at + n, length);
    ListItem it{Get32(v + at), u"", Get64(v + at + 8), Get64(v + at + 16), Get16(v + at + 24)};
    for (uint8_t i = 0; i < v[at + 6]; ++i) it.name += char16_t(Get16(v + at + v[at + 7] + 2 * i));
    items.push_back(it);
    at += n;
  }
  // Entries sorted by type, then name (unnamed first), then lowest VCN.
  for (size_t i = 1; i < items.size(); ++i) {
    const ListItem &a = items[i - 1], &b = items[i];
    const bool ordered = a.type < b.type || (a.type == b.type && (a.name < b.name || (a.name == b.name && a.lowestVcn < b.lowestVcn)));
    EXPECT_TRUE(ordered) << "entry " << i;
  }
  // Every attribute of every record in use (the list itself aside) has exactly one entry, and back.
  size_t matched = 0;
  std::vector<const uint8_t*> pieces;
  for (NtfsSetRecord& r : recs) {
    const uint16_t flags = Get16(r.data.data() + ntfsfile::kFlags);
    if (r.state == NtfsSetRecord::kFreed) {
      EXPECT_FALSE(flags & ntfsfile::kInUse) << r.number;
      for (const ListItem& it : items) EXPECT_NE(it.reference & kMask, r.number) << "a freed record is named";
      continue;
    }
    EXPECT_TRUE(flags & ntfsfile::kInUse) << r.number;
    if (&r != &recs[0]) {
      EXPECT_EQ(Get64(r.data.data() + ntfsfile::kBaseReference), Reference(base)) << r.number;
    }
    EXPECT_LE(Get32(r.data.data() + ntfsfile::kUsedSize), kRecordBytes);
    NtfsAttributeWalk walk(r.data.data(), kRecordBytes);
    std::vector<uint16_t> ids;
    uint32_t lastType = 0;
    while (uint8_t* a = walk.Next()) {
      EXPECT_GE(AttrType(a), lastType) << "attributes out of type order in " << r.number;
      lastType = AttrType(a);
      const uint16_t id = Get16(a + ntfsattr::kId);
      for (uint16_t other : ids) EXPECT_NE(other, id) << "id twice in " << r.number;
      ids.push_back(id);
      EXPECT_LT(id, Get16(r.data.data() + ntfsfile::kNextAttributeId));
      if (AttrType(a) == 0x20) continue;
      const uint64_t lowest = AttrNonResident(a) ? AttrLowestVcn(a) : 0;
      int count = 0;
      for (const ListItem& it : items)
        if (it.type == AttrType(a) && it.name == NameOf(a) && it.lowestVcn == lowest && it.reference == Reference(r) &&
            it.id == id)
          ++count;
      EXPECT_EQ(count, 1) << "attribute " << std::hex << AttrType(a) << " id " << id << " in record " << std::dec << r.number;
      matched += count == 1;
      if (AttrType(a) == kAttrData && AttrNameLength(a) == 0) pieces.push_back(a);
    }
    EXPECT_FALSE(walk.Damaged());
  }
  EXPECT_EQ(matched, items.size()) << "entries that name nothing";
  // The pieces decode, in VCN order, to the runs given; the first carries the sizes.
  ClusterRunList* got = AllocateRunList(runs->runCount + 1);
  uint64_t next = 0;
  size_t used = 0;
  while (used < pieces.size()) {
    const uint8_t* p = nullptr;
    for (const uint8_t* q : pieces)
      if (AttrLowestVcn(q) == next) p = q;
    ASSERT_TRUE(p) << "no piece at VCN " << next;
    if (next == 0) {
      EXPECT_EQ(AttrAllocatedSize(p), runs->totalClusters * kClusterBytes);
      EXPECT_EQ(AttrDataSize(p), runs->totalBytes);
      EXPECT_EQ(AttrInitializedSize(p), runs->totalBytes);
    }
    ++used;
    if (AttrHighestVcn(p) == kNtfsNoVcn) break;
    ASSERT_NE(NtfsDecodeDataRuns(got, p + AttrRunsOffset(p), AttrLength(p) - AttrRunsOffset(p), next, AttrHighestVcn(p)),
              0u);
    next = AttrHighestVcn(p) + 1;
  }
  EXPECT_EQ(used, pieces.size());
  EXPECT_EQ(next, runs->totalClusters);
  ASSERT_EQ(got->runCount, runs->runCount);
  for (uint32_t i = 0; i < runs->runCount; ++i) {
    EXPECT_EQ(got->runs[i].clusterCount, runs->runs[i].clusterCount) << i;
    EXPECT_EQ(got->runs[i].startCluster, runs->runs[i].startCluster) << i;
  }
  FreeRunList(got);
}

ClusterRunList* Runs(const std::vector<ClusterRun>& v, uint64_t bytesShort) {
  ClusterRunList* r = AllocateRunList(uint32_t(v.size() ? v.size() : 1));
  for (const ClusterRun& run : v) {
    r->runs[r->runCount++] = run;
    r->totalClusters += run.clusterCount;
  }
  r->totalBytes = r->totalClusters * kClusterBytes - (r->totalClusters ? bytesShort : 0);
  return r;
}

std::vector<ClusterRun> Scattered(std::mt19937_64& rng, size_t count, bool holes) {
  std::vector<ClusterRun> v;
  uint64_t lcn = 1000 + rng() % 1000;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t n = 1 + rng() % (rng() % 4 ? 3 : 5000);
    if (holes && rng() % 5 == 0) {
      v.push_back({n, kSparseRunStart});
    } else {
      lcn += n + 1 + rng() % (rng() % 3 ? 50 : 100000000);
      v.push_back({n, lcn});
    }
  }
  return v;
}

// A source of free records numbered from 100, `left` of them.
struct FreeRecords {
  int left;
  uint64_t next = 100;
  bool operator()(uint64_t* number, uint16_t* sequence) {
    if (left-- <= 0) return false;
    *number = next++;
    *sequence = uint16_t(*number % 7);  // 0 among them: such a record takes 1
    return true;
  }
};

TEST(NtfsRecordSetRebuild, NewDataAcrossTheSet) {
  std::mt19937_64 rng(4601);
  const std::vector<ClusterRun> old = Scattered(rng, 300, false);
  struct Case {
    const char* what;
    size_t runs;
    bool holes;
    size_t perRecord;
    bool namedStream;
    size_t added;  // at least this many records gained (0: none)
    size_t freed;  // at least this many freed (0: none); all five when the base holds $DATA
  } cases[] = {
      // Few runs: the whole $DATA goes into the base, every extension record is freed.
      {"fits in the base", 3, false, 60, false, 0, 5},
      {"fits in the base, a named stream after it", 3, false, 60, true, 0, 5},
      {"no clusters", 0, false, 60, false, 0, 5},
      // As many runs as before: the extension records are reused.
      {"fewer runs: the first extension records reused", 250, false, 60, false, 0, 1},
      {"more runs: records added", 2500, false, 60, false, 1, 0},
      {"fewer runs: records freed", 100, false, 60, false, 0, 3},
      {"holes", 500, true, 60, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f = MakeSet(old, c.perRecord, c.namedStream, 0);
    ASSERT_EQ(f.set.size(), 6u);
    std::mt19937_64 r(c.runs);
    ClusterRunList* runs = Runs(Scattered(r, c.runs, c.holes), 100);
    std::vector<NtfsSetRecord> set = f.set;
    std::vector<uint64_t> taken;
    ASSERT_EQ(RebuildRecordSetData(&set, kRecordBytes, kClusterBytes, runs, FreeRecords{10}, &taken, nullptr), 0);
    size_t added = 0, freed = 0;
    for (const NtfsSetRecord& s : set) {
      added += s.state == NtfsSetRecord::kAdded;
      freed += s.state == NtfsSetRecord::kFreed;
    }
    EXPECT_EQ(taken.size(), added);
    if (c.added) EXPECT_GE(added, c.added);
    else EXPECT_EQ(added, 0u);
    if (c.freed) EXPECT_GE(freed, c.freed);
    else EXPECT_EQ(freed, 0u);
    for (size_t i = 0; i < f.set.size(); ++i) {
      EXPECT_EQ(set[i].number, f.set[i].number);  // the old records keep their place
      if (set[i].state == NtfsSetRecord::kFreed) {
        EXPECT_EQ(Get16(set[i].data.data() + ntfsfile::kSequence), Get16(f.set[i].data.data() + ntfsfile::kSequence) + 1);
      }
    }
    for (const NtfsSetRecord& s : set) {
      if (s.state == NtfsSetRecord::kAdded) {
        EXPECT_NE(Get16(s.data.data() + ntfsfile::kSequence), 0);
      }
    }
    CheckSet(set, runs, c.what);
    FreeRunList(runs);
  }
}

// A non-resident list: its new value comes out for the caller to write, and the base names the
// clusters it is given, with the sizes of the new value.
TEST(NtfsRecordSetRebuild, NonResidentList) {
  std::mt19937_64 rng(4604);
  const std::vector<ClusterRun> old = Scattered(rng, 300, false);
  for (size_t count : {3, 250, 2500}) {
    SCOPED_TRACE(count);
    Fixture f = MakeSet(old, 60, true, 0, true);
    std::mt19937_64 r(count);
    ClusterRunList* runs = Runs(Scattered(r, count, false), 5);
    std::vector<NtfsSetRecord> set = f.set;
    std::vector<uint64_t> taken;
    std::vector<uint8_t> value = f.longList;
    // Without the list's value there is nothing to rebuild the list from.
    EXPECT_EQ(RebuildRecordSetData(&set, kRecordBytes, kClusterBytes, runs, FreeRecords{10}, &taken, nullptr), 50);
    ASSERT_EQ(RebuildRecordSetData(&set, kRecordBytes, kClusterBytes, runs, FreeRecords{10}, &taken, &value), 0);
    CheckSet(set, runs, "long list", &value);
    ClusterRunList* listRuns = AllocateRunList(2);
    listRuns->runs[listRuns->runCount++] = {1, 9000};
    listRuns->runs[listRuns->runCount++] = {1, 12000};
    listRuns->totalClusters = 2;
    ASSERT_EQ(SetLongAttributeList(&set[0].data, kClusterBytes, listRuns, value.size()), 0);
    uint8_t* list = NtfsFindAttributeList(set[0].data.data(), kRecordBytes);
    ASSERT_TRUE(list);
    EXPECT_EQ(AttrDataSize(list), value.size());
    EXPECT_EQ(AttrInitializedSize(list), value.size());
    EXPECT_EQ(AttrAllocatedSize(list), 2u * kClusterBytes);
    EXPECT_EQ(AttrHighestVcn(list), 1u);
    int code = 0;
    ClusterRunList* back = LoadClusterList(list, &code);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->runCount, 2u);
    EXPECT_EQ(back->runs[1].startCluster, 12000u);
    FreeRunList(back);
    FreeRunList(listRuns);
    // The rest of the base as it was around the list.
    CheckSet(set, runs, "long list placed", &value);
    FreeRunList(runs);
  }
}

// Where no consistent set can be made the file is refused with 50 and its set is left as it was.
TEST(NtfsRecordSetRebuild, RefusedWhereNoConsistentSetCanBeMade) {
  std::mt19937_64 rng(4602);
  const std::vector<ClusterRun> old = Scattered(rng, 120, false);
  std::mt19937_64 r(4603);
  ClusterRunList* many = Runs(Scattered(r, 900, false), 0);
  struct Case {
    const char* what;
    int freeRecords;
    uint32_t baseFill;  // bytes of a filler stream that leave the base without room for the list to grow
  } cases[] = {
      {"no free record", 0, 0},
      {"base full", 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f = MakeSet(old, 60, false, 0);
    if (c.baseFill) {
      NtfsSetRecord& base = f.set[0];
      const uint32_t used = Get32(base.data.data() + ntfsfile::kUsedSize);
      // Fill to within 8 bytes of the end: an entry more does not fit.
      Append(base, Resident(kAttrData, u"fill", kRecordBytes - used - 8 - 32));
    }
    std::vector<NtfsSetRecord> set = f.set;
    std::vector<uint64_t> taken;
    EXPECT_EQ(RebuildRecordSetData(&set, kRecordBytes, kClusterBytes, many, FreeRecords{c.freeRecords}, &taken, nullptr), 50);
    ASSERT_EQ(set.size(), f.set.size());
    for (size_t i = 0; i < set.size(); ++i) EXPECT_TRUE(set[i].data == f.set[i].data) << i;
  }
  FreeRunList(many);
}

// Random run lists over random sets: whatever comes out is either refused with the set untouched,
// or reads back whole.
TEST(NtfsRecordSetRebuild, RandomRunLists) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    std::mt19937_64 rng(seed * 7919);
    const std::vector<ClusterRun> old = Scattered(rng, 1 + rng() % 400, rng() % 2);
    // At most ten extension records: the base holds the list that names them.
    const size_t perRecord = std::max<size_t>(1 + rng() % 80, old.size() / 10 + 1);
    const bool named = rng() % 2, isLong = rng() % 3 == 0;
    Fixture f = MakeSet(old, perRecord, named, uint32_t(rng() % 2 ? 0 : 8 * (rng() % 30)), isLong);
    ClusterRunList* runs = Runs(Scattered(rng, rng() % 1200, rng() % 3 == 0), rng() % 4096);
    std::vector<NtfsSetRecord> set = f.set;
    std::vector<uint64_t> taken;
    std::vector<uint8_t> value = f.longList;
    const int e = RebuildRecordSetData(&set, kRecordBytes, kClusterBytes, runs, FreeRecords{int(rng() % 12)}, &taken,
                                       isLong ? &value : nullptr);
    const std::string what = "seed " + std::to_string(seed);
    if (e) {
      EXPECT_EQ(e, 50) << what;
      ASSERT_EQ(set.size(), f.set.size()) << what;
      for (size_t i = 0; i < set.size(); ++i) EXPECT_TRUE(set[i].data == f.set[i].data) << what;
    } else {
      CheckSet(set, runs, what.c_str(), isLong ? &value : nullptr);
    }
    FreeRunList(runs);
  }
}

}  // namespace
