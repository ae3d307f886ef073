#include "bayrunner/engine/ntfslayout.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bayrunner/engine/datacopy.h"
#include "bayrunner/engine/extentlist.h"
#include "bayrunner/engine/fatlayout.h"
#include "clone/core/bitmap.h"
#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint64_t kReferenceMask = 0xFFFFFFFFFFFFull;
constexpr uint16_t kAttrSparse = 0x8000;

struct NtfsVolumeState : FileSystemState {
  ~NtfsVolumeState() override {
    free(boot);
    delete mft;
    delete bitmapExtents;
    free(bitmap);
  }
  uint8_t* boot = nullptr;
  uint32_t sectorBytes = 0;
  uint32_t clusterBytes = 0;
  uint32_t recordBytes = 0;
  uint32_t indexBytes = 0;
  uint64_t mftRecords = 0;
  uint64_t totalClusters = 0;
  ExtentList* mft = nullptr;
  ExtentList* bitmapExtents = nullptr;
  uint8_t* bitmap = nullptr;
  uint64_t bitmapBytes = 0;  // the buffer: the extents' whole clusters
  bool bitmapChanged = false;
};

struct RecordSlot {
  uint8_t* data = nullptr;
  uint64_t offset = 0;
};

struct NtfsItemRecords {
  ~NtfsItemRecords() {
    for (RecordSlot& r : records) free(r.data);
  }
  std::vector<RecordSlot> records;  // base first
  bool changed = false;
};

struct IndexRecordSlot {
  uint8_t* data = nullptr;
  uint64_t offset = ~uint64_t(0);
  bool changed = false;
};

struct NtfsFolderData : LayoutData {
  ~NtfsFolderData() override {
    for (IndexRecordSlot& r : index) free(r.data);
  }
  NtfsItemRecords records;
  std::vector<IndexRecordSlot> index;
};

struct NtfsFileData : LayoutData {
  ~NtfsFileData() override {
    FreeRunList(runs);
    delete extents;
  }
  const ExtentList* Extents() const override { return extents; }
  NtfsItemRecords records;
  ClusterRunList* runs = nullptr;
  ExtentList* extents = nullptr;
};

NtfsVolumeState* StateOf(CopyDrive* d) { return static_cast<NtfsVolumeState*>(d->state); }

bool LookUp(const ExtentList* x, uint64_t position, uint64_t* offset) {
  if (!x) return false;
  for (uint32_t i = 0; i < x->count; ++i)
    if (x->entries[i].end > position) {
      if (x->entries[i].offset == kExtentHole) return false;
      *offset = x->entries[i].offset + (position - x->entries[i].start);
      return true;
    }
  return false;
}

int ReadMftRecord(CopyDrive* d, uint64_t number, RecordSlot& slot) {
  NtfsVolumeState* st = StateOf(d);
  if (number >= st->mftRecords) return ERROR_FILE_NOT_FOUND;
  uint64_t offset;
  if (!LookUp(st->mft, number * st->recordBytes, &offset)) return 1;
  uint8_t* data = static_cast<uint8_t*>(malloc(st->recordBytes));
  if (!data) return ERROR_NO_SYSTEM_RESOURCES;
  int e = ReadVolumeBytes(d, offset, data, st->recordBytes);
  if (!e && !NtfsCheckFileRecord(data, st->recordBytes)) e = 1;
  if (e) {
    free(data);
    return e;
  }
  free(slot.data);
  slot.data = data;
  slot.offset = offset;
  return 0;
}

template <typename Visit>
bool ForAttributes(NtfsItemRecords& recs, uint32_t recordBytes, Visit visit) {
  for (RecordSlot& r : recs.records) {
    NtfsAttributeWalk walk(r.data, recordBytes);
    while (uint8_t* a = walk.Next())
      if (!visit(a)) return false;
    if (walk.Damaged()) return false;
  }
  return true;
}

int ReadExtentsInto(CopyDrive* d, const ExtentList* x, uint8_t* buffer);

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
  uint8_t* base = recs.records[0].data;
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
  const uint64_t own = number;
  std::vector<uint64_t> refs;
  for (uint32_t at = 0; at + 26 <= length;) {
    const uint16_t entryLength = Get16(value + at + 4);
    if (entryLength < 26) return 1;
    const uint64_t ref = Get64(value + at + 16) & kReferenceMask;
    bool known = ref == own;
    for (uint64_t r : refs) known = known || r == ref;
    if (!known) refs.push_back(ref);
    if (refs.size() > length / 26) return 1;
    at += entryLength;
  }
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

bool HasHoles(const ClusterRunList* runs) {
  for (uint32_t i = 0; runs && i < runs->runCount; ++i)
    if (IsSparseRun(runs->runs[i])) return true;
  return false;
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

// The $FILE_NAME key of an index entry: its name, allocated and real size, flags.
void ParseIndexEntries(FileItem* folder, uint8_t* node, uint32_t available) {
  const uint32_t first = Get32(node), used = Get32(node + 4);
  if (used > available || first >= used) return;
  for (uint32_t at = first; at + 16 <= used;) {
    uint8_t* e = node + at;
    const uint16_t length = Get16(e + 8);
    if (length < 16 || at + length > used) return;
    if (at + length == used || (Get16(e + 12) & 2)) return;  // the end entry
    const uint64_t ref = Get64(e);
    const uint16_t keyLength = Get16(e + 10);
    if (ref && keyLength >= 66 && length >= 16 + 66) {
      const uint8_t nameLength = e[80];
      if (nameLength && 82u + nameLength * 2u <= length) {
        wchar_t name[256];
        for (uint32_t i = 0; i < nameLength; ++i) name[i] = wchar_t(Get16(e + 82 + 2 * i));
        name[nameLength] = 0;
        if (FileItem* child = FindChild(folder, name)) {
          child->firstCluster = ref;
          child->attributes = Get32(e + 72);
          child->entryOffset = 0;
        }
      }
    }
    at += length;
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
    const uint64_t start = AllocateBitmapRange(st->bitmap, st->totalClusters, want);
    if (start == kNoBitmapRange) {
      if (want == 1) return ERROR_DISK_FULL;
      want /= 2;
      continue;
    }
    ClusterRun run = {want, start};
    if (!AppendRuns(list, capacity, &run, 1)) {
      BitmapClearRange(st->bitmap, start, want);
      return ERROR_NO_SYSTEM_RESOURCES;
    }
    (*list)->totalClusters += want;
    st->bitmapChanged = true;
    remaining -= want;
  }
  return 0;
}

// Builds the new unnamed $DATA and puts it into the base record in type order, in place of every
// unnamed $DATA there; other attributes keep their place and ids.
int RebuildDataAttribute(NtfsItemRecords& recs, uint32_t cb, uint32_t recordBytes, const ClusterRunList* runs) {
  if (recs.records.size() != 1) return ERROR_NOT_SUPPORTED;  // an attribute list would need rewriting too
  uint8_t* base = recs.records[0].data;
  if (NtfsFindAttributeList(base, recordBytes)) return ERROR_NOT_SUPPORTED;
  const bool sparse = HasHoles(runs);
  const uint32_t header = sparse ? 72 : 64;
  const uint32_t encoded = NtfsEncodedRunsLength(runs);
  const uint32_t length = NtfsAlign8(header + encoded);
  std::vector<uint8_t> attr(length, 0);
  uint8_t* a = attr.data();
  uint64_t realClusters = 0;
  for (uint32_t i = 0; i < runs->runCount; ++i)
    if (!IsSparseRun(runs->runs[i])) realClusters += runs->runs[i].clusterCount;
  Set32(a, kAttrData);
  Set32(a + 4, length);
  a[8] = 1;
  Set16(a + 10, uint16_t(header));
  Set16(a + 12, sparse ? kAttrSparse : 0);
  Set64(a + 16, 0);
  Set64(a + 24, runs->totalClusters ? runs->totalClusters - 1 : kNtfsNoVcn);
  Set16(a + 32, uint16_t(header));
  Set64(a + 40, runs->totalClusters * cb);
  Set64(a + 48, runs->totalBytes);
  Set64(a + 56, runs->totalBytes);
  if (sparse) Set64(a + 64, realClusters * cb);
  if (!NtfsEncodeDataRuns(runs, a + header, encoded)) return 1;

  std::vector<uint8_t> rebuilt(recordBytes, 0);
  const uint16_t firstAttr = Get16(base + ntfsfile::kFirstAttribute);
  memcpy(rebuilt.data(), base, firstAttr);
  uint32_t out = firstAttr;
  bool placed = false;
  uint16_t nextId = Get16(base + ntfsfile::kNextAttributeId);
  auto put = [&](const uint8_t* src, uint32_t n) {
    if (out + n + 8 > recordBytes) return false;
    memcpy(rebuilt.data() + out, src, n);
    out += n;
    return true;
  };
  NtfsAttributeWalk walk(base, recordBytes);
  while (uint8_t* x = walk.Next()) {
    const uint32_t type = AttrType(x);
    const bool unnamedData = type == kAttrData && AttrNameLength(x) == 0;
    if (unnamedData) continue;
    if (!placed && (type > kAttrData || (type == kAttrData && AttrNameLength(x)))) {
      Set16(a + 14, nextId++);
      if (!put(a, length)) return 1;
      placed = true;
    }
    if (!put(x, AttrLength(x))) return 1;
  }
  if (walk.Damaged()) return 1;
  if (!placed) {
    Set16(a + 14, nextId++);
    if (!put(a, length)) return 1;
  }
  Set32(rebuilt.data() + out, kAttrEnd);
  Set32(rebuilt.data() + out + 4, 0);
  Set32(rebuilt.data() + ntfsfile::kUsedSize, out + 8);
  Set16(rebuilt.data() + ntfsfile::kNextAttributeId, nextId);
  memcpy(base, rebuilt.data(), recordBytes);
  return 0;
}

int SetNtfsDataRuns(NtfsVolumeState* st, FileItem* t, NtfsFileData* tf, ClusterRunList* runs) {
  ExtentList* x = BuildExtentList(runs, st->clusterBytes, 0, false, runs->totalBytes);
  if (!x) return ERROR_NO_SYSTEM_RESOURCES;
  int e = RebuildDataAttribute(tf->records, st->clusterBytes, st->recordBytes, runs);
  if (e) {
    delete x;
    return e;
  }
  tf->records.changed = true;
  FreeRunList(tf->runs);
  delete tf->extents;
  tf->runs = runs;
  tf->extents = x;
  return 0;
}

// The old clusters are released in the bitmap so that the new allocation may reuse them; the file
// keeps its runs and extents until SetNtfsDataRuns replaces them.
void ReleaseOldRuns(NtfsVolumeState* st, NtfsFileData* tf) {
  if (!tf->runs) return;
  FreeRunListInBitmap(tf->runs, st->bitmap, st->totalClusters);
  st->bitmapChanged = true;
}

// A failed allocation or record rebuild: the clusters it took go back, and the file's old clusters
// are held again, so the bitmap agrees with the record that is still there.
void UndoAllocation(NtfsVolumeState* st, NtfsFileData* tf, ClusterRunList* runs) {
  FreeRunListInBitmap(runs, st->bitmap, st->totalClusters);
  FreeRunList(runs);
  if (!tf->runs) return;
  for (uint32_t i = 0; i < tf->runs->runCount; ++i) {
    const ClusterRun& r = tf->runs->runs[i];
    if (IsSparseRun(r) || !r.clusterCount || r.startCluster >= st->totalClusters) continue;
    const uint64_t n = r.clusterCount < st->totalClusters - r.startCluster ? r.clusterCount : st->totalClusters - r.startCluster;
    BitmapSetRange(st->bitmap, r.startCluster, n);
  }
}

int AllocateNtfsData(NtfsVolumeState* st, FileItem* t, NtfsFileData* tf, uint64_t n) {
  const uint32_t cb = st->clusterBytes;
  if (tf->runs && !HasHoles(tf->runs) && ClustersFor(t->size, cb) == ClustersFor(n, cb) && tf->runs->totalClusters) return 0;
  uint32_t capacity = 4;
  ClusterRunList* runs = AllocateRunList(capacity);
  if (!runs) return ERROR_NO_SYSTEM_RESOURCES;
  ReleaseOldRuns(st, tf);
  int e = AllocateClusters(st, ClustersFor(n, cb), &runs, &capacity);
  if (!e) {
    runs->totalBytes = n;
    e = SetNtfsDataRuns(st, t, tf, runs);
  }
  if (e) UndoAllocation(st, tf, runs);
  return e;
}

int AllocateNtfsDataLike(NtfsVolumeState* st, FileItem* t, NtfsFileData* tf, const ClusterRunList* sourceRuns,
                         const ExtentList* sourceExtents, uint64_t dataSize) {
  if (!HasHoles(sourceRuns)) return AllocateNtfsData(st, t, tf, dataSize);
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
    e = SetNtfsDataRuns(st, t, tf, runs);
  }
  if (e) UndoAllocation(st, tf, runs);
  return e;
}

// The sizes, and the sparse-file flag that must agree with the $DATA attribute's own, in the
// $STANDARD_INFORMATION and $FILE_NAME values and in the parent's index entries.
void SetNtfsSizes(NtfsVolumeState* st, FileItem* t, NtfsFileData* tf, uint64_t n) {
  const bool sparse = HasHoles(tf->runs);
  const uint32_t flag = FILE_ATTRIBUTE_SPARSE_FILE;
  auto flags = [&](uint32_t old) { return sparse ? old | flag : old & ~flag; };
  t->size = n;
  t->attributes = flags(t->attributes);
  const uint64_t allocated = ClustersFor(n, st->clusterBytes) * st->clusterBytes;
  ForAttributes(tf->records, st->recordBytes, [&](uint8_t* a) {
    if (AttrType(a) == 0x10 && !AttrNonResident(a) && AttrValueLength(a) >= 36) {
      uint8_t* v = AttrValue(a);
      if (Get32(v + 32) != flags(Get32(v + 32))) {
        Set32(v + 32, flags(Get32(v + 32)));
        tf->records.changed = true;
      }
    }
    if (AttrType(a) == kAttrFileName && !AttrNonResident(a) && AttrValueLength(a) >= 66) {
      uint8_t* v = AttrValue(a);
      if (Get64(v + 40) != allocated || Get64(v + 48) != n || Get32(v + 56) != flags(Get32(v + 56))) {
        Set64(v + 40, allocated);
        Set64(v + 48, n);
        Set32(v + 56, flags(Get32(v + 56)));
        tf->records.changed = true;
      }
    }
    return true;
  });
  NtfsFolderData* parent = t->parent ? dynamic_cast<NtfsFolderData*>(t->parent->layout) : nullptr;
  if (!parent) return;
  auto update = [&](uint8_t* node, uint32_t available, bool* changed) {
    const uint32_t first = Get32(node), used = Get32(node + 4);
    if (used > available) return;
    for (uint32_t at = first; at + 16 <= used;) {
      uint8_t* e = node + at;
      const uint16_t length = Get16(e + 8);
      if (length < 16 || at + length > used || (Get16(e + 12) & 2)) return;
      if ((Get64(e) & kReferenceMask) == (t->firstCluster & kReferenceMask) && length >= 16 + 66) {
        if (Get64(e + 56) != allocated || Get64(e + 64) != n || Get32(e + 72) != flags(Get32(e + 72))) {
          Set64(e + 56, allocated);
          Set64(e + 64, n);
          Set32(e + 72, flags(Get32(e + 72)));
          *changed = true;
        }
      }
      at += length;
    }
  };
  if (uint8_t* root = FindIndexRoot(parent->records, st->recordBytes))
    update(AttrValue(root) + 16, AttrValueLength(root) - 16, &parent->records.changed);
  for (IndexRecordSlot& r : parent->index)
    if (r.data) update(r.data + 24, st->indexBytes - 24, &r.changed);
}

int WriteItemRecords(CopyDrive* d, NtfsItemRecords& recs) {
  if (!recs.changed) return 0;
  NtfsVolumeState* st = StateOf(d);
  std::vector<uint8_t> copy(st->recordBytes);
  for (RecordSlot& r : recs.records) {
    memcpy(copy.data(), r.data, st->recordBytes);
    if (!NtfsProtectFileRecord(copy.data(), st->recordBytes)) return 1;
    int e = WriteVolumeBytes(d, r.offset, copy.data(), st->recordBytes);
    if (e) return e;
  }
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
  int e;
  if (ntfsSource) {
    if (s->attributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED)) return ERROR_NOT_SUPPORTED;
    NtfsFileData* sf = dynamic_cast<NtfsFileData*>(s->layout);
    if (!sf) return ERROR_FILE_NOT_FOUND;
    e = sf->runs ? AllocateNtfsDataLike(st, t, tf, sf->runs, sf->extents, s->size) : AllocateNtfsData(st, t, tf, s->size);
  } else {
    e = AllocateNtfsData(st, t, tf, s->size);
  }
  if (e) return e;
  SetNtfsSizes(st, t, tf, s->size);
  e = WriteItemRecords(target, tf->records);
  if (e) return e;
  e = ntfsSource ? CopyFromNtfsSource(source, target, record) : CopyFromFatSource(source, target, record);
  if (!e) t->exists = 1;
  return e;
}

}  // namespace

int LoadNtfs(CopyDrive* d) {
  NtfsVolumeState* st = new (std::nothrow) NtfsVolumeState;
  if (!st) return ERROR_NO_SYSTEM_RESOURCES;
  d->state = st;
  int e = ReadDriveBootSector(d, &st->boot, &st->sectorBytes);
  if (e) return e;
  if (!st->boot) return 1;
  const uint8_t* b = st->boot;
  const uint32_t bps = Get16(b + 11), spc = b[13];
  if (!bps || !spc || spc > 128) return 1;
  st->clusterBytes = bps * spc;
  st->recordBytes = NtfsSizeFromCode(int8_t(b[64]), st->clusterBytes);
  st->indexBytes = NtfsSizeFromCode(int8_t(b[68]), st->clusterBytes);
  st->totalClusters = Get64(b + 40) / spc;
  if (st->recordBytes < 512 || st->recordBytes > 65536 || st->indexBytes < 512 || st->indexBytes > 65536) return 1;
  const uint64_t mftCluster = Get64(b + 48);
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

  NtfsItemRecords bitmapRecords;
  e = ReadItemRecords(d, 6, bitmapRecords);
  if (e) return e;
  uint64_t size;
  runs = nullptr;
  e = ReadAttributeRuns(d, bitmapRecords, AttributeKey::Make(kAttrData), &runs, &size, nullptr);
  if (e) return e;
  if (!runs) return 1;
  if (HasHoles(runs)) {
    FreeRunList(runs);
    return 1;  // a bitmap with holes could not be written back
  }
  st->bitmapExtents = BuildExtentList(runs, st->clusterBytes, 0, false, size);
  FreeRunList(runs);
  if (!st->bitmapExtents) return ERROR_NO_SYSTEM_RESOURCES;
  st->bitmapBytes = st->bitmapExtents->totalBytes;
  if (st->bitmapBytes * 8 < st->totalClusters || st->bitmapBytes > 0x40000000) return 1;
  st->bitmap = static_cast<uint8_t*>(calloc(1, size_t(st->bitmapBytes)));
  if (!st->bitmap) return ERROR_NO_SYSTEM_RESOURCES;
  return ReadExtentsInto(d, st->bitmapExtents, st->bitmap);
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
  int e = ReadItemRecords(d, folder->firstCluster & kReferenceMask, data->records);
  if (e) return e;
  uint8_t* root = FindIndexRoot(data->records, st->recordBytes);
  if (!root || AttrValueLength(root) < 32 || Get32(AttrValue(root) + 8) != st->indexBytes) return 1;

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
      if (!LookUp(x, position, &slot.offset)) {
        e = 1;
        break;
      }
      slot.data = static_cast<uint8_t*>(malloc(st->indexBytes));
      if (!slot.data) {
        e = ERROR_NO_SYSTEM_RESOURCES;
        break;
      }
      e = ReadVolumeBytes(d, slot.offset, slot.data, st->indexBytes);
      if (!e && !NtfsCheckIndexRecord(slot.data, st->indexBytes)) e = 1;
      const uint64_t vcn = e ? 0 : Get64(slot.data + 16);
      // Windows counts index VCNs in clusters, or in 512-byte units when clusters are larger.
      const uint32_t unit = st->clusterBytes <= st->indexBytes ? st->clusterBytes : 512;
      if (!e && vcn != position / unit) e = 1;
    }
    delete x;
    if (e) return e;
  }
  ParseIndexEntries(folder, AttrValue(root) + 16, AttrValueLength(root) - 16);
  for (IndexRecordSlot& r : data->index)
    if (r.data) ParseIndexEntries(folder, r.data + 24, st->indexBytes - 24);
  return 0;
}

int ReadNtfsFile(CopyDrive* d, FileItem* file) {
  if (file->layout) return 0;
  if (file->firstCluster == ~uint64_t(0)) return ERROR_FILE_NOT_FOUND;
  NtfsVolumeState* st = StateOf(d);
  NtfsFileData* data = new (std::nothrow) NtfsFileData;
  if (!data) return ERROR_NO_SYSTEM_RESOURCES;
  file->layout = data;
  int e = ReadItemRecords(d, file->firstCluster & kReferenceMask, data->records);
  if (e) return e;
  uint64_t size;
  bool resident = false;
  e = ReadAttributeRuns(d, data->records, AttributeKey::Make(kAttrData), &data->runs, &size, &resident);
  if (e) return e;
  if (data->runs) {
    data->extents = BuildExtentList(data->runs, st->clusterBytes, 0, false, size);
    if (!data->extents) return ERROR_NO_SYSTEM_RESOURCES;
    if (size != file->size) return 1;
  } else if (file->exists && file->size) {
    return ERROR_FILE_NOT_FOUND;
  }
  return 0;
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
    memcpy(copy.data(), r.data, st->indexBytes);
    if (!NtfsProtectIndexRecord(copy.data(), st->indexBytes)) return 1;
    e = WriteVolumeBytes(d, r.offset, copy.data(), st->indexBytes);
    if (e) return e;
    r.changed = false;
  }
  return 0;
}

int WriteNtfsBitmap(CopyDrive* d) {
  NtfsVolumeState* st = StateOf(d);
  if (!st) return 1;
  if (!st->bitmapChanged) return 0;
  for (uint32_t i = 0; i < st->bitmapExtents->count; ++i) {
    const Extent& x = st->bitmapExtents->entries[i];
    if (x.offset == kExtentHole) return 1;
    int e = WriteVolume(d, x.offset, st->bitmap + x.start, uint32_t(x.length));
    if (e) return e;
  }
  st->bitmapChanged = false;
  return 0;
}

void ReleaseNtfs(CopyDrive* d, FileItem* root) {
  if (root) ReleaseLayoutData(root);
  delete d->state;
  d->state = nullptr;
}
