// Listing the not yet listed parts of a folder's subtree before its check state changes, with a
// running count that the window shows and a stop request that Cancel sets.
#pragma once

#include <cstdint>

#include "mirrorvale/app/model/folderitem.h"

namespace mvdlg {

struct clFolderCount {
  mvfilter::FolderItem* Item = nullptr;  // the item being counted
  uint64_t Running = 0;                  // 1 per new folder, the size of each new file
  bool StopRequest = false;
  // Called before every entry and every child folder: the window's message pump.
  void (*Pump)(void* data) = nullptr;
  void* PumpData = nullptr;
};

// 0 when the level was listed; 2 for no item or a file; 1223 when stopped; else the listing's error.
int CountFolderLevel(clFolderCount& count, mvfilter::FolderItem* item);
bool CountFolderTree(clFolderCount& count, mvfilter::FolderItem* item);
// True at once for a file or a partition root; otherwise counts the item's subtree.
bool CountFolderBeforeCheck(clFolderCount& count, mvfilter::FolderItem* item);

}  // namespace mvdlg
