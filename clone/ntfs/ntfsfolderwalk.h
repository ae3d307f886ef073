// The folder walk of the NTFS clone: every folder's $I30 entries are judged (filters, hard
// links, the $Extend indexes), the chosen files and folders copied depth first, and each
// folder's index rebuilt from the entries that stay. $ObjId and $Reparse are rebuilt last,
// naming only the files that reached the target.
#pragma once

#include <cstdint>

#include "clone/ntfs/ntfsclone.h"

class NtfsFolderWalk {
 public:
  explicit NtfsFolderWalk(NtfsPartitionClone& clone) : c_(clone) {}

  // False when the folder's index could not be rebuilt (its target records are then not
  // written) or the walk was cancelled.
  bool CloneFolder(FileRecords& source, FileRecords& target, uint32_t pathPosition);
  int CloneObjIdIndex();
  int CloneReparseIndex();

 private:
  bool CloneIndexDirItem(uint64_t folder, const IndexItem& item, uint32_t pathPosition);
  bool CloneSubfolder(FileRecords& source, FileRecords& target, uint32_t childPosition);
  int CloneExtendIndex(uint64_t reference, const char16_t* key, uint32_t recordOffset, bool objId);
  void PathError(const char* text, int code);

  NtfsPartitionClone& c_;
};
