/*
 * Reads and patches raw NTFS structures held in memory buffers: the boot sector's geometry fields,
 * attribute list entries, index roots, index records and FILE records. One shared walker steps
 * through index node entries, both for reading $FILE_NAME keys into name items and for patching an
 * entry's sizes and flags. DataFlags merges only the sparse and compressed bits into the
 * file-attribute flags at each of the three places here that store them. RebuildDataAttribute
 * builds a fresh non-resident unnamed $DATA from a cluster run list and lays the record out again
 * around it.
 */
#include "bayrunner/engine/ntfslayoutparse.h"

#include <cstring>

#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint16_t kAttrSparse = 0x8000;
constexpr uint32_t kNotSupported = 50;
// The boot-sector fields read here end with the index record size code at 68.
constexpr uint32_t kNtfsBootFieldBytes = 72;
// Index node header: first entry (u32 at 0) and used size (u32 at 4).
constexpr uint32_t kNodeHeaderBytes = 8;
// Index entry header: reference (u64 at 0), entry length (u16 at 8), key length (u16 at 10), flags
// (u16 at 12); the key follows at 16.
constexpr uint32_t kEntryHeaderBytes = 16;
// Fixed part of a $FILE_NAME key: the name length sits at key offset 64 (entry byte 80) and the
// UTF-16 name starts at 66 (entry byte 82).
constexpr uint32_t kFileNameKeyBytes = 66;
// Fixed part of an attribute list entry: its length is a u16 at 4 and its record reference a u64
// at 16.
constexpr uint32_t kAttrListEntryMin = 26;
constexpr uint32_t kAttrStandardInformation = 0x10;
// A FILE record's header, up to its record number: what the attribute walk reads before any attribute.
constexpr uint32_t kRecordHeaderBytes = 48;

// All bits of old are kept except sparse and compressed, which are taken from dataFlags, so
// passing zero clears both.
uint32_t DataFlags(uint32_t old, uint32_t dataFlags) {
  constexpr uint32_t kDataFlags = kNtfsFileSparse | kNtfsFileCompressed;
  return (old & ~kDataFlags) | (dataFlags & kDataFlags);
}

// Calls visit(entry, length) for each entry of a node before its end entry (the one flagged so, and
// when lastEnds the one that ends the used bytes too); stops at a damaged one.
template <typename Visit>
void ForNodeEntries(uint8_t* node, uint32_t available, bool lastEnds, Visit visit) {
  if (!node || available < kNodeHeaderBytes) return;
  const uint32_t first = Get32(node), used = Get32(node + 4);
  // A used size past the buffer, or a first entry at or beyond it, leaves nothing to visit.
  if (used > available || first >= used) return;
  for (uint32_t at = first; uint64_t(at) + kEntryHeaderBytes <= used;) {
    uint8_t* e = node + at;
    const uint16_t length = Get16(e + 8);
    // A length under 16 would never advance the loop, and one past the used bytes would read
    // outside the node.
    if (length < kEntryHeaderBytes || uint64_t(at) + length > used) return;
    if ((lastEnds && at + length == used) || (Get16(e + 12) & 2)) return;  // the end entry
    visit(e, length);
    at += length;
  }
}

}  // namespace

// Returns 1 with f reset to defaults on a short or implausible sector. Example: 512 bytes per
// sector and 8 sectors per cluster give 4096-byte clusters. Total clusters is the sector count at
// 40 divided by sectors per cluster.
int ParseNtfsBootFields(const uint8_t* b, uint32_t bytes, NtfsBootFields* f) {
  *f = NtfsBootFields();
  if (!b || bytes < kNtfsBootFieldBytes) return 1;
  const uint32_t bps = Get16(b + 11), spc = b[13];
  if (!bps || !spc || spc > 128) return 1;
  f->clusterBytes = bps * spc;
  // The size codes are read as signed bytes and turned into bytes by NtfsSizeFromCode; both sizes
  // must then fall between 512 and 65536.
  f->recordBytes = NtfsSizeFromCode(int8_t(b[64]), f->clusterBytes);
  f->indexBytes = NtfsSizeFromCode(int8_t(b[68]), f->clusterBytes);
  f->totalClusters = Get64(b + 40) / spc;
  f->mftCluster = Get64(b + 48);
  if (f->recordBytes < 512 || f->recordBytes > 65536 || f->indexBytes < 512 || f->indexBytes > 65536) return 1;
  return 0;
}

// Collects the distinct masked record references named by the list, leaving out own. An empty list
// yields none and returns 0.
int ParseAttributeListReferences(const uint8_t* value, uint32_t length, uint64_t own, std::vector<uint64_t>* refs) {
  refs->clear();
  for (uint32_t at = 0; uint64_t(at) + kAttrListEntryMin <= length;) {
    const uint16_t entryLength = Get16(value + at + 4);
    // An entry shorter than the fixed part is treated as damage; a zero length would otherwise
    // repeat the same entry forever.
    if (entryLength < kAttrListEntryMin) return 1;
    const uint64_t ref = Get64(value + at + 16) & kNtfsReferenceMask;
    bool known = ref == own;
    for (uint64_t r : *refs) known = known || r == ref;
    if (!known) refs->push_back(ref);
    if (refs->size() > length / kAttrListEntryMin) return 1;
    at += entryLength;
  }
  return 0;
}

bool IsIndexRootSound(const uint8_t* value, uint32_t length, uint32_t indexBytes) {
  // The u32 at 8 is the index record size the root declares; it must match the size taken from the
  // boot sector.
  return value && length >= 32 && Get32(value + 8) == indexBytes;
}

bool IsIndexRecordAt(const uint8_t* record, uint32_t bytes, uint64_t position, uint32_t clusterBytes,
                     uint32_t indexBytes) {
  if (!record || bytes < 24 || !clusterBytes) return false;
  // Windows counts index VCNs in clusters, or in 512-byte units when clusters are larger.
  const uint32_t unit = clusterBytes <= indexBytes ? clusterBytes : 512;
  // Example: 4096-byte clusters and index records, position 8192 gives VCN 2; 64 KiB clusters with
  // 4096-byte records use 512-byte units, so the same position gives VCN 16.
  return Get64(record + 16) == position / unit;
}

void ParseIndexNode(const uint8_t* node, uint32_t available, std::vector<NtfsIndexItem>* items) {
  items->clear();
  ForNodeEntries(const_cast<uint8_t*>(node), available, true, [&](const uint8_t* e, uint32_t length) {
    const uint64_t ref = Get64(e);
    const uint16_t keyLength = Get16(e + 10);
    // Entries without a reference or without a full $FILE_NAME key are skipped rather than ending
    // the walk. The reference is kept with its sequence bits.
    if (!ref || keyLength < kFileNameKeyBytes || length < kEntryHeaderBytes + kFileNameKeyBytes) return;
    const uint8_t nameLength = e[80];
    if (!nameLength || 82u + nameLength * 2u > length) return;
    NtfsIndexItem item;
    item.name.resize(nameLength);
    for (uint32_t i = 0; i < nameLength; ++i) item.name[i] = WideChar(Get16(e + 82 + 2 * i));
    item.reference = ref;
    item.attributes = Get32(e + 72);
    items->push_back(std::move(item));
  });
}

// Matches entries on the masked reference, so a differing sequence number still matches. All
// matching entries are updated. Unlike ParseIndexNode, an unflagged entry that ends the used bytes
// is still visited.
bool SetIndexEntrySizes(uint8_t* node, uint32_t available, uint64_t reference, uint64_t allocated, uint64_t n,
                        uint32_t dataFlags) {
  bool changed = false;
  ForNodeEntries(node, available, false, [&](uint8_t* e, uint32_t length) {
    if ((Get64(e) & kNtfsReferenceMask) != (reference & kNtfsReferenceMask) ||
        length < kEntryHeaderBytes + kFileNameKeyBytes)
      return;
    // Key offsets 40, 48 and 56 hold the allocated size, the data size and the flags.
    if (Get64(e + 56) != allocated || Get64(e + 64) != n || Get32(e + 72) != DataFlags(Get32(e + 72), dataFlags)) {
      Set64(e + 56, allocated);
      Set64(e + 64, n);
      Set32(e + 72, DataFlags(Get32(e + 72), dataFlags));
      changed = true;
    }
  });
  return changed;
}

// Returns false only for a short or damaged record. *changed is only ever set to true, so the
// caller must clear it first.
bool SetFileRecordSizes(uint8_t* record, uint32_t recordBytes, uint64_t allocated, uint64_t n, uint32_t dataFlags,
                        bool* changed) {
  if (!record || recordBytes < kRecordHeaderBytes) return false;
  NtfsAttributeWalk walk(record, recordBytes);
  while (uint8_t* a = walk.Next()) {
    if (AttrType(a) == kAttrStandardInformation && !AttrNonResident(a) && AttrValueLength(a) >= 36) {
      uint8_t* v = AttrValue(a);
      if (Get32(v + 32) != DataFlags(Get32(v + 32), dataFlags)) {
        Set32(v + 32, DataFlags(Get32(v + 32), dataFlags));
        *changed = true;
      }
    }
    // The unnamed $DATA's first piece carries the stream's sizes; its clusters are left as they are
    // and must hold the new size.
    if (AttrType(a) == kAttrData && AttrNonResident(a) && AttrNameLength(a) == 0 && AttrLowestVcn(a) == 0 &&
        AttrAllocatedSize(a) >= n && (AttrDataSize(a) != n || Get64(a + 56) != n)) {
      // Data size and initialized size are both set to n.
      Set64(a + 48, n);
      Set64(a + 56, n);
      *changed = true;
    }
    // In the $FILE_NAME value, the allocated size is at 40, the data size at 48 and the flags at
    // 56.
    if (AttrType(a) == kAttrFileName && !AttrNonResident(a) && AttrValueLength(a) >= 66) {
      uint8_t* v = AttrValue(a);
      if (Get64(v + 40) != allocated || Get64(v + 48) != n || Get32(v + 56) != DataFlags(Get32(v + 56), dataFlags)) {
        Set64(v + 40, allocated);
        Set64(v + 48, n);
        Set32(v + 56, DataFlags(Get32(v + 56), dataFlags));
        *changed = true;
      }
    }
  }
  return !walk.Damaged();
}

bool RunsHaveHoles(const ClusterRunList* runs) {
  for (uint32_t i = 0; runs && i < runs->runCount; ++i)
    if (IsSparseRun(runs->runs[i])) return true;
  return false;
}

// Returns 1 on bad input, or when the runs or record do not fit. base is only overwritten at the
// end, so a failure leaves it as it was.
int RebuildDataAttribute(uint8_t* base, uint32_t recordBytes, uint32_t cb, const ClusterRunList* runs) {
  if (!base || !runs || recordBytes < kRecordHeaderBytes) return 1;
  if (NtfsFindAttributeList(base, recordBytes)) return kNotSupported;  // the list would need rewriting too
  const uint16_t firstAttr = Get16(base + ntfsfile::kFirstAttribute);
  if (firstAttr > recordBytes) return 1;
  const bool sparse = RunsHaveHoles(runs);
  // The sparse form adds the total allocated size at 64. Example: 13 encoded run bytes on a plain
  // file give 64 + 13 = 77, aligned to 80.
  const uint32_t header = sparse ? 72 : 64;
  const uint32_t encoded = NtfsEncodedRunsLength(runs);
  const uint32_t length = NtfsAlign8(header + encoded);
  std::vector<uint8_t> attr(length, 0);
  uint8_t* a = attr.data();
  // Example: runs of 10 real, 5 sparse and 3 real clusters at 4096 bytes give 13 real clusters, so
  // 53248 bytes, while the allocated size covers all 18 (73728).
  uint64_t realClusters = 0;
  for (uint32_t i = 0; i < runs->runCount; ++i)
    if (!IsSparseRun(runs->runs[i])) realClusters += runs->runs[i].clusterCount;
  Set32(a, kAttrData);
  Set32(a + 4, length);
  a[8] = 1;
  Set16(a + 10, uint16_t(header));
  Set16(a + 12, sparse ? kAttrSparse : 0);
  Set64(a + 16, 0);
  // An empty run list has no last VCN, so kNtfsNoVcn is stored.
  Set64(a + 24, runs->totalClusters ? runs->totalClusters - 1 : kNtfsNoVcn);
  Set16(a + 32, uint16_t(header));
  Set64(a + 40, runs->totalClusters * cb);
  Set64(a + 48, runs->totalBytes);
  Set64(a + 56, runs->totalBytes);
  if (sparse) Set64(a + 64, realClusters * cb);
  if (!NtfsEncodeDataRuns(runs, a + header, encoded)) return 1;

  std::vector<uint8_t> rebuilt(recordBytes, 0);
  memcpy(rebuilt.data(), base, firstAttr);
  uint32_t out = firstAttr;
  bool placed = false;
  uint16_t nextId = Get16(base + ntfsfile::kNextAttributeId);
  auto put = [&](const uint8_t* src, uint32_t n) {
    // Eight bytes are kept back for the end marker written after the loop.
    if (uint64_t(out) + n + 8 > recordBytes) return false;
    memcpy(rebuilt.data() + out, src, n);
    out += n;
    return true;
  };
  NtfsAttributeWalk walk(base, recordBytes);
  while (uint8_t* x = walk.Next()) {
    const uint32_t type = AttrType(x);
    const bool unnamedData = type == kAttrData && AttrNameLength(x) == 0;
    // Every piece of the old unnamed $DATA is dropped; the rebuilt attribute replaces all of them.
    if (unnamedData) continue;
    // The new attribute goes before the first attribute that sorts after it (a higher type, or a
    // named $DATA), which keeps attributes in type order. It takes the next free attribute id.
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
  // Bytes past the new used size come from the zero-filled buffer, so leftovers of longer old
  // attributes are cleared.
  memcpy(base, rebuilt.data(), recordBytes);
  return 0;
}
