#include "bayrunner/engine/ntfslayout.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bayrunner/engine/datacopy.h"
#include "bayrunner/engine/extentlist.h"
#include "bayrunner/engine/fatlayout.h"
#include "bayrunner/engine/ntfslayoutparse.h"
#include "bayrunner/engine/ntfsrecordset.h"
#include "clone/core/bitmap.h"
#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"

namespace {

struct NtfsVolumeState : FileSystemState {
  ~NtfsVolumeState() override {
    delete mft;
    delete bitmapExtents;
    delete mftBitmapExtents;
  }
  zerk::HeapBlock<uint8_t> boot;
  uint32_t sectorBytes = 0;
  uint32_t clusterBytes = 0;
  uint32_t recordBytes = 0;
  uint32_t indexBytes = 0;
  uint64_t mftRecords = 0;
  uint64_t totalClusters = 0;
  ExtentList* mft = nullptr;
  ExtentList* bitmapExtents = nullptr;
  zerk::HeapBlock<uint8_t> bitmap;
  uint64_t bitmapBytes = 0;  // the buffer: the extents' whole clusters
  bool bitmapChanged = false;
  // $MFT's own bitmap (which records are in use), for the extension records a file gains or
  // loses; not loaded when it is resident or damaged, and then no file may gain or lose one.
  ExtentList* mftBitmapExtents = nullptr;
  std::vector<uint8_t> mftBitmap;
  uint64_t mftUsable = 0;  // records inside the MFT's initialized data and its bitmap
  bool mftBitmapChanged = false;
};

// Where a record lies on the volume: one piece, or several where its clusters are smaller than the
// record and the runs of its file break inside it.
struct VolumePiece {
  uint64_t offset;
  uint32_t length;
};
using VolumePieces = std::vector<VolumePiece>;

struct RecordSlot {
  zerk::HeapBlock<uint8_t> data;
  VolumePieces pieces;
  uint64_t number = 0;
  NtfsSetRecord::State state = NtfsSetRecord::kKept;  // added or freed: not yet on disk so
};

// A non-resident attribute list rewritten with its set: the new value goes to new clusters before
// any record is written; the old clusters are free in the bitmap from the rebuild on.
struct LongListWrite {
  ~LongListWrite() {
    delete extents;
    FreeRunList(newRuns);
    FreeRunList(oldRuns);
  }
  std::vector<uint8_t> data;  // whole clusters
  ExtentList* extents = nullptr;
  ClusterRunList* newRuns = nullptr;
  ClusterRunList* oldRuns = nullptr;
};

struct NtfsItemRecords {
  std::vector<RecordSlot> records;  // base first
  bool changed = false;
  std::unique_ptr<LongListWrite> longList;
};

struct IndexRecordSlot {
  zerk::HeapBlock<uint8_t> data;
  VolumePieces pieces;
  bool changed = false;
};

struct NtfsFolderData : LayoutData {
  NtfsItemRecords records;
  std::vector<IndexRecordSlot> index;
};

struct NtfsFileData : LayoutData {
  ~NtfsFileData() override {
    FreeRunList(runs);
    delete extents;
    FreeRunList(oldRuns);
    delete oldExtents;
  }
  const ExtentList* Extents() const override { return extents; }
  NtfsItemRecords records;
  ClusterRunList* runs = nullptr;
  ExtentList* extents = nullptr;
  bool resident = false;  // the data lies in the record itself
  // New runs put in place by an overwrite: the ones they replaced are kept until the records that
  // name the new ones are on disk, so that a failed record write can give the old ones back.
  bool runsReplaced = false;
  ClusterRunList* oldRuns = nullptr;
  ExtentList* oldExtents = nullptr;
};

NtfsVolumeState* StateOf(CopyDrive* d) { return static_cast<NtfsVolumeState*>(d->state); }

// The pieces of the volume holding bytes [position, position + bytes) of what x describes; false
// where any of them lies in a hole or past the list's end.
bool LookUp(const ExtentList* x, uint64_t position, uint32_t bytes, VolumePieces* pieces) {
  pieces->clear();
  if (!x) return false;
  const uint64_t end = position + bytes;
  uint64_t at = position;
  for (uint32_t i = 0; i < x->count && at < end; ++i) {
    const Extent& e = x->entries[i];
    if (e.end <= at) continue;
    if (e.start > at || e.offset == kExtentHole) return false;
    const uint64_t stop = e.end < end ? e.end : end;
    pieces->push_back({e.offset + (at - e.start), uint32_t(stop - at)});
    at = stop;
  }
  return at == end;
}

int ReadPieces(CopyDrive* d, const VolumePieces& pieces, uint8_t* buffer) {
  for (const VolumePiece& p : pieces) {
    int e = ReadVolumeBytes(d, p.offset, buffer, p.length);
    if (e) return e;
    buffer += p.length;
  }
  return 0;
}

int WritePieces(CopyDrive* d, const VolumePieces& pieces, const uint8_t* buffer) {
  for (const VolumePiece& p : pieces) {
    int e = WriteVolumeBytes(d, p.offset, buffer, p.length);
    if (e) return e;
    buffer += p.length;
  }
  return 0;
}

int ReadMftRecord(CopyDrive* d, uint64_t number, RecordSlot& slot) {
  NtfsVolumeState* st = StateOf(d);
  if (number >= st->mftRecords) return ERROR_FILE_NOT_FOUND;
  VolumePieces pieces;
  if (!LookUp(st->mft, number * st->recordBytes, st->recordBytes, &pieces)) return 1;
  zerk::HeapBlock<uint8_t> data(static_cast<uint8_t*>(malloc(st->recordBytes)));
  if (!data) return ERROR_NO_SYSTEM_RESOURCES;
  int e = ReadPieces(d, pieces, data.get());
  if (!e && !NtfsCheckFileRecord(data.get(), st->recordBytes)) e = 1;
  if (e) return e;
  slot.data = std::move(data);
  slot.pieces.swap(pieces);
  slot.number = number;
  return 0;
}

template <typename Visit>
bool ForAttributes(NtfsItemRecords& recs, uint32_t recordBytes, Visit visit) {
  for (RecordSlot& r : recs.records) {
    NtfsAttributeWalk walk(r.data.get(), recordBytes);
    while (uint8_t* a = walk.Next())
      if (!visit(a)) return false;
    if (walk.Damaged()) return false;
  }
  return true;
}

int ReadExtentsInto(CopyDrive* d, const ExtentList* x, uint8_t* buffer);
int WriteAlong(CopyDrive* d, const ExtentList* x, const uint8_t* data);

// A non-resident attribute list: one piece in the base record, its value read from its clusters.
int ReadLongAttributeList(CopyDrive* d, const uint8_t* list, std::vector<uint8_t>& value) {
  NtfsVolumeState* st = StateOf(d);
  const uint64_t size = AttrDataSize(list), last = AttrHighestVcn(list);
  if (AttrLowestVcn(list) != 0 || last == kNtfsNoVcn || size > AttrAllocatedSize(list)) return 1;
  // An attribute list names at most every record's attributes: far below this bound.
  if (last >= (64u << 20) / st->clusterBytes) return 1;
  const uint32_t at = AttrRunsOffset(list), length = AttrLength(list);
  if (at >= length) return 1;
  const uint32_t n = NtfsDecodeDataRuns(nullptr, list + at, length - at, 0, last);
  if (!n) return 1;
  ClusterRunList* runs = AllocateRunList(n);
  if (!runs) return ERROR_NO_SYSTEM_RESOURCES;
  NtfsDecodeDataRuns(runs, list + at, length - at, 0, last);
  runs->totalClusters = last + 1;
  runs->totalBytes = size;
  if (size > runs->totalClusters * st->clusterBytes) {
    FreeRunList(runs);
    return 1;
  }
  ExtentList* x = BuildExtentList(runs, st->clusterBytes, 0, false, size);
  FreeRunList(runs);
  if (!x) return ERROR_NO_SYSTEM_RESOURCES;
  std::vector<uint8_t> data(size_t((last + 1) * st->clusterBytes));
  int e = ReadExtentsInto(d, x, data.data());
  delete x;
  if (e) return e;
  data.resize(size_t(size));
  value.swap(data);
  return 0;
}

int ReadItemRecords(CopyDrive* d, uint64_t number, NtfsItemRecords& recs) {
  NtfsVolumeState* st = StateOf(d);
  recs.records.emplace_back();
  int e = ReadMftRecord(d, number, recs.records[0]);
  if (e) return e;
  uint8_t* base = recs.records[0].data.get();
  if (!(Get16(base + ntfsfile::kFlags) & ntfsfile::kInUse) || Get64(base + ntfsfile::kBaseReference) != 0) return 1;
  uint8_t* list = NtfsFindAttributeList(base, st->recordBytes);
  if (!list) return 0;
  std::vector<uint8_t> longList;
  const uint8_t* value;
  uint32_t length;
  if (AttrNonResident(list)) {
    e = ReadLongAttributeList(d, list, longList);
    if (e) return e;
    value = longList.data();
    length = uint32_t(longList.size());
  } else {
    value = AttrValue(list);
    length = AttrValueLength(list);
  }
  std::vector<uint64_t> refs;
  if (ParseAttributeListReferences(value, length, number, &refs)) return 1;
  for (uint64_t r : refs) {
    recs.records.emplace_back();
    e = ReadMftRecord(d, r, recs.records.back());
    if (e) return e;
  }
  return 0;
}

// The runs of a non-resident attribute over all its pieces; *runs null (no error) when it has no
// clusters. *dataSize from the piece with lowest VCN 0. 2 when there is no such attribute.
int ReadAttributeRuns(CopyDrive* d, NtfsItemRecords& recs, const AttributeKey& key, ClusterRunList** runs,
                      uint64_t* dataSize, bool* resident) {
  NtfsVolumeState* st = StateOf(d);
  *runs = nullptr;
  *dataSize = 0;
  if (resident) *resident = false;
  std::vector<uint8_t*> pieces;
  bool found = ForAttributes(recs, st->recordBytes, [&](uint8_t* a) {
    if (!key.Matches(a)) return true;
    if (!AttrNonResident(a)) {
      if (resident) *resident = true;
      *dataSize = AttrValueLength(a);
      return true;
    }
    pieces.push_back(a);
    return true;
  });
  if (!found) return 1;
  if (pieces.empty()) return resident && *resident ? 0 : ERROR_FILE_NOT_FOUND;
  uint8_t* first = nullptr;
  for (uint8_t* p : pieces)
    if (AttrLowestVcn(p) == 0) first = p;
  if (!first) return 1;
  *dataSize = AttrDataSize(first);
  const uint64_t allocated = AttrAllocatedSize(first);
  if (allocated == 0) return 0;
  const uint64_t total = allocated / st->clusterBytes;
  if (AttrHighestVcn(first) == kNtfsNoVcn) {
    ClusterRunList* list = AllocateRunList(1);
    if (!list) return ERROR_NO_SYSTEM_RESOURCES;
    list->runCount = 1;
    list->runs[0] = {total, kSparseRunStart};
    list->totalClusters = total;
    list->totalBytes = *dataSize;
    *runs = list;
    return 0;
  }
  // Pieces in VCN order: each starts right after the previous one's highest VCN.
  std::vector<uint8_t*> ordered;
  uint64_t next = 0;
  uint32_t count = 0;
  while (next < total) {
    uint8_t* piece = nullptr;
    for (uint8_t* p : pieces)
      if (AttrLowestVcn(p) == next) piece = p;
    if (!piece || AttrHighestVcn(piece) < next) return 1;
    const uint32_t at = AttrRunsOffset(piece), length = AttrLength(piece);
    if (at >= length) return 1;
    uint32_t n = NtfsDecodeDataRuns(nullptr, piece + at, length - at, next, AttrHighestVcn(piece));
    if (!n) return 1;
    count += n;
    ordered.push_back(piece);
    next = AttrHighestVcn(piece) + 1;
  }
  ClusterRunList* list = AllocateRunList(count);
  if (!list) return ERROR_NO_SYSTEM_RESOURCES;
  for (uint8_t* p : ordered)
    NtfsDecodeDataRuns(list, p + AttrRunsOffset(p), AttrLength(p) - AttrRunsOffset(p), AttrLowestVcn(p), AttrHighestVcn(p));
  list->totalClusters = total;
  list->totalBytes = *dataSize;
  *runs = list;
  return 0;
}

// The runs span exactly the attribute's allocated clusters (its last piece may claim more).
bool RunsCoverAllocation(const ClusterRunList* runs) {
  uint64_t clusters = 0;
  for (uint32_t i = 0; i < runs->runCount; ++i) clusters += runs->runs[i].clusterCount;
  return clusters == runs->totalClusters;
}

int ReadExtentsInto(CopyDrive* d, const ExtentList* x, uint8_t* buffer) {
  for (uint32_t i = 0; i < x->count; ++i) {
    const Extent& e = x->entries[i];
    if (e.offset == kExtentHole) {
      memset(buffer + e.start, 0, size_t(e.length));
      continue;
    }
    int r = ReadVolume(d, e.offset, buffer + e.start, uint32_t(e.length));
    if (r) return r;
  }
  return 0;
}

uint64_t ClustersFor(uint64_t bytes, uint32_t cb) { return bytes ? (bytes - 1) / cb + 1 : 0; }

// The children named by an index node's entries get their record reference and attributes.
void FindIndexItems(FileItem* folder, const uint8_t* node, uint32_t available) {
  std::vector<NtfsIndexItem> items;
  ParseIndexNode(node, available, &items);
  for (const NtfsIndexItem& item : items)
    if (FileItem* child = FindChild(folder, item.name.c_str())) {
      child->firstCluster = item.reference;
      child->attributes = item.attributes;
      child->entryOffset = 0;
    }
}

uint8_t* FindIndexRoot(NtfsItemRecords& recs, uint32_t recordBytes) {
  const AttributeKey key = AttributeKey::Make(kAttrIndexRoot, u"$I30");
  uint8_t* root = nullptr;
  ForAttributes(recs, recordBytes, [&](uint8_t* a) {
    if (key.Matches(a) && !AttrNonResident(a)) root = a;
    return root == nullptr;
  });
  return root;
}

int AllocateClusters(NtfsVolumeState* st, uint64_t count, ClusterRunList** list, uint32_t* capacity) {
  uint64_t remaining = count, want = count;
  while (remaining) {
    if (want > remaining) want = remaining;
    const uint64_t start = AllocateBitmapRange(st->bitmap.get(), st->totalClusters, want);
    if (start == kNoBitmapRange) {
      if (want == 1) return ERROR_DISK_FULL;
      want /= 2;
      continue;
    }
    ClusterRun run = {want, start};
    if (!AppendRuns(list, capacity, &run, 1)) {
      BitmapClearRange(st->bitmap.get(), start, want);
      return ERROR_NO_SYSTEM_RESOURCES;
    }
    (*list)->totalClusters += want;
    st->bitmapChanged = true;
    remaining -= want;
  }
  return 0;
}

// Records 0-23 belong to the system (16-23 are kept for $MFT's own extension records).
constexpr uint64_t kFirstFreeRecord = 24;

// A free MFT record for a new extension record, marked in use in the MFT bitmap. A slot that
// holds a sound record keeps its sequence number (raised when it was freed).
bool TakeMftRecord(CopyDrive* d, uint64_t* number, uint16_t* sequence) {
  NtfsVolumeState* st = StateOf(d);
  std::vector<uint8_t> old(st->recordBytes);
  for (uint64_t i = kFirstFreeRecord; i < st->mftUsable; ++i) {
    if (BitmapTestBit(st->mftBitmap.data(), i)) continue;
    VolumePieces pieces;
    if (!LookUp(st->mft, i * st->recordBytes, st->recordBytes, &pieces)) continue;
    if (ReadPieces(d, pieces, old.data())) return false;
    *sequence = 1;
    if (NtfsCheckFileRecord(old.data(), st->recordBytes)) {
      if (Get16(old.data() + ntfsfile::kFlags) & ntfsfile::kInUse) continue;  // the bitmap disagrees: leave it
      if (Get16(old.data() + ntfsfile::kSequence)) *sequence = Get16(old.data() + ntfsfile::kSequence);
    }
    BitmapSetBit(st->mftBitmap.data(), i);
    st->mftBitmapChanged = true;
    *number = i;
    return true;
  }
  return false;
}

void HoldRuns(NtfsVolumeState* st, const ClusterRunList* runs);

// The clusters of runs that are free now marked in use, and given back by Unhold: a file's old
// clusters kept from a list's new ones while the old records still name them.
std::vector<ClusterRun> HoldFree(NtfsVolumeState* st, const ClusterRunList* runs) {
  std::vector<ClusterRun> held;
  for (uint32_t i = 0; runs && i < runs->runCount; ++i) {
    const ClusterRun& r = runs->runs[i];
    if (IsSparseRun(r)) continue;
    for (uint64_t c = r.startCluster; c < r.startCluster + r.clusterCount && c < st->totalClusters; ++c) {
      if (BitmapTestBit(st->bitmap.get(), c)) continue;
      BitmapSetBit(st->bitmap.get(), c);
      if (!held.empty() && held.back().startCluster + held.back().clusterCount == c) ++held.back().clusterCount;
      else held.push_back({1, c});
    }
  }
  return held;
}

void Unhold(NtfsVolumeState* st, const std::vector<ClusterRun>& held) {
  for (const ClusterRun& r : held) BitmapClearRange(st->bitmap.get(), r.startCluster, r.clusterCount);
}

// The new value of a non-resident attribute list on clusters of its own, named in the base.
int PlaceLongList(NtfsVolumeState* st, NtfsSetRecord& base, std::vector<uint8_t>& value, ClusterRunList* oldRuns,
                  const ClusterRunList* keepOff, std::unique_ptr<LongListWrite>* out) {
  std::unique_ptr<LongListWrite> w(new (std::nothrow) LongListWrite);
  if (!w) return ERROR_NO_SYSTEM_RESOURCES;
  uint32_t capacity = 4;
  w->newRuns = AllocateRunList(capacity);
  if (!w->newRuns) return ERROR_NO_SYSTEM_RESOURCES;
  const std::vector<ClusterRun> held = HoldFree(st, keepOff);
  int e = AllocateClusters(st, ClustersFor(value.size(), st->clusterBytes), &w->newRuns, &capacity);
  Unhold(st, held);
  if (!e) {
    w->newRuns->totalBytes = value.size();
    w->extents = BuildExtentList(w->newRuns, st->clusterBytes, 0, false, w->newRuns->totalClusters * st->clusterBytes);
    if (!w->extents) e = ERROR_NO_SYSTEM_RESOURCES;
  }
  if (!e) e = SetLongAttributeList(&base.data, st->clusterBytes, w->newRuns, value.size());
  if (e) {
    FreeRunListInBitmap(w->newRuns, st->bitmap.get(), st->totalClusters);
    return e;
  }
  w->data = value;
  w->data.resize(size_t(w->newRuns->totalClusters * st->clusterBytes), 0);
  FreeRunListInBitmap(oldRuns, st->bitmap.get(), st->totalClusters);
  st->bitmapChanged = true;
  w->oldRuns = oldRuns;
  *out = std::move(w);
  return 0;
}

// A file in one record gets its new $DATA there. A file in several records has the whole set
// rebuilt, its attribute list included; records it gains are taken from the MFT bitmap and the
// ones it no longer needs are freed there once they are written free (WriteItemRecords).
int RebuildItemData(CopyDrive* d, NtfsItemRecords& recs, const ClusterRunList* runs, const ClusterRunList* keepOff) {
  NtfsVolumeState* st = StateOf(d);
  uint8_t* base = recs.records[0].data.get();
  uint8_t* list = NtfsFindAttributeList(base, st->recordBytes);
  if (recs.records.size() == 1 && !list)
    return RebuildDataAttribute(base, st->recordBytes, st->clusterBytes, runs);
  if (st->mftBitmap.empty()) return ERROR_NOT_SUPPORTED;
  std::vector<uint8_t> longList;
  zerk::HeapBlock<ClusterRunList> oldListRuns;
  if (list && AttrNonResident(list)) {
    int e = ReadLongAttributeList(d, list, longList);
    if (e) return e;
    oldListRuns.reset(LoadClusterList(list, &e));
    if (!oldListRuns) return e ? e : 1;
  }
  std::vector<NtfsSetRecord> set(recs.records.size());
  for (size_t i = 0; i < set.size(); ++i) {
    set[i].data.assign(recs.records[i].data.get(), recs.records[i].data.get() + st->recordBytes);
    set[i].number = recs.records[i].number;
    set[i].state = recs.records[i].state;
  }
  std::vector<uint64_t> taken;
  int e = RebuildRecordSetData(&set, st->recordBytes, st->clusterBytes, runs,
                               [d](uint64_t* number, uint16_t* sequence) { return TakeMftRecord(d, number, sequence); },
                               &taken, oldListRuns ? &longList : nullptr);
  std::unique_ptr<LongListWrite> listWrite;
  if (!e && oldListRuns) {
    e = PlaceLongList(st, set[0], longList, oldListRuns.get(), keepOff, &listWrite);
    if (!e) oldListRuns.release();
  }
  std::vector<RecordSlot> slots(e ? 0 : set.size());
  for (size_t i = 0; !e && i < set.size(); ++i) {
    slots[i].data.reset(static_cast<uint8_t*>(malloc(st->recordBytes)));
    if (!slots[i].data) e = ERROR_NO_SYSTEM_RESOURCES;
    else if (i < recs.records.size()) slots[i].pieces = recs.records[i].pieces;
    else if (!LookUp(st->mft, set[i].number * st->recordBytes, st->recordBytes, &slots[i].pieces)) e = 1;
    if (e) break;
    memcpy(slots[i].data.get(), set[i].data.data(), st->recordBytes);
    slots[i].number = set[i].number;
    slots[i].state = set[i].state;
  }
  if (e) {
    for (uint64_t n : taken) BitmapClearBit(st->mftBitmap.data(), n);
    if (listWrite) {
      FreeRunListInBitmap(listWrite->newRuns, st->bitmap.get(), st->totalClusters);
      HoldRuns(st, listWrite->oldRuns);
    }
    return e;
  }
  recs.longList = std::move(listWrite);
  recs.records.swap(slots);
  return 0;
}

int SetNtfsDataRuns(CopyDrive* d, FileItem* t, NtfsFileData* tf, ClusterRunList* runs) {
  NtfsVolumeState* st = StateOf(d);
  ExtentList* x = BuildExtentList(runs, st->clusterBytes, 0, false, runs->totalBytes);
  if (!x) return ERROR_NO_SYSTEM_RESOURCES;
  int e = RebuildItemData(d, tf->records, runs, tf->runs);
  if (e) {
    delete x;
    return e;
  }
  tf->records.changed = true;
  FreeRunList(tf->oldRuns);
  delete tf->oldExtents;
  tf->oldRuns = tf->runs;
  tf->oldExtents = tf->extents;
  tf->runsReplaced = true;
  tf->resident = false;
  tf->runs = runs;
  tf->extents = x;
  return 0;
}

// The old clusters are released in the bitmap so that the new allocation may reuse them; the file
// keeps its runs and extents until SetNtfsDataRuns replaces them.
void ReleaseOldRuns(NtfsVolumeState* st, NtfsFileData* tf) {
  if (!tf->runs) return;
  FreeRunListInBitmap(tf->runs, st->bitmap.get(), st->totalClusters);
  st->bitmapChanged = true;
}

// The clusters of runs marked in use again in the bitmap.
void HoldRuns(NtfsVolumeState* st, const ClusterRunList* runs) {
  for (uint32_t i = 0; runs && i < runs->runCount; ++i) {
    const ClusterRun& r = runs->runs[i];
    if (IsSparseRun(r) || !r.clusterCount || r.startCluster >= st->totalClusters) continue;
    const uint64_t n = r.clusterCount < st->totalClusters - r.startCluster ? r.clusterCount : st->totalClusters - r.startCluster;
    BitmapSetRange(st->bitmap.get(), r.startCluster, n);
  }
}

// A failed allocation or record rebuild: the clusters it took go back, and the file's old clusters
// are held again, so the bitmap agrees with the record that is still there.
void UndoAllocation(NtfsVolumeState* st, NtfsFileData* tf, ClusterRunList* runs) {
  FreeRunListInBitmap(runs, st->bitmap.get(), st->totalClusters);
  FreeRunList(runs);
  HoldRuns(st, tf->runs);
}

// A file whose clusters already hold the new size keeps them; only its sizes change (SetRecordSizes).
int AllocateNtfsData(CopyDrive* d, FileItem* t, NtfsFileData* tf, uint64_t n) {
  NtfsVolumeState* st = StateOf(d);
  const uint32_t cb = st->clusterBytes;
  if (tf->runs && !RunsHaveHoles(tf->runs) && ClustersFor(t->size, cb) == ClustersFor(n, cb) && tf->runs->totalClusters) return 0;
  uint32_t capacity = 4;
  ClusterRunList* runs = AllocateRunList(capacity);
  if (!runs) return ERROR_NO_SYSTEM_RESOURCES;
  ReleaseOldRuns(st, tf);
  int e = AllocateClusters(st, ClustersFor(n, cb), &runs, &capacity);
  if (!e) {
    runs->totalBytes = n;
    e = SetNtfsDataRuns(d, t, tf, runs);
  }
  if (e) UndoAllocation(st, tf, runs);
  return e;
}

int AllocateNtfsDataLike(CopyDrive* d, FileItem* t, NtfsFileData* tf, const ClusterRunList* sourceRuns,
                         const ExtentList* sourceExtents, uint64_t dataSize) {
  if (!RunsHaveHoles(sourceRuns)) return AllocateNtfsData(d, t, tf, dataSize);
  NtfsVolumeState* st = StateOf(d);
  const uint32_t cb = st->clusterBytes;
  const uint64_t total = ClustersFor(dataSize, cb);
  uint32_t capacity = 8;
  ClusterRunList* runs = AllocateRunList(capacity);
  if (!runs) return ERROR_NO_SYSTEM_RESOURCES;
  ReleaseOldRuns(st, tf);
  uint64_t reached = 0;
  int e = 0;
  for (uint32_t i = 0; !e && i < sourceExtents->count; ++i) {
    const Extent& x = sourceExtents->entries[i];
    if (x.offset != kExtentHole) continue;
    uint64_t first = ClustersFor(x.start, cb);
    uint64_t end = x.end / cb;
    if (end > total) end = total;
    if (first >= end) continue;
    if (first > reached) e = AllocateClusters(st, first - reached, &runs, &capacity);
    if (e) break;
    ClusterRun hole = {end - first, kSparseRunStart};
    if (!AppendRuns(&runs, &capacity, &hole, 1)) e = ERROR_NO_SYSTEM_RESOURCES;
    runs->totalClusters += end - first;
    reached = end;
  }
  if (!e && total > reached) e = AllocateClusters(st, total - reached, &runs, &capacity);
  if (!e) {
    runs->totalClusters = total;
    runs->totalBytes = dataSize;
    e = SetNtfsDataRuns(d, t, tf, runs);
  }
  if (e) UndoAllocation(st, tf, runs);
  return e;
}

// The sparse-file and compressed flags the file's unnamed $DATA stands for: holes in its runs, and
// the compression of its first piece (a rebuilt $DATA is never compressed; kept runs keep theirs).
constexpr uint16_t kAttrCompressionMask = 0x00FF;

uint32_t DataFlagsOf(NtfsVolumeState* st, NtfsFileData* tf) {
  uint32_t flags = RunsHaveHoles(tf->runs) ? kNtfsFileSparse : 0;
  for (RecordSlot& r : tf->records.records) {
    NtfsAttributeWalk walk(r.data.get(), st->recordBytes);
    while (uint8_t* a = walk.Next())
      if (AttrType(a) == kAttrData && AttrNameLength(a) == 0 && (!AttrNonResident(a) || AttrLowestVcn(a) == 0))
        return (Get16(a + ntfsattr::kFlags) & kAttrCompressionMask) ? flags | kNtfsFileCompressed : flags;
  }
  return flags;
}

// The sizes, and the sparse-file and compressed flags that must agree with the $DATA attribute's
// own, in the item's records: $DATA's data and initialized size, $STANDARD_INFORMATION and
// $FILE_NAME.
void SetRecordSizes(NtfsVolumeState* st, NtfsFileData* tf, uint64_t n) {
  const uint32_t dataFlags = DataFlagsOf(st, tf);
  const uint64_t allocated = ClustersFor(n, st->clusterBytes) * st->clusterBytes;
  bool changed = false;
  for (RecordSlot& r : tf->records.records)
    if (!SetFileRecordSizes(r.data.get(), st->recordBytes, allocated, n, dataFlags, &changed)) break;
  if (changed) tf->records.changed = true;
}

// The same in the item and in its parent's index entries, once the item's records are on disk.
void SetIndexSizes(NtfsVolumeState* st, FileItem* t, NtfsFileData* tf, uint64_t n) {
  const uint32_t dataFlags = DataFlagsOf(st, tf);
  t->size = n;
  t->attributes = (t->attributes & ~(kNtfsFileSparse | kNtfsFileCompressed)) | dataFlags;
  const uint64_t allocated = ClustersFor(n, st->clusterBytes) * st->clusterBytes;
  NtfsFolderData* parent = t->parent ? dynamic_cast<NtfsFolderData*>(t->parent->layout) : nullptr;
  if (!parent) return;
  if (uint8_t* root = FindIndexRoot(parent->records, st->recordBytes))
    if (AttrValueLength(root) >= 16 &&
        SetIndexEntrySizes(AttrValue(root) + 16, AttrValueLength(root) - 16, t->firstCluster, allocated, n, dataFlags))
      parent->records.changed = true;
  for (IndexRecordSlot& r : parent->index)
    if (r.data && SetIndexEntrySizes(r.data.get() + 24, st->indexBytes - 24, t->firstCluster, allocated, n, dataFlags))
      r.changed = true;
}

// The item's records as they are, to put back when an overwrite cannot write its own.
// The MFT bitmap is kept too: a rebuilt record set may have taken or freed records in it.
struct RecordsBefore {
  std::vector<RecordSlot> records;
  std::vector<uint8_t> mftBitmap;
  bool mftBitmapChanged = false;
  bool changed = false;
  bool resident = false;
};

int KeepRecords(NtfsVolumeState* st, const NtfsFileData* tf, RecordsBefore* before) {
  for (const RecordSlot& r : tf->records.records) {
    RecordSlot copy;
    copy.data.reset(static_cast<uint8_t*>(malloc(st->recordBytes)));
    if (!copy.data) return ERROR_NO_SYSTEM_RESOURCES;
    memcpy(copy.data.get(), r.data.get(), st->recordBytes);
    copy.pieces = r.pieces;
    copy.number = r.number;
    copy.state = r.state;
    before->records.push_back(std::move(copy));
  }
  if (tf->records.records.size() > 1 || NtfsFindAttributeList(tf->records.records[0].data.get(), st->recordBytes)) {
    before->mftBitmap = st->mftBitmap;
    before->mftBitmapChanged = st->mftBitmapChanged;
  }
  before->changed = tf->records.changed;
  before->resident = tf->resident;
  return 0;
}

// The records could not be written: the disk still holds the old ones (as far as the failed write
// left them), so the item takes its old records, runs and clusters back and its new clusters are
// free again. Nothing of the parent was changed yet; the bitmap written at the end then agrees with
// the old record.
void PutBackRecords(NtfsVolumeState* st, NtfsFileData* tf, RecordsBefore& before) {
  if (tf->runsReplaced) {
    FreeRunListInBitmap(tf->runs, st->bitmap.get(), st->totalClusters);
    HoldRuns(st, tf->oldRuns);
    st->bitmapChanged = true;
    FreeRunList(tf->runs);
    delete tf->extents;
    tf->runs = tf->oldRuns;
    tf->extents = tf->oldExtents;
    tf->oldRuns = nullptr;
    tf->oldExtents = nullptr;
    tf->runsReplaced = false;
  }
  if (LongListWrite* w = tf->records.longList.get()) {
    FreeRunListInBitmap(w->newRuns, st->bitmap.get(), st->totalClusters);
    HoldRuns(st, w->oldRuns);
    st->bitmapChanged = true;
    tf->records.longList.reset();
  }
  tf->records.records.swap(before.records);
  if (!before.mftBitmap.empty()) {
    st->mftBitmap.swap(before.mftBitmap);
    st->mftBitmapChanged = before.mftBitmapChanged;
  }
  tf->records.changed = before.changed;
  tf->resident = before.resident;
}

// The records that name the new runs are on disk: the replaced runs are not needed any more.
void DropOldRuns(NtfsFileData* tf) {
  FreeRunList(tf->oldRuns);
  delete tf->oldExtents;
  tf->oldRuns = nullptr;
  tf->oldExtents = nullptr;
  tf->runsReplaced = false;
}

int WriteRecord(CopyDrive* d, const RecordSlot& r, std::vector<uint8_t>& copy) {
  memcpy(copy.data(), r.data.get(), copy.size());
  if (!NtfsProtectFileRecord(copy.data(), uint32_t(copy.size()))) return 1;
  return WritePieces(d, r.pieces, copy.data());
}

// Records a set gains go first and records it frees last, so that up to the base record's write
// the disk still holds the old set whole. Should the base record fail, the new records written
// before it are marked free again; once it is written (*baseWritten) the new set stands.
int WriteItemRecords(CopyDrive* d, NtfsItemRecords& recs, bool* baseWritten = nullptr) {
  if (baseWritten) *baseWritten = false;
  if (!recs.changed) return 0;
  NtfsVolumeState* st = StateOf(d);
  std::vector<uint8_t> copy(st->recordBytes);
  auto& rs = recs.records;
  if (recs.longList) {
    int e = WriteAlong(d, recs.longList->extents, recs.longList->data.data());
    if (e) return e;
  }
  for (size_t i = 1; i < rs.size(); ++i) {
    if (rs[i].state != NtfsSetRecord::kAdded) continue;
    int e = WriteRecord(d, rs[i], copy);
    if (e) return e;
  }
  int e = WriteRecord(d, rs[0], copy);
  if (e) {
    for (size_t i = 1; i < rs.size(); ++i)
      if (rs[i].state == NtfsSetRecord::kAdded) {
        RecordSlot unused;
        unused.data.reset(static_cast<uint8_t*>(malloc(st->recordBytes)));
        if (!unused.data) break;
        memcpy(unused.data.get(), rs[i].data.get(), st->recordBytes);
        Set16(unused.data.get() + ntfsfile::kFlags, 0);
        unused.pieces = rs[i].pieces;
        WriteRecord(d, unused, copy);
      }
    return e;
  }
  if (baseWritten) *baseWritten = true;
  recs.longList.reset();
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 1; i < rs.size(); ++i) {
      if (rs[i].state == NtfsSetRecord::kAdded || (rs[i].state == NtfsSetRecord::kFreed) != (pass == 1)) continue;
      e = WriteRecord(d, rs[i], copy);
      if (e) return e;
      // Free in $MFT's bitmap only once the disk says so too: a record whose write failed still
      // reads as in use there.
      if (rs[i].state == NtfsSetRecord::kFreed) {
        BitmapClearBit(st->mftBitmap.data(), rs[i].number);
        st->mftBitmapChanged = true;
      }
    }
  std::vector<RecordSlot> kept;
  for (RecordSlot& r : rs)
    if (r.state != NtfsSetRecord::kFreed) {
      r.state = NtfsSetRecord::kKept;
      kept.push_back(std::move(r));
    }
  rs.swap(kept);
  recs.changed = false;
  return 0;
}

int CopyInto(CopyDrive* source, CopyDrive* target, CopyRecord* record, bool ntfsSource) {
  NtfsVolumeState* st = StateOf(target);
  FileItem* s = record->sourceItem;
  FileItem* t = record->targetItem;
  NtfsFileData* tf = dynamic_cast<NtfsFileData*>(t->layout);
  if (!tf) return ERROR_FILE_NOT_FOUND;
  // Data in a compressed folder would be expected compressed; we only write plain runs.
  if (t->parent && (t->parent->attributes & FILE_ATTRIBUTE_COMPRESSED)) return ERROR_NOT_SUPPORTED;
  NtfsFileData* sf = nullptr;
  if (ntfsSource) {
    if (s->attributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED)) return ERROR_NOT_SUPPORTED;
    sf = dynamic_cast<NtfsFileData*>(s->layout);
    if (!sf) return ERROR_FILE_NOT_FOUND;
    // The dock copies clusters: data held in the source's record is not in any.
    if (sf->resident && s->size) return ERROR_NOT_SUPPORTED;
  }
  RecordsBefore before;
  int e = KeepRecords(st, tf, &before);
  if (e) return e;
  if (sf && sf->runs) e = AllocateNtfsDataLike(target, t, tf, sf->runs, sf->extents, s->size);
  else e = AllocateNtfsData(target, t, tf, s->size);
  if (e) return e;
  SetRecordSizes(st, tf, s->size);
  bool baseWritten = false;
  e = WriteItemRecords(target, tf->records, &baseWritten);
  if (e && !baseWritten) {
    PutBackRecords(st, tf, before);
    return e;
  }
  DropOldRuns(tf);
  SetIndexSizes(st, t, tf, s->size);
  // A later record of the set failed: the file has its new clusters and sizes, as after a failed
  // data copy.
  if (e) return e;
  e = ntfsSource ? CopyFromNtfsSource(source, target, record) : CopyFromFatSource(source, target, record);
  if (!e) t->exists = 1;
  return e;
}

// $MFT's bitmap, for the records a file's set gains or loses. Left unloaded when it is resident
// or not what is expected; a read error is returned.
int LoadMftBitmap(CopyDrive* d, uint64_t initialized) {
  NtfsVolumeState* st = StateOf(d);
  NtfsItemRecords recs;
  int e = ReadItemRecords(d, 0, recs);
  if (e) return e == 1 ? 0 : e;
  ClusterRunList* runs = nullptr;
  uint64_t size = 0;
  bool resident = false;
  e = ReadAttributeRuns(d, recs, AttributeKey::Make(kAttrBitmap), &runs, &size, &resident);
  // Its buffer is its allocated clusters: runs past them or a size beyond them would take reads
  // and bits outside it.
  if (e || !runs || RunsHaveHoles(runs) || !RunsCoverAllocation(runs) || size > runs->totalClusters * st->clusterBytes) {
    FreeRunList(runs);
    return e == ERROR_NO_SYSTEM_RESOURCES ? e : 0;
  }
  ExtentList* x = BuildExtentList(runs, st->clusterBytes, 0, false, size);
  FreeRunList(runs);
  if (!x) return ERROR_NO_SYSTEM_RESOURCES;
  if (x->totalBytes > (64u << 20)) {
    delete x;
    return 0;
  }
  std::vector<uint8_t> data(size_t(x->totalBytes));
  e = ReadExtentsInto(d, x, data.data());
  if (e) {
    delete x;
    return e;
  }
  st->mftBitmapExtents = x;
  st->mftBitmap.swap(data);
  uint64_t usable = st->mftRecords;
  if (initialized / st->recordBytes < usable) usable = initialized / st->recordBytes;
  if (size * 8 < usable) usable = size * 8;
  st->mftUsable = usable;
  return 0;
}

int WriteAlong(CopyDrive* d, const ExtentList* x, const uint8_t* data) {
  for (uint32_t i = 0; i < x->count; ++i) {
    const Extent& r = x->entries[i];
    if (r.offset == kExtentHole) return 1;
    int e = WriteVolume(d, r.offset, data + r.start, uint32_t(r.length));
    if (e) return e;
  }
  return 0;
}

}  // namespace

int LoadNtfs(CopyDrive* d) {
  NtfsVolumeState* st = new (std::nothrow) NtfsVolumeState;
  if (!st) return ERROR_NO_SYSTEM_RESOURCES;
  d->state = st;
  uint8_t* boot = nullptr;
  int e = ReadDriveBootSector(d, &boot, &st->sectorBytes);
  st->boot.reset(boot);
  if (e) return e;
  if (!st->boot) return 1;
  NtfsBootFields f;
  if (ParseNtfsBootFields(st->boot.get(), st->sectorBytes, &f)) return 1;
  st->clusterBytes = f.clusterBytes;
  st->recordBytes = f.recordBytes;
  st->indexBytes = f.indexBytes;
  st->totalClusters = f.totalClusters;
  const uint64_t mftCluster = f.mftCluster;
  // Record 0 read by hand: the MFT's own extents come from it.
  std::vector<uint8_t> record(st->recordBytes);
  e = ReadVolumeBytes(d, mftCluster * st->clusterBytes, record.data(), st->recordBytes);
  if (e) return e;
  if (!NtfsCheckFileRecord(record.data(), st->recordBytes)) return 1;
  uint8_t* data = NtfsFindNonResidentByKey(record.data(), st->recordBytes, AttributeKey::Make(kAttrData));
  if (!data || AttrLowestVcn(data) != 0 || AttrHighestVcn(data) == kNtfsNoVcn ||
      AttrAllocatedSize(data) < AttrDataSize(data))
    return 1;
  ClusterRunList* runs = LoadClusterList(data, &e);
  if (!runs) return e ? e : 1;
  if (!runs->runCount || runs->runs[0].startCluster != mftCluster) {
    FreeRunList(runs);
    return 1;
  }
  st->mftRecords = AttrDataSize(data) / st->recordBytes;
  st->mft = BuildExtentList(runs, st->clusterBytes, 0, false, AttrDataSize(data));
  FreeRunList(runs);
  if (!st->mft) return ERROR_NO_SYSTEM_RESOURCES;
  e = LoadMftBitmap(d, AttrInitializedSize(data));
  if (e) return e;

  NtfsItemRecords bitmapRecords;
  e = ReadItemRecords(d, 6, bitmapRecords);
  if (e) return e;
  uint64_t size;
  runs = nullptr;
  e = ReadAttributeRuns(d, bitmapRecords, AttributeKey::Make(kAttrData), &runs, &size, nullptr);
  if (e) return e;
  if (!runs) return 1;
  if (RunsHaveHoles(runs) || !RunsCoverAllocation(runs)) {
    FreeRunList(runs);
    return 1;  // a bitmap with holes could not be written back; runs past its clusters overrun its buffer
  }
  st->bitmapExtents = BuildExtentList(runs, st->clusterBytes, 0, false, size);
  FreeRunList(runs);
  if (!st->bitmapExtents) return ERROR_NO_SYSTEM_RESOURCES;
  st->bitmapBytes = st->bitmapExtents->totalBytes;
  if (st->bitmapBytes * 8 < st->totalClusters || st->bitmapBytes > 0x40000000) return 1;
  st->bitmap.reset(static_cast<uint8_t*>(calloc(1, size_t(st->bitmapBytes))));
  if (!st->bitmap) return ERROR_NO_SYSTEM_RESOURCES;
  return ReadExtentsInto(d, st->bitmapExtents, st->bitmap.get());
}

int ReadNtfsFolder(CopyDrive* d, FileItem* folder) {
  if (folder->layout) return 0;
  NtfsVolumeState* st = StateOf(d);
  if (folder->firstCluster == ~uint64_t(0)) {
    if (!folder->isRoot) return ERROR_FILE_NOT_FOUND;
    folder->firstCluster = 5;
  }
  NtfsFolderData* data = new (std::nothrow) NtfsFolderData;
  if (!data) return ERROR_NO_SYSTEM_RESOURCES;
  folder->layout = data;  // freed with the item whatever happens below
  int e = ReadItemRecords(d, folder->firstCluster & kNtfsReferenceMask, data->records);
  if (e) return e;
  uint8_t* root = FindIndexRoot(data->records, st->recordBytes);
  if (!root || !IsIndexRootSound(AttrValue(root), AttrValueLength(root), st->indexBytes)) return 1;

  // The allocation bitmap says which index records are in use.
  std::vector<uint8_t> bitmap;
  const AttributeKey bitmapKey = AttributeKey::Make(kAttrBitmap, u"$I30");
  uint8_t* residentBitmap = nullptr;
  ForAttributes(data->records, st->recordBytes, [&](uint8_t* a) {
    if (bitmapKey.Matches(a) && !AttrNonResident(a)) residentBitmap = a;
    return true;
  });
  if (residentBitmap) {
    bitmap.assign(AttrValue(residentBitmap), AttrValue(residentBitmap) + AttrValueLength(residentBitmap));
  } else {
    ClusterRunList* runs = nullptr;
    uint64_t size;
    e = ReadAttributeRuns(d, data->records, bitmapKey, &runs, &size, nullptr);
    if (e && e != ERROR_FILE_NOT_FOUND) return e;
    if (runs) {
      ExtentList* x = BuildExtentList(runs, st->clusterBytes, 0, false, size);
      FreeRunList(runs);
      if (!x) return ERROR_NO_SYSTEM_RESOURCES;
      bitmap.resize(size_t(x->totalBytes));
      e = ReadExtentsInto(d, x, bitmap.data());
      delete x;
      if (e) return e;
      bitmap.resize(size_t(size));
    }
  }
  if (!bitmap.empty()) {
    ClusterRunList* runs = nullptr;
    uint64_t size;
    e = ReadAttributeRuns(d, data->records, AttributeKey::Make(kAttrIndexAllocation, u"$I30"), &runs, &size, nullptr);
    if (e) return e == ERROR_FILE_NOT_FOUND ? 1 : e;
    if (!runs) return 1;
    ExtentList* x = BuildExtentList(runs, st->clusterBytes, 0, false, size);
    const uint64_t count = runs->totalClusters * st->clusterBytes / st->indexBytes;
    FreeRunList(runs);
    if (!x) return ERROR_NO_SYSTEM_RESOURCES;
    if (bitmap.size() * 8 < count) {
      delete x;
      return 1;
    }
    data->index.resize(size_t(count));
    for (uint64_t i = 0; !e && i < count; ++i) {
      if (!BitmapTestBit(bitmap.data(), i)) continue;
      const uint64_t position = i * st->indexBytes;
      IndexRecordSlot& slot = data->index[size_t(i)];
      if (!LookUp(x, position, st->indexBytes, &slot.pieces)) {
        e = 1;
        break;
      }
      slot.data.reset(static_cast<uint8_t*>(malloc(st->indexBytes)));
      if (!slot.data) {
        e = ERROR_NO_SYSTEM_RESOURCES;
        break;
      }
      e = ReadPieces(d, slot.pieces, slot.data.get());
      if (!e && !NtfsCheckIndexRecord(slot.data.get(), st->indexBytes)) e = 1;
      if (!e && !IsIndexRecordAt(slot.data.get(), st->indexBytes, position, st->clusterBytes, st->indexBytes)) e = 1;
    }
    delete x;
    if (e) return e;
  }
  FindIndexItems(folder, AttrValue(root) + 16, AttrValueLength(root) - 16);
  for (IndexRecordSlot& r : data->index)
    if (r.data) FindIndexItems(folder, r.data.get() + 24, st->indexBytes - 24);
  return 0;
}

int ReadNtfsFile(CopyDrive* d, FileItem* file) {
  if (file->layout) return 0;
  if (file->firstCluster == ~uint64_t(0)) return ERROR_FILE_NOT_FOUND;
  NtfsVolumeState* st = StateOf(d);
  NtfsFileData* data = new (std::nothrow) NtfsFileData;
  if (!data) return ERROR_NO_SYSTEM_RESOURCES;
  file->layout = data;
  int e = ReadItemRecords(d, file->firstCluster & kNtfsReferenceMask, data->records);
  if (e) return e;
  uint64_t size;
  bool resident = false;
  e = ReadAttributeRuns(d, data->records, AttributeKey::Make(kAttrData), &data->runs, &size, &resident);
  if (e) return e;
  if (data->runs) {
    data->extents = BuildExtentList(data->runs, st->clusterBytes, 0, false, size);
    if (!data->extents) return ERROR_NO_SYSTEM_RESOURCES;
    if (size != file->size) return 1;
  } else if (resident) {
    // Small data held in the record: a target gets clusters when it is overwritten; a source
    // cannot go through the dock (the copy routines refuse it).
    data->resident = true;
  } else if (file->exists && file->size) {
    return ERROR_FILE_NOT_FOUND;
  }
  return 0;
}

bool NtfsDataInRecord(const FileItem* file) {
  const NtfsFileData* data = file ? dynamic_cast<const NtfsFileData*>(file->layout) : nullptr;
  return data && data->resident && file->size;
}

int CopyIntoNtfs(CopyDrive* source, CopyDrive* target, CopyRecord* record) { return CopyInto(source, target, record, false); }
int CopyNtfsToNtfs(CopyDrive* source, CopyDrive* target, CopyRecord* record) { return CopyInto(source, target, record, true); }

int WriteNtfsFolder(CopyDrive* d, FileItem* folder) {
  NtfsFolderData* data = dynamic_cast<NtfsFolderData*>(folder->layout);
  if (!data) return 0;
  NtfsVolumeState* st = StateOf(d);
  int e = WriteItemRecords(d, data->records);
  if (e) return e;
  std::vector<uint8_t> copy(st->indexBytes);
  for (IndexRecordSlot& r : data->index) {
    if (!r.data || !r.changed) continue;
    memcpy(copy.data(), r.data.get(), st->indexBytes);
    if (!NtfsProtectIndexRecord(copy.data(), st->indexBytes)) return 1;
    e = WritePieces(d, r.pieces, copy.data());
    if (e) return e;
    r.changed = false;
  }
  return 0;
}

int WriteNtfsBitmap(CopyDrive* d) {
  NtfsVolumeState* st = StateOf(d);
  if (!st) return 1;
  if (st->mftBitmapChanged) {
    int e = WriteAlong(d, st->mftBitmapExtents, st->mftBitmap.data());
    if (e) return e;
    st->mftBitmapChanged = false;
  }
  if (!st->bitmapChanged) return 0;
  int e = WriteAlong(d, st->bitmapExtents, st->bitmap.get());
  if (e) return e;
  st->bitmapChanged = false;
  return 0;
}

void ReleaseNtfs(CopyDrive* d, FileItem* root) {
  if (root) ReleaseLayoutData(root);
  delete d->state;
  d->state = nullptr;
}
