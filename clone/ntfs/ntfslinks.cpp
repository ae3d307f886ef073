// The exclusion by every name of a file. A file with hard links has a $FILE_NAME for each folder
// entry that names it, in its base record or its extension records. The walk copies it at the
// first entry it keeps; the names that the filters leave out (in a folder left out, or left out
// themselves) then go from its target records, with its link count and attribute list, so that
// no name points into a folder the target does not have or is missing from its folder's index.
// The entries met after the copy must each be one of the names it has not met yet, as the first
// entry must be one of the record's: damage is judged the same whichever entry comes first.
#include <cstring>
#include <new>
#include <set>

#include "clone/core/bitmap.h"
#include "clone/ntfs/ntfsattrlist.h"
#include "clone/ntfs/ntfsfolderwalk.h"
#include "clone/ntfs/ntfslog.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint64_t kLinksRootRecord = 5;
// Folder chains of real volumes are far shorter; a longer one is taken for a loop.
constexpr size_t kMaxChain = 4096;

const uint8_t* FileNameValue(uint8_t* attribute) {
  if (!attribute || AttrType(attribute) != kAttrFileName || AttrNonResident(attribute)) return nullptr;
  const uint8_t* value = AttrValue(attribute);
  const uint32_t length = AttrValueLength(attribute);
  if (length < 66 || uint64_t(Get16(attribute + ntfsattr::kValueOffset)) + length > AttrLength(attribute) ||
      66u + 2u * value[64] > length)
    return nullptr;
  return value;
}

// Same folder, namespace and name: the bytes a $I30 key and its $FILE_NAME share.
bool SameName(const uint8_t* x, const uint8_t* y) {
  return Get64(x) == Get64(y) && x[64] == y[64] && x[65] == y[65] && memcmp(x + 66, y + 66, 2u * x[64]) == 0;
}

// Takes out of the record every $FILE_NAME whose name is one of `names`; the count taken.
uint32_t RemoveNames(uint8_t* record, uint32_t bytes, const std::vector<std::vector<uint8_t>>& names) {
  uint32_t removed = 0;
  for (bool again = true; again;) {
    again = false;
    NtfsAttributeWalk walk(record, bytes);
    while (uint8_t* a = walk.Next()) {
      const uint8_t* value = FileNameValue(a);
      if (!value) continue;
      bool match = false;
      for (const std::vector<uint8_t>& n : names) match = match || SameName(value, n.data());
      if (!match) continue;
      const uint32_t at = walk.Offset(), length = AttrLength(a);
      const uint32_t used = Get32(record + ntfsfile::kUsedSize);
      memmove(record + at, record + at + length, used - at - length);
      memset(record + used - length, 0, length);
      Set32(record + ntfsfile::kUsedSize, used - length);
      ++removed;
      again = true;
      break;
    }
  }
  return removed;
}

}  // namespace

bool NtfsFolderWalk::IsExcludedName(wchar_t* path, uint32_t pathPosition, uint32_t nameLength, bool isFolder) {
  // The built-in rules get the folder path without its trailing backslash, as the FAT clone
  // passes it ("D:" for the root; a letterless root stays "\").
  bool builtIn;
  if (pathPosition > 1) {
    const wchar_t separator = path[pathPosition - 1];
    path[pathPosition - 1] = 0;
    builtIn = c_.p_.IsExcludedBuiltIn(path, path + pathPosition, isFolder);
    path[pathPosition - 1] = separator;
  } else {
    builtIn = c_.p_.IsExcludedBuiltIn(L"\\", path + pathPosition, isFolder);
  }
  if (builtIn) return true;
  if (!isFolder) return c_.p_.IsExcludedByUser(path);
  // A folder that is a reparse point (a OneDrive folder) is listed as a file by the filter
  // window, which names it without the trailing backslash.
  if (c_.p_.IsExcludedByUser(path)) return true;
  path[pathPosition + nameLength] = L'\\';
  path[pathPosition + nameLength + 1] = 0;
  const bool user = c_.p_.IsExcludedByUser(path);
  path[pathPosition + nameLength] = 0;
  return user;
}

bool NtfsFolderWalk::FolderPath(uint64_t folderNumber, std::wstring* out, bool* resolved) {
  const std::wstring prefix(c_.p_.PathBuffer(), c_.pathStart_);
  std::vector<std::pair<uint64_t, std::wstring>> chain;
  std::set<uint64_t> seen;
  std::wstring base;
  bool excluded = false;
  *resolved = true;
  for (uint64_t at = folderNumber;;) {
    if (at == kLinksRootRecord) {
      base = prefix;
      break;
    }
    auto known = folderPaths_.find(at);
    if (known != folderPaths_.end()) {
      base = known->second.path;
      excluded = base.empty();
      *resolved = known->second.resolved;
      break;
    }
    if (at < excluded_.size() && excluded_[size_t(at)]) {
      excluded = true;
      break;
    }
    std::vector<NtfsName> names;
    const NtfsName* name = nullptr;
    if (chain.size() < kMaxChain && seen.insert(at).second && NtfsReadNames(c_, at, &names) == NtfsNamesRead::kNames) {
      name = NtfsLongName(names, kNtfsAnyFolder);
    }
    if (!name) {
      // A folder that cannot be read any more is shown by its number.
      base = prefix + L"#" + std::to_wstring(at) + L"\\";
      *resolved = false;
      folderPaths_[at] = {base, false};
      break;
    }
    chain.emplace_back(at, name->name);
    at = NtfsReferenceNumber(name->parent);
  }
  for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
    if (!excluded) {
      const size_t position = base.size(), length = link->second.size();
      if (position + length + 2 < kClonePathChars) {
        std::vector<wchar_t> path(position + length + 2, 0);
        memcpy(path.data(), base.data(), position * sizeof(wchar_t));
        memcpy(path.data() + position, link->second.data(), length * sizeof(wchar_t));
        excluded = IsExcludedName(path.data(), uint32_t(position), uint32_t(length), true);
      } else {
        *resolved = false;  // the walk cannot go there either
      }
      if (!excluded) base += link->second + L"\\";
    }
    folderPaths_[link->first] = {excluded ? std::wstring() : base, *resolved};
  }
  *out = excluded ? std::wstring() : base;
  return !excluded;
}

bool NtfsFolderWalk::NameKept(const uint8_t* value, uint64_t folder, uint32_t pathPosition) {
  const uint64_t parent = NtfsReferenceNumber(Get64(value));
  const uint32_t length = value[64];
  std::wstring base;
  if (parent == NtfsReferenceNumber(folder)) {
    base.assign(c_.p_.PathBuffer(), pathPosition);
  } else {
    bool resolved = true;
    if (!FolderPath(parent, &base, &resolved)) return false;
    // Where the folder cannot be found the name stays as the source has it.
    if (!resolved) return true;
  }
  if (base.size() + length + 2 >= kClonePathChars) return true;
  std::vector<wchar_t> path(base.size() + length + 2, 0);
  memcpy(path.data(), base.data(), base.size() * sizeof(wchar_t));
  for (uint32_t i = 0; i < length; ++i) path[base.size() + i] = wchar_t(Get16(value + 66 + 2 * i));
  return !IsExcludedName(path.data(), uint32_t(base.size()), length, false);
}

bool NtfsFolderWalk::DropExcludedNames(FileRecords& source, FileRecords& target, int own, uint64_t folder,
                                       uint32_t pathPosition) {
  std::vector<uint8_t*>& table = source.Attributes();
  std::vector<const uint8_t*> names;
  for (uint8_t* a : table) {
    if (const uint8_t* value = FileNameValue(a)) names.push_back(value);
  }
  // One name, or a long name and its DOS name: nothing to judge beyond the entry.
  if (names.size() < 2 || own < 0) return true;
  const uint8_t* ownValue = AttrValue(table[size_t(own)]);
  std::vector<std::vector<uint8_t>> dropped;
  uint32_t dosNames = 0, droppedDos = 0;
  for (const uint8_t* value : names) {
    const bool dos = value[65] == kNtfsDosNameSpace;
    dosNames += dos;
    if (value == ownValue) continue;
    // The long name of the DOS name the entry was: the walk has just judged it.
    if (ownValue[65] == kNtfsDosNameSpace && value[65] == 1 && Get64(value) == Get64(ownValue)) continue;
    // A DOS name goes with its Win32 name in the same folder.
    const uint8_t* judged = value;
    if (dos) {
      for (const uint8_t* other : names) {
        if (other[65] == 1 && Get64(other) == Get64(value)) judged = other;
      }
    }
    if (judged == ownValue || (judged != value && SameName(judged, ownValue))) continue;
    if (NameKept(judged, folder, pathPosition)) continue;
    dropped.emplace_back(value, value + 66 + 2u * value[64]);
    droppedDos += dos;
  }
  if (dropped.empty()) return true;

  uint32_t removed = RemoveNames(target.base.Data(), target.base.Length(), dropped);
  for (size_t i = 0; i < target.extensions.size();) {
    RecordBuffer& e = target.extensions[i];
    removed += RemoveNames(e.Data(), e.Length(), dropped);
    NtfsAttributeWalk walk(e.Data(), e.Length());
    if (walk.Next()) {
      ++i;
      continue;
    }
    // An extension record that held only dropped names is not needed any more.
    const uint64_t number = NtfsReferenceNumber(target.extensionReferences[i]);
    if (number < c_.recordCount_) BitmapClearBit(c_.mftBitmap_.data(), number);
    target.extensions.erase(target.extensions.begin() + ptrdiff_t(i));
    target.extensionReferences.erase(target.extensionReferences.begin() + ptrdiff_t(i));
  }
  target.ForgetAttributes();
  if (removed < dropped.size()) return false;
  // The link count keeps the source's way of counting a DOS name: on its own, or with its
  // long name as one link.
  uint8_t* base = target.base.Data();
  const uint32_t links = Get16(base + ntfsfile::kLinkCount);
  const bool pairsAsOne = dosNames > 0 && links + dosNames == names.size();
  const uint32_t gone = uint32_t(dropped.size()) - (pairsAsOne ? droppedDos : 0);
  Set16(base + ntfsfile::kLinkCount, uint16_t(links > gone ? links - gone : 1));
  if (RebuildAttributeList(c_, target, c_.ClusterBytes()) != 0) return false;
  droppedNames_[NtfsReferenceNumber(source.baseReference)] = std::move(dropped);
  return true;
}

bool NtfsFolderWalk::IsDroppedName(uint64_t recordNumber, const uint8_t* entry) const {
  auto found = droppedNames_.find(recordNumber);
  if (found == droppedNames_.end()) return false;
  for (const std::vector<uint8_t>& name : found->second) {
    if (SameName(entry + 16, name.data())) return true;
  }
  return false;
}

void NtfsFolderWalk::RememberOtherNames(FileRecords& source, int own) {
  const uint64_t number = NtfsReferenceNumber(source.baseReference);
  if (number >= c_.recordCount_) return;
  try {
    UnmetNames unmet;
    unmet.reference = source.baseReference;
    std::vector<uint8_t*>& table = source.Attributes();
    for (size_t i = 0; i < table.size(); ++i) {
      const uint8_t* value = FileNameValue(table[i]);
      if (value && int(i) != own) unmet.names.emplace_back(value, value + 66 + 2u * value[64]);
    }
    if (namesKnown_.size() < c_.recordCount_) namesKnown_.resize(size_t(c_.recordCount_), false);
    if (!unmet.names.empty()) unmetNames_[number] = std::move(unmet);
    namesKnown_[size_t(number)] = true;
  } catch (const std::bad_alloc&) {
    // Without them the record is read again when a further entry names it.
    unmetNames_.erase(number);
  }
}

bool NtfsFolderWalk::KeepFurtherName(const IndexItem& item, uint64_t number) {
  // The walk's own copy of the index, written out from these bytes.
  uint8_t* e = const_cast<uint8_t*>(item.entry);
  if (IsDroppedName(number, e)) return false;
  uint64_t recordReference = 0;
  if (number < namesKnown_.size() && namesKnown_[size_t(number)]) {
    // Each name stands in one entry: one met before (a second entry of it) is no name left to meet.
    auto found = unmetNames_.find(number);
    bool carried = false;
    if (found != unmetNames_.end()) {
      std::vector<std::vector<uint8_t>>& names = found->second.names;
      recordReference = found->second.reference;
      for (size_t i = 0; i < names.size() && !carried; ++i) {
        if (!SameName(e + 16, names[i].data())) continue;
        names.erase(names.begin() + ptrdiff_t(i));
        carried = true;
      }
      if (names.empty()) unmetNames_.erase(found);
    }
    if (!carried) {
      LeftOut(number, "the record does not carry this name in this folder");
      return false;
    }
  } else {
    // A record copied outside the walk (the system files) is read again.
    FileRecords source;
    if (ReadEntryRecord(number, e, item.length, source) < 0) return false;
    recordReference = source.baseReference;
  }
  if (Get64(e) != recordReference) {
    Set64(e, recordReference);
    NtfsMarkMetadataProblem();
    c_.p_.LogWarning("NTFS CloneIndexDirItem - index entry's sequence number made the record's");
  }
  return true;
}
