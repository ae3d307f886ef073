// The folder filter's model: per source partition a tree of folder items, filled lazily from
// directory listings, each with a check state. Unchecked items become the partition's excluded
// paths; the sizes of checked and unchecked files feed its copy and minimum sizes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

class clFunDrive;

// In a namespace of its own: the shell headers declare a COM interface of the same name.
namespace mvfilter {

// Text from malloc (a MultiString, a path), freed with the owner.
struct FreeText {
  void operator()(wchar_t* text) const { free(text); }
};
using OwnedText = std::unique_ptr<wchar_t, FreeText>;

enum FolderState : uint8_t { kFolderExcluded = 1, kFolderIncluded = 2, kFolderMixed = 3 };

struct FolderItem {
  FolderItem* FirstChild = nullptr;  // new children go in front
  FolderItem* Parent = nullptr;
  FolderItem* NextSibling = nullptr;
  FolderItem* PrevSibling = nullptr;
  wchar_t* Name = nullptr;     // owned, as listed
  wchar_t* Caption = nullptr;  // owned, a root's display text
  wchar_t* AltName = nullptr;  // owned, the name used in paths ("Sysnative") instead of Name
  uint8_t IsFolder = 0;
  uint8_t IsRoot = 0;
  uint64_t FileSize = 0;
  uint32_t Attributes = 0;
  uint8_t State = kFolderIncluded;
  uint8_t ChildrenListed = 0;
  void* TreeNode = nullptr;    // borrowed: the filter window's node
};

struct FolderRootItem : FolderItem {
  clFunDrive* Drive = nullptr;
  uint8_t CountMode = 0;        // 1: used size is the sum of the included files
  uint64_t ExcludedBytes = 0;
  uint64_t IncludedBytes = 0;
  OwnedText SavedExclusions;  // MultiString while the filter window is open
  uint8_t SavedCountMode = 0;
};

constexpr size_t kFolderPathChars = 32768;

bool AllocFolderPathBuffer();
wchar_t* FolderPathBuffer();

FolderItem* NewFolderItem(const wchar_t* name, size_t length);
FolderRootItem* NewRootFolderItem();
void DeleteFolderItem(FolderItem* item);
void DeleteEmptyFolderItem(FolderItem* item);
void DeleteFolderItemTree(FolderItem* item);
void DeleteChildren(FolderItem* item);
FolderRootItem* RootOf(FolderItem* item);
// Hands a partition's items, check states, sizes and saved filter state from one root to a new
// one; `from` is left without children.
void MoveFolderRoot(FolderRootItem* from, FolderRootItem* to);

// Paths are built into FolderPathBuffer, valid until the next build; false past 32767 characters.
bool BuildItemPath(FolderItem* item);
bool BuildItemDisplayPath(FolderItem* item);
const wchar_t* FolderPathWithoutPrefix();

int ListFolderItemChildren(FolderItem* item);
// One listing of a folder from disk into its items. Before each entry Step runs (the caller's
// message pump); false from it stops the listing with 1223. NewItem gets each item the listing
// added that was not there before.
struct FolderListing {
  bool (*Step)(void* data) = nullptr;
  void (*NewItem)(void* data, FolderItem* item) = nullptr;
  void* Data = nullptr;
};
// 0 once the whole folder is listed (and at once when it was); 2 for no item or a file.
int ListFolderLevel(FolderItem* item, const FolderListing& listing);
FolderItem* AddFindDataItem(const wchar_t* parentPath, FolderItem* parent, const WIN32_FIND_DATAW& data, int* error);
FolderItem* AddFolderItem(const wchar_t* parentPath, FolderItem* parent, const wchar_t* name, int* error);
FolderItem* AddFileItem(FolderItem* parent, const WIN32_FIND_DATAW& data, int* error);
HANDLE FindFirstChildOfItem(FolderItem* item, WIN32_FIND_DATAW* data, int* error);
int GetPathFindData(const wchar_t* path, WIN32_FIND_DATAW* data);

void PushCheckStateDown(FolderItem* item);
void UpdateParentCheckStates(FolderItem* item);
// Sets the state and settles the tree below and above.
void SetFolderItemState(FolderItem* item, uint8_t state);

uint64_t ExcludedBytesOf(FolderItem* item);
uint64_t IncludedBytesOf(FolderItem* item);
wchar_t* GetExcludedPathsOf(FolderItem* item, wchar_t* list);

FolderItem* FindChildByName(FolderItem* item, const wchar_t* name);
FolderItem* FindItemByPath(FolderItem* item, const wchar_t* path);
FolderItem* FindItemByFullPath(const wchar_t* path);
FolderItem* FindOrCreateItemByPath(const wchar_t* path);
// The same within one partition's tree (paths "X:\..." or "\...").
FolderItem* FindOrCreateItemInTree(FolderRootItem* root, const wchar_t* path);

int CompareFolderItems(const FolderItem* a, const FolderItem* b);
bool IsListableRoot(FolderRootItem* root);
int FolderItemIconIndex(FolderItem* item);
int FileItemIconIndex(FolderItem* item);
void OnShellChangeNotify();

// Listings under "system32" of the Windows folder go through "Sysnative": only in a 32-bit process
// under WOW64, where the file-system redirector would otherwise show the 32-bit folder.
bool UsesSysnativeAlias();
void SetSysnativeAliasForTest(int use);  // -1: ask the system again

}  // namespace mvfilter
