// The root folder's system files. A damaged root index (a node that fails its checks, an index
// allocation that cannot be read) would leave them out of the target's root, and no driver
// opens a volume whose root does not name $Secure, $UpCase or $Extend. Their records still say
// what they are called, so the entries the walk did not keep are made again from them.
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <vector>

#include "clone/ntfs/ntfsfolderwalk.h"
#include "clone/ntfs/ntfslog.h"
#include "lib/base/lebytes.h"

namespace {

// $MFT to $Extend; records 12 to 15 are reserved and have no names.
constexpr uint64_t kLastSystemRecord = 11;
constexpr uint64_t kRecordUpcase = 10;
constexpr uint32_t kRootEntryKey = 16;  // a $I30 key is a $FILE_NAME value
constexpr uint32_t kRootIndexFlag = 0x10000000;
constexpr uint64_t kUpcaseBytes = 2 * 65536;

const uint8_t* EntryName(const uint8_t* entry) { return entry + kRootEntryKey + 66; }
uint32_t EntryNameLength(const uint8_t* entry) { return entry[kRootEntryKey + 64]; }

// $I30 entries stand in the order of their names' upper-case forms, unit by unit, a name before
// the longer ones it begins: the volume's own $UpCase decides, or plain ASCII when it cannot be
// read.
class NameOrder {
 public:
  explicit NameOrder(NtfsCloneHost& host) {
    FileRecords upcase;
    if (ReadFileRecords(host, kRecordUpcase, 0, upcase) != 0 || upcase.Empty()) return;
    uint64_t size = 0;
    int code = 0;
    table_ = NonResidentAttributeLoad(host, upcase, AttributeKey::Make(kAttrData), &size, &code);
    if (size < kUpcaseBytes || table_.Length() < kUpcaseBytes) table_.Release();
  }

  bool Before(const uint8_t* a, const uint8_t* b) const {
    const uint32_t al = EntryNameLength(a), bl = EntryNameLength(b);
    for (uint32_t i = 0; i < al && i < bl; ++i) {
      const uint16_t x = Upper(Get16(EntryName(a) + 2 * i)), y = Upper(Get16(EntryName(b) + 2 * i));
      if (x != y) return x < y;
    }
    return al < bl;
  }

 private:
  uint16_t Upper(uint16_t c) const {
    if (!table_.Empty()) return Get16(table_.Data() + 2u * c);
    return c >= 'a' && c <= 'z' ? uint16_t(c - 'a' + 'A') : c;
  }

  RecordBuffer table_;
};

}  // namespace

bool NtfsFolderWalk::RestoreSystemEntries(uint64_t folder, std::vector<IndexItem>& kept,
                                          std::deque<std::vector<uint8_t>>& made, uint32_t pathPosition) {
  bool present[kLastSystemRecord + 1] = {};
  for (const IndexItem& item : kept) {
    const uint64_t n = NtfsReferenceNumber(Get64(item.entry));
    if (n <= kLastSystemRecord) present[n] = true;
  }
  std::optional<NameOrder> order;
  int restored = 0;
  for (uint64_t n = 0; n <= kLastSystemRecord && n < c_.recordCount_; ++n) {
    if (present[n]) continue;
    if (c_.p_.Aborted() || c_.Stopped()) return false;
    // A system record that cannot be read has said so already; there is nothing to name.
    FileRecords record;
    if (ReadFileRecords(c_, n, 0, record) != 0 || record.Empty()) continue;
    const bool directory = (Get16(record.base.Data() + ntfsfile::kFlags) & ntfsfile::kDirectory) != 0;
    std::vector<std::vector<uint8_t>> entries;
    try {
      for (uint8_t* a : record.Attributes()) {
        if (!a || AttrType(a) != kAttrFileName || AttrNonResident(a)) continue;
        const uint8_t* value = AttrValue(a);
        const uint32_t valueBytes = AttrValueLength(a);
        if (valueBytes < 66 || 66u + 2u * value[64] > valueBytes || Get64(value) != folder) continue;
        const uint32_t keyBytes = 66u + 2u * value[64];
        const uint32_t length = NtfsAlign8(kRootEntryKey + keyBytes);
        std::vector<uint8_t> entry(length, 0);
        Set64(entry.data(), record.baseReference);
        Set16(entry.data() + 8, uint16_t(length));
        Set16(entry.data() + 10, uint16_t(keyBytes));
        memcpy(entry.data() + kRootEntryKey, value, keyBytes);
        // The walk tells a folder by its entry, as an index written by Windows marks it.
        if (directory) Set32(entry.data() + kRootEntryKey + 56, Get32(value + 56) | kRootIndexFlag);
        entries.push_back(std::move(entry));
      }
    } catch (const std::bad_alloc&) {
      PathError("NTFS CloneFolder - allocate create para fail", 1450);
      return false;
    }
    record.Clear();
    for (std::vector<uint8_t>& entry : entries) {
      if (!order) order.emplace(c_);
      IndexItem item;
      try {
        made.push_back(std::move(entry));
      } catch (const std::bad_alloc&) {
        PathError("NTFS CloneFolder - allocate create para fail", 1450);
        return false;
      }
      item.entry = made.back().data();
      item.length = uint32_t(made.back().size());
      size_t at = 0;
      while (at < kept.size() && !order->Before(item.entry, kept[at].entry)) ++at;
      if (!CloneIndexDirItem(folder, item, pathPosition)) continue;
      try {
        kept.insert(kept.begin() + ptrdiff_t(at), item);
      } catch (const std::bad_alloc&) {
        PathError("NTFS CloneFolder - allocate create para fail", 1450);
        return false;
      }
      ++restored;
    }
  }
  c_.p_.PathBuffer()[pathPosition] = 0;
  if (restored) c_.p_.LogWarning("NTFS CloneFolder - system file entries made again from their records");
  return true;
}
