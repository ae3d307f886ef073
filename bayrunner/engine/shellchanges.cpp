// The shell's change notifications applied to the file-item trees: created, renamed, moved, deleted
// and updated paths, media changes and drives that went.
#include <windows.h>

#include <cwchar>

#include "bayrunner/engine/fileitem.h"
#include "lib/base/textutil.h"
#include "lib/os/osentries.h"

namespace {

constexpr size_t kShellPathChars = 1024;

// "X:\Folder\Name" split into the parent's path ("X:\Folder", "X:" for an item in the root) and
// the name. A root path gives an empty name. False for anything that is no full drive path.
struct SplitPath {
  wchar_t parent[kShellPathChars + 1];
  const wchar_t* name = L"";
  bool ok = false;

  explicit SplitPath(const wchar_t* path) {
    if (!path || !path[0] || path[1] != L':' || (path[2] && path[2] != L'\\')) return;
    size_t n = wcslen(path);
    if (n > kShellPathChars || wcspbrk(path, L"*?")) return;
    while (n > 3 && path[n - 1] == L'\\') --n;
    wmemcpy(parent, path, n);
    parent[n] = 0;
    ok = true;
    if (n <= 3) return;
    wchar_t* slash = wcsrchr(parent, L'\\');
    *slash = 0;
    name = slash + 1;
    if (!*name) ok = false;
  }
};

int FindPath(const wchar_t* path, WIN32_FIND_DATAW* data) {
  wchar_t longPath[kShellPathChars + 8] = L"\\\\?\\";
  wcscpy(longPath + 4, path);
  HANDLE find = OsFindFirstFileW(longPath, data);
  if (find == INVALID_HANDLE_VALUE) return int(GetLastError());
  FindClose(find);
  return 0;
}

FileItem* FolderAt(const wchar_t* path) {
  FileItem* f = FindFileItemByPath(path);
  return f && f->isFolder ? f : nullptr;
}

bool Within(const FileItem* item, const FileItem* folder) {
  for (const FileItem* a = folder; a; a = a->isRoot ? nullptr : a->parent)
    if (a == item) return true;
  return false;
}

void RootRefreshed(DriveRoot* root) { ShowItemChange(root, kRootRefreshed); }

}  // namespace

int OnPathCreated(const wchar_t* path) {
  SplitPath p(path);
  if (!p.ok) return ERROR_FILE_NOT_FOUND;
  if (!*p.name) return 0;
  FileItem* parent = FolderAt(p.parent);
  if (!parent) return 0;
  WIN32_FIND_DATAW data;
  if (int e = FindPath(path, &data)) return e;
  if (SkipFoundName(p.parent, data.cFileName, data.dwFileAttributes)) return 0;
  TreeEdit edit;
  return AddFoundItem(parent, data);
}

int OnPathRenamed(const wchar_t* oldPath, const wchar_t* newPath) {
  if (!oldPath || !newPath) return ERROR_FILE_NOT_FOUND;
  FileItem* item = FindFileItemByPath(oldPath);
  if (wcscmp(oldPath, newPath) == 0 || (item && item->isRoot)) {
    // The same path twice: a drive's label changed.
    if (item && item->isRoot) {
      RefreshDisplayName(static_cast<DriveRoot*>(item));
      RootRefreshed(static_cast<DriveRoot*>(item));
    }
    return 0;
  }
  SplitPath from(oldPath), to(newPath);
  if (!from.ok || !to.ok || !*from.name || !*to.name) return ERROR_FILE_NOT_FOUND;
  TreeEdit edit;
  FileItem* folder = FolderAt(to.parent);
  const uint32_t attributes = item && item->isFolder ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if (!folder || (item && SkipFoundName(to.parent, to.name, attributes))) {
    // Gone from every tree we show (another drive, a trash folder): as if deleted.
    if (item) RemoveItem(item, true);
    return 0;
  }
  if (!item) return OnPathCreated(newPath);
  if (Within(item, folder)) return ERROR_FILE_NOT_FOUND;
  if (folder != item->parent) {
    if (FileItem* c = FindChild(folder, to.name)) {
      // The tree lags behind the disk: a name that is still one of the item's own folders.
      if (Within(c, item->parent)) return ERROR_FILE_NOT_FOUND;
      if (c != item) RemoveItem(c, false);
    }
    MoveItem(item, folder);
  }
  return wcscmp(item->name, to.name) == 0 ? 0 : RenameItem(item, to.name);
}

int OnPathDeleted(const wchar_t* path) {
  SplitPath p(path);
  if (!p.ok) return ERROR_FILE_NOT_FOUND;
  FileItem* item = FindFileItemByPath(path);
  // A drive root leaves only with its drive (OnDriveRemoved).
  if (item && !item->isRoot) RemoveItem(item, true);
  return 0;
}

int OnPathUpdated(const wchar_t* path) {
  SplitPath p(path);
  if (!p.ok) return ERROR_FILE_NOT_FOUND;
  FileItem* item = FindFileItemByPath(path);
  if (!item) return 0;
  if (item->isRoot) {
    auto* root = static_cast<DriveRoot*>(item);
    const int e = RefreshDriveInfo(root);
    RootRefreshed(root);
    return e;
  }
  if (item->isFolder || !item->exists) return 0;
  WIN32_FIND_DATAW data;
  if (int e = FindPath(path, &data)) return e;
  item->size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return 0;
}

void OnMediaInserted(wchar_t letter) {
  DriveRoot* root = DriveRootOf(letter);
  if (!root) return;
  RefreshDriveInfo(root);
  RefreshDisplayName(root);
  RootRefreshed(root);
}

void OnMediaRemoved(wchar_t letter) {
  DriveRoot* root = DriveRootOf(letter);
  if (!root) return;
  {
    TreeEdit edit;
    while (root->firstChild) DetachSubtree(root->firstChild);
  }
  // Listed again from the next medium.
  root->listed = 0;
  root->info.kind = 0;
  RefreshDisplayName(root);
  RootRefreshed(root);
}

void OnDriveRemoved(wchar_t letter) {
  DriveRoot* root = TakeDriveRoot(letter);
  if (root) DetachSubtree(root);
}
