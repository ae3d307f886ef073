#include <cstring>
#include <new>

#include "clone/ntfs/ntfsindex.h"
#include "clone/ntfs/ntfslog.h"


uint32_t NtfsIndexVcnUnit(uint32_t clusterBytes, uint32_t indexRecordBytes) {
  return clusterBytes <= indexRecordBytes ? clusterBytes : kNtfsStride;
}

uint8_t NtfsIndexRecordUnits(uint32_t clusterBytes, uint32_t indexRecordBytes) {
  return uint8_t(indexRecordBytes / NtfsIndexVcnUnit(clusterBytes, indexRecordBytes));
}

namespace {

void CopyName(char16_t* out, const char16_t* name) {
  size_t i = 0;
  for (; name[i] && i < 7; ++i) out[i] = name[i];
  out[i] = 0;
}

}  // namespace

int ReadIndexData(NtfsCloneHost& host, FileRecords& records, const char16_t* name, IndexData& out) {
  out = IndexData();
  CopyName(out.name, name);
  int index = FindResidentAttribute(records, AttributeKey::Make(kAttrIndexRoot, name));
  if (index < 0) {
    NtfsLogDamage("NTFS Read IndexData - IndexRoot not found");
    return 1;
  }
  uint8_t* root = records.Attributes()[size_t(index)];
  const uint32_t expected = host.SourceGeometry().indexRecordBytes;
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
  if (out.allocation.Empty()) return 0;
  out.recordCount = uint32_t(dataSize / expected);

  const AttributeKey bitmapKey = AttributeKey::Make(kAttrBitmap, name);
  index = FindResidentAttribute(records, bitmapKey);
  if (index >= 0) {
    uint8_t* bitmap = records.Attributes()[size_t(index)];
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
  if (uint64_t(out.bitmap.Length()) * 8 < out.recordCount) {
    NtfsLogErrorValues("NTFS Read IndexData - RecordCount=[%i], BitmapSize=[%i]", out.recordCount,
                       out.bitmap.Length());
    NtfsMarkMetadataProblem();
    return 1;
  }
  if (!IndexRecordsConvert(out.allocation.Data(), expected, out.bitmap.Data(), out.bitmap.Length(),
                           out.recordCount)) {
    NtfsLogDamage("NTFS Read IndexData - IndexRecordsConvert fail");
    return 1;
  }
  return 0;
}

namespace {

constexpr int kDamaged = 4;
// B+trees of real volumes are a handful of levels deep; anything deeper is a damaged index.
constexpr int kMaxDepth = 32;

class Flattener {
 public:
  Flattener(std::vector<IndexItem>& items, const IndexData& data) : items_(items), data_(data) {}

  int Run() {
    const uint8_t* value = data_.root + Get16(data_.root + ntfsattr::kValueOffset);
    const uint32_t valueBytes = AttrValueLength(data_.root);
    if (valueBytes < 32) return kDamaged;
    const uint8_t* node = value + 16;
    uint32_t first = Get32(node);
    uint32_t length = Get32(node + 4);
    if (length > valueBytes - 16 || first < 16 || first > length) return kDamaged;
    try {
      visited_.assign(data_.recordCount, false);
      return Walk(node + first, node + length, (node[12] & 1) != 0, 0);
    } catch (const std::bad_alloc&) {
      return 1450;
    }
  }

 private:
  int Walk(const uint8_t* p, const uint8_t* end, bool hasChildren, int depth) {
    if (depth > kMaxDepth) return kDamaged;
    for (;;) {
      if (end - p < 16) return kDamaged;
      uint32_t length = Get16(p + 8);
      uint16_t flags = Get16(p + 12);
      if (length < (hasChildren ? 24u : 16u) || length > uint32_t(end - p)) return kDamaged;
      uint64_t child = hasChildren ? Get64(p + length - 8) : kNtfsNoVcn;
      if (hasChildren) {
        int code = WalkChild(child, depth);
        if (code != 0) return code;
      }
      if (flags & 2) return 0;
      IndexItem item;
      item.entry = p;
      item.length = hasChildren ? length - 8 : length;
      item.childVcn = child;
      items_.push_back(item);
      p += length;
    }
  }

  int WalkChild(uint64_t vcn, int depth) {
    if (data_.allocation.Empty() || vcn > UINT64_MAX / data_.vcnUnit) return kDamaged;
    uint64_t offset = vcn * data_.vcnUnit;
    if (offset % data_.recordBytes != 0) return kDamaged;
    uint64_t slot = offset / data_.recordBytes;
    // Records outside the bitmap were never unprotected; one met twice means a loop.
    if (slot >= data_.recordCount || visited_[size_t(slot)]) return kDamaged;
    if (!((data_.bitmap.Data()[slot / 8] >> (slot % 8)) & 1)) return kDamaged;
    visited_[size_t(slot)] = true;
    const uint8_t* record = data_.allocation.Data() + slot * data_.recordBytes;
    if (memcmp(record, "INDX", 4) != 0 || Get64(record + 16) != vcn) return kDamaged;
    const uint8_t* node = record + 24;
    uint32_t first = Get32(node);
    uint32_t length = Get32(node + 4);
    if (first < 16 || first > length || length > data_.recordBytes - 24) return kDamaged;
    return Walk(node + first, node + length, (node[12] & 1) != 0, depth + 1);
  }

  std::vector<IndexItem>& items_;
  const IndexData& data_;
  std::vector<bool> visited_;
};

}  // namespace

int IndexDataToItemList(std::vector<IndexItem>& items, const IndexData& data) {
  items.clear();
  if (!data.root) return kDamaged;
  int code = Flattener(items, data).Run();
  if (code != 0) items.clear();
  return code;
}
