// The folder walk of the NTFS clone: every folder's $I30 entries are judged (filters, hard
// links, the $Extend indexes), the chosen files and folders copied depth first, and each
// folder's index rebuilt from the entries that stay. $ObjId and $Reparse are rebuilt last,
// naming only the files that reached the target.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "clone/core/diskordercopy.h"

#include "clone/ntfs/ntfsclone.h"
#include "clone/ntfs/ntfsnames.h"

class NtfsFolderWalk {
 public:
  explicit NtfsFolderWalk(NtfsPartitionClone& clone) : c_(clone) {}

  // False when the folder's index could not be rebuilt (its target records are then not
  // written) or the walk was cancelled.
  bool CloneFolder(FileRecords& source, FileRecords& target, uint32_t pathPosition);
  int CloneObjIdIndex();
  int CloneReparseIndex();
  // After the walk: every source record in use that neither reached the target nor was left
  // out on purpose (filters) or already reported gets its own error line (ntfsleftout.cpp).
  void ReportUnreached();

  // Files whose data a pass in disk order could not read (ntfslost.cpp). TakeLoss gives the code the
  // item of this record was lost with, 0 when it was not; the caller leaves it out as the copy as met
  // does. LeaveOutLosses leaves out every other file lost so far: its records and clusters go, the
  // index of every folder already on the target that names it is built again without it, and a folder
  // still being walked drops it when its index is built (DropLostItems). A loss that cannot be mended
  // fails the copy (the clone's Fail).
  int TakeLoss(uint64_t record);
  void LeaveOutLosses();

 private:
  bool CloneIndexDirItem(uint64_t folder, const IndexItem& item, uint32_t pathPosition);
  using LostRecord = NtfsPartitionClone::LostRecord;
  void NoteLost(uint64_t record, int code, const std::wstring& path);
  const LostRecord* Lost(uint64_t record) const;
  // The folder's index is on the target.
  void CloseFolder(uint64_t record);
  // The entries of lost files leave a folder's kept entries (its path in the buffer up to pathPosition).
  void DropLostItems(std::vector<IndexItem>& kept, uint32_t pathPosition);
  bool LeaveOutRecord(const DiskOrderLoss& loss, std::map<uint64_t, std::set<uint64_t>>& rebuild);
  bool RebuildWithout(uint64_t folder, const std::set<uint64_t>& records);
  // A line for a further name of a lost file (the name its data was planned under has its own).
  void LogLostName(const LostRecord& lost, const std::wstring& path);
  bool CloneSubfolder(FileRecords& source, FileRecords& target, uint32_t childPosition);
  static bool IndexRootOnly(FileRecords& source, IndexData& data);
  // The root's system files (records 0 to 11) that the walk did not keep: their entries made
  // again from their records' names (into `made`), walked, and put in their place among the
  // kept ones (ntfsrootentries.cpp). False when the walk was cancelled or memory ran out.
  bool RestoreSystemEntries(uint64_t folder, std::vector<IndexItem>& kept, std::deque<std::vector<uint8_t>>& made,
                            uint32_t pathPosition);
  int CloneExtendIndex(uint64_t reference, const char16_t* key, uint32_t recordOffset, bool objId);
  // The reparse points of the files copied: $Reparse's $R index names exactly these, so it is made
  // again from them where the source's record cannot be read.
  void NoteReparsePoints(FileRecords& source);
  struct ReparsePoint {
    uint32_t tag = 0;
    uint64_t reference = 0;
  };
  std::vector<ReparsePoint> reparsePoints_;
  bool reparsePointsKnown_ = true;
  void PathError(const char* text, int code);
  // An item left out because the source's metadata is damaged: an error line with the path and
  // the record number, counted once per record.
  void LeftOut(uint64_t recordNumber, const char* what);
  // The records of the file an index entry names: the number of the $FILE_NAME that carries the
  // entry's name in this folder, or -1 with the entry left out (record unreadable, not in use, or
  // without that name).
  int ReadEntryRecord(uint64_t recordNumber, const uint8_t* entry, uint32_t entryLength, FileRecords& source);
  void Account(uint64_t recordNumber);
  bool IsAccounted(uint64_t recordNumber) const;

  // The exclusion by every name (ntfslinks.cpp). The name at pathPosition in path (the rest of
  // the buffer free for a trailing backslash) is left out by the built-in rules or the user's
  // list.
  bool IsExcludedName(wchar_t* path, uint32_t pathPosition, uint32_t nameLength, bool isFolder);
  // The path of a folder (with its trailing backslash) from the names in its records; false
  // when the folder or one above it is left out by the filters. *resolved is false when the
  // chain could not be followed to the root (the path then starts at "#number\").
  bool FolderPath(uint64_t folderNumber, std::wstring* path, bool* resolved);
  // Whether the file's name (a $FILE_NAME value) stays on the target; names in the folder now
  // walked are judged against its path in the buffer.
  bool NameKept(const uint8_t* value, uint64_t folder, uint32_t pathPosition);
  // The names of a file that its filtered-out names leave behind: copied at the entry whose
  // $FILE_NAME is attribute `own`, its other names in folders left out (or left out themselves)
  // go from the target's records, their link count with them. False when the records could
  // not be rewritten.
  bool DropExcludedNames(FileRecords& source, FileRecords& target, int own, uint64_t folder, uint32_t pathPosition);
  // An entry of a file already copied whose name was dropped from its records.
  bool IsDroppedName(uint64_t recordNumber, const uint8_t* entry) const;
  // An entry of a file already copied (ntfslinks.cpp) gets the checks of the file's first entry:
  // the record carries this name in this folder, and the entry's sequence number is the record's
  // (else it is made so). True to keep it.
  bool KeepFurtherName(const IndexItem& item, uint64_t recordNumber);
  // Once a file or folder is copied at one of its entries: its other names, the ones its further
  // entries must carry.
  void RememberOtherNames(FileRecords& source, int own);

  // Source records already met by the walk (copied, filtered out or reported), and folders
  // that the filters left out with everything below them.
  std::vector<bool> accounted_;
  std::vector<bool> excluded_;
  // The folders on the walk's current path, the one walked now included.
  std::vector<bool> walking_;
  // Folder paths found from the MFT (empty: left out by the filters), and the $FILE_NAME values
  // dropped from the files copied so far.
  struct FolderPathInfo {
    std::wstring path;
    bool resolved = true;
  };
  std::map<uint64_t, FolderPathInfo> folderPaths_;
  std::map<uint64_t, std::vector<std::vector<uint8_t>>> droppedNames_;
  // The names of the files the walk copied that no entry has named yet, with each file's
  // reference; namesKnown_ marks the records whose names are kept here (a copied record not marked
  // there, a system file say, is read again when an entry names it).
  struct UnmetNames {
    uint64_t reference = 0;
    std::vector<std::vector<uint8_t>> names;
  };
  std::map<uint64_t, UnmetNames> unmetNames_;
  std::vector<bool> namesKnown_;
  std::vector<DiskOrderLoss> pending_;
  std::vector<bool> closed_;
  NtfsPartitionClone& c_;
};
