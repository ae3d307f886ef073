/*
 * Copies a directory's file records to the target and swaps in a named index that an IndexBuilder
 * has already laid out. CloneIndexFileRecords clones the base record, then each extension in
 * pairs, through one RecordCloner. The RecordCloner's Handle decides for each attribute: other
 * attributes are copied (non-resident data through the host), and the index root receives the
 * builder's root entries. The index allocation and bitmap are either written to newly taken
 * clusters as single runs or dropped. Afterwards the attribute list is rebuilt, and an extension
 * left empty is not marked in use.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "clone/ntfs/ntfsattrlist.h"
#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsindex.h"
#include "clone/ntfs/ntfslog.h"


namespace {

void SetBits(uint8_t* bitmap, size_t count) {
  // Sets the first count bits, lowest bit first in each byte; bits already set stay set.
  for (size_t i = 0; i < count; ++i) bitmap[i / 8] |= uint8_t(1u << (i % 8));
}

// Writes bytes to freshly taken target clusters, padding the last cluster with zeros.
int WriteNewClusters(NtfsCloneHost& host, const uint8_t* data, uint64_t bytes, uint32_t clusterBytes,
                     uint64_t* start, uint64_t* clusters) {
  *clusters = (bytes + clusterBytes - 1) / clusterBytes;
  // Example: 5000 bytes with 4096-byte clusters take 2 clusters. padded is then 8192, so the data
  // goes through a larger copy instead of being read past its end.
  int code = host.TakeTargetClusters(*clusters, start);
  if (code != 0) return code;
  const uint64_t padded = *clusters * clusterBytes;
  // An exact fit is written straight from the caller's buffer.
  if (padded == bytes) return host.WriteTargetClusters(data, *start, uint32_t(*clusters));
  RecordBuffer copy;
  // The padded length must fit a 32-bit buffer size.
  if (padded > 0x7FFFFFFF || !copy.Allocate(uint32_t(padded))) return 1450;
  memcpy(copy.Data(), data, size_t(bytes));
  return host.WriteTargetClusters(copy.Data(), *start, uint32_t(*clusters));
}

class RecordCloner {
 public:
  RecordCloner(NtfsCloneHost& host, IndexBuilder& builder) : host_(host), b_(builder) {}

  int Clone(const RecordBuffer& source, RecordBuffer& target) {
    uint8_t* s = source.Data();
    uint8_t* t = target.Data();
    const uint32_t targetBytes = target.Length();
    // The source walk stops at the used size or at the buffer's end, whichever comes first.
    const uint32_t used = std::min(Get32(s + ntfsfile::kUsedSize), source.Length());
    uint32_t sp = Get16(s + ntfsfile::kFirstAttribute);
    uint32_t tp = Get16(t + ntfsfile::kFirstAttribute);
    for (;;) {
      // The walk stops at the end marker, or when not even a type field is left.
      if (uint64_t(sp) + 4 > used || Get32(s + sp) == kAttrEnd) break;
      if (uint64_t(sp) + 16 > used) return Fail("Ntfs Clone IndexFileRecord - Source Offset fail");
      const uint32_t length = AttrLength(s + sp);
      if (length == 0) return Fail("Ntfs Clone IndexFileRecord - Length zero");
      if (!NtfsAttributeFits(s + sp, used - sp)) return Fail("Ntfs Clone IndexFileRecord - Source Offset fail");
      // The last 8 bytes of the target are kept back for the end marker that NtfsEndAttributes
      // writes.
      if (uint64_t(tp) + length > targetBytes - 8) return Fail("Ntfs Clone IndexFileRecord - Target Offset fail");
      memcpy(t + tp, s + sp, length);
      uint32_t advance = 0;
      // Handle may rewrite the copied attribute in place and reports how far to move on. An
      // advance of 0 drops the attribute, since the next copy overwrites it.
      int code = Handle(t + tp, targetBytes - 8 - tp, &advance);
      if (code != 0) {
        NtfsLogDamageCode("Ntfs Clone IndexFileRecord - Clone Attr fail", code);
        return code;
      }
      tp += advance;
      sp += length;
    }
    NtfsEndAttributes(t, tp);
    return 0;
  }

 private:
  static int Fail(const char* text) {
    NtfsLogDamage(text);
    return 1;
  }

  // Matches the same type and the builder's index name.
  bool Ours(const uint8_t* a) const { return AttributeKey::Make(AttrType(a), b_.name).Matches(a); }

  int Handle(uint8_t* a, uint32_t room, uint32_t* advance) {
    const uint32_t type = AttrType(a);
    const bool indexType = type == kAttrIndexRoot || type == kAttrIndexAllocation || type == kAttrBitmap;
    if (!AttrNonResident(a)) {
      *advance = AttrLength(a);
      // Attributes of other types or other names keep their copied bytes.
      if (!indexType || !Ours(a)) return 0;
      if (type == kAttrIndexRoot) return Root(a, room, advance);
      if (type == kAttrBitmap) {
        // With no nodes the whole index fits in the root, so its bitmap is dropped.
        if (b_.nodes.empty()) {
          *advance = 0;
          return 0;
        }
        return ResidentBitmap(a, room, advance);
      }
      // A resident index allocation with the builder's name is kept as copied.
      return 0;
    }
    // A non-resident allocation or bitmap of this index is dropped unless it is the first extent
    // and nodes exist. The first extent is rewritten as one run over all the data, so later
    // extents have nothing left to describe.
    if (indexType && type != kAttrIndexRoot && Ours(a)) {
      *advance = 0;
      if (AttrLowestVcn(a) != 0 || b_.nodes.empty()) return 0;
      int code = type == kAttrIndexAllocation ? Allocation(a, room) : Bitmap(a, room);
      *advance = AttrLength(a);
      return code;
    }
    int code = host_.CopyNonResidentAttribute(a, room);
    if (code != 0) {
      NtfsLogDamageCode("NTFS FoldersClone - CopyNonResidentAttribute fail", code);
      return code;
    }
    *advance = AttrLength(a);
    return 0;
  }

  int Root(uint8_t* a, uint32_t room, uint32_t* advance) {
    uint8_t* value = AttrValue(a);
    const uint32_t valueBytes = AttrValueLength(a);
    const uint32_t first = valueBytes >= 32 ? Get32(value + 16) : 0;
    // These match the read side's checks: a 32-byte minimum, an entry offset past the header, and
    // a used size inside the value.
    if (valueBytes < 32 || first < 16 || first > Get32(value + 20) || Get32(value + 20) > valueBytes - 16) {
      NtfsLogDamage("NTFS FoldersClone IndexRoot - Get IndexRoot Entries fail");
      NtfsLogDamage("NTFS FoldersClone - Clone IndexRoot fail");
      return 1;
    }
    // The node bytes up to first are kept; the builder's root entries replace everything after
    // them.
    const uint32_t indexLength = first + uint32_t(b_.rootEntries.size());
    const uint32_t valueOffset = Get16(a + ntfsattr::kValueOffset);
    // Example: value offset 24, first 16 and 40 entry bytes give indexLength 56, so 24+16+56 = 96
    // bytes must fit in room.
    if (NtfsAlign8(valueOffset + 16 + indexLength) > room) {
      NtfsLogDamage("NTFS FoldersClone - Clone IndexRoot fail");
      return 1;
    }
    memcpy(value + 16 + first, b_.rootEntries.data(), b_.rootEntries.size());
    Set32(value + 8, b_.recordBytes);
    // The byte after the record size takes the builder's vcnStep.
    value[12] = uint8_t(b_.vcnStep);
    Set32(value + 16 + 4, indexLength);
    // The node's used size and allocated size are made equal.
    Set32(value + 16 + 8, indexLength);
    value[16 + 12] = b_.rootHasChildren ? 1 : 0;
    Set32(a + ntfsattr::kValueLength, indexLength + 16);
    NtfsSetResidentLength(a);
    // Clears the rest of the attribute past the new end of the value.
    memset(value + 16 + indexLength, 0, AttrLength(a) - (valueOffset + 16 + indexLength));
    *advance = AttrLength(a);
    return 0;
  }

  // The index bitmap is kept in whole 8-byte units, as Windows sizes it.
  uint32_t BitmapBytes() const { return NtfsAlign8(uint32_t((b_.nodes.size() + 7) / 8)); }

  int ResidentBitmap(uint8_t* a, uint32_t room, uint32_t* advance) {
    const uint32_t bytes = BitmapBytes();
    const uint32_t valueOffset = Get16(a + ntfsattr::kValueOffset);
    if (NtfsAlign8(valueOffset + bytes) > room) {
      NtfsLogDamage("NTFS FoldersClone - Clone IndexBitmapResident fail");
      return 1;
    }
    // Zeroes up to the aligned end, so the padding bits read as free.
    memset(a + valueOffset, 0, NtfsAlign8(valueOffset + bytes) - valueOffset);
    SetBits(a + valueOffset, b_.nodes.size());
    Set32(a + ntfsattr::kValueLength, bytes);
    NtfsSetResidentLength(a);
    *advance = AttrLength(a);
    return 0;
  }

  int Allocation(uint8_t* a, uint32_t room) {
    // builder.records holds the nodes back to back, one record each.
    const uint64_t bytes = uint64_t(b_.nodes.size()) * b_.recordBytes;
    uint64_t start = 0, clusters = 0;
    int code = WriteNewClusters(host_, b_.records.Data(), bytes, b_.clusterBytes, &start, &clusters);
    if (code != 0) {
      NtfsLogDamageCode("NTFS FoldersClone IndexAlloc - WriteClusters fail", code);
      NtfsLogDamageCode("NTFS FoldersClone - Clone IndexAlloc fail", code);
      return code;
    }
    if (!NtfsMakeSingleRunAttribute(a, room, b_.clusterBytes, start, bytes)) {
      NtfsLogDamage("NTFS FoldersClone - Clone IndexAlloc fail");
      return 1;
    }
    // Every written byte counts as initialized.
    Set64(a + ntfsattr::kInitializedSize, bytes);
    return 0;
  }

  int Bitmap(uint8_t* a, uint32_t room) {
    const uint32_t bytes = BitmapBytes();
    RecordBuffer bits;
    if (!bits.Allocate(bytes)) {
      NtfsLogDamageCode("NTFS FoldersClone IndexBitmap - Allocate buffer fail", 1450);
      NtfsLogDamageCode("NTFS FoldersClone - Clone Bitmap fail", 1450);
      return 1450;
    }
    // Only as many bits as there are nodes are set; the rest of the whole 8-byte units stay as
    // Allocate left them.
    SetBits(bits.Data(), b_.nodes.size());
    uint64_t start = 0, clusters = 0;
    int code = WriteNewClusters(host_, bits.Data(), bytes, b_.clusterBytes, &start, &clusters);
    if (code != 0) {
      NtfsLogDamageCode("NTFS FoldersClone IndexBitmap - WriteClusters fail", code);
      NtfsLogDamageCode("NTFS FoldersClone - Clone Bitmap fail", code);
      return code;
    }
    if (!NtfsMakeSingleRunAttribute(a, room, b_.clusterBytes, start, bytes)) {
      NtfsLogDamage("NTFS FoldersClone - Clone Bitmap fail");
      return 1;
    }
    Set64(a + ntfsattr::kInitializedSize, bytes);
    return 0;
  }

  NtfsCloneHost& host_;
  IndexBuilder& b_;
};

}  // namespace

int CloneIndexFileRecords(NtfsCloneHost& host, FileRecords& source, FileRecords& target, IndexBuilder& builder) {
  // Extensions are cloned in pairs by position, so the target needs one for each source extension.
  if (target.base.Empty() || target.extensions.size() != source.extensions.size()) {
    NtfsLogDamageCode("Ntfs Clone Base IndexFileRecord fail", 1);
    return 1;
  }
  RecordCloner cloner(host, builder);
  // The base is marked before any cloning. Extensions are marked only at the end, once they are
  // known to keep attributes.
  host.MarkTargetRecord(NtfsReferenceNumber(source.baseReference));
  int code = cloner.Clone(source.base, target.base);
  if (code != 0) {
    NtfsLogDamageCode("Ntfs Clone Base IndexFileRecord fail", code);
    return code;
  }
  for (size_t i = 0; i < source.extensions.size(); ++i) {
    code = cloner.Clone(source.extensions[i], target.extensions[i]);
    if (code != 0) {
      NtfsLogErrorValueCode("Ntfs Clone Ext IndexFileRecord[%i] fail", int64_t(i), code);
      NtfsMarkMetadataProblem();
      return code;
    }
  }
  // The list is rebuilt after every record is cloned, since dropped or rewritten attributes change
  // what it must list.
  code = RebuildAttributeList(host, target, builder.clusterBytes);
  if (code != 0) return code;
  // An extension whose attributes were all dropped is not carried over: nothing names it now.
  for (size_t i = 0; i < target.extensions.size(); ++i) {
    uint8_t* e = target.extensions[i].Data();
    NtfsAttributeWalk walk(e, target.extensions[i].Length());
    if (walk.Next()) {
      host.MarkTargetRecord(NtfsReferenceNumber(source.extensionReferences[i]));
    } else {
      // A cleared flags field leaves the record out of use in the target.
      Set16(e + ntfsfile::kFlags, 0);
    }
  }
  return 0;
}
