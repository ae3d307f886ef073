// NTFS: FILE records with attribute lists and extension records read through a host, one record's
// finders and extent sizes, data runs, indexes from their root and INDX records, one INDX record's
// entries, and the $LogFile.
#include <algorithm>
#include <cstring>
#include <memory>

#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsfilerecords.h"
#include "clone/ntfs/ntfsindex.h"
#include "clone/ntfs/ntfslogfile.h"
#include "randominput.h"
#include "recordmaker.h"
#include "syntheticlog.h"

namespace {

// Four 1024-byte file records fit in each 4096-byte cluster.
constexpr uint32_t kCluster = 4096;
constexpr uint32_t kFileRecord = 1024;

// The input is the MFT, from cluster 0 of a small volume in memory.
class MftHost : public MemoryHost {
 public:
  // records_ counts only whole 1024-byte records, so a trailing partial record is not counted. At
  // most disk.size() bytes of the input are copied.
  MftHost(const uint8_t* mft, size_t size) : MemoryHost(kCluster, 64), records_(size / kFileRecord) {
    memcpy(disk.data(), mft, std::min(size, disk.size()));
    // Rounded up, so 5000 bytes make 2 clusters. The MFT is one run of that many clusters starting
    // at cluster 0.
    const uint64_t clusters = (size + kCluster - 1) / kCluster;
    list_ = AllocateRunList(1);
    // An empty input leaves the list with no runs.
    if (clusters != 0) {
      list_->runs[0] = {clusters, 0};
      list_->runCount = 1;
      list_->totalClusters = clusters;
    }
  }
  // The host owns list_ and frees it here.
  ~MftHost() override { FreeRunList(list_); }
  const ClusterRunList* MftRunList() const override { return list_; }
  uint64_t MftRecordCount() const override { return records_; }

 private:
  uint64_t records_;
  ClusterRunList* list_ = nullptr;
};

// Builds a $FILE_NAME value with the parent reference at 0, the name length at 64, space at 65,
// and the UTF-16 name from 66. For "file.txt" the value is 66 + 16 = 82 bytes.
std::vector<uint8_t> FileNameValue(uint64_t parent, const std::u16string& name, uint8_t space) {
  std::vector<uint8_t> v(66 + 2 * name.size(), 0);
  Set64(v.data(), parent);
  v[64] = uint8_t(name.size());
  v[65] = space;
  for (size_t i = 0; i < name.size(); ++i) Set16(v.data() + 66 + 2 * i, uint16_t(name[i]));
  return v;
}

// Builds a 32-byte attribute list entry: the type at 0, the length 32 at 4, the lowest VCN at 8,
// and the record reference at 16.
std::vector<uint8_t> AttrListEntry(uint32_t type, uint64_t lowestVcn, uint64_t reference) {
  std::vector<uint8_t> e(32, 0);
  Set32(e.data(), type);
  Set16(e.data() + 4, 32);
  Set64(e.data() + 8, lowestVcn);
  Set64(e.data() + 16, reference);
  return e;
}

// Builds a 32-byte head followed by capacity bytes of entries. The head holds the indexed type
// $FILE_NAME, 4096 at 8, an entries offset of 16 at 16, and 16 + capacity as both used and
// allocated size. Flags go at 28. With null entries, the entry bytes stay zero.
std::vector<uint8_t> IndexRootValue(uint32_t capacity, uint8_t flags, const uint8_t* entries) {
  std::vector<uint8_t> v(32 + capacity, 0);
  Set32(v.data(), kAttrFileName);
  Set32(v.data() + 4, 1);
  Set32(v.data() + 8, 4096);
  v[12] = 1;
  Set32(v.data() + 16, 16);
  Set32(v.data() + 20, 16 + capacity);
  Set32(v.data() + 24, 16 + capacity);
  v[28] = flags;
  if (entries) memcpy(v.data() + 32, entries, capacity);
  return v;
}

// Record 0: a file whose $DATA has three extents, the later two in extension records 1 and 2
// named by its attribute list; record 3: a folder with a small index in its root. Records carry
// sequence number 1, so that their references are never 0.
Bytes MakeMft(Rng& rng) {
  RecordMaker base(kFileRecord), first(kFileRecord), second(kFileRecord), folder(kFileRecord);
  std::vector<uint8_t> list;
  // Sequence 1 sits in bits 48 to 63, so sequence | 2 names record 2 as 0x0001000000000002.
  const uint64_t sequence = uint64_t(1) << 48;
  // The list names $FILE_NAME and the first $DATA extent in record 0, $DATA from VCN 4 in record
  // 1, and $DATA from VCN 8 in record 2.
  for (auto e : {AttrListEntry(kAttrFileName, 0, sequence), AttrListEntry(kAttrData, 0, sequence),
                 AttrListEntry(kAttrData, 4, sequence | 1), AttrListEntry(kAttrData, 8, sequence | 2)})
    list.insert(list.end(), e.begin(), e.end());
  // The list lives in the record, or in cluster 1, just after the MFT's first cluster.
  const bool listOutside = rng.OneIn(2);
  // When outside, the list is one run of 1 cluster at cluster 1, with its 128 bytes as the data
  // size.
  if (listOutside)
    base.NonResident(kAttrAttributeList, u"", {{1, 1}}, 0, list.size(), kCluster);
  else
    base.Resident(kAttrAttributeList, u"", list);
  base.Resident(kAttrFileName, u"", FileNameValue(5, u"file.txt", uint8_t(rng.Below(4))));
  // Base extent: 4 clusters at cluster 20 (VCN 0–3). The data size is 45057 to 49152 bytes, and
  // the allocated size is then set to 12 clusters.
  uint8_t* data = base.NonResident(kAttrData, u"", {{4, 20}}, 0, 12 * kCluster - rng.Below(kCluster), kCluster);
  Set64(data + ntfsattr::kAllocatedSize, 12 * kCluster);  // all three extents
  // VCN 4–7 are 2 clusters at cluster 30 plus 2 sparse clusters; the second extension maps VCN
  // 8–11 at cluster 40.
  first.NonResident(kAttrData, u"", {{2, 30}, {2, kSparseRunStart}}, 4, 0, kCluster);
  second.NonResident(kAttrData, u"", {{4, 40}}, 8, 0, kCluster);
  // Both extension records point back to record 0 with sequence 1.
  Set64(first.record.data() + ntfsfile::kBaseReference, sequence);
  Set64(second.record.data() + ntfsfile::kBaseReference, sequence);

  // The first length written at 8 is replaced by the aligned length below. The key length at 10 is
  // 82, the size of the "file.txt" key.
  std::vector<uint8_t> entries(16 + 82 + 6, 0);  // one $FILE_NAME key entry and the end entry
  Set64(entries.data(), 0);
  Set16(entries.data() + 8, 16 + 82 - 2);
  Set16(entries.data() + 10, 66 + 16);
  const std::vector<uint8_t> key = FileNameValue(5, u"file.txt", 1);
  memcpy(entries.data() + 16, key.data(), key.size());
  // 16 + 82 = 98 rounds up to 104, so the end entry starts at byte 104 and the buffer becomes 120
  // bytes.
  const uint32_t entryLength = NtfsAlign8(16 + uint32_t(key.size()));
  Set16(entries.data() + 8, uint16_t(entryLength));
  entries.resize(entryLength + 16, 0);
  Set16(entries.data() + entryLength + 8, 16);
  // Flag 2 marks the end entry, the same bit the INDX walk in ParseIndexRecord stops on.
  Set16(entries.data() + entryLength + 12, 2);
  folder.Resident(kAttrFileName, u"", FileNameValue(5, u"file.txt", 1));
  folder.Resident(kAttrIndexRoot, u"$I30", IndexRootValue(uint32_t(entries.size()), 0, entries.data()));

  Bytes mft;
  uint32_t number = 0;
  for (RecordMaker* r : {&base, &first, &second, &folder}) {
    // Records get numbers 0 to 3 in the same order the references use. Protection runs last, after
    // every field is set.
    Set16(r->record.data() + ntfsfile::kSequence, 1);
    Set32(r->record.data() + ntfsfile::kRecordNumber, number++);
    NtfsProtectFileRecord(r->record.data(), kFileRecord);
    mft.insert(mft.end(), r->record.begin(), r->record.end());
  }
  // The four records fill exactly one cluster, so the list starts at cluster 1, where the
  // non-resident list's run points. The MFT is then padded to 2 clusters.
  if (listOutside) {
    mft.insert(mft.end(), list.begin(), list.end());
    mft.resize(2 * kCluster, 0);
  }
  return mft;
}

void ParseMft(uint8_t* data, size_t size, Rng& rng) {
  MftHost host(data, size);
  // The record size is set after the host is built and before any record is read.
  host.Geometry().fileRecordBytes = kFileRecord;
  for (uint64_t n = 0; n < host.MftRecordCount(); ++n) {
    FileRecords set;
    // Records that fail to read, or that read as empty, are skipped.
    if (ReadFileRecords(host, n, 0, set) != 0 || set.Empty()) continue;
    for (uint8_t* a : set.Attributes()) {
      if (!a) continue;
      set.RoomAfter(a);
      if (AttrType(a) == kAttrFileName && !AttrNonResident(a)) {
        uint16_t name[256];
        NtfsCopyFileName(AttrValue(a), AttrValueLength(a), name, 256);
      }
    }
    FindLongName(set, kNoParent);
    FindResidentAttribute(set, AttributeKey::Make(kAttrIndexRoot, u"$I30"));
    // Lowest VCN 0 to 11, the range the three $DATA extents of record 0 cover.
    FindNonResidentAttribute(set, AttributeKey::Make(kAttrData), rng.Below(12));
    int code = 0;
    if (ClusterRunList* runs = FileRecordsLoadClusterList(set, AttributeKey::Make(kAttrData), kCluster, &code))
      FreeRunList(runs);
    uint64_t dataSize = 0;
    NonResidentAttributeLoad(host, set, AttributeKey::Make(kAttrData), &dataSize, &code);
    IndexData index;
    if (ReadIndexData(host, set, u"$I30", index) == 0) {
      std::vector<IndexItem> items;
      IndexDataToItemList(items, index);
      for (const IndexItem& item : items) FindFileNameForEntry(set, item.entry, item.length);
    }
    // Runs last, after every read of this record set.
    NormalizeExtentSizes(set, kCluster);
  }
}

// A run list's encoding, with the VCN range it claims in front (two u64).
Bytes MakeRuns(Rng& rng) {
  // 1 to 12 runs. Each length is 1 to 2^k with k from 1 to 40; one run in five is sparse, and the
  // rest start below 2^(1..44).
  const uint32_t count = 1 + uint32_t(rng.Below(12));
  ClusterRunList* list = AllocateRunList(count);
  uint64_t vcns = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t length = 1 + rng.Below(uint64_t(1) << (1 + rng.Below(40)));
    list->runs[i] = {length, rng.OneIn(5) ? kSparseRunStart : rng.Below(uint64_t(1) << (1 + rng.Below(44)))};
    vcns += length;
  }
  list->runCount = count;
  Bytes bytes(16 + NtfsEncodedRunsLength(list), 0);
  Set64(bytes.data(), 0);
  // The claimed range is VCN 0 to the total length minus 1, so runs of 3 and 5 clusters claim 0 to
  // 7.
  Set64(bytes.data() + 8, vcns - 1);
  NtfsEncodeDataRuns(list, bytes.data() + 16, uint32_t(bytes.size() - 16));
  FreeRunList(list);
  return bytes;
}

void ParseRuns(uint8_t* data, size_t size, Rng&) {
  if (size < 16) return;
  const uint64_t first = Get64(data), last = Get64(data + 8);
  // A first pass with a null list only counts the runs. The count is bounded before the
  // allocation, and the second pass fills the list for re-encoding.
  const uint32_t count = NtfsDecodeDataRuns(nullptr, data + 16, uint32_t(size - 16), first, last);
  if (count == 0 || count > 100000) return;
  ClusterRunList* list = AllocateRunList(count);
  if (!list) return;
  NtfsDecodeDataRuns(list, data + 16, uint32_t(size - 16), first, last);
  std::vector<uint8_t> again(NtfsEncodedRunsLength(list));
  NtfsEncodeDataRuns(list, again.data(), uint32_t(again.size()));
  FreeRunList(list);
}

// A built index: u32 root-entries length and flags, the root's entries, then the INDX records.
Bytes MakeIndex(Rng& rng) {
  MemoryHost host(4096, 64);
  RecordMaker holder(4096);
  IndexData source;
  // The root is empty, with 256 bytes of room; the name is copied as 5 UTF-16 units including its
  // terminator.
  source.root = holder.Resident(kAttrIndexRoot, u"$I30", IndexRootValue(256, 0, nullptr));
  memcpy(source.name, u"$I30", 10);
  IndexBuilder builder;
  IndexCreateInit(host, source, builder);
  std::vector<std::unique_ptr<uint8_t[]>> storage;
  // 8 to 207 entries, each 24 to 336 bytes in steps of 8, with key length equal to length − 16.
  // Entry i references i + 1, so no reference is 0.
  const uint32_t count = 8 + uint32_t(rng.Below(200));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = 24 + 8 * uint32_t(rng.Below(40));
    storage.emplace_back(new uint8_t[length]());
    uint8_t* e = storage.back().get();
    Set64(e, i + 1);
    Set16(e + 8, uint16_t(length));
    Set16(e + 10, uint16_t(length - 16));
    builder.items.push_back({e, length, kNtfsNoVcn});
  }
  // A failed build gives 8 zero bytes: root length 0 and no records.
  if (IndexCreate(builder) != 0) return Bytes(8, 0);
  Bytes out(8, 0);
  Set32(out.data(), uint32_t(builder.rootEntries.size()));
  out[4] = builder.rootHasChildren ? 1 : 0;
  out.insert(out.end(), builder.rootEntries.begin(), builder.rootEntries.end());
  out.insert(out.end(), builder.records.Data(), builder.records.Data() + builder.records.Length());
  return out;
}

void ParseIndex(uint8_t* data, size_t size, Rng&) {
  if (size < 8) return;
  const uint32_t rootBytes = Get32(data);
  // The root's length must fit in the input after the 8-byte head and is capped at 2048.
  if (rootBytes > size - 8 || rootBytes > 2048) return;
  RecordMaker holder(4096);
  IndexData index;
  index.root = holder.Resident(kAttrIndexRoot, u"$I30", IndexRootValue(rootBytes, data[4], data + 8));
  index.recordBytes = 4096;
  index.vcnUnit = NtfsIndexVcnUnit(4096, 4096);
  const size_t recordsBytes = size - 8 - rootBytes;
  // Only whole 4096-byte records count; any trailing partial record is ignored.
  index.recordCount = uint32_t(recordsBytes / 4096);
  // Every bit is set, with one spare byte; 9 records take 3 bytes.
  std::vector<uint8_t> bitmap((index.recordCount + 7) / 8 + 1, 0xFF);
  index.bitmap.Borrow(bitmap.data(), uint32_t(bitmap.size()));
  RecordBuffer records;
  if (index.recordCount != 0) {
    // The records are copied into a buffer that the index then borrows.
    records.Allocate(index.recordCount * 4096);
    memcpy(records.Data(), data + 8 + rootBytes, size_t(index.recordCount) * 4096);
    // A failed conversion ends the parse before the index is read.
    if (!IndexRecordsConvert(records.Data(), 4096, bitmap.data(), uint32_t(bitmap.size()), index.recordCount))
      return;
    index.allocation.Borrow(records.Data(), records.Length());
  }
  std::vector<IndexItem> items;
  IndexDataToItemList(items, index);
}

// One FILE record of resident and non-resident attributes, some in several extents.
Bytes MakeRecord(Rng& rng) {
  RecordMaker r(kFileRecord);
  // The named "alt" $DATA is 1 to 8 clusters at cluster 40. The unnamed $DATA has two extents: VCN
  // 0–5 (4 clusters at 20, then 2 sparse) and VCN 6–8 at cluster 60. Half the time, the allocated
  // size is set to the 9 clusters both extents cover.
  r.Resident(kAttrFileName, u"", FileNameValue(5, u"record.bin", uint8_t(rng.Below(4))));
  r.NonResident(kAttrData, u"alt", {{1 + rng.Below(8), 40}}, 0, 1 + rng.Below(kCluster), kCluster);
  uint8_t* data = r.NonResident(kAttrData, u"", {{4, 20}, {2, kSparseRunStart}}, 0, 6 * kCluster, kCluster);
  if (rng.OneIn(2)) Set64(data + ntfsattr::kAllocatedSize, 9 * kCluster);
  r.NonResident(kAttrData, u"", {{3, 60}}, 6, 0, kCluster);
  r.Resident(kAttrBitmap, u"$I30", std::vector<uint8_t>(8, 0xFF));
  // Protection runs last, after every attribute is added.
  NtfsProtectFileRecord(r.record.data(), kFileRecord);
  return r.record;
}

void ParseRecord(uint8_t* data, size_t size, Rng& rng) {
  // Only the first 1024 bytes are read, so shorter inputs are skipped and any bytes after that are
  // unused.
  if (size < kFileRecord) return;
  // A random type is added, so the finders also look for types that are absent.
  const uint32_t types[] = {kAttrFileName, kAttrData, kAttrBitmap, kAttrIndexRoot, uint32_t(rng.Next())};
  // The walk guards itself: the finders run on the record before any check too.
  for (uint32_t type : types) {
    NtfsFindAttribute(data, kFileRecord, type);
    NtfsFindNonResidentAttribute(data, kFileRecord, type, rng.Below(8));
  }
  // The attribute walk runs only on a record that passes the check.
  if (!NtfsCheckFileRecord(data, kFileRecord)) return;
  NtfsAttributeWalk walk(data, kFileRecord);
  while (uint8_t* a = walk.Next()) {
    if (!AttrNonResident(a)) continue;
    NtfsNonResidentSizesValid(a);
    NtfsFindNonResidentAttribute(data, kFileRecord, AttrType(a), AttrLowestVcn(a));
    int code = 0;
    RunListPtr runs(LoadClusterList(a, &code));
    for (int i = 0; i < 4; ++i) {
      uint64_t lcn = 0;
      // VCNs 0 to 15 include some past the 9 clusters any extent here maps.
      NtfsRunListClusterState(runs.get(), rng.Below(16), &lcn);
    }
  }
}

// One INDX record of a built index, as it lies on disk. Building an index is slow under the
// sanitizers, so a few are built once and their records taken in turn.
Bytes MakeIndexRecord(Rng& rng) {
  // Built once, on the first call, from seeds 1 to 4, so every run takes the same records.
  static const std::vector<Bytes> records = [] {
    std::vector<Bytes> out;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      Rng fixed(seed);
      const Bytes built = MakeIndex(fixed);
      // Records start after the 8-byte head and the root's entries; only whole 4096-byte slices
      // are taken.
      const size_t first = 8 + Get32(built.data());
      for (size_t at = first; at + 4096 <= built.size(); at += 4096)
        out.emplace_back(built.begin() + at, built.begin() + at + 4096);
    }
    return out;
  }();
  // If no index built any record, a zeroed record is returned.
  return records.empty() ? Bytes(4096, 0) : records[rng.Below(records.size())];
}

void ParseIndexRecord(uint8_t* data, size_t size, Rng&) {
  // At most one 4096-byte record is read.
  const uint32_t bytes = uint32_t(std::min<size_t>(size, 4096));
  uint32_t offset = 0, length = 0;
  if (!NtfsIndexRecordEntries(data, bytes, &offset, &length)) return;
  // Walk the entries that the header places, as a reader of the record would.
  const uint8_t* p = data + offset;
  const uint8_t* end = p + length;
  // Each entry needs 16 header bytes. A length below 16, a length past the end, or flag 2 at 12
  // ends the walk.
  while (end - p >= 16) {
    const uint16_t entry = Get16(p + 8);
    if (entry < 16 || entry > end - p || (Get16(p + 12) & 2)) break;
    p += entry;
  }
}

Bytes MakeLog(Rng& rng) {
  SyntheticLog log(16, 8 + uint32_t(rng.Below(9)));
  // Both LSNs come from LsnAt with 5: e at 128 and o at 64. The restart areas below use values 40
  // and 80 before e, and 100 and 200 before o.
  const uint64_t e = log.LsnAt(5, 128), o = log.LsnAt(5, 64);
  log.PutRecord(5, 128, e, 0x58);
  log.SetTail(2, 5, o);
  log.SetTail(3, 5, e);
  log.SetRestart(0, e - 40, 0x20, e - 40, o - 100);
  log.SetRestart(1, e - 80, 0x20, e - 80, o - 200);
  return log.OnDisk();
}

void ParseLog(uint8_t* data, size_t size, Rng&) { RewriteLogFile(data, size); }

}  // namespace

RANDOM_INPUT_TARGET(NtfsFileRecords, MakeMft, ParseMft);
RANDOM_INPUT_TARGET(NtfsDataRuns, MakeRuns, ParseRuns);
RANDOM_INPUT_TARGET(NtfsIndex, MakeIndex, ParseIndex);
RANDOM_INPUT_TARGET(NtfsLogFile, MakeLog, ParseLog);
RANDOM_INPUT_TARGET(NtfsRecordAttributes, MakeRecord, ParseRecord);
RANDOM_INPUT_TARGET(NtfsIndexRecord, MakeIndexRecord, ParseIndexRecord);
