#include "bayrunner/engine/ntfsrecordset.h"

#include <cstring>

#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint32_t kNotSupported = 50;
constexpr uint16_t kAttrSparse = 0x8000;
// Attribute-list entry: type, length, name length and offset, lowest VCN, record reference, id.
constexpr uint32_t kListEntryHeader = 26;
constexpr uint32_t kListEntryBytes = 32;  // an unnamed entry, rounded up to 8
constexpr uint32_t kRecordHeaderBytes = 48;
constexpr uint32_t kFirstPieceHeader = 64;
// Room kept in the base record for a non-resident list's runs, which its new clusters may lengthen.
constexpr uint32_t kLongListSlack = 24;

uint64_t ReferenceOf(const NtfsSetRecord& r) {
  return (r.number & 0xFFFFFFFFFFFFull) | uint64_t(Get16(r.data.data() + ntfsfile::kSequence)) << 48;
}

bool IsUnnamedData(const uint8_t* a) { return AttrType(a) == kAttrData && AttrNameLength(a) == 0; }

// Room a record has for one more attribute: its allocated size (never past the buffer) less what it uses.
uint32_t RoomIn(const std::vector<uint8_t>& r) {
  uint32_t allocated = Get32(r.data() + ntfsfile::kAllocatedSize);
  if (allocated > r.size()) allocated = uint32_t(r.size());
  const uint32_t used = Get32(r.data() + ntfsfile::kUsedSize);
  return used < allocated ? allocated - used : 0;
}

// The record's attributes copied without its unnamed $DATA pieces; the others keep their ids.
bool StripData(std::vector<uint8_t>& r) {
  const uint32_t bytes = uint32_t(r.size());
  const uint16_t first = Get16(r.data() + ntfsfile::kFirstAttribute);
  if (first < kRecordHeaderBytes || uint64_t(first) + 8 > bytes) return false;
  std::vector<uint8_t> out(bytes, 0);
  memcpy(out.data(), r.data(), first);
  uint32_t at = first;
  NtfsAttributeWalk walk(r.data(), bytes);
  while (uint8_t* a = walk.Next()) {
    if (IsUnnamedData(a)) continue;
    memcpy(out.data() + at, a, AttrLength(a));
    at += AttrLength(a);
  }
  if (walk.Damaged() || uint64_t(at) + 8 > bytes) return false;
  NtfsEndAttributes(out.data(), at);
  r.swap(out);
  return true;
}

// Puts attr into r in type order (before the first attribute of a higher type or a named $DATA)
// with the record's next id; the id given, or -1 when it does not fit.
int InsertAttribute(std::vector<uint8_t>& r, std::vector<uint8_t>& attr) {
  const uint32_t length = uint32_t(attr.size());
  if (RoomIn(r) < length) return -1;
  uint8_t* rec = r.data();
  uint32_t at = Get32(rec + ntfsfile::kUsedSize) - 8;  // the end marker
  NtfsAttributeWalk walk(rec, uint32_t(r.size()));
  while (uint8_t* a = walk.Next())
    if (AttrType(a) > kAttrData || (AttrType(a) == kAttrData && AttrNameLength(a))) {
      at = walk.Offset();
      break;
    }
  if (walk.Damaged()) return -1;
  const uint32_t used = Get32(rec + ntfsfile::kUsedSize);
  const uint16_t id = Get16(rec + ntfsfile::kNextAttributeId);
  Set16(attr.data() + ntfsattr::kId, id);
  memmove(rec + at + length, rec + at, used - at);
  memcpy(rec + at, attr.data(), length);
  Set32(rec + ntfsfile::kUsedSize, used + length);
  Set16(rec + ntfsfile::kNextAttributeId, uint16_t(id + 1));
  return id;
}

// Replaces the resident value of the base record's attribute list; false when the base has no room.
bool SetListValue(std::vector<uint8_t>& base, uint8_t* list, const std::vector<uint8_t>& value) {
  const uint32_t offset = uint32_t(list - base.data());
  const uint32_t oldLength = AttrLength(list);
  const uint32_t valueAt = Get16(list + ntfsattr::kValueOffset);
  const uint32_t newLength = NtfsAlign8(valueAt + uint32_t(value.size()));
  const uint32_t used = Get32(base.data() + ntfsfile::kUsedSize);
  uint32_t allocated = Get32(base.data() + ntfsfile::kAllocatedSize);
  if (allocated > base.size()) allocated = uint32_t(base.size());
  if (uint64_t(used) - oldLength + newLength > allocated) return false;
  uint8_t* rec = base.data();
  memmove(rec + offset + newLength, rec + offset + oldLength, used - offset - oldLength);
  memset(rec + offset + valueAt, 0, newLength - valueAt);
  memcpy(rec + offset + valueAt, value.data(), value.size());
  Set32(rec + offset + ntfsattr::kValueLength, uint32_t(value.size()));
  Set32(rec + offset + ntfsattr::kLength, newLength);
  Set32(rec + ntfsfile::kUsedSize, used - oldLength + newLength);
  return true;
}

// The entries of a list value; a damaged entry gives false. Bytes after the last whole entry are dropped.
bool SplitList(const uint8_t* v, uint32_t length, std::vector<std::vector<uint8_t>>* entries) {
  for (uint32_t at = 0; uint64_t(at) + kListEntryHeader <= length;) {
    const uint16_t n = Get16(v + at + 4);
    if (n < kListEntryHeader || uint64_t(at) + n > length) return false;
    const uint8_t nameLength = v[at + 6], nameOffset = v[at + 7];
    if (nameLength && uint32_t(nameOffset) + 2u * nameLength > n) return false;
    entries->emplace_back(v + at, v + at + n);
    at += n;
  }
  return true;
}

struct Piece {
  uint32_t firstRun = 0, runCount = 0;
  uint64_t lowestVcn = 0, highestVcn = 0;
};

// The bytes of one $DATA piece over runs [firstRun, firstRun + runCount); the first piece carries the sizes.
bool BuildPiece(const ClusterRunList* runs, const Piece& p, uint32_t cb, bool sparse, uint64_t realClusters,
                std::vector<uint8_t>* out) {
  ClusterRunList* sub = AllocateRunList(p.runCount ? p.runCount : 1);
  if (!sub) return false;
  for (uint32_t i = 0; i < p.runCount; ++i) {
    sub->runs[sub->runCount++] = runs->runs[p.firstRun + i];
    sub->totalClusters += runs->runs[p.firstRun + i].clusterCount;
  }
  const uint32_t header = sparse ? 72 : kFirstPieceHeader;
  const uint32_t encoded = NtfsEncodedRunsLength(sub);
  out->assign(NtfsAlign8(header + encoded), 0);
  uint8_t* a = out->data();
  Set32(a, kAttrData);
  Set32(a + 4, uint32_t(out->size()));
  a[8] = 1;
  Set16(a + 10, uint16_t(header));
  Set16(a + 12, sparse ? kAttrSparse : 0);
  Set64(a + 16, p.lowestVcn);
  Set64(a + 24, p.highestVcn);
  Set16(a + 32, uint16_t(header));
  if (p.lowestVcn == 0) {
    Set64(a + 40, runs->totalClusters * cb);
    Set64(a + 48, runs->totalBytes);
    Set64(a + 56, runs->totalBytes);
    if (sparse) Set64(a + 64, realClusters * cb);
  }
  const bool ok = NtfsEncodeDataRuns(sub, a + header, encoded) != 0;
  FreeRunList(sub);
  return ok;
}

// How many runs from first on fit in a piece of at most room bytes (0: not even one).
uint32_t RunsThatFit(const ClusterRunList* runs, uint32_t first, uint32_t room, bool sparse) {
  const uint32_t header = sparse ? 72 : kFirstPieceHeader;
  if (room < header + 8) return 0;
  ClusterRunList* sub = AllocateRunList(runs->runCount - first);
  if (!sub) return 0;
  uint32_t fit = 0;
  for (uint32_t i = first; i < runs->runCount; ++i) {
    sub->runs[sub->runCount++] = runs->runs[i];
    if (NtfsAlign8(header + NtfsEncodedRunsLength(sub)) > room) break;
    fit = sub->runCount;
  }
  FreeRunList(sub);
  return fit;
}

std::vector<uint8_t> ListEntry(uint64_t lowestVcn, uint64_t reference, uint16_t id) {
  std::vector<uint8_t> e(kListEntryBytes, 0);
  Set32(e.data(), kAttrData);
  Set16(e.data() + 4, uint16_t(kListEntryBytes));
  e[7] = uint8_t(kListEntryHeader);
  Set64(e.data() + 8, lowestVcn);
  Set64(e.data() + 16, reference);
  Set16(e.data() + 24, id);
  return e;
}

NtfsSetRecord NewExtension(const NtfsSetRecord& base, uint32_t recordBytes, uint64_t number, uint16_t sequence) {
  NtfsSetRecord r;
  r.data.assign(recordBytes, 0);
  r.number = number;
  r.state = NtfsSetRecord::kAdded;
  uint8_t* rec = r.data.data();
  NtfsNewFileRecord(rec, recordBytes);
  Set16(rec + ntfsfile::kSequence, sequence ? sequence : 1);
  Set16(rec + ntfsfile::kFlags, ntfsfile::kInUse);
  Set64(rec + ntfsfile::kBaseReference, ReferenceOf(base));
  Set32(rec + ntfsfile::kRecordNumber, uint32_t(number));
  NtfsEndAttributes(rec, Get16(rec + ntfsfile::kFirstAttribute));
  return r;
}

bool HasAttributes(std::vector<uint8_t>& r) {
  NtfsAttributeWalk walk(r.data(), uint32_t(r.size()));
  return walk.Next() != nullptr;
}

}  // namespace

int RebuildRecordSetData(std::vector<NtfsSetRecord>* set, uint32_t recordBytes, uint32_t cb,
                         const ClusterRunList* runs, const NtfsRecordSource& source, std::vector<uint64_t>* taken,
                         std::vector<uint8_t>* longList) {
  if (!set || set->empty() || !runs || recordBytes < 512 || !cb) return 1;
  for (const NtfsSetRecord& r : *set)
    if (r.data.size() != recordBytes) return 1;
  std::vector<NtfsSetRecord> work = *set;
  NtfsSetRecord& base = work[0];
  uint8_t* list = NtfsFindAttributeList(base.data.data(), recordBytes);
  if (!list) return 1;
  const bool isLong = AttrNonResident(list);
  if (isLong && !longList) return kNotSupported;
  std::vector<std::vector<uint8_t>> entries;
  if (isLong ? !SplitList(longList->data(), uint32_t(longList->size()), &entries)
             : !SplitList(AttrValue(list), AttrValueLength(list), &entries))
    return 1;
  // Every record loses its $DATA pieces, and the list the entries that named them.
  for (NtfsSetRecord& r : work)
    if (!StripData(r.data)) return 1;
  std::vector<std::vector<uint8_t>> kept;
  for (std::vector<uint8_t>& e : entries)
    if (!(Get32(e.data()) == kAttrData && e[6] == 0)) kept.push_back(std::move(e));

  bool sparse = false;
  uint64_t realClusters = 0, clusters = 0;
  for (uint32_t i = 0; i < runs->runCount; ++i) {
    if (IsSparseRun(runs->runs[i])) sparse = true;
    else realClusters += runs->runs[i].clusterCount;
    clusters += runs->runs[i].clusterCount;
  }
  if (clusters != runs->totalClusters) return 1;
  // Placed pieces: which record of work and the entry for the list.
  struct Placed {
    size_t record;
    uint64_t lowestVcn;
    uint16_t id;
  };
  std::vector<Placed> placed;
  Piece whole;
  whole.runCount = runs->runCount;
  whole.highestVcn = runs->totalClusters ? runs->totalClusters - 1 : kNtfsNoVcn;
  std::vector<uint8_t> attr;
  if (!BuildPiece(runs, whole, cb, sparse, realClusters, &attr)) return 1;
  // Whole into the first record with room; the base must keep room for the list's new entry.
  for (size_t i = 0; i < work.size() && placed.empty(); ++i) {
    if (RoomIn(work[i].data) < attr.size() + (i == 0 ? (isLong ? kLongListSlack : kListEntryBytes) : 0)) continue;
    const int id = InsertAttribute(work[i].data, attr);
    if (id < 0) return 1;
    placed.push_back({i, 0, uint16_t(id)});
  }
  // Otherwise split at run boundaries over the extension records, then new ones.
  const bool wholePlaced = !placed.empty();
  uint32_t next = 0;
  for (size_t i = 1; !wholePlaced && (placed.empty() || next < runs->runCount); ++i) {
    if (i >= work.size()) {
      uint64_t number = 0;
      uint16_t sequence = 0;
      if (!source(&number, &sequence)) return kNotSupported;
      taken->push_back(number);
      work.push_back(NewExtension(work[0], recordBytes, number, sequence));
    }
    if (!runs->runCount) {  // no clusters: the whole attribute is small, an empty record holds it
      const int id = InsertAttribute(work[i].data, attr);
      if (id >= 0) placed.push_back({i, 0, uint16_t(id)});
      else if (work[i].state == NtfsSetRecord::kAdded) return 1;
      continue;
    }
    const uint32_t fit = RunsThatFit(runs, next, RoomIn(work[i].data), sparse);
    if (!fit) {
      if (work[i].state == NtfsSetRecord::kAdded) return 1;  // an empty record too small for one run
      continue;
    }
    Piece p;
    p.firstRun = next;
    p.runCount = fit;
    uint64_t vcn = 0;
    for (uint32_t k = 0; k < next; ++k) vcn += runs->runs[k].clusterCount;
    p.lowestVcn = vcn;
    for (uint32_t k = next; k < next + fit; ++k) vcn += runs->runs[k].clusterCount;
    p.highestVcn = vcn - 1;
    if (!BuildPiece(runs, p, cb, sparse, realClusters, &attr)) return 1;
    const int id = InsertAttribute(work[i].data, attr);
    if (id < 0) return 1;
    placed.push_back({i, p.lowestVcn, uint16_t(id)});
    next += fit;
  }

  // The list: the new entries where unnamed $DATA sorts (after lower types, before named $DATA).
  size_t at = 0;
  while (at < kept.size() &&
         !(Get32(kept[at].data()) > kAttrData || (Get32(kept[at].data()) == kAttrData && kept[at][6] != 0)))
    ++at;
  for (const Placed& p : placed)
    kept.insert(kept.begin() + at++, ListEntry(p.lowestVcn, ReferenceOf(work[p.record]), p.id));
  // Extension records left without attributes are freed; nothing may still name them.
  for (size_t i = 1; i < work.size(); ++i) {
    NtfsSetRecord& r = work[i];
    if (HasAttributes(r.data)) continue;
    for (const std::vector<uint8_t>& e : kept)
      if ((Get64(e.data() + 16) & 0xFFFFFFFFFFFFull) == r.number) return 1;
    uint8_t* rec = r.data.data();
    Set16(rec + ntfsfile::kFlags, Get16(rec + ntfsfile::kFlags) & ~ntfsfile::kInUse);
    const uint16_t sequence = uint16_t(Get16(rec + ntfsfile::kSequence) + 1);
    Set16(rec + ntfsfile::kSequence, sequence ? sequence : 1);
    r.state = NtfsSetRecord::kFreed;
  }
  std::vector<uint8_t> value;
  for (const std::vector<uint8_t>& e : kept) value.insert(value.end(), e.begin(), e.end());
  list = NtfsFindAttributeList(work[0].data.data(), recordBytes);
  if (!list) return 1;
  if (isLong) {
    // Written to clusters of its own by the caller (SetLongAttributeList).
    if (RoomIn(work[0].data) < kLongListSlack) return kNotSupported;
    longList->swap(value);
  } else if (!SetListValue(work[0].data, list, value)) {
    return kNotSupported;
  }
  set->swap(work);
  return 0;
}

int SetLongAttributeList(std::vector<uint8_t>* base, uint32_t cb, const ClusterRunList* runs, uint64_t size) {
  const uint32_t recordBytes = uint32_t(base->size());
  uint8_t* list = NtfsFindAttributeList(base->data(), recordBytes);
  if (!list || !AttrNonResident(list) || !runs || size > runs->totalClusters * cb) return 1;
  const uint32_t at = AttrRunsOffset(list);
  if (at < kFirstPieceHeader || at > AttrLength(list)) return 1;
  const uint32_t encoded = NtfsEncodedRunsLength(runs);
  std::vector<uint8_t> attr(NtfsAlign8(at + encoded), 0);
  memcpy(attr.data(), list, at);
  Set32(attr.data() + ntfsattr::kLength, uint32_t(attr.size()));
  Set64(attr.data() + ntfsattr::kLowestVcn, 0);
  Set64(attr.data() + ntfsattr::kHighestVcn, runs->totalClusters ? runs->totalClusters - 1 : kNtfsNoVcn);
  Set64(attr.data() + ntfsattr::kAllocatedSize, runs->totalClusters * cb);
  Set64(attr.data() + ntfsattr::kDataSize, size);
  Set64(attr.data() + ntfsattr::kInitializedSize, size);
  if (!NtfsEncodeDataRuns(runs, attr.data() + at, encoded)) return 1;
  const uint32_t offset = uint32_t(list - base->data());
  const uint32_t oldLength = AttrLength(list), newLength = uint32_t(attr.size());
  const uint32_t used = Get32(base->data() + ntfsfile::kUsedSize);
  if (RoomIn(*base) + oldLength < newLength) return kNotSupported;
  uint8_t* rec = base->data();
  memmove(rec + offset + newLength, rec + offset + oldLength, used - offset - oldLength);
  memcpy(rec + offset, attr.data(), newLength);
  Set32(rec + ntfsfile::kUsedSize, used - oldLength + newLength);
  return 0;
}
