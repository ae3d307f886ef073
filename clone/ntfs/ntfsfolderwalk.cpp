#include "clone/ntfs/ntfsfolderwalk.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "clone/ntfs/ntfslog.h"
#include "lib/base/lebytes.h"


namespace {

constexpr uint64_t kWalkNoReference = ~uint64_t(0);
constexpr uint64_t kRecordExtend = 11;
constexpr uint32_t kDirectoryIndexFlag = 0x10000000, kReparsePointFlag = 0x400;
constexpr uint32_t kEntryKey = 16;  // a $I30 key is a $FILE_NAME value

bool NameIs(const uint8_t* entry, const char* name) {
  const size_t n = strlen(name);
  if (entry[kEntryKey + 64] != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Get16(entry + kEntryKey + 66 + 2 * i) != uint8_t(name[i])) return false;
  }
  return true;
}

}  // namespace

void NtfsFolderWalk::PathError(const char* text, int code) {
  // Once the target is full every item that follows fails for it: a target too small for the data,
  // not damage of the source's.
  if (!c_.full_ && code != kNtfsTargetFullCode) NtfsMarkMetadataProblem();
  c_.p_.LogPathError(c_.p_.PathBuffer(), text, code);
}

void NtfsFolderWalk::Account(uint64_t recordNumber) {
  if (recordNumber >= c_.recordCount_) return;
  if (accounted_.size() < c_.recordCount_) accounted_.resize(size_t(c_.recordCount_), false);
  accounted_[size_t(recordNumber)] = true;
}

bool NtfsFolderWalk::IsAccounted(uint64_t recordNumber) const {
  return recordNumber < accounted_.size() && accounted_[size_t(recordNumber)];
}

void NtfsFolderWalk::LeftOut(uint64_t recordNumber, const char* what) {
  // Digits by hand: the msvcrt of Windows XP knows no "%llu".
  char text[160];
  snprintf(text, sizeof text, "NTFS record [%s] left out - %s", std::to_string(recordNumber).c_str(), what);
  PathError(text, kNtfsLeftOutCode);
  Account(recordNumber);
}

int NtfsFolderWalk::ReadEntryRecord(uint64_t recordNumber, const uint8_t* entry, uint32_t entryLength,
                                    FileRecords& source) {
  const int code = ReadFileRecords(c_, recordNumber, 0, source);
  if (code != 0) {
    PathError("NTFS CloneIndexDirItem - ReadFileRecords fail", code);
    LeftOut(recordNumber, "its record cannot be read");
    return -1;
  }
  if (source.Empty()) {
    LeftOut(recordNumber, "the record is not in use");
    return -1;
  }
  const int own = FindFileNameForEntry(source, entry, entryLength);
  if (own < 0) LeftOut(recordNumber, "the record does not carry this name in this folder");
  return own;
}

// An index of the folder's root attribute alone, without its INDX records.
bool NtfsFolderWalk::IndexRootOnly(FileRecords& source, IndexData& data) {
  data = IndexData();
  const int root = FindResidentAttribute(source, AttributeKey::Make(kAttrIndexRoot, u"$I30"));
  if (root < 0) return false;
  data.root = source.Attributes()[size_t(root)];
  memcpy(data.name, u"$I30", sizeof(u"$I30"));
  return true;
}

bool NtfsFolderWalk::CloneFolder(FileRecords& source, FileRecords& target, uint32_t pathPosition) {
  wchar_t* path = c_.p_.PathBuffer();
  path[pathPosition] = 0;
  // The root folder is rebuilt whatever its index says: its system files go back into it, and
  // the entries that could not be read are named from the MFT after the walk.
  const bool root = source.baseReference == c_.rootReference_;
  // Entries made again from records; the builder borrows them until the index is written.
  std::deque<std::vector<uint8_t>> made;
  IndexData data;
  int code = ReadIndexData(c_, source, u"$I30", data);
  if (code != 0) {
    PathError("NTFS CloneFolder - ReadIndexData fail", code);
    if (!root || !IndexRootOnly(source, data)) return false;
  }
  IndexBuilder builder;
  code = IndexCreateInit(c_, data, builder);
  if (code != 0) {
    PathError(code == 1450 ? "NTFS CloneFolder - allocate create para fail" : "NTFS CloneFolder - para init fail",
              code);
    return false;
  }
  std::vector<IndexDamage> damage;
  code = IndexDataToItemList(builder.items, data, &damage);
  if (code != 0) {
    PathError("NTFS CloneFolder - IndexDataToItemList fail", code);
    if (!root) return false;
  }
  // The entries of a damaged node are named one by one after the walk, from the MFT.
  for (const IndexDamage& d : damage) {
    char text[160];
    snprintf(text, sizeof text, "NTFS CloneFolder - index record VCN [%s] damaged, its [%u] entries left out",
             std::to_string(d.vcn).c_str(), d.entries);
    PathError(text, kNtfsLeftOutCode);
  }
  std::vector<IndexItem> kept;
  try {
    kept.reserve(builder.items.size());
  } catch (const std::bad_alloc&) {
    PathError("NTFS CloneFolder - allocate create para fail", 1450);
    return false;
  }
  for (const IndexItem& item : builder.items) {
    // A cancel abandons the folder at once; so does a full target, which fails the clone.
    if (c_.p_.Aborted() || c_.Stopped()) return false;
    LeaveOutLosses();
    if (CloneIndexDirItem(source.baseReference, item, pathPosition)) kept.push_back(item);
  }
  if (root && !RestoreSystemEntries(source.baseReference, kept, made, pathPosition)) return false;
  // Files lost by the passes so far leave this index, and every other one they are in.
  LeaveOutLosses();
  if (c_.Stopped()) return false;
  DropLostItems(kept, pathPosition);
  builder.items.swap(kept);
  path[pathPosition] = 0;
  code = IndexCreate(builder);
  if (code != 0) {
    PathError("NTFS CloneFolder - IndexCreate fail", code);
    return false;
  }
  // Every entry is done: clusters past this point can only be the index's own.
  const uint64_t cursorBefore = c_.cursor_;
  const uint64_t number = NtfsReferenceNumber(source.baseReference);
  c_.p_.SetCopyItem(number);
  code = CloneIndexFileRecords(c_, source, target, builder);
  // A pass made meanwhile may have lost the folder's own data.
  if (code == 0) code = TakeLoss(number);
  if (code != 0) {
    PathError("NTFS CloneFolder - CloneIndexFileRecords fail", code);
    c_.ReleaseClustersFrom(cursorBefore);
    return false;
  }
  // The folder's records go to the target MFT now: a file lost later is taken out of its index there.
  NormalizeExtentSizes(target, c_.ClusterBytes());
  c_.CommitTargetRecords(target);
  CloseFolder(number);
  return true;
}

// A subfolder whose own index could not be rebuilt still gets a consistent record: its other
// attributes and an index root without entries. Only when even that fails is it dropped.
bool NtfsFolderWalk::CloneSubfolder(FileRecords& source, FileRecords& target, uint32_t childPosition) {
  if (CloneFolder(source, target, childPosition)) return true;
  if (c_.p_.Aborted() || c_.Stopped()) return true;
  const uint64_t cursorBefore = c_.cursor_;
  const uint64_t number = NtfsReferenceNumber(source.baseReference);
  // A folder whose own data could not be read is not tried again (its bad sectors read once more).
  if (!Lost(number) && c_.CreateTargetFileRecords(source, target) == 0) {
    IndexData empty;
    if (IndexRootOnly(source, empty)) {
      IndexBuilder builder;
      c_.p_.SetCopyItem(number);
      if (IndexCreateInit(c_, empty, builder) == 0 && IndexCreate(builder) == 0 &&
          CloneIndexFileRecords(c_, source, target, builder) == 0) {
        CloseFolder(number);
        return true;
      }
    }
  }
  // The entries already copied below it keep their clusters; the folder's own records go.
  c_.UndoFileCopy(target, cursorBefore);
  return false;
}

bool NtfsFolderWalk::CloneIndexDirItem(uint64_t folder, const IndexItem& item, uint32_t pathPosition) {
  const uint8_t* e = item.entry;
  wchar_t* path = c_.p_.PathBuffer();
  if (item.length < kEntryKey + 66 || item.length < kEntryKey + 66 + 2u * e[kEntryKey + 64]) {
    // Nameless: its file, if any, is named from the MFT after the walk.
    path[pathPosition] = 0;
    PathError("NTFS CloneIndexDirItem - index entry damaged, left out", kNtfsLeftOutCode);
    return false;
  }
  const uint64_t reference = Get64(e);
  const uint64_t number = NtfsReferenceNumber(reference);
  uint32_t nameLength = e[kEntryKey + 64];
  // A long name is never longer than 255 characters; the path must keep room for one more.
  const bool tooLong = pathPosition + 255 + 2 >= kClonePathChars;
  if (!tooLong) memcpy(path + pathPosition, e + kEntryKey + 66, 2u * nameLength);
  path[tooLong ? pathPosition : pathPosition + nameLength] = 0;
  // Every entry of a sound folder index names that folder.
  if (Get64(e + kEntryKey) != folder) {
    LeftOut(number, "its index entry names another folder");
    return false;
  }
  if (reference == folder) return true;
  // Another name of a file already copied: its DOS name or a further hard link, unless the
  // filters took that name from its records.
  if (c_.IsRecordCopied(number)) return KeepFurtherName(item, number);
  const uint32_t attributes = Get32(e + kEntryKey + 56);
  const bool isFolder = (attributes & kDirectoryIndexFlag) && !(attributes & kReparsePointFlag);
  if (!isFolder && NtfsReferenceNumber(Get64(e + kEntryKey)) == kRecordExtend) {
    if (NameIs(e, "$ObjId")) {
      c_.objIdReference_ = reference;
      c_.MarkTargetRecord(number);
      return true;
    }
    if (NameIs(e, "$Reparse")) {
      c_.reparseReference_ = reference;
      c_.MarkTargetRecord(number);
      return true;
    }
  }

  if (tooLong) {
    PathError("NTFS CloneIndexDirItem - path too long", 206);
    Account(number);
    return false;
  }
  FileRecords source;
  const int own = ReadEntryRecord(number, e, item.length, source);
  if (own < 0) return false;
  // The record carries this name in this folder, so the entry is its file's and only the
  // entry's sequence number is damaged: copied as it stands, it would name a record that no
  // longer exists and the file would be unreachable on the target. The entry lies in the walk's
  // own copy of the index, which is written out from these bytes. A damaged 0 too: a target
  // reference that matches its record is sound for every reader.
  if (reference != source.baseReference) {
    Set64(const_cast<uint8_t*>(e), source.baseReference);
    NtfsMarkMetadataProblem();
    c_.p_.LogWarning("NTFS CloneIndexDirItem - index entry's sequence number made the record's");
  }

  // The entry is judged by its own name; a DOS name by the long name it goes with.
  int longName = own;
  if (e[kEntryKey + 65] == kNtfsDosNameSpace) {
    longName = FindLongName(source, folder);
    std::vector<uint8_t*>& table = source.Attributes();
    for (size_t i = 0; i < table.size(); ++i) {
      uint8_t* a = table[i];
      if (a && AttrType(a) == kAttrFileName && !AttrNonResident(a) && AttrValueLength(a) >= 66 &&
          AttrValue(a)[65] == 1 && Get64(AttrValue(a)) == Get64(e + kEntryKey)) {
        longName = int(i);
      }
    }
  }
  if (longName >= 0) {
    uint8_t* a = source.Attributes()[size_t(longName)];
    nameLength = NtfsCopyFileName(AttrValue(a), AttrValueLength(a), reinterpret_cast<uint16_t*>(path + pathPosition),
                                  kClonePathChars - 2 - pathPosition);
    if (nameLength == 0) {
      memcpy(path + pathPosition, e + kEntryKey + 66, 2u * e[kEntryKey + 64]);
      path[pathPosition + e[kEntryKey + 64]] = 0;
      LeftOut(number, "its long name is damaged");
      return false;
    }
  }

  const uint32_t childPosition = pathPosition + nameLength + 1;
  if (IsExcludedName(path, pathPosition, nameLength, isFolder)) {
    // A file may still be copied under another name; if none is ever reached, the check after
    // the walk judges all its names.
    if (isFolder) {
      Account(number);
      if (excluded_.size() < c_.recordCount_) excluded_.resize(size_t(c_.recordCount_), false);
      excluded_[size_t(number)] = true;
    }
    return false;
  }
  if (isFolder) {
    path[pathPosition + nameLength] = L'\\';
    path[childPosition] = 0;
  }
  // Whatever happens below is either a copy or its own error line.
  Account(number);
  // A further name of a file whose data a pass could not read: as the copy as met, which tries it
  // again, the name is left out with its line, without reading its bad sectors once more.
  if (const LostRecord* lost = Lost(number)) {
    PathError("NTFS Clone File fail", lost->code);
    return false;
  }

  TargetFileRecords target(c_);
  int code = c_.CreateTargetFileRecords(source, target);
  if (code != 0) {
    PathError("NTFS CloneIndexDirItem - CreateTargetFileRecords fail", code);
    return false;
  }
  const uint32_t clusterBytes = c_.ClusterBytes();
  if (isFolder) {
    if (!CloneSubfolder(source, target, childPosition)) {
      if (!c_.p_.Aborted() && !c_.Stopped()) {
        path[childPosition] = 0;
        PathError("NTFS CloneIndexDirItem - folder left out", kNtfsLeftOutCode);
      }
      return false;
    }
    NormalizeExtentSizes(target, clusterBytes);
    RememberOtherNames(source, own);
    return true;
  }

  c_.patch_ = c_.p_.SelectFilePatcher(path) ? NtfsDataPatch::kFilePatcher : NtfsDataPatch::kNone;
  c_.policy_ = c_.patch_ == NtfsDataPatch::kNone ? NtfsCopyPolicy::kNormal : NtfsCopyPolicy::kModifyData;
  const uint64_t cursorBefore = c_.cursor_;
  c_.p_.SetCopyItem(number);
  code = c_.CopyFileRecords(source, target);
  c_.patch_ = NtfsDataPatch::kNone;
  // A pass made while the file was planned may have lost it: it goes as when copied as met.
  if (code == 0) code = TakeLoss(number);
  if (code != 0) {
    PathError("NTFS Clone File fail", code);
    // Nothing of a file that is left out may stay marked in use on the target.
    c_.UndoFileCopy(target, cursorBefore);
    return false;
  }
  bool namesDone;
  try {
    namesDone = DropExcludedNames(source, target, own, folder, pathPosition);
  } catch (const std::bad_alloc&) {
    namesDone = false;
  }
  if (!namesDone) {
    PathError("NTFS CloneIndexDirItem - filtered names not removed", 1);
    c_.UndoFileCopy(target, cursorBefore);
    return false;
  }
  NormalizeExtentSizes(target, clusterBytes);
  RememberOtherNames(source, own);
  return true;
}

int NtfsFolderWalk::CloneExtendIndex(uint64_t reference, const char16_t* key, uint32_t recordOffset, bool objId) {
  if (reference == kWalkNoReference) return 0;
  const char* prefix = objId ? "NTFS Clone ObjId - " : "NTFS Clone Reparse - ";
  auto fail = [&](const char* what, int code) {
    char text[96];
    snprintf(text, sizeof text, "%s%s", prefix, what);
    NtfsLogDamageCode(text, code);
    return code;
  };
  FileRecords source;
  int code = ReadFileRecords(c_, NtfsReferenceNumber(reference), 0, source);
  if (code != 0 || source.Empty()) return fail("ReadFileRecords fail", code ? code : 1);
  IndexData data;
  code = ReadIndexData(c_, source, key, data);
  if (code != 0) return fail("ReadIndexData fail", code);
  IndexBuilder builder;
  code = IndexCreateInit(c_, data, builder);
  if (code != 0) return fail(code == 1450 ? "allocate para fail" : (objId ? "para init fail" : "IndexCreateInit fail"),
                             code);
  code = IndexDataToItemList(builder.items, data);
  if (code != 0) return fail("IndexDataToItemList fail", code);
  std::vector<IndexItem> kept;
  for (const IndexItem& item : builder.items) {
    if (item.length < recordOffset + 4) continue;
    if (c_.IsRecordCopied(Get32(item.entry + recordOffset))) kept.push_back(item);
  }
  builder.items.swap(kept);
  code = IndexCreate(builder);
  if (code != 0) return fail("IndexCreate fail", code);
  TargetFileRecords target(c_);
  code = c_.CreateTargetFileRecords(source, target);
  if (code != 0) return fail("CreateTargetFileRecords fail", code);
  c_.p_.SetCopyItem(NtfsReferenceNumber(reference));
  code = CloneIndexFileRecords(c_, source, target, builder);
  if (code != 0) return fail("CloneIndexFileRecords fail", code);
  return 0;
}

int NtfsFolderWalk::CloneObjIdIndex() { return CloneExtendIndex(c_.objIdReference_, u"$O", 32, true); }

int NtfsFolderWalk::CloneReparseIndex() { return CloneExtendIndex(c_.reparseReference_, u"$R", 20, false); }
