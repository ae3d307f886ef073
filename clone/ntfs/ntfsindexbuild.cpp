/*
 * Turns the flattened entries of a source index into a new B+tree for the target. IndexCreateInit
 * reads the target's record geometry and the space the source root gave its entries. IndexCreate
 * then splits the entries level by level from the leaves up, sending single separator entries to
 * the level above until one node remains. That top node becomes the root if it fits the source
 * root's space; otherwise an empty root points to it. Every other node is serialized as an INDX
 * record, numbered by its VCN in build order.
 */
#include <cstring>
#include <new>

#include "clone/ntfs/ntfsindex.h"
#include "clone/ntfs/ntfslog.h"


// Fails with 1 when the source root's node header is unreadable: its entries offset (value +16)
// and index length (value +20) must lie within the value, and their difference is the root space
// the new tree may use.
int IndexCreateInit(NtfsCloneHost& host, const IndexData& data, IndexBuilder& out) {
  out = IndexBuilder();
  memcpy(out.name, data.name, sizeof out.name);
  const uint8_t* value = data.root ? data.root + Get16(data.root + ntfsattr::kValueOffset) : nullptr;
  uint32_t valueBytes = data.root ? AttrValueLength(data.root) : 0;
  uint32_t first = valueBytes >= 32 ? Get32(value + 16) : 0;
  uint32_t length = valueBytes >= 32 ? Get32(value + 20) : 0;
  if (valueBytes < 32 || length > valueBytes - 16 || length < first) {
    NtfsLogDamage("NTFS IndexCreateInit - get IndexRootAttributeEntries fail");
    return 1;
  }
  const VolumeGeometry& target = host.TargetGeometry();
  out.recordBytes = target.indexRecordBytes;
  out.clusterBytes = target.bytesPerCluster;
  out.rootCapacity = length - first;
  out.vcnStep = NtfsIndexRecordUnits(out.clusterBytes, out.recordBytes);
  // One update sequence slot per stride plus the check value; if the stride is 512, a 4096-byte
  // record gets 9 slots, entries at NtfsAlign8(58) = 64 and 4032 bytes of node space.
  out.usaCount = uint16_t(out.recordBytes / kNtfsStride + 1);
  out.usaOffset = 40;
  out.entriesOffset = NtfsAlign8(40 + 2u * out.usaCount);
  out.nodeCapacity = out.recordBytes - out.entriesOffset;
  try {
    // At least 24 bytes, because even an empty root holds an end entry with a child VCN.
    out.rootEntries.reserve(out.rootCapacity > 24 ? out.rootCapacity : 24);
  } catch (const std::bad_alloc&) {
    NtfsLogDamageCode("NTFS IndexCreateInit - create fail", 1450);
    return 1450;
  }
  // The new records take the log sequence number of the first source INDX record.
  if (data.recordCount > 0) out.logSequence = Get64(data.allocation.Data() + 8);
  return 0;
}

namespace {

// One level of the tree: the entries of the level in order, each with the child node to its
// left (upper levels), and the node right of the last entry (tail).
struct Level {
  std::vector<IndexItem> items;
  uint64_t tail = kNtfsNoVcn;
  bool hasChildren = false;
};

// An entry's bytes in a node; in a node with children it is followed by an 8-byte child VCN.
uint32_t Cost(const IndexItem& item, bool hasChildren) { return item.length + (hasChildren ? 8 : 0); }

// Splits a level greedily into nodes separated by single entries that move up a level. A last
// node left without entries takes the last separator down, and the entry before it moves up
// instead: no node of any level ends up holding only its end entry.
int SplitLevel(const Level& level, uint32_t capacity, std::vector<std::vector<size_t>>& groups,
               std::vector<size_t>& separators) {
  // Room kept in every node for its end entry.
  const uint32_t overhead = level.hasChildren ? 24 : 16;
  const size_t n = level.items.size();
  size_t i = 0;
  do {
    groups.emplace_back();
    uint32_t used = 0;
    while (i < n && used + Cost(level.items[i], level.hasChildren) + overhead <= capacity) {
      used += Cost(level.items[i], level.hasChildren);
      groups.back().push_back(i++);
    }
    // An entry that does not fit even alone with the end entry cannot be placed anywhere.
    if (groups.back().empty() && i < n) return 1;
    if (i < n) separators.push_back(i++);
  } while (i < n);
  // Example: three entries fit a node and there are four, giving groups {0,1,2}, separator 3 and
  // nothing right of it; the fix turns this into {0,1}, separator 2, {3}. With no items the loop
  // leaves one empty group and no separator.
  if (n > 0 && groups.size() == separators.size()) {
    std::vector<size_t>& before = groups.back();
    if (before.size() < 2 || Cost(level.items[separators.back()], level.hasChildren) + overhead > capacity) return 1;
    groups.emplace_back(1, separators.back());
    separators.back() = groups[groups.size() - 2].back();
    groups[groups.size() - 2].pop_back();
  }
  return 0;
}

void SerializeEntries(const IndexNode& node, uint8_t* out) {
  uint32_t pos = 0;
  for (const IndexItem& item : node.items) {
    memcpy(out + pos, item.entry, item.length);
    // The copied entry may have carried a child VCN of its own; its length (+8) and its flag (+12,
    // 1 when a child follows) are set for this node.
    uint32_t length = item.length + (node.hasChildren ? 8 : 0);
    Set16(out + pos + 8, uint16_t(length));
    Set16(out + pos + 12, node.hasChildren ? 1 : 0);
    if (node.hasChildren) Set64(out + pos + item.length, item.childVcn);
    pos += length;
  }
  // The end entry is 16 bytes with flag 2, or 24 bytes with flag 3 and the child VCN right of the
  // last entry.
  memset(out + pos, 0, node.hasChildren ? 24 : 16);
  Set16(out + pos + 8, node.hasChildren ? 24 : 16);
  Set16(out + pos + 12, node.hasChildren ? 3 : 2);
  if (node.hasChildren) Set64(out + pos + 16, node.endChildVcn);
}

void SerializeRecord(const IndexBuilder& b, const IndexNode& node, uint8_t* record) {
  memcpy(record, "INDX", 4);
  Set16(record + 4, b.usaOffset);
  Set16(record + 6, b.usaCount);
  Set64(record + 8, b.logSequence);
  Set64(record + 16, node.vcn);
  // Node header offsets count from byte 24; the index length covers the entries used, the
  // allocated size the whole record.
  Set32(record + 24, b.entriesOffset - 24);
  Set32(record + 28, node.used + b.entriesOffset - 24);
  Set32(record + 32, b.recordBytes - 24);
  record[36] = node.hasChildren ? 1 : 0;
  SerializeEntries(node, record + b.entriesOffset);
  NtfsProtect(record, b.recordBytes);
}

int Build(IndexBuilder& b) {
  b.nodes.clear();
  Level level;
  level.items = b.items;
  for (;;) {
    std::vector<std::vector<size_t>> groups;
    std::vector<size_t> separators;
    if (SplitLevel(level, b.nodeCapacity, groups, separators) != 0) {
      NtfsLogDamage("NTFS IndexCreate - entry too large for an index record");
      return 1;
    }
    Level up;
    up.hasChildren = true;
    for (size_t g = 0; g < groups.size(); ++g) {
      IndexNode node;
      // VCNs follow build order, leaves first, so the records lie contiguous from VCN 0.
      node.vcn = uint64_t(b.nodes.size()) * b.vcnStep;
      node.hasChildren = level.hasChildren;
      node.used = level.hasChildren ? 24 : 16;
      for (size_t i : groups[g]) {
        node.items.push_back(level.items[i]);
        node.used += Cost(level.items[i], level.hasChildren);
      }
      // A node's rightmost child is the left child of the separator after it, or the level's tail
      // for the last node.
      if (level.hasChildren) node.endChildVcn = g < separators.size() ? level.items[separators[g]].childVcn : level.tail;
      if (g < separators.size()) {
        IndexItem separator = level.items[separators[g]];
        // The separator moves up with this node as its left child.
        separator.childVcn = node.vcn;
        up.items.push_back(separator);
      }
      up.tail = node.vcn;
      b.nodes.push_back(static_cast<IndexNode&&>(node));
    }
    // A level that fits one node has no separators: that node is the top.
    if (up.items.empty()) break;
    level = static_cast<Level&&>(up);
  }

  // The top node becomes the root when it fits where the source root kept its entries; it was
  // built last, so the VCNs of the others stay contiguous.
  IndexNode& top = b.nodes.back();
  IndexNode root;
  if (top.used <= b.rootCapacity) {
    root = static_cast<IndexNode&&>(top);
    b.nodes.pop_back();
  } else {
    // The root then holds only an end entry whose child is the top node.
    root.hasChildren = true;
    root.used = 24;
    root.endChildVcn = top.vcn;
  }
  b.rootHasChildren = root.hasChildren;
  b.rootEntries.assign(root.used, 0);
  SerializeEntries(root, b.rootEntries.data());

  // Returns 1450 when the records cannot be allocated; a tree held wholly in the root allocates
  // nothing.
  if (!b.nodes.empty() && !b.records.Allocate(uint32_t(b.nodes.size() * b.recordBytes))) return 1450;
  for (size_t k = 0; k < b.nodes.size(); ++k) SerializeRecord(b, b.nodes[k], b.records.Data() + k * b.recordBytes);
  return 0;
}

}  // namespace

int IndexCreate(IndexBuilder& builder) {
  try {
    return Build(builder);
  } catch (const std::bad_alloc&) {
    // A vector that ran out of memory leaves no half-built nodes or records behind.
    builder.nodes.clear();
    builder.records.Release();
    NtfsLogDamageCode("NTFS IndexCreate - allocate fail", 1450);
    return 1450;
  }
}
