// File items: allocation, paths, lookups, links and the two counts along the ancestor chain.
#include "bayrunner/engine/fileitem.h"

#include <cstdlib>
#include <cwchar>
#include <new>
#include <set>
#include <vector>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/harrowindwinvendorfun.h"
#include "lib/base/textutil.h"
#include "lib/os/osentries.h"

namespace {

// The no-op default lets every call site call g_view without checking for a bound window.
void NoView(FileItem*, int) {}
ItemViewHook g_view = NoView;

// Adds the deltas to from and to each ancestor, stopping at the drive root; a null from changes
// nothing. newFolders counts placeholder folders (not on disk) and linkedFiles counts files that
// have a source link.
void AddCounts(FileItem* from, int64_t newFolders, int64_t linkedFiles) {
  for (FileItem* a = from; a; a = a->parent) {
    a->newFoldersBelow += newFolders;
    a->linkedFilesBelow += linkedFiles;
    if (a->isRoot) break;
  }
}

// Pushes item onto the head of folder's doubly linked child list, so the newest child comes first.
void LinkChild(FileItem* folder, FileItem* item) {
  item->parent = folder;
  item->previous = nullptr;
  item->next = folder->firstChild;
  if (folder->firstChild) folder->firstChild->previous = item;
  folder->firstChild = item;
}

// An item without a previous sibling is the head, so the parent's firstChild moves on to next. An
// item with no parent only loses its sibling links.
void UnlinkChild(FileItem* item) {
  if (item->previous) item->previous->next = item->next;
  else if (item->parent && item->parent->firstChild == item) item->parent->firstChild = item->next;
  if (item->next) item->next->previous = item->previous;
  item->next = item->previous = nullptr;
}

// Items taken out of the trees are freed only when the outermost edit ends, after every link
// into them is gone: no item ever keeps a source link to freed memory, however the removals nest.
int g_editDepth = 0;
std::vector<FileItem*> g_detached;

// Takes a childless item (or a whole detached subtree) out of its folder and schedules it.
void Detach(FileItem* item) {
  // The item is announced as removed but is freed only in FinishEdit, once nothing links into it
  // any longer.
  UnlinkChild(item);
  g_view(item, 2);
  g_detached.push_back(item);
}

// True when target or any ancestor up to its drive root is in the set, i.e. target lies inside a
// removed subtree.
bool InDetached(const FileItem* target, const std::set<const FileItem*>& detached) {
  for (const FileItem* a = target; a; a = a->parent) {
    if (detached.count(a)) return true;
    if (a->isRoot) break;
  }
  return false;
}

// Every item whose link points into a detached item loses it; placeholders among them go too.
bool DropLinksIn(FileItem* folder, const std::set<const FileItem*>& detached) {
  bool more = false;
  for (FileItem* c = folder->firstChild; c;) {
    // next is read first because Detach unlinks c.
    FileItem* next = c->next;
    if (c->isFolder) more |= DropLinksIn(c, detached);
    if (c->sourceLink && InDetached(c->sourceLink, detached)) {
      if (c->isFolder) {
        c->sourceLink = nullptr;
        // A placeholder folder with nothing left in it goes, and the placeholder count of its
        // ancestors drops by one.
        if (!c->exists && !c->firstChild) {
          AddCounts(c->parent, -1, 0);
          Detach(c);
          more = true;
        } else {
          g_view(c, 1);
        }
      } else {
        // UnlinkFile already lowers the linked-file counts. A file not on disk was only a
        // placeholder, so it is detached as well.
        UnlinkFile(c);
        if (!c->exists) {
          Detach(c);
          more = true;
        } else {
          g_view(c, 1);
        }
      }
    }
    c = next;
  }
  return more;
}

void FinishEdit() {
  std::set<const FileItem*> detached;
  size_t swept = 0;
  // Repeats until a round detaches nothing new. Each round adds the newly detached items to the
  // set and scans every lettered drive, because dropping a link can detach more placeholders whose
  // own linkers must then be found. E.g. removing a source file detaches its target placeholder;
  // an emptied placeholder folder then joins too.
  while (swept < g_detached.size()) {
    for (; swept < g_detached.size(); ++swept) detached.insert(g_detached[swept]);
    for (wchar_t l = L'A'; l <= L'Z'; ++l)
      if (DriveRoot* r = DriveRootOf(l)) DropLinksIn(r, detached);
  }
  std::vector<FileItem*> items;
  // Swapped out before freeing, so g_detached is empty and holds no freed pointer. A null parent
  // frees each subtree without relinking, since Detach already unlinked it.
  items.swap(g_detached);
  for (FileItem* item : items) DeleteSubtree(nullptr, item);
}

}  // namespace

// A null hook restores the no-op.
void SetItemViewHook(ItemViewHook hook) { g_view = hook ? hook : NoView; }
void ShowItemChange(FileItem* item, int change) { g_view(item, change); }

TreeEdit::TreeEdit() { ++g_editDepth; }

// The outermost edit stays open while it finishes, so the browser's hooks cannot start another.
TreeEdit::~TreeEdit() {
  // Only the outermost edit sweeps. Depth is still 1 while FinishEdit runs, so edits nested inside
  // the sweep do not start another.
  if (g_editDepth == 1) FinishEdit();
  --g_editDepth;
}

void DetachSubtree(FileItem* item) {
  TreeEdit edit;
  // The whole subtree's contribution leaves the ancestors: its below-counts plus itself when it is
  // a placeholder folder or a linked file.
  if (item->parent && !item->isRoot) {
    AddCounts(item->parent, -int64_t(item->newFoldersBelow) - (item->isFolder && !item->exists ? 1 : 0),
              -int64_t(item->linkedFilesBelow) - (!item->isFolder && item->sourceLink ? 1 : 0));
    Detach(item);
  } else {
    // A drive root or a parentless item has no counts above it and no folder to leave, so it is
    // only announced and scheduled.
    g_view(item, 2);
    g_detached.push_back(item);
  }
}

// Copies exactly length characters and terminates them, so name need not be terminated. Returns
// null on either allocation failure, freeing the item when its name failed.
FileItem* NewFileItem(const wchar_t* name, size_t length) {
  FileItem* item = new (std::nothrow) FileItem;
  if (!item) return nullptr;
  item->name = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
  if (!item->name) {
    delete item;
    return nullptr;
  }
  wmemcpy(item->name, name, length);
  item->name[length] = 0;
  return item;
}

void FreeFileItem(FileItem* item) {
  if (!item) return;
  free(item->name);
  free(item->displayName);
  delete item->layout;
  // FileItem has no virtual destructor, so a root is deleted through its real type DriveRoot.
  if (item->isRoot) delete static_cast<DriveRoot*>(item);
  else delete item;
}

void DeleteSubtree(FileItem* parent, FileItem* item) {
  while (item->firstChild) DeleteSubtree(item, item->firstChild);
  if (parent) UnlinkChild(item);
  FreeFileItem(item);
}

// Collects the chain up to the root (at most 512 levels), then writes the names root first, joined
// by backslashes. E.g. a root named "C:", folder "Docs" and file "a.txt" give "C:\Docs\a.txt",
// length 13. Returns 0 for a missing name, a chain with no root, too deep a chain, or text that
// leaves no room for a terminator; the terminator itself is not written.
uint32_t BuildFileItemPath(const FileItem* item, wchar_t* buffer, uint32_t capacity) {
  if (!item) return 0;
  const FileItem* chain[512];
  uint32_t depth = 0, length = 0;
  for (const FileItem* a = item; a; a = a->isRoot ? nullptr : a->parent) {
    if (!a->name || depth == 512) return 0;
    chain[depth++] = a;
    if (!a->isRoot && !a->parent) return 0;
  }
  for (uint32_t i = depth; i-- > 0;) {
    const size_t n = wcslen(chain[i]->name);
    const uint32_t need = (i + 1 < depth ? 1 : 0) + uint32_t(n);
    if (uint64_t(length) + need >= capacity) return 0;
    if (i + 1 < depth) buffer[length++] = L'\\';
    wmemcpy(buffer + length, chain[i]->name, n);
    length += uint32_t(n);
  }
  return length;
}

// Linear scan using SameTextW; a null folder yields null.
FileItem* FindChild(const FileItem* folder, const wchar_t* name) {
  if (!folder) return nullptr;
  for (FileItem* c = folder->firstChild; c; c = c->next)
    if (SameTextW(c->name, name)) return c;
  return nullptr;
}

// Walks components from the drive root named by the first letter. "C:" or "C:\" gives the root. A
// component longer than MAX_PATH, one not found, or a step under a file gives null.
FileItem* FindFileItemByPath(const wchar_t* path) {
  if (!path || !path[0]) return nullptr;
  FileItem* item = DriveRootOf(path[0]);
  if (!item || path[1] != L':') return nullptr;
  const wchar_t* p = path + 2;
  while (*p == L'\\') {
    ++p;
    if (!*p) break;
    const wchar_t* end = wcschr(p, L'\\');
    size_t n = end ? size_t(end - p) : wcslen(p);
    if (!item->isFolder) return nullptr;
    wchar_t name[MAX_PATH + 1];
    if (n > MAX_PATH) return nullptr;
    wmemcpy(name, p, n);
    name[n] = 0;
    item = FindChild(item, name);
    if (!item) return nullptr;
    p += n;
  }
  return item;
}

bool HasSelection(const FileItem* item) {
  if (!item) return false;
  // A folder counts as selected when anything below it is linked or is a placeholder folder; a
  // file counts when it has a link.
  return item->isFolder ? (item->newFoldersBelow || item->linkedFilesBelow) : item->sourceLink != nullptr;
}

int CompareItems(const FileItem* a, const FileItem* b) {
  // Folders sort before files, then names in folded order.
  if (a->isFolder != b->isFolder) return a->isFolder ? -1 : 1;
  return CompareFoldedW(a->name, b->name);
}

// The link always targets the final source: a source that is itself linked passes its own link on,
// so chains never form. The count rises when a first link is gained and falls when the result is
// null, so relinking a linked file leaves the counts unchanged.
void LinkFileToSource(FileItem* item, FileItem* source) {
  if (!item->sourceLink) AddCounts(item->parent, 0, 1);
  item->sourceLink = source && source->sourceLink ? source->sourceLink : source;
  if (!item->sourceLink) AddCounts(item->parent, 0, -1);
}

// Folder links carry no count, so only the pointer changes; a null source leaves an existing link
// in place.
void LinkFolderToSource(FileItem* item, FileItem* source) {
  if (!source) return;
  item->sourceLink = source->sourceLink ? source->sourceLink : source;
}

void UnlinkFile(FileItem* item) {
  if (!item->sourceLink) return;
  item->sourceLink = nullptr;
  AddCounts(item->parent, 0, -1);
}

FileItem* AddLinkedFile(FileItem* folder, const wchar_t* name, FileItem* source) {
  FileItem* c = FindChild(folder, name);
  if (c) {
    // A folder already holding the name wins and is returned unchanged.
    if (c->isFolder) return c;
    LinkFileToSource(c, source);
    g_view(c, 1);
    return c;
  }
  c = NewFileItem(name, wcslen(name));
  if (!c) return nullptr;
  LinkChild(folder, c);
  LinkFileToSource(c, source);
  g_view(c, 0);
  return c;
}

// A new folder starts as a placeholder (exists 0) and counts once on folder and its ancestors. An
// existing file with that name is returned as is; callers tell the two apart through isFolder.
FileItem* AddLinkedFolder(FileItem* folder, const wchar_t* name, FileItem* source) {
  FileItem* c = FindChild(folder, name);
  if (c) {
    if (c->isFolder) LinkFolderToSource(c, source);
    return c;
  }
  c = NewFileItem(name, wcslen(name));
  if (!c) return nullptr;
  c->isFolder = 1;
  LinkChild(folder, c);
  AddCounts(folder, 1, 0);
  LinkFolderToSource(c, source);
  g_view(c, 0);
  return c;
}

// A folder found on disk replaces a same-named file. A placeholder folder that now exists stops
// counting as new.
FileItem* AddFoundFolder(FileItem* folder, const wchar_t* name) {
  FileItem* c = FindChild(folder, name);
  if (c && !c->isFolder) {
    RemoveItem(c, false);
    c = nullptr;
  }
  if (c) {
    if (!c->exists) {
      c->exists = 1;
      AddCounts(folder, -1, 0);
    }
    return c;
  }
  c = NewFileItem(name, wcslen(name));
  if (!c) return nullptr;
  c->isFolder = 1;
  c->exists = 1;
  LinkChild(folder, c);
  g_view(c, 0);
  return c;
}

// Size and attributes are refreshed even for an existing item. A placeholder file becomes real and
// keeps its source link.
FileItem* AddFoundFile(FileItem* folder, const WIN32_FIND_DATAW& data) {
  FileItem* c = FindChild(folder, data.cFileName);
  if (c && c->isFolder) {
    RemoveItem(c, false);
    c = nullptr;
  }
  if (!c) {
    c = NewFileItem(data.cFileName, wcslen(data.cFileName));
    if (!c) return nullptr;
    LinkChild(folder, c);
  }
  c->size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  c->exists = 1;
  c->attributes = data.dwFileAttributes;
  g_view(c, 0);
  return c;
}

int AddFoundItem(FileItem* folder, const WIN32_FIND_DATAW& data) {
  FileItem* c = IsRealFolder(data.dwFileAttributes) ? AddFoundFolder(folder, data.cFileName) : AddFoundFile(folder, data);
  return c ? 0 : ERROR_NO_SYSTEM_RESOURCES;
}

// Lists from disk only once; listed guards repeats, and an error leaves it unset so a later call
// tries again.
int ListFolder(FileItem* folder) {
  if (!folder->isFolder) return ERROR_FILE_NOT_FOUND;
  if (folder->listed) return 0;
  wchar_t path[kItemPathCapacity + 4];
  uint32_t n = BuildFileItemPath(folder, path, kItemPathCapacity);
  if (!n) return ERROR_NO_SYSTEM_RESOURCES;
  // Long paths go through the wide calls with the long-path prefix.
  wchar_t pattern[kItemPathCapacity + 16] = L"\\\\?\\";
  wmemcpy(pattern + 4, path, n);
  wcscpy(pattern + 4 + n, L"\\*");
  // The plain path is terminated for the name filters, which see it without the prefix.
  path[n] = 0;
  WIN32_FIND_DATAW data;
  HANDLE find = OsFindFirstFileW(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) {
    // A root folder has no "." entry: an empty one finds nothing at all.
    const int e = int(GetLastError());
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_NO_MORE_FILES) return e;
    folder->listed = 1;
    return 0;
  }
  int error = 0;
  do {
    // continue jumps to the while test, so a skipped name still advances the search.
    if (SkipFoundName(path, data.cFileName, data.dwFileAttributes)) continue;
    error = AddFoundItem(folder, data);
  } while (!error && OsFindNextFileW(find, &data));
  // Success is the search running out (ERROR_NO_MORE_FILES); any other error, or one from
  // AddFoundItem, is returned.
  if (!error) error = int(GetLastError());
  FindClose(find);
  if (error == ERROR_NO_MORE_FILES) {
    folder->listed = 1;
    return 0;
  }
  return error;
}

// Mirrors source under targetFolder recursively: files become linked files and folders become
// linked folders. Each source folder is listed from disk first so its children are known, and the
// target is listed too so new items merge with what is on disk. A missing or not-yet-existing
// source adds nothing.
int AddSelection(FileItem* targetFolder, FileItem* source) {
  if (!source || !source->exists) return 0;
  if (targetFolder->exists) {
    int e = ListFolder(targetFolder);
    if (e) return e;
  }
  if (!source->isFolder) {
    // A file that is to be overwritten from another bay is left out where that bay and the
    // target's cannot copy to each other.
    const DriveRoot* from = RootOfItem(RealSource(source));
    const DriveRoot* to = RootOfItem(targetFolder);
    if (source->sourceLink && (!from || !to || !IsBayPair(from->info.bay, to->info.bay))) return 0;
    return AddLinkedFile(targetFolder, source->name, source) ? 0 : ERROR_NO_SYSTEM_RESOURCES;
  }
  wchar_t name[MAX_PATH + 1];
  const wchar_t* from = source->isRoot && source->displayName ? source->displayName : source->name;
  size_t n = 0;
  // Colons are dropped from a root's name only, and the name is cut at MAX_PATH; e.g. a root
  // displayed as "Data (E:)" becomes folder "Data (E)".
  for (const wchar_t* p = from; *p && n < MAX_PATH; ++p)
    if (!source->isRoot || *p != L':') name[n++] = *p;
  name[n] = 0;
  FileItem* folder = AddLinkedFolder(targetFolder, name, source);
  if (!folder) return ERROR_NO_SYSTEM_RESOURCES;
  // A file already holds that name in the target, so this folder's contents are not added.
  if (!folder->isFolder) return 0;
  int e = ListFolder(source);
  if (e) return e;
  for (FileItem* c = source->firstChild; c; c = c->next) {
    e = AddSelection(folder, c);
    if (e) return e;
  }
  return 0;
}

// Children are handled first, so a placeholder folder emptied of its placeholders can go as well.
// Real items stay and only lose their links, and a root is never detached.
void RemoveSelection(FileItem* item) {
  TreeEdit edit;
  if (item->isFolder) {
    for (FileItem* c = item->firstChild; c;) {
      FileItem* next = c->next;
      RemoveSelection(c);
      c = next;
    }
    item->sourceLink = nullptr;
    if (!item->exists && !item->firstChild && !item->isRoot) {
      AddCounts(item->parent, -1, 0);
      Detach(item);
    } else {
      g_view(item, 1);
    }
    return;
  }
  UnlinkFile(item);
  if (!item->exists) Detach(item);
  else g_view(item, 1);
}

void RemoveSelectionUpward(FileItem* item) {
  TreeEdit edit;
  FileItem* parent = item->parent;
  RemoveSelection(item);
  // Then climbs, detaching each ancestor that was only a placeholder and is now empty. It stops at
  // a real folder, at a root, or at a folder with other children.
  while (parent && !parent->isRoot && !parent->exists && !parent->firstChild) {
    FileItem* up = parent->parent;
    parent->sourceLink = nullptr;
    AddCounts(up, -1, 0);
    Detach(parent);
    parent = up;
  }
}

// With keepLinks false, the item's own link goes first and a placeholder is detached at once.
// Otherwise the item is treated as gone from disk. A folder still holding children becomes a
// placeholder (counted as new), a linked file stays as a placeholder, and anything else is
// detached.
void RemoveItem(FileItem* item, bool keepLinks) {
  TreeEdit edit;
  if (item->isRoot) {
    // A drive root leaves the table only through OnDriveRemoved; here it just loses its children.
    for (FileItem* c = item->firstChild; c;) {
      FileItem* next = c->next;
      RemoveItem(c, keepLinks);
      c = next;
    }
    g_view(item, 1);
    return;
  }
  if (!keepLinks) {
    if (item->isFolder) {
      item->sourceLink = nullptr;
      if (!item->exists && !item->firstChild) {
        AddCounts(item->parent, -1, 0);
        Detach(item);
        return;
      }
    } else {
      UnlinkFile(item);
      if (!item->exists) {
        Detach(item);
        return;
      }
    }
  }
  if (item->isFolder) {
    for (FileItem* c = item->firstChild; c;) {
      FileItem* next = c->next;
      RemoveItem(c, keepLinks);
      c = next;
    }
    if (item->firstChild) {
      if (item->exists) {
        item->exists = 0;
        AddCounts(item->parent, 1, 0);
      }
      g_view(item, 1);
      return;
    }
    // An empty placeholder stops counting before it is detached; an existing folder never counted.
    if (!item->exists) AddCounts(item->parent, -1, 0);
  } else if (item->sourceLink) {
    item->exists = 0;  // still to be copied: stays as a placeholder
    g_view(item, 1);
    return;
  }
  // Whatever links here loses its link when the edit ends (FinishEdit).
  Detach(item);
}

// The subtree's counts (its below-counts, plus itself when it is a placeholder folder or a linked
// file) leave the old ancestors and join the new ones. The item goes to the head of newFolder's
// list.
void MoveItem(FileItem* item, FileItem* newFolder) {
  const int64_t folders = item->isFolder ? int64_t(item->newFoldersBelow) + (item->exists ? 0 : 1) : 0;
  const int64_t files = item->isFolder ? int64_t(item->linkedFilesBelow) : (item->sourceLink ? 1 : 0);
  AddCounts(item->parent, -folders, -files);
  UnlinkChild(item);
  LinkChild(newFolder, item);
  AddCounts(newFolder, folders, files);
  g_view(item, 3);
}

int RenameItem(FileItem* item, const wchar_t* newName) {
  TreeEdit edit;
  // The copy is made before anything changes, so a failed allocation leaves the tree untouched.
  // Same-named siblings are then removed as if gone from disk, so the folder never holds two items
  // with one name.
  size_t n = wcslen(newName);
  wchar_t* copy = static_cast<wchar_t*>(malloc((n + 1) * sizeof(wchar_t)));
  if (!copy) return ERROR_NO_SYSTEM_RESOURCES;
  wmemcpy(copy, newName, n + 1);
  if (item->parent)
    for (FileItem* c = item->parent->firstChild; c;) {
      FileItem* next = c->next;
      if (c != item && SameTextW(c->name, newName)) RemoveItem(c, false);
      c = next;
    }
  free(item->name);
  item->name = copy;
  g_view(item, 1);
  return 0;
}

namespace {

// Depth-first search; returns the first item whose link is item.
FileItem* FindLinkingIn(FileItem* folder, const FileItem* item) {
  for (FileItem* c = folder->firstChild; c; c = c->next) {
    if (c->sourceLink == item) return c;
    if (c->isFolder)
      if (FileItem* f = FindLinkingIn(c, item)) return f;
  }
  return nullptr;
}

// Calls add(folder, name) for every component but the last and returns the last one's start,
// or null when a component is empty or too long or a step fails.
template <typename Step>
const wchar_t* WalkFolders(FileItem*& folder, const wchar_t* path, Step add) {
  const wchar_t* p = path;
  // E.g. "a\b\c.txt" calls add for "a", then "b", and returns "c.txt". A path without separators
  // returns itself with folder unchanged. A doubled or trailing backslash gives null.
  for (const wchar_t* end; folder && (end = wcschr(p, L'\\')); p = end + 1) {
    const size_t n = size_t(end - p);
    if (!n || n > MAX_PATH) return nullptr;
    wchar_t name[MAX_PATH + 1];
    wmemcpy(name, p, n);
    name[n] = 0;
    folder = add(folder, name);
    if (!folder || !folder->isFolder) return nullptr;
  }
  return folder && *p ? p : nullptr;
}

}  // namespace

FileItem* FindLinkingItem(const FileItem* item) {
  if (!item) return nullptr;
  // Searches drives A to Z and returns the first linker found.
  for (wchar_t l = L'A'; l <= L'Z'; ++l)
    if (DriveRoot* r = DriveRootOf(l))
      if (FileItem* f = FindLinkingIn(r, item)) return f;
  return nullptr;
}

FileItem* AddFoundPath(FileItem* folder, const wchar_t* relativePath, const WIN32_FIND_DATAW& data) {
  if (!folder || !relativePath) return nullptr;
  // Folders on the way are created or marked as found. The file itself is added under
  // data.cFileName; the last component only has to be present.
  const wchar_t* last = WalkFolders(folder, relativePath, [](FileItem* f, const wchar_t* name) { return AddFoundFolder(f, name); });
  return last ? AddFoundFile(folder, data) : nullptr;
}

FileItem* AddLinkedPath(FileItem* folder, const wchar_t* relativePath, FileItem* source) {
  if (!folder || !relativePath) return nullptr;
  // Missing folders on the way become placeholders with no source link.
  const wchar_t* last = WalkFolders(folder, relativePath, [](FileItem* f, const wchar_t* name) { return AddLinkedFolder(f, name, nullptr); });
  return last ? AddLinkedFile(folder, last, source) : nullptr;
}
