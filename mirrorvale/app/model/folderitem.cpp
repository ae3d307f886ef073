// Folder items: allocation, paths, check states, sizes, lookups and icons.
#include "mirrorvale/app/model/folderitem.h"

#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>
#include <utility>

#include "lib/base/multistring.h"
#include "lib/base/textutil.h"
#include "lib/os/osinfo.h"
#include "mirrorvale/app/model/appview.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/model/fundrives.h"

namespace mvfilter {

namespace {

// One path buffer shared by every path built here; each build overwrites the last, so a caller
// must use or copy it before the next.
OwnedText g_path;
// Characters of g_path that FolderPathWithoutPrefix skips, set by the last WriteRootPath.
size_t g_prefixLength = 0;

wchar_t* CopyText(const wchar_t* text, size_t length) {
  // Copies exactly length characters and adds the terminator, so the name need not end at length.
  wchar_t* copy = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
  if (!copy)
    return nullptr;
  wmemcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

void FreeTexts(FolderItem* item) {
  free(item->Name);
  free(item->Caption);
  free(item->AltName);
  // Nulled after the free so the item names no freed text.
  item->Name = item->Caption = item->AltName = nullptr;
}

void Unlink(FolderItem* item) {
  // A parent references only its first child; any other item is reached through its previous
  // sibling.
  if (item->PrevSibling)
    item->PrevSibling->NextSibling = item->NextSibling;
  else if (item->Parent && item->Parent->FirstChild == item)
    item->Parent->FirstChild = item->NextSibling;
  if (item->NextSibling)
    item->NextSibling->PrevSibling = item->PrevSibling;
  item->Parent = item->NextSibling = item->PrevSibling = nullptr;
}

// The root's part of every path: "\\?\X:" for a lettered partition, else its volume path.
bool WriteRootPath(FolderRootItem* root, std::wstring& out) {
  clFunDrive* drive = root ? root->Drive : nullptr;
  if (!drive)
    return false;
  if (drive->DriveLetter) {
    out = L"\\\\?\\";
    out += static_cast<wchar_t>(drive->DriveLetter);
    out += L':';
    // Example: letter D gives "\\?\D:" and a prefix of 4, so the path without prefix starts "D:\".
    g_prefixLength = 4;
    return true;
  }
  if (drive->VolumePath.empty())
    return false;
  out = drive->VolumePath;
  // A volume path counts whole as prefix, so the path without prefix starts at the first backslash
  // below the root.
  g_prefixLength = out.size();
  return true;
}

bool BuildPath(FolderItem* item, bool display) {
  if (!item || !AllocFolderPathBuffer())
    return false;
  std::wstring levels;
  FolderItem* at = item;
  // Walks up to the root, putting each name and a backslash in front: file a.txt in folder Data
  // under root D: becomes "\Data\a.txt", then "\\?\D:\Data\a.txt".
  for (; at && !at->IsRoot; at = at->Parent) {
    // The real path prefers AltName where one is set; the display path always uses Name.
    const wchar_t* name = !display && at->AltName ? at->AltName : at->Name;
    levels.insert(0, name ? name : L"");
    levels.insert(0, L"\\");
  }
  std::wstring path;
  // An item with no root above it, or a root without a usable drive, gives no path.
  if (!at || !WriteRootPath(static_cast<FolderRootItem*>(at), path))
    return false;
  path += levels;
  if (item->IsFolder)
    path += L"\\";
  // A path too long for the buffer fails and leaves the buffer as it was.
  if (path.size() >= kFolderPathChars)
    return false;
  wmemcpy(g_path.get(), path.c_str(), path.size() + 1);
  return true;
}

// -1 means no test override; 0 or 1 forces the answer of UsesSysnativeAlias.
int g_sysnativeOverride = -1;

}  // namespace

bool AllocFolderPathBuffer() {
  if (!g_path)
    g_path.reset(static_cast<wchar_t*>(calloc(kFolderPathChars + 3, sizeof(wchar_t))));
  return g_path != nullptr;
}

wchar_t* FolderPathBuffer() { return g_path.get(); }

FolderItem* NewFolderItem(const wchar_t* name, size_t length) {
  FolderItem* item = new (std::nothrow) FolderItem;
  if (!item)
    return nullptr;
  // A null name leaves Name null; a failed copy frees the item and gives null.
  if (name && !(item->Name = CopyText(name, length))) {
    delete item;
    return nullptr;
  }
  return item;
}

FolderRootItem* NewRootFolderItem() {
  FolderRootItem* root = new (std::nothrow) FolderRootItem;
  if (root)
    root->IsFolder = root->IsRoot = 1;
  return root;
}

FolderRootItem* RootOf(FolderItem* item) {
  while (item && !item->IsRoot)
    item = item->Parent;
  return static_cast<FolderRootItem*>(item);
}

void MoveFolderRoot(FolderRootItem* from, FolderRootItem* to) {
  if (!from || !to || from == to)
    return;
  // Children, listing flag, check state, sizes and saved exclusions move over; from loses its
  // children but keeps its other fields.
  to->FirstChild = from->FirstChild;
  from->FirstChild = nullptr;
  for (FolderItem* child = to->FirstChild; child; child = child->NextSibling)
    child->Parent = to;
  to->ChildrenListed = from->ChildrenListed;
  to->State = from->State;
  to->CountMode = from->CountMode;
  to->ExcludedBytes = from->ExcludedBytes;
  to->IncludedBytes = from->IncludedBytes;
  to->SavedExclusions = std::move(from->SavedExclusions);
  to->SavedCountMode = from->SavedCountMode;
}

void DeleteFolderItem(FolderItem* item) {
  if (!item)
    return;
  Unlink(item);
  // The view drops the node before the item's texts are freed.
  FolderTreeView().RemoveItemNode(item);
  FreeTexts(item);
  if (item->IsRoot) {
    FolderRootItem* root = static_cast<FolderRootItem*>(item);
    // A root is deleted through its own type so that its own members are destroyed too.
    delete root;
  } else {
    delete item;
  }
}

void DeleteEmptyFolderItem(FolderItem* item) {
  if (item && !item->FirstChild)
    DeleteFolderItem(item);
}

void DeleteChildren(FolderItem* item) {
  if (!item)
    return;
  // Each deletion unlinks the first child, so FirstChild advances until the list is empty.
  while (FolderItem* child = item->FirstChild)
    DeleteFolderItemTree(child);
}

void DeleteFolderItemTree(FolderItem* item) {
  if (!item)
    return;
  DeleteChildren(item);
  DeleteFolderItem(item);
}

bool BuildItemPath(FolderItem* item) { return BuildPath(item, false); }
bool BuildItemDisplayPath(FolderItem* item) { return BuildPath(item, true); }
const wchar_t* FolderPathWithoutPrefix() { return g_path ? g_path.get() + g_prefixLength : L""; }

void PushCheckStateDown(FolderItem* item) {
  if (!item)
    return;
  for (FolderItem* child = item->FirstChild; child; child = child->NextSibling) {
    // Only changed items are redrawn, but the walk still goes through every descendant.
    if (child->State != item->State) {
      child->State = item->State;
      FolderTreeView().RedrawItemState(child);
    }
    PushCheckStateDown(child);
  }
}

void UpdateParentCheckStates(FolderItem* item) {
  // Walks upward and stops at the first ancestor whose state does not change, or that has no
  // children, since nothing above it can change then.
  for (; item; item = item->Parent) {
    FolderItem* first = item->FirstChild;
    if (!first)
      return;
    uint8_t state = first->State;
    for (FolderItem* child = first; child; child = child->NextSibling)
      if (child->State == kFolderMixed || child->State != first->State) {
        state = kFolderMixed;
        break;
      }
    if (state == item->State)
      return;
    item->State = state;
    FolderTreeView().RedrawItemState(item);
  }
}

void SetFolderItemState(FolderItem* item, uint8_t state) {
  if (!item)
    return;
  if (item->State != state) {
    item->State = state;
    FolderTreeView().RedrawItemState(item);
  }
  // The new state goes down to every descendant before the ancestors are recomputed from it.
  PushCheckStateDown(item);
  UpdateParentCheckStates(item->Parent);
}

namespace {

// The bytes of the files below the item whose state is not `skipped`, listing folders on the way.
uint64_t BytesNotIn(FolderItem* item, uint8_t skipped) {
  // A skipped item counts nothing and is never listed.
  if (!item || item->State == skipped)
    return 0;
  if (!item->IsFolder)
    return item->FileSize;
  // The hold lasts through the listing and the whole recursion below this folder.
  clDeviceChangeHold hold;
  // Children are listed on demand, so counting sizes fills the tree; the view pumps messages after
  // each folder.
  ListFolderItemChildren(item);
  FolderTreeView().ProcessMessages();
  uint64_t sum = 0;
  for (FolderItem* child = item->FirstChild; child; child = child->NextSibling)
    sum += BytesNotIn(child, skipped);
  return sum;
}

}  // namespace

// Mixed folders are entered by both counts: in ExcludedBytesOf their included children add
// nothing, in IncludedBytesOf their excluded ones.
uint64_t ExcludedBytesOf(FolderItem* item) { return BytesNotIn(item, kFolderIncluded); }
uint64_t IncludedBytesOf(FolderItem* item) { return BytesNotIn(item, kFolderExcluded); }

wchar_t* GetExcludedPathsOf(FolderItem* item, wchar_t* list) {
  if (!item)
    return list;
  // An excluded item adds its display path without prefix once and is not descended; an included
  // item adds nothing.
  if (item->State == kFolderExcluded) {
    if (BuildItemDisplayPath(item))
      list = MultiStringAddW(list, FolderPathWithoutPrefix());
  } else if (item->State == kFolderMixed) {
    for (FolderItem* child = item->FirstChild; child; child = child->NextSibling)
      list = GetExcludedPathsOf(child, list);
  }
  return list;
}

FolderItem* FindChildByName(FolderItem* item, const wchar_t* name) {
  if (!item)
    return nullptr;
  for (FolderItem* child = item->FirstChild; child; child = child->NextSibling)
    if (SameTextW(child->Name, name))
      return child;
  return nullptr;
}

FolderItem* FindItemByPath(FolderItem* item, const wchar_t* path) {
  if (!item || !path)
    return nullptr;
  // Matches one level per call: the part before the first backslash names this item, and the rest
  // goes down to the children.
  const wchar_t* slash = wcschr(path, L'\\');
  if (!slash)
    return !item->IsRoot && SameTextW(item->Name, path) ? item : nullptr;
  if (!item->IsFolder)
    return nullptr;
  if (item->IsRoot) {
    size_t at = static_cast<size_t>(slash - path);
    // At a root the head must be empty or two characters long, as in "\Data" or "D:\Data"; the
    // letter itself is not compared here.
    if (at != 0 && at != 2)
      return nullptr;
  } else {
    std::wstring head(path, static_cast<size_t>(slash - path));
    if (!SameTextW(item->Name, head.c_str()))
      return nullptr;
  }
  const wchar_t* rest = slash + 1;
  // A path ending in a backslash finds the folder itself.
  if (!*rest)
    return item;
  for (FolderItem* child = item->FirstChild; child; child = child->NextSibling)
    if (FolderItem* found = FindItemByPath(child, rest))
      return found;
  return nullptr;
}

FolderItem* FindItemByFullPath(const wchar_t* path) {
  if (!path || !path[0])
    return nullptr;
  // The first character picks the drive by letter, so the path must begin with one, as in
  // "D:\Data\a.txt".
  clFunDrive* drive = FindFunDriveByLetter(static_cast<char>(path[0]));
  return drive ? FindItemByPath(drive->FolderRoot, path) : nullptr;
}

int CompareFolderItems(const FolderItem* a, const FolderItem* b) {
  // Folders sort before files, and items without a name compare equal.
  if (a->IsFolder != b->IsFolder)
    return a->IsFolder ? -1 : 1;
  if (!a->Name || !b->Name)
    return 0;
  return CompareFoldedW(a->Name, b->Name);
}

bool IsListableRoot(FolderRootItem* root) {
  if (!root || !root->Drive)
    return false;
  uint8_t kind = root->Drive->Kind;
  return kind == 1 || kind == 6 || kind == 7 || kind == 12;
}

int FolderItemIconIndex(FolderItem* item) {
  if (!item)
    return -1;
  // The item's own icon comes first; failing that, a root gets a fixed drive's icon and any other
  // item the Windows folder's.
  if (BuildItemPath(item)) {
    int icon = GetFileIconIndexW(g_path.get(), false);
    if (icon >= 0)
      return icon;
  }
  if (item->IsRoot) {
    // -2 means not looked up yet; the result, even -1, is kept for the life of the process.
    static int driveIcon = -2;
    if (driveIcon == -2) {
      wchar_t root[4] = {L'C', L':', L'\\', 0};
      char system = GetSystemDriveLetter();
      driveIcon = -1;
      for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
        root[0] = letter;
        // The first fixed drive from C: on that is not the system drive; the system drive is used
        // only when none is found.
        if (letter != static_cast<wchar_t>(system) && GetDriveTypeW(root) == DRIVE_FIXED) {
          driveIcon = GetFileIconIndexW(root, false);
          break;
        }
      }
      if (driveIcon < 0 && system) {
        root[0] = static_cast<wchar_t>(system);
        driveIcon = GetFileIconIndexW(root, false);
      }
    }
    return driveIcon;
  }
  const wchar_t* windows = GetWindowsFolderW();
  return windows ? GetFileIconIndexW(windows, false) : -1;
}

int FileItemIconIndex(FolderItem* item) {
  if (!item || !BuildItemPath(item))
    return -1;
  return GetFileIconIndexW(g_path.get(), false);
}

void OnShellChangeNotify() {}

bool UsesSysnativeAlias() {
  if (g_sysnativeOverride >= 0)
    return g_sysnativeOverride != 0;
  // A 64-bit build never uses the alias; a 32-bit build uses it only when running under WOW64.
  if (sizeof(void*) != 4)
    return false;
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, BOOL*);
  // Looked up at run time and kept; where kernel32 has no IsWow64Process, the answer is false.
  static IsWow64ProcessFn isWow64 = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
  BOOL wow = FALSE;
  return isWow64 && isWow64(GetCurrentProcess(), &wow) && wow;
}

// Any negative value removes the override.
void SetSysnativeAliasForTest(int use) { g_sysnativeOverride = use; }

}  // namespace mvfilter
