#include "mirrorvale/ui/filtercount.h"

#include <string>

#include "lib/os/osentries.h"

using FItem = mvfilter::FolderItem;

namespace mvdlg {
namespace {

void Pump(clFolderCount& count) {
  if (count.Pump) count.Pump(count.PumpData);
}

}  // namespace

int CountFolderLevel(clFolderCount& count, FItem* item) {
  if (!item) return ERROR_FILE_NOT_FOUND;
  if (item->ChildrenListed) return 0;
  if (!item->IsFolder) return ERROR_FILE_NOT_FOUND;
  WIN32_FIND_DATAW data;
  int error = 0;
  HANDLE find = mvfilter::FindFirstChildOfItem(item, &data, &error);
  if (find == INVALID_HANDLE_VALUE) return error ? error : ERROR_FILE_NOT_FOUND;
  // The path buffer is rebuilt by every item below; keep the folder's own path.
  std::wstring folder = mvfilter::FolderPathWithoutPrefix();
  if (folder.empty()) folder = L"\\";
  for (;;) {
    Pump(count);
    if (count.StopRequest) {
      error = ERROR_CANCELLED;
      break;
    }
    FItem* first = item->FirstChild;
    FItem* added = mvfilter::AddFindDataItem(folder.c_str(), item, data, &error);
    if (error) break;
    // New items go in front: an item that was there before is not counted again.
    if (added && added == item->FirstChild && added != first) count.Running += added->IsFolder ? 1 : added->FileSize;
    if (!OsFindNextFileW(find, &data)) {
      DWORD last = GetLastError();
      if (last == ERROR_NO_MORE_FILES)
        item->ChildrenListed = 1;
      else
        error = last ? static_cast<int>(last) : ERROR_READ_FAULT;
      break;
    }
  }
  FindClose(find);
  return error;
}

bool CountFolderTree(clFolderCount& count, FItem* item) {
  Pump(count);
  if (CountFolderLevel(count, item) != 0) return false;
  for (FItem* child = item->FirstChild; child; child = child->NextSibling) {
    if (!child->IsFolder) continue;
    Pump(count);
    if (!CountFolderTree(count, child)) return false;
  }
  return true;
}

bool CountFolderBeforeCheck(clFolderCount& count, FItem* item) {
  if (!item || !item->IsFolder || item->IsRoot) return true;
  count.Item = item;
  count.Running = 0;
  bool done = CountFolderTree(count, item);
  count.Item = nullptr;
  count.Running = 0;
  return done;
}

}  // namespace mvdlg
