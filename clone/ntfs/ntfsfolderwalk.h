// The folder walk of the NTFS clone: every folder's $I30 entries are judged (filters, hard
// links, the $Extend indexes), the chosen files and folders copied depth first, and each
// folder's index rebuilt from the entries that stay. $ObjId and $Reparse are rebuilt last,
// naming only the files that reached the target.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "clone/ntfs/ntfsclone.h"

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

 private:
  bool CloneIndexDirItem(uint64_t folder, const IndexItem& item, uint32_t pathPosition);
  bool CloneSubfolder(FileRecords& source, FileRecords& target, uint32_t childPosition);
  static bool IndexRootOnly(FileRecords& source, IndexData& data);
  // The root's system files (records 0 to 11) that the walk did not keep: their entries made
  // again from their records' names (into `made`), walked, and put in their place among the
  // kept ones (ntfsrootentries.cpp). False when the walk was cancelled or memory ran out.
  bool RestoreSystemEntries(uint64_t folder, std::vector<IndexItem>& kept, std::deque<std::vector<uint8_t>>& made,
                            uint32_t pathPosition);
  int CloneExtendIndex(uint64_t reference, const char16_t* key, uint32_t recordOffset, bool objId);
  void PathError(const char* text, int code);
  // An item left out because the source's metadata is damaged: an error line with the path and
  // the record number, counted once per record.
  void LeftOut(uint64_t recordNumber, const char* what);
  void Account(uint64_t recordNumber);
  bool IsAccounted(uint64_t recordNumber) const;

  // Source records already met by the walk (copied, filtered out or reported), and folders
  // that the filters left out with everything below them.
  std::vector<bool> accounted_;
  std::vector<bool> excluded_;
  NtfsPartitionClone& c_;
};
