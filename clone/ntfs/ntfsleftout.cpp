// The last check of the NTFS folder walk: a file whose index entry is damaged, or that sits in a
// damaged index node or below a folder that could not be copied, is never met by the walk. The
// MFT still knows it, so every record in use is looked at once more; one that did not reach the
// target and was not filtered out on purpose is named in its own error line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "clone/core/bitmap.h"
#include "clone/ntfs/ntfsfolderwalk.h"
#include "clone/ntfs/ntfslog.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint64_t kRecordRoot = 5, kFirstUserRecord = 16;
// Folder chains of real volumes are far shorter; a longer one is taken for a loop.
constexpr int kMaxChain = 256;

struct RecordName {
  uint64_t parent = 0;
  std::wstring name;
};

// The record's first long (not DOS-only) name, else its first name at all.
bool FirstName(uint8_t* record, uint32_t bytes, RecordName* out) {
  NtfsAttributeWalk walk(record, bytes);
  bool found = false;
  while (uint8_t* a = walk.Next()) {
    if (AttrType(a) != kAttrFileName || AttrNonResident(a)) continue;
    const uint8_t* value = AttrValue(a);
    const uint32_t length = AttrValueLength(a);
    if (length < 66 || uint64_t(Get16(a + ntfsattr::kValueOffset)) + length > AttrLength(a) ||
        66u + 2u * value[64] > length)
      continue;
    if (found && value[65] == 2) continue;
    out->parent = NtfsReferenceNumber(Get64(value));
    out->name.assign(value[64], L'?');
    for (uint32_t i = 0; i < value[64]; ++i) out->name[i] = wchar_t(Get16(value + 66 + 2 * i));
    found = true;
    if (value[65] != 2) break;
  }
  return found;
}

}  // namespace

void NtfsFolderWalk::ReportUnreached() {
  NtfsPartitionClone& c = c_;
  if (c.p_.Aborted() || c.full_ || !c.mftBitmapRuns_) return;
  const VolumeGeometry& g = c.p_.SourceGeometry();
  const uint64_t bitmapBytes = c.mftBitmapRuns_->totalClusters * g.bytesPerCluster;
  std::vector<uint8_t> bitmap;
  try {
    if (bitmapBytes * 8 < c.recordCount_ || bitmapBytes > 0x7FFFFFFF) throw std::bad_alloc();
    bitmap.assign(size_t(bitmapBytes), 0);
  } catch (const std::bad_alloc&) {
    NtfsLogErrorCode("NTFS left-out check - MFT bitmap fail", 1450);
    return;
  }
  int code = c.p_.ReadRunListSectors(c.mftBitmapRuns_, bitmap.data(), 0, uint32_t(bitmapBytes / g.bytesPerSector));
  if (code != 0) {
    NtfsLogDamageCode("NTFS left-out check - MFT bitmap fail", code);
    return;
  }

  const uint32_t recordBytes = g.fileRecordBytes;
  RecordBuffer scratch;
  if (!scratch.Allocate(recordBytes + g.bytesPerSector)) {
    NtfsLogErrorCode("NTFS left-out check - allocate buffer fail", 1450);
    return;
  }
  // A record in its checked form, or null when it fails its checks (read without error lines:
  // the walk has already reported what it met).
  auto read = [&](uint64_t n) -> uint8_t* {
    if (uint8_t* image = c.MftImage()) {
      uint8_t* r = image + n * recordBytes;
      return memcmp(r, "FILE", 4) == 0 ? r : nullptr;
    }
    if (c.CopyHeldRecord(n, scratch.Data())) return memcmp(scratch.Data(), "FILE", 4) == 0 ? scratch.Data() : nullptr;
    const uint64_t offset = n * recordBytes;
    const uint32_t skip = uint32_t(offset % g.bytesPerSector);
    const uint32_t sectors = (skip + recordBytes + g.bytesPerSector - 1) / g.bytesPerSector;
    if (c.ReadRunListSectors(c.mftRuns_, scratch.Data(), offset / g.bytesPerSector, sectors) != 0) return nullptr;
    if (skip) memmove(scratch.Data(), scratch.Data() + skip, recordBytes);
    return NtfsCheckFileRecord(scratch.Data(), recordBytes) ? scratch.Data() : nullptr;
  };

  wchar_t* path = c.p_.PathBuffer();
  const std::wstring prefix(path, c.pathStart_);
  // Folder paths met so far (with their trailing backslash); empty for a folder left out on
  // purpose, whose contents stay unreported.
  std::map<uint64_t, std::wstring> folders;
  auto excluded = [&](uint64_t n) { return n < excluded_.size() && excluded_[size_t(n)]; };
  auto folderPath = [&](uint64_t parent, std::wstring* out) {
    std::vector<std::pair<uint64_t, std::wstring>> chain;
    std::wstring base;
    for (uint64_t at = parent;;) {
      if (at == kRecordRoot) {
        base = prefix;
        break;
      }
      auto known = folders.find(at);
      if (known != folders.end()) {
        base = known->second;
        break;
      }
      if (excluded(at)) break;
      bool loop = chain.size() >= kMaxChain;
      for (const auto& link : chain) loop = loop || link.first == at;
      RecordName name;
      uint8_t* r = loop || at >= c.recordCount_ ? nullptr : read(at);
      if (!r || !FirstName(r, recordBytes, &name)) {
        // A folder that cannot be read any more is shown by its number.
        base = prefix + L"#" + std::to_wstring(at) + L"\\";
        folders[at] = base;
        break;
      }
      chain.emplace_back(at, name.name);
      at = name.parent;
    }
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
      if (!base.empty()) base += link->second + L"\\";
      folders[link->first] = base;
    }
    *out = base;
    return !base.empty();
  };

  for (uint64_t n = kFirstUserRecord; n < c.recordCount_; ++n) {
    if (c.p_.Aborted()) return;
    if (!BitmapTestBit(bitmap.data(), n) || c.IsRecordCopied(n) || IsAccounted(n)) continue;
    uint8_t* r = read(n);
    RecordName name;
    std::wstring where;
    const char* why = "not reached through its folder's index";
    if (!r) {
      where = prefix;
      why = "the record is damaged";
    } else {
      if (!(Get16(r + ntfsfile::kFlags) & ntfsfile::kInUse) || Get64(r + ntfsfile::kBaseReference) != 0) continue;
      if (!FirstName(r, recordBytes, &name)) {
        where = prefix;
        why = "the record has no name";
      } else if (!folderPath(name.parent, &where)) {
        continue;  // below a folder the filters left out
      }
    }
    where += name.name;
    const size_t units = std::min<size_t>(where.size(), kClonePathChars - 1);
    memcpy(path, where.data(), units * sizeof(wchar_t));
    path[units] = 0;
    LeftOut(n, why);
  }
  path[c.pathStart_] = 0;
}
