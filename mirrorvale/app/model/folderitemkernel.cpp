// Filling folder trees from directory listings.
#include <cwchar>
#include <string>

#include "clone/core/exclusions.h"
#include "lib/base/textutil.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "mirrorvale/app/model/appview.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/model/folderitem.h"
#include "mirrorvale/app/model/fundrives.h"

namespace mvfilter {

namespace {

// The 32-bit program's view of "<Windows>\system32" is the 32-bit folder; "Sysnative" is the real one.
bool IsSystemFolderUnderWindows(const wchar_t* parentPath, const wchar_t* name) {
  // The cheap tests run first; the parent path, with null taken as empty, must then equal the
  // Windows folder itself, so a "system32" deeper in the tree keeps its own name.
  if (!UsesSysnativeAlias() || wcslen(name) != 8 || !SameTextW(name, L"system32"))
    return false;
  const wchar_t* windows = GetWindowsFolderW();
  if (!windows)
    return false;
  std::wstring folder = parentPath ? parentPath : L"";
  return folder.size() == wcslen(windows) && SameTextW(folder.c_str(), windows);
}

// Links the new item at the head of parent's children; it takes the parent's state, a mixed parent
// giving an included child. On allocation failure nothing is linked.
FolderItem* NewChild(FolderItem* parent, const wchar_t* name, int* error) {
  FolderItem* item = NewFolderItem(name, wcslen(name));
  if (!item) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  item->State = parent->State == kFolderMixed ? static_cast<uint8_t>(kFolderIncluded) : parent->State;
  item->Parent = parent;
  item->NextSibling = parent->FirstChild;
  if (parent->FirstChild)
    parent->FirstChild->PrevSibling = item;
  parent->FirstChild = item;
  return item;
}

}  // namespace

// The built path ends in "\", so "*" is appended to search the children and cut off again on
// success. The length check keeps room for "*" and the terminator: at 32766 characters they fill
// indexes 32766 and 32767. A failed search never leaves error at 0.
HANDLE FindFirstChildOfItem(FolderItem* item, WIN32_FIND_DATAW* data, int* error) {
  *error = 0;
  if (!BuildItemPath(item)) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return INVALID_HANDLE_VALUE;
  }
  wchar_t* path = FolderPathBuffer();
  size_t length = wcslen(path);
  if (length + 1 >= kFolderPathChars) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return INVALID_HANDLE_VALUE;
  }
  path[length] = L'*';
  path[length + 1] = 0;
  HANDLE find = OsFindFirstFileW(path, data);
  if (find == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    if (!*error)
      *error = ERROR_FILE_NOT_FOUND;
    return find;
  }
  // Back to the folder's own path, without its trailing "\".
  path[length > 0 ? length - 1 : 0] = 0;
  return find;
}

// Only a listing that reaches the end of the folder sets ChildrenListed; a cancel or an error
// leaves the items added so far in place and the flag clear, so the next call lists again and
// finds those items through FindChildByName instead of adding them twice.
int ListFolderLevel(FolderItem* item, const FolderListing& listing) {
  if (!item || !item->IsFolder)
    return ERROR_FILE_NOT_FOUND;
  if (item->ChildrenListed)
    return 0;
  WIN32_FIND_DATAW data;
  int error = 0;
  zerk::FindHandle find(FindFirstChildOfItem(item, &data, &error));
  if (!find)
    return error ? error : ERROR_FILE_NOT_FOUND;
  // The buffer is rebuilt by every path below; keep the folder's own path.
  std::wstring folder = FolderPathWithoutPrefix();
  if (folder.empty())
    folder = L"\\";
  for (;;) {
    if (listing.Step && !listing.Step(listing.Data))
      return ERROR_CANCELLED;
    FolderItem* first = item->FirstChild;
    FolderItem* added = AddFindDataItem(folder.c_str(), item, data, &error);
    // A null item with error 0 (".", "..", an excluded entry) only skips that entry.
    if (error)
      return error;
    // New items go in front: one that was listed before is found again, not added.
    if (added && added == item->FirstChild && added != first && listing.NewItem)
      listing.NewItem(listing.Data, added);
    if (!OsFindNextFileW(find.Get(), &data)) {
      DWORD last = GetLastError();
      if (last != ERROR_NO_MORE_FILES)
        return last ? static_cast<int>(last) : ERROR_READ_FAULT;
      item->ChildrenListed = 1;
      return 0;
    }
  }
}

// The hold keeps messages pumped by Step from applying a removal that frees this folder's drive
// mid-listing; Step always returns true, so this listing is never cancelled.
int ListFolderItemChildren(FolderItem* item) {
  clDeviceChangeHold hold;
  FolderListing listing;
  listing.Step = [](void*) {
    FolderTreeView().ProcessMessages();
    return true;
  };
  return ListFolderLevel(item, listing);
}

FolderItem* AddFindDataItem(const wchar_t* parentPath, FolderItem* parent, const WIN32_FIND_DATAW& data, int* error) {
  *error = 0;
  // "." and ".." whatever their attributes: the folder of a mount point comes with the
  // reparse-point bit, and would otherwise pass as a file named "..".
  if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0)
    return nullptr;
  if (IsExcludedEntry(parentPath, data.cFileName, data.dwFileAttributes))
    return nullptr;
  // Junctions and other reparse points are files here: the filter never walks into them.
  if (IsDirectoryAttribute(data.dwFileAttributes))
    return AddFolderItem(parentPath, parent, data.cFileName, error);
  return AddFileItem(parent, data, error);
}

// A folder already listed under this name is returned as is, keeping its children, state and
// listing flag; a file of that name is deleted with its tree and replaced. A new folder starts
// unlisted.
FolderItem* AddFolderItem(const wchar_t* parentPath, FolderItem* parent, const wchar_t* name, int* error) {
  *error = 0;
  if (FolderItem* existing = FindChildByName(parent, name)) {
    if (existing->IsFolder)
      return existing;
    DeleteFolderItemTree(existing);
  }
  FolderItem* item = NewChild(parent, name, error);
  if (!item)
    return nullptr;
  item->IsFolder = 1;
  if (IsSystemFolderUnderWindows(parentPath, name))
    item->AltName = _wcsdup(L"Sysnative");
  FolderTreeView().ShowNewItemNode(item);
  return item;
}

FolderItem* AddFileItem(FolderItem* parent, const WIN32_FIND_DATAW& data, int* error) {
  *error = 0;
  // For example nFileSizeHigh 1 and nFileSizeLow 5 give 4294967301. A file found again only gets
  // its size and attributes refreshed; its check state and tree node stay.
  uint64_t size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  if (FolderItem* existing = FindChildByName(parent, data.cFileName)) {
    if (!existing->IsFolder) {
      existing->FileSize = size;
      existing->Attributes = data.dwFileAttributes;
      return existing;
    }
    DeleteFolderItemTree(existing);
  }
  FolderItem* item = NewChild(parent, data.cFileName, error);
  if (!item)
    return nullptr;
  item->FileSize = size;
  item->Attributes = data.dwFileAttributes;
  FolderTreeView().ShowNewItemNode(item);
  return item;
}

int GetPathFindData(const wchar_t* path, WIN32_FIND_DATAW* data) {
  zerk::FindHandle find(OsFindFirstFileW(path, data));
  if (!find) {
    DWORD error = GetLastError();
    return error ? static_cast<int>(error) : ERROR_FILE_NOT_FOUND;
  }
  return 0;
}

// Recurses toward the root: for "C:\Data\a.txt" the parent "C:\Data" is resolved first, and its
// front "C:" (or an empty front for "\Data") stops at root. Each parent is listed so an existing
// child is found; if the entry is still missing, that one path is queried and added, which also
// covers a failed listing, whose result is ignored.
FolderItem* FindOrCreateItemInTree(FolderRootItem* root, const wchar_t* path) {
  if (!root || !path)
    return nullptr;
  if (FolderItem* found = FindItemByPath(root, path))
    return found;
  const wchar_t* last = wcsrchr(path, L'\\');
  if (!last)
    return nullptr;
  std::wstring front(path, static_cast<size_t>(last - path));
  FolderItem* parent;
  if (front.empty() || (front.size() == 2 && front[1] == L':'))
    parent = root;
  else
    parent = FindOrCreateItemInTree(root, front.c_str());
  if (!parent || !parent->IsFolder)
    return nullptr;
  ListFolderItemChildren(parent);
  if (FolderItem* found = FindChildByName(parent, last + 1))
    return found;
  if (!BuildItemPath(parent))
    return nullptr;
  // Both are copied now because the next build overwrites the buffer; the full path ends in "\" so
  // the name is appended directly, while the shown path loses its trailing "\" except on a drive
  // root such as "C:\".
  std::wstring parentFull = FolderPathBuffer();
  std::wstring parentShown = FolderPathWithoutPrefix();
  if (parentShown.size() > 1 && parentShown.back() == L'\\' && !(parentShown.size() == 3 && parentShown[1] == L':'))
    parentShown.pop_back();
  WIN32_FIND_DATAW data;
  if (GetPathFindData((parentFull + (last + 1)).c_str(), &data) != 0)
    return nullptr;
  int error = 0;
  return AddFindDataItem(parentShown.c_str(), parent, data, &error);
}

// The path's first character picks the drive; with no such drive, or an empty path, there is no
// item.
FolderItem* FindOrCreateItemByPath(const wchar_t* path) {
  if (!path || !path[0])
    return nullptr;
  clFunDrive* drive = FindFunDriveByLetter(static_cast<char>(path[0]));
  return drive ? FindOrCreateItemInTree(drive->FolderRoot, path) : nullptr;
}

}  // namespace mvfilter
