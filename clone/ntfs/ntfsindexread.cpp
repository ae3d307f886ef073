/*
 * Reads a named directory index into memory and flattens it into a list of entries in index order.
 * ReadIndexData finds the resident index root, loads the index allocation and its bitmap, and
 * marks in badRecords each in-use index record that fails NtfsCheckIndexRecord.
 * IndexDataToItemList then gives that IndexData to a Flattener. The Flattener walks the B+tree
 * from the root, taking each entry's child subtree before the entry itself. Items point into the
 * root and allocation buffers, so they are usable only while that IndexData lives. With a damage
 * list, an unusable child node is listed and skipped instead of failing the walk.
 */
#include <cstring>
#include <new>

#include "clone/ntfs/ntfsindex.h"
#include "clone/ntfs/ntfslog.h"


// An index record's VCN counts in clusters when a cluster is no larger than a record, and in
// kNtfsStride units otherwise. FindChild multiplies a child VCN by this unit to get its byte
// offset in the allocation.
uint32_t NtfsIndexVcnUnit(uint32_t clusterBytes, uint32_t indexRecordBytes) {
  return clusterBytes <= indexRecordBytes ? clusterBytes : kNtfsStride;
}

uint8_t NtfsIndexRecordUnits(uint32_t clusterBytes, uint32_t indexRecordBytes) {
  // Example: 512-byte clusters and 4096-byte records give 8 units per record. The result is cut to
  // 8 bits.
  return uint8_t(indexRecordBytes / NtfsIndexVcnUnit(clusterBytes, indexRecordBytes));
}

namespace {

// Copies at most seven characters and always writes a terminator, so out must hold eight; a longer
// name is cut short.
void CopyName(char16_t* out, const char16_t* name) {
  size_t i = 0;
  for (; name[i] && i < 7; ++i) out[i] = name[i];
  out[i] = 0;
}

}  // namespace

bool NtfsIndexRecordEntries(const uint8_t* record, uint32_t recordBytes, uint32_t* offset, uint32_t* length) {
  constexpr uint32_t kNodeHeader = 24, kNodeHeaderBytes = 16;
  // The node header starts 24 bytes into the record. Its first two fields are the entry offset and
  // the used size, both counted from that header.
  if (recordBytes < kNodeHeader + kNodeHeaderBytes) return false;
  const uint32_t first = Get32(record + kNodeHeader), used = Get32(record + kNodeHeader + 4);
  // Example: first 40 and used 1000 in a 4096-byte record give offset 64 and length 960. The check
  // refuses an entry offset inside the header, an offset past the used size, or a used size
  // reaching past the record.
  if (first < kNodeHeaderBytes || first > used || used > recordBytes - kNodeHeader) return false;
  *offset = kNodeHeader + first;
  *length = used - first;
  return true;
}

int ReadIndexData(NtfsCloneHost& host, FileRecords& records, const char16_t* name, IndexData& out) {
  // Until the root is accepted, an early return leaves root null, which IndexDataToItemList
  // refuses.
  out = IndexData();
  CopyName(out.name, name);
  int index = FindResidentAttribute(records, AttributeKey::Make(kAttrIndexRoot, name));
  if (index < 0) {
    NtfsLogDamage("NTFS Read IndexData - IndexRoot not found");
    return 1;
  }
  uint8_t* root = records.Attributes()[size_t(index)];
  const uint32_t expected = host.SourceGeometry().indexRecordBytes;
  // The field at offset 8 of the root value is its index record size. A value under 32 bytes
  // counts as 0 and fails the check below.
  uint32_t rootRecordBytes = AttrValueLength(root) >= 32 ? Get32(AttrValue(root) + 8) : 0;
  if (rootRecordBytes != expected || expected == 0) {
    NtfsLogErrorValues("NTFS Read IndexData - IndexRecordSize=[%i], IndexSize=[%i]", expected, rootRecordBytes);
    NtfsMarkMetadataProblem();
    return 1;
  }
  out.root = root;
  out.recordBytes = expected;
  out.vcnUnit = NtfsIndexVcnUnit(host.SourceGeometry().bytesPerCluster, expected);

  uint64_t dataSize = 0;
  int code = 0;
  out.allocation = NonResidentAttributeLoad(host, records, AttributeKey::Make(kAttrIndexAllocation, name),
                                            &dataSize, &code);
  if (code != 0) {
    NtfsLogDamageCode("NTFS Read IndexData - IndexAlloc load fail", code);
    return code;
  }
  // A small index lives wholly in the root: there are no records, count or bitmap, and the walk
  // never leaves the root.
  if (out.allocation.Empty()) return 0;
  // A tail shorter than a whole record is not counted.
  out.recordCount = uint32_t(dataSize / expected);

  const AttributeKey bitmapKey = AttributeKey::Make(kAttrBitmap, name);
  index = FindResidentAttribute(records, bitmapKey);
  if (index >= 0) {
    uint8_t* bitmap = records.Attributes()[size_t(index)];
    // A resident bitmap is used in place from the attribute value. A non-resident one is loaded
    // and cut to its data size.
    out.bitmap.Borrow(AttrValue(bitmap), AttrValueLength(bitmap));
  } else {
    uint64_t bitmapSize = 0;
    out.bitmap = NonResidentAttributeLoad(host, records, bitmapKey, &bitmapSize, &code);
    if (code != 0) {
      NtfsLogDamageCode("NTFS Read IndexData - BITMAP load fail", code);
      return code;
    }
    out.bitmap.Shorten(uint32_t(bitmapSize));
  }
  // Each record needs a bit: for example, 70 records need at least 9 bitmap bytes.
  if (uint64_t(out.bitmap.Length()) * 8 < out.recordCount) {
    NtfsLogErrorValues("NTFS Read IndexData - RecordCount=[%i], BitmapSize=[%i]", out.recordCount,
                       out.bitmap.Length());
    NtfsMarkMetadataProblem();
    return 1;
  }
  // A record that fails its checks is marked, not fatal: the walk leaves out that node alone
  // and the folder's other entries still reach the target.
  bool damaged = false;
  try {
    for (uint32_t i = 0; i < out.recordCount; ++i) {
      // A record whose bitmap bit is clear is not in use and is not checked.
      if (!((out.bitmap.Data()[i / 8] >> (i % 8)) & 1)) continue;
      if (NtfsCheckIndexRecord(out.allocation.Data() + uint64_t(i) * expected, expected)) continue;
      // badRecords is sized only when the first bad record is met, so an empty vector means every
      // in-use record passed. FindChild tests for empty before indexing it.
      if (out.badRecords.empty()) out.badRecords.assign(out.recordCount, false);
      out.badRecords[i] = true;
      damaged = true;
    }
  } catch (const std::bad_alloc&) {
    NtfsLogErrorCode("NTFS Read IndexData - IndexRecordsConvert fail", 1450);
    return 1450;
  }
  if (damaged) NtfsLogDamage("NTFS Read IndexData - IndexRecordsConvert fail");
  return 0;
}

namespace {

// Returned for any structural fault; allocation failure returns 1450 instead, all through the
// walk.
constexpr int kDamaged = 4;
// B+trees of real volumes are a handful of levels deep; anything deeper is a damaged index.
constexpr int kMaxDepth = 32;

class Flattener {
 public:
  Flattener(std::vector<IndexItem>& items, const IndexData& data, std::vector<IndexDamage>* damage)
      : items_(items), data_(data), damage_(damage) {}

  int Run() {
    // The root value is a 16-byte root header followed by the node header. The node header's entry
    // offset and size are counted from the node header itself.
    const uint8_t* value = data_.root + Get16(data_.root + ntfsattr::kValueOffset);
    const uint32_t valueBytes = AttrValueLength(data_.root);
    if (valueBytes < 32) return kDamaged;
    const uint8_t* node = value + 16;
    uint32_t first = Get32(node);
    uint32_t length = Get32(node + 4);
    // A valueBytes under 32 is refused above, so valueBytes - 16 cannot wrap.
    if (length > valueBytes - 16 || first < 16 || first > length) return kDamaged;
    try {
      // One flag for each allocation record, so FindChild can refuse a record reached a second
      // time.
      visited_.assign(data_.recordCount, false);
      const bool hasChildren = (node[12] & 1) != 0;
      // Damage in the root always fails the walk, since there is no node above it to skip it from.
      if (!NodeEntriesSound(node + first, node + length, hasChildren, nullptr)) return kDamaged;
      return Walk(node + first, node + length, hasChildren, 0);
    } catch (const std::bad_alloc&) {
      return 1450;
    }
  }

 private:
  // Whether a node's entries chain soundly to its end entry; counts the entries met.
  static bool NodeEntriesSound(const uint8_t* p, const uint8_t* end, bool hasChildren, uint32_t* count) {
    for (;;) {
      if (end - p < 16) return false;
      uint32_t length = Get16(p + 8);
      // An entry in a node with children ends in its 8-byte child VCN, so it needs at least 24
      // bytes. The length bound keeps each entry inside the node.
      if (length < (hasChildren ? 24u : 16u) || length > uint32_t(end - p)) return false;
      // Flag 2 marks the end entry, which is not counted.
      if (Get16(p + 12) & 2) return true;
      if (count) ++*count;
      p += length;
    }
  }

  // Entries are taken only from nodes found sound as a whole, so the list stays in order.
  int Walk(const uint8_t* p, const uint8_t* end, bool hasChildren, int depth) {
    // There are no bounds checks here: NodeEntriesSound has already passed this node, so the chain
    // reaches an end entry inside it.
    for (;;) {
      uint32_t length = Get16(p + 8);
      uint16_t flags = Get16(p + 12);
      // The child VCN is the entry's last 8 bytes.
      uint64_t child = hasChildren ? Get64(p + length - 8) : kNtfsNoVcn;
      if (hasChildren) {
        // The child subtree is walked before the entry, which gives in-order output. The end
        // entry's child holds the keys after every entry.
        int code = WalkChild(child, depth);
        if (code != 0) return code;
      }
      if (flags & 2) return 0;
      IndexItem item;
      item.entry = p;
      // The item leaves out the trailing child VCN, which is kept in childVcn instead.
      item.length = hasChildren ? length - 8 : length;
      item.childVcn = child;
      items_.push_back(item);
      p += length;
    }
  }

  int WalkChild(uint64_t vcn, int depth) {
    const uint8_t* node = nullptr;
    uint32_t first = 0, length = 0;
    const int code = FindChild(vcn, depth, &node, &first, &length);
    if (code != 0) return Damaged(vcn, node, code);
    const bool hasChildren = (node[12] & 1) != 0;
    // When the node is listed, Damaged returns 0, so the parent's walk goes on without this
    // subtree.
    if (!NodeEntriesSound(node + first, node + length, hasChildren, nullptr)) return Damaged(vcn, node, kDamaged);
    return Walk(node + first, node + length, hasChildren, depth + 1);
  }

  int FindChild(uint64_t vcn, int depth, const uint8_t** node, uint32_t* first, uint32_t* length) {
    // The depth limit and the visited flags below stop a tree that loops.
    if (depth >= kMaxDepth) return kDamaged;
    if (data_.allocation.Empty() || vcn > UINT64_MAX / data_.vcnUnit) return kDamaged;
    // Example: 4096-byte records with 512-byte VCN units put VCN 8 at offset 4096, which is slot
    // 1. VCN 4 lands mid-record and is refused.
    uint64_t offset = vcn * data_.vcnUnit;
    if (offset % data_.recordBytes != 0) return kDamaged;
    uint64_t slot = offset / data_.recordBytes;
    // Records outside the bitmap were never unprotected; one met twice means a loop.
    if (slot >= data_.recordCount || visited_[size_t(slot)]) return kDamaged;
    if (!((data_.bitmap.Data()[slot / 8] >> (slot % 8)) & 1)) return kDamaged;
    // The record is marked before its content checks, so a damaged record is not tried twice
    // either.
    visited_[size_t(slot)] = true;
    const uint8_t* record = data_.allocation.Data() + slot * data_.recordBytes;
    *node = record + 24;
    // node is already set, so Damaged can count what the header still shows, even for a record
    // marked bad.
    if (!data_.badRecords.empty() && data_.badRecords[size_t(slot)]) return kDamaged;
    // The record must carry the INDX signature and must name this same VCN at offset 16.
    if (memcmp(record, "INDX", 4) != 0 || Get64(record + 16) != vcn) return kDamaged;
    uint32_t entries = 0, bytes = 0;
    if (!NtfsIndexRecordEntries(record, data_.recordBytes, &entries, &bytes)) return kDamaged;
    *first = entries - 24;
    *length = *first + bytes;
    return 0;
  }

  // Without a damage list any damage fails the walk; with one the node is listed and skipped.
  int Damaged(uint64_t vcn, const uint8_t* node, int code) {
    // An allocation failure always ends the walk, even with a damage list.
    if (!damage_ || code == 1450) return code;
    IndexDamage d;
    d.vcn = vcn;
    if (node) {
      // What the node's header still says, read with care: the count is a best effort.
      const uint32_t first = Get32(node), length = Get32(node + 4);
      // These are the same header checks used elsewhere, so the count stays inside the record.
      if (first >= 16 && first <= length && length <= data_.recordBytes - 24)
        NodeEntriesSound(node + first, node + length, (node[12] & 1) != 0, &d.entries);
    }
    damage_->push_back(d);
    return 0;
  }

  std::vector<IndexItem>& items_;
  const IndexData& data_;
  std::vector<IndexDamage>* damage_;
  std::vector<bool> visited_;
};

}  // namespace

int IndexDataToItemList(std::vector<IndexItem>& items, const IndexData& data, std::vector<IndexDamage>* damage) {
  items.clear();
  if (damage) damage->clear();
  // A root that is null here comes from a failed ReadIndexData.
  if (!data.root) return kDamaged;
  int code = Flattener(items, data, damage).Run();
  // A failed walk never hands back a partial list.
  if (code != 0) items.clear();
  return code;
}
