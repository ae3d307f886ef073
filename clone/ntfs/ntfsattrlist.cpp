/*
 * Rebuilds a file's attribute list from the attributes its base and extension records actually
 * hold. Collect gathers every attribute except the list itself, with the reference of the record
 * it sits in and its lowest VCN; Encode sorts them and writes one list entry each. The new value
 * then replaces the old one, resized in place when the list is resident, or written over the
 * list's own target clusters when it is not. Failures are logged and returned as codes.
 */
#include "clone/ntfs/ntfsattrlist.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfslog.h"


namespace {

struct ListEntry {
  const uint8_t* attribute;
  uint64_t reference;
  uint64_t lowestVcn;
};

// Orders by type, then by name compared one UTF-16 unit at a time (a name that is a prefix of the
// other sorts first), then by lowest VCN; stable_sort keeps equal entries in record order.
bool Before(const ListEntry& x, const ListEntry& y) {
  if (AttrType(x.attribute) != AttrType(y.attribute)) return AttrType(x.attribute) < AttrType(y.attribute);
  const uint8_t* xn = x.attribute + Get16(x.attribute + ntfsattr::kNameOffset);
  const uint8_t* yn = y.attribute + Get16(y.attribute + ntfsattr::kNameOffset);
  const uint32_t xl = AttrNameLength(x.attribute), yl = AttrNameLength(y.attribute);
  for (uint32_t i = 0; i < xl && i < yl; ++i) {
    if (Get16(xn + 2 * i) != Get16(yn + 2 * i)) return Get16(xn + 2 * i) < Get16(yn + 2 * i);
  }
  if (xl != yl) return xl < yl;
  return x.lowestVcn < y.lowestVcn;
}

void Collect(std::vector<ListEntry>& out, const RecordBuffer& record) {
  uint8_t* r = record.Data();
  const uint64_t reference = NtfsFileReference(r, Get32(r + ntfsfile::kRecordNumber));
  NtfsAttributeWalk walk(r, record.Length());
  while (uint8_t* a = walk.Next()) {
    if (AttrType(a) == kAttrAttributeList) continue;
    // Resident attributes have no VCNs and enter the list at VCN 0.
    out.push_back({a, reference, AttrNonResident(a) ? AttrLowestVcn(a) : 0});
  }
}

std::vector<uint8_t> Encode(std::vector<ListEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), Before);
  std::vector<uint8_t> list;
  for (const ListEntry& e : entries) {
    const uint8_t nameLength = AttrNameLength(e.attribute);
    // A 26-byte entry header plus the name, rounded up to 8: a 4-character name gives 26 + 8 = 34,
    // padded to 40.
    const uint32_t length = NtfsAlign8(26 + 2u * nameLength);
    const size_t at = list.size();
    list.resize(at + length, 0);
    uint8_t* p = list.data() + at;
    Set32(p, AttrType(e.attribute));
    Set16(p + 4, uint16_t(length));
    p[6] = nameLength;
    p[7] = 26;
    Set64(p + 8, e.lowestVcn);
    Set64(p + 16, e.reference);
    Set16(p + 24, Get16(e.attribute + ntfsattr::kId));
    memcpy(p + 26, e.attribute + Get16(e.attribute + ntfsattr::kNameOffset), 2u * nameLength);
  }
  return list;
}

// A resident list changes size in place; the attributes after it move with it.
int WriteResident(RecordBuffer& base, uint8_t* list, const std::vector<uint8_t>& value) {
  uint8_t* record = base.Data();
  const uint32_t at = uint32_t(list - record);
  const uint32_t oldLength = AttrLength(list);
  const uint32_t valueOffset = Get16(list + ntfsattr::kValueOffset);
  const uint32_t newLength = NtfsAlign8(valueOffset + uint32_t(value.size()));
  const uint32_t used = Get32(record + ntfsfile::kUsedSize);
  // Refuses with 1 when the record would outgrow its buffer; the record is left untouched then.
  if (uint64_t(used) - oldLength + newLength > base.Length()) return 1;
  // Moves everything after the list, up to the used size, to the list's new end before the value
  // is written, so growing never overwrites the next attribute.
  memmove(record + at + newLength, record + at + oldLength, used - at - oldLength);
  // Clears the whole new value area so the padding after the value is zero.
  memset(list + valueOffset, 0, newLength - valueOffset);
  memcpy(list + valueOffset, value.data(), value.size());
  Set32(list + ntfsattr::kValueLength, uint32_t(value.size()));
  Set32(list + ntfsattr::kLength, newLength);
  Set32(record + ntfsfile::kUsedSize, used - oldLength + newLength);
  return 0;
}

// A non-resident list was copied to target clusters with its old contents; the new, never
// longer, contents go over them (a copy still planned onto them is dropped).
int WriteNonResident(NtfsCloneHost& host, uint8_t* list, const std::vector<uint8_t>& value, uint32_t clusterBytes) {
  // The run list is never extended, so the new value must fit in the clusters already allocated.
  if (value.size() > AttrAllocatedSize(list)) return 1;
  int code = 0;
  RunListPtr runs(LoadClusterList(list, &code));
  if (!runs) return code ? code : 1;
  RecordBuffer cluster;
  if (!cluster.Allocate(clusterBytes)) return 1450;
  size_t done = 0;
  // Writes one cluster at a time, zero-filling past the value's end, and stops at the first error;
  // a hole in the runs gives code 1.
  for (uint32_t r = 0; r < runs->runCount && code == 0 && done < value.size(); ++r) {
    const ClusterRun& run = runs->runs[r];
    for (uint64_t c = 0; c < run.clusterCount && done < value.size(); ++c) {
      if (IsSparseRun(run)) {
        code = 1;
        break;
      }
      size_t n = std::min<size_t>(clusterBytes, value.size() - done);
      memset(cluster.Data(), 0, clusterBytes);
      memcpy(cluster.Data(), value.data() + done, n);
      // Planned copies onto the cluster are dropped first so a later copy of the old list cannot
      // overwrite the new contents.
      code = host.DropPlannedCopies(run.startCluster + c, 1);
      if (code == 0) code = host.WriteTargetClusters(cluster.Data(), run.startCluster + c, 1);
      done += n;
    }
  }
  if (code != 0) return code;
  // The sizes change only once every cluster has been written.
  Set64(list + ntfsattr::kDataSize, value.size());
  Set64(list + ntfsattr::kInitializedSize, value.size());
  return 0;
}

}  // namespace

int RebuildAttributeList(NtfsCloneHost& host, FileRecords& target, uint32_t clusterBytes) {
  uint8_t* list = NtfsFindAttributeList(target.base.Data(), target.base.Length());
  if (!list) return 0;
  int code = 0;
  try {
    std::vector<ListEntry> entries;
    Collect(entries, target.base);
    for (const RecordBuffer& e : target.extensions) Collect(entries, e);
    std::vector<uint8_t> value = Encode(entries);
    code = AttrNonResident(list) ? WriteNonResident(host, list, value, clusterBytes)
                                 : WriteResident(target.base, list, value);
  } catch (const std::bad_alloc&) {
    // Out of memory gives 1450, the same code a failed cluster buffer gives.
    code = 1450;
  }
  if (code != 0) NtfsLogDamageCode("Ntfs Clone IndexFileRecord - AttrList fail", code);
  return code;
}
