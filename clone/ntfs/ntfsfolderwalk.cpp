#include "clone/ntfs/ntfsfolderwalk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "clone/ntfs/ntfslog.h"
#include "lib/base/lebytes.h"


namespace {

constexpr uint64_t kWalkNoReference = ~uint64_t(0);
constexpr uint64_t kWalkAttrDefRecord = 4, kWalkUpcaseRecord = 10, kRecordExtend = 11;
constexpr uint32_t kDirectoryIndexFlag = 0x10000000, kReparsePointFlag = 0x400;
constexpr uint32_t kEntryKey = 16;  // a $I30 key is a $FILE_NAME value
constexpr uint32_t kAttrReparsePoint = 0xC0;

bool NameIs(const uint8_t* entry, const char* name) {
  const size_t n = strlen(name);
  if (entry[kEntryKey + 64] != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Get16(entry + kEntryKey + 66 + 2 * i) != uint8_t(name[i])) return false;
  }
  return true;
}

// Whether the walk goes into what an entry names, by its entry and by its records: a record
// with a folder index is a folder even when its entry does not say so, since its index copied
// as it stands would name records the walk never copied. A reparse point is walked when its
// index holds entries (a OneDrive folder keeps its files inside); a junction's or a symbolic
// link's index is empty, and it is copied as it is.
bool WalkedAsFolder(FileRecords& source, uint32_t entryAttributes) {
  const int root = FindResidentAttribute(source, AttributeKey::Make(kAttrIndexRoot, u"$I30"));
  bool reparse = (entryAttributes & kReparsePointFlag) != 0;
  for (const uint8_t* a : source.Attributes()) reparse = reparse || (a && AttrType(a) == kAttrReparsePoint);
  if (!reparse) return (entryAttributes & kDirectoryIndexFlag) || root >= 0;
  if (root < 0) return false;
  uint8_t* a = source.Attributes()[size_t(root)];
  const uint8_t* node = AttrValue(a) + 16;
  const uint32_t valueBytes = AttrValueLength(a);
  // A root too damaged to say is walked, so that its damage is reported rather than copied.
  if (valueBytes < 32 || (node[12] & 1)) return true;
  const uint32_t first = Get32(node);
  if (uint64_t(first) + 16 + 16 > valueBytes) return true;
  return (Get16(node + first + 12) & 2) == 0;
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
  // The folder is on the walk's path until its index is done, whichever way the walk leaves it.
  const uint64_t self = NtfsReferenceNumber(source.baseReference);
  if (self < c_.recordCount_ && walking_.size() < c_.recordCount_) walking_.resize(size_t(c_.recordCount_), false);
  struct Walking {
    std::vector<bool>& marks;
    uint64_t number;
    ~Walking() {
      if (number < marks.size()) marks[size_t(number)] = false;
    }
  } walking{walking_, self};
  if (self < walking_.size()) walking_[size_t(self)] = true;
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
  // The root's own "." entry stays. Any other entry naming a folder whose walk is under way (this
  // one or one above it) would walk it again without end: it is left out.
  if (reference == folder && folder == c_.rootReference_ && NameIs(e, ".")) return true;
  if (number < walking_.size() && walking_[size_t(number)]) {
    LeftOut(number, "the folder it names holds this entry");
    return false;
  }
  // Another name of a file already copied: its DOS name or a further hard link, unless the
  // filters took that name from its records.
  if (c_.IsRecordCopied(number)) return KeepFurtherName(item, number);
  const uint32_t attributes = Get32(e + kEntryKey + 56);
  const bool entryFolder = (attributes & kDirectoryIndexFlag) && !(attributes & kReparsePointFlag);
  const bool inExtend = NtfsReferenceNumber(Get64(e + kEntryKey)) == kRecordExtend;
  if (!entryFolder && inExtend) {
    // $Extend's indexes are system files: a copy that fails them fails the partition.
    for (const char* name : {"$ObjId", "$Reparse", "$Quota"}) {
      if (!NameIs(e, name)) continue;
      try {
        c_.extendSystemFiles_[number] = name;
      } catch (const std::bad_alloc&) {
        c_.Fail(1450);
        return false;
      }
    }
    if (NameIs(e, "$ObjId")) {
      c_.objIdReference_ = reference;
      c_.MarkTargetRecord(number);
      return true;
    }
    if (NameIs(e, "$Reparse")) {
      c_.reparseReference_ = reference;
      c_.reparseParent_ = Get64(e + kEntryKey);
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
  const char* system = c_.SystemFileOf(number);
  if (system) {
    // Never left out as a user file: one the clone could not make again fails the partition.
    const int code = ReadFileRecords(c_, number, 0, source);
    if (code != 0 || source.Empty()) {
      c_.FailSystemFile(system, code);
      return false;
    }
  }
  const int own =
      system ? FindFileNameForEntry(source, e, item.length) : ReadEntryRecord(number, e, item.length, source);
  if (system && own < 0) LeftOut(number, "the record does not carry this name in this folder");
  if (own < 0) return false;
  const bool isFolder = WalkedAsFolder(source, attributes);
  // The entry keeps its record's facts: a folder's entry says it has an index, or readers that
  // go by the entry (a listing, Windows' own) take the folder for a file and never enter it.
  if (isFolder && !(attributes & kDirectoryIndexFlag)) {
    Set32(const_cast<uint8_t*>(e) + kEntryKey + 56, attributes | kDirectoryIndexFlag);
    NtfsMarkMetadataProblem();
    c_.p_.LogWarning("NTFS CloneIndexDirItem - folder entry without its index flag made a folder's");
  }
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
    // $Extend with an empty index would lose its system files: its index is rebuilt whole or not at all.
    if (!(system ? CloneFolder(source, target, childPosition) : CloneSubfolder(source, target, childPosition))) {
      if (system && !c_.p_.Aborted() && !c_.Stopped()) c_.FailSystemFile(system, 1);
      if (!c_.p_.Aborted() && !c_.Stopped()) {
        path[childPosition] = 0;
        PathError("NTFS CloneIndexDirItem - folder left out", kNtfsLeftOutCode);
      }
      return false;
    }
    NormalizeExtentSizes(target, clusterBytes);
    RememberOtherNames(source, own);
    // A folder walked for its entries (a OneDrive folder) is a reparse point all the same: a
    // $Reparse made afresh names it too.
    NoteReparsePoints(source);
    return true;
  }

  c_.patch_ = c_.p_.SelectFilePatcher(path) ? NtfsDataPatch::kFilePatcher : NtfsDataPatch::kNone;
  if (number == kWalkUpcaseRecord) c_.patch_ = NtfsDataPatch::kUpcase;
  if (number == kWalkAttrDefRecord) c_.patch_ = NtfsDataPatch::kAttrDef;
  c_.policy_ = c_.patch_ == NtfsDataPatch::kNone ? NtfsCopyPolicy::kNormal : NtfsCopyPolicy::kModifyData;
  const uint64_t cursorBefore = c_.cursor_;
  c_.p_.SetCopyItem(number);
  code = c_.CopyFileRecords(source, target);
  c_.patch_ = NtfsDataPatch::kNone;
  // A pass made while the file was planned may have lost it: it goes as when copied as met.
  if (code == 0) code = TakeLoss(number);
  if (code != 0) {
    if (system) {
      c_.FailSystemFile(system, code);
      return false;
    }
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
  NoteReparsePoints(source);
  return true;
}

void NtfsFolderWalk::NoteReparsePoints(FileRecords& source) {
  constexpr uint32_t kAttrReparsePoint = 0xC0;
  for (uint8_t* a : source.Attributes()) {
    if (!a || AttrType(a) != kAttrReparsePoint) continue;
    if (AttrNonResident(a) || AttrValueLength(a) < 4) {
      reparsePointsKnown_ = false;
      continue;
    }
    try {
      reparsePoints_.push_back(ReparsePoint{Get32(AttrValue(a)), source.baseReference});
    } catch (const std::bad_alloc&) {
      reparsePointsKnown_ = false;
    }
  }
}

int NtfsFolderWalk::CloneExtendIndex(uint64_t reference, const char16_t* key, uint32_t recordOffset, bool objId) {
  if (reference == kWalkNoReference) return 0;
  const char* prefix = objId ? "NTFS Clone ObjId - " : "NTFS Clone Reparse - ";
  auto fail = [&](const char* what, int code) {
    char text[96];
    snprintf(text, sizeof text, "%s%s", prefix, what);
    NtfsLogDamageCode(text, code);
    if (!c_.Stopped()) c_.FailSystemFile(objId ? "$ObjId" : "$Reparse", code);
    return code;
  };
  FileRecords source;
  const uint64_t number = NtfsReferenceNumber(reference);
  // $Reparse's record that cannot be read is made again, its entries from the files copied.
  std::deque<std::vector<uint8_t>> made;
  bool remade = false;
  if (!objId && reparsePointsKnown_ && number < c_.recordCount_) {
    try {
      std::vector<uint8_t> raw(c_.SourceGeometry().fileRecordBytes), fresh;
      const int read = c_.ReadRecordSectors(c_.mftRuns_, number * raw.size(), raw.data());
      if (read != 0 && read != 1450 &&
          c_.BuildFreshReparse(reference, c_.reparseParent_, uint32_t(reparsePoints_.size()), fresh)) {
        c_.standIns_[number] = std::move(fresh);
        remade = true;
      }
    } catch (const std::bad_alloc&) {
      return fail("ReadFileRecords fail", 1450);
    }
  }
  int code = ReadFileRecords(c_, number, 0, source);
  if (code != 0 || source.Empty()) return fail("ReadFileRecords fail", code ? code : 1);
  IndexData data;
  code = ReadIndexData(c_, source, key, data);
  const char* remadeText = "NTFS system file [$Reparse] record unreadable, made afresh from the files' reparse points";
  if (code != 0 && code != 1450 && !objId && !remade && reparsePointsKnown_) {
    // Index records that cannot be read are made again the same way, in the record as it stands:
    // its root alone is read, and the rebuild lays out records of its own.
    const int root = FindResidentAttribute(source, AttributeKey::Make(kAttrIndexRoot, u"$R"));
    if (root >= 0) {
      data = IndexData();
      data.root = source.Attributes()[size_t(root)];
      memcpy(data.name, u"$R", sizeof(u"$R"));
      remade = true;
      code = 0;
      remadeText = "NTFS system file [$Reparse] index unreadable, made afresh from the files' reparse points";
    }
  }
  if (code != 0) return fail("ReadIndexData fail", code);
  IndexBuilder builder;
  code = IndexCreateInit(c_, data, builder);
  if (code != 0) return fail(code == 1450 ? "allocate para fail" : (objId ? "para init fail" : "IndexCreateInit fail"),
                             code);
  // A made-again index takes its entries from the files, whatever its root names.
  code = remade ? 0 : IndexDataToItemList(builder.items, data);
  if (code != 0) return fail("IndexDataToItemList fail", code);
  if (remade) {
    // Keys compare as 32-bit words: the tag, then the reference's low and high halves.
    std::vector<ReparsePoint> points = reparsePoints_;
    std::sort(points.begin(), points.end(), [](const ReparsePoint& x, const ReparsePoint& y) {
      if (x.tag != y.tag) return x.tag < y.tag;
      if (uint32_t(x.reference) != uint32_t(y.reference)) return uint32_t(x.reference) < uint32_t(y.reference);
      return (x.reference >> 32) < (y.reference >> 32);
    });
    builder.items.clear();
    try {
      for (const ReparsePoint& point : points) {
        std::vector<uint8_t> entry(32, 0);
        Set16(entry.data(), 28);  // where the entry's data would start: it has none
        Set16(entry.data() + 8, 32);
        Set16(entry.data() + 10, 12);
        Set32(entry.data() + 16, point.tag);
        Set64(entry.data() + 20, point.reference);
        made.push_back(std::move(entry));
        IndexItem item;
        item.entry = made.back().data();
        item.length = 32;
        builder.items.push_back(item);
      }
    } catch (const std::bad_alloc&) {
      return fail("IndexDataToItemList fail", 1450);
    }
    c_.p_.LogWarning(remadeText);
  }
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
