// The file-item trees: for every drive letter on a bay's disk, a tree of the folders and files the
// user has opened, carrying the copy selection (target items that link back to source items).
// Counts of linked files and placeholder folders are kept on every ancestor up to the drive root.
#pragma once

#include <windows.h>

#include <cstdint>

// Per-item data of the file-system layout code; freed with the item.
struct ExtentList;
struct LayoutData {
  virtual ~LayoutData() = default;
  // Where a file's data lies on its volume; null for folders and files without clusters.
  virtual const ExtentList* Extents() const { return nullptr; }
};

struct FileItem {
  FileItem* parent = nullptr;
  FileItem* firstChild = nullptr;
  FileItem* next = nullptr;
  FileItem* previous = nullptr;
  wchar_t* name = nullptr;
  wchar_t* displayName = nullptr;  // drive roots only
  uint8_t isFolder = 0;
  uint8_t isRoot = 0;
  uint8_t listed = 0;
  uint8_t exists = 0;
  uint64_t size = 0;
  FileItem* sourceLink = nullptr;
  uint64_t newFoldersBelow = 0;
  uint64_t linkedFilesBelow = 0;
  uint64_t firstCluster = ~uint64_t(0);  // FAT first cluster, NTFS file reference
  uint32_t attributes = 0;
  int32_t entryOffset = -1;
  LayoutData* layout = nullptr;
  void* treeNode = nullptr;
};

struct DriveInfo {
  uint8_t kind = 0;  // FileSystemKind
  int bay = -1;
  uint64_t partitionOffset = ~uint64_t(0);
  uint32_t clusterBytes = 0;
};

struct DriveRoot : FileItem {
  DriveInfo info;
};

constexpr uint32_t kItemPathCapacity = 1024;

// Name filters.
bool IsRealFolder(uint32_t attributes);
bool IsRootPath(const wchar_t* path);
bool SkipFileName(const wchar_t* folderPath, const wchar_t* name);
bool SkipFolderName(const wchar_t* folderPath, const wchar_t* name);
bool SkipFoundName(const wchar_t* folderPath, const wchar_t* name, uint32_t attributes);
void ResetNameFilters();

// The browser's view of an item (a node update); the window binds it, the default does nothing.
// Changes: kItemShown (new item), kItemChanged (text, icon, state), kItemRemoved (taken out of its
// folder; freed when the edit ends), kItemMoved (now under another folder), kRootRefreshed.
enum ItemChange { kItemShown = 0, kItemChanged = 1, kItemRemoved = 2, kItemMoved = 3, kRootRefreshed = 4 };
typedef void (*ItemViewHook)(FileItem* item, int change);
void SetItemViewHook(ItemViewHook hook);
void ShowItemChange(FileItem* item, int change);

// Drive roots, indexed by letter.
void ClearDriveRoots();
DriveRoot* DriveRootOf(wchar_t letter);
DriveRoot* TakeDriveRoot(wchar_t letter);
DriveRoot* AddDriveRoot(wchar_t letter, int bay);
// A root with the given facts, for callers that know them (the tests, the console harness).
DriveRoot* AddDriveRootWith(wchar_t letter, const DriveInfo& info);
DriveRoot* FindRootByPartition(int bay, uint64_t offset);
DriveRoot* RootOfItem(const FileItem* item);
bool IsRootSupported(const DriveRoot* root);
bool HasAnySelection();
int RefreshDriveInfo(DriveRoot* root);
// The shell's display name of the drive, or none when the shell gives none.
void RefreshDisplayName(DriveRoot* root);
FileItem* FindLinkingItem(const FileItem* item);

// Items.
FileItem* NewFileItem(const wchar_t* name, size_t length);
void FreeFileItem(FileItem* item);
void DeleteSubtree(FileItem* parent, FileItem* item);
uint32_t BuildFileItemPath(const FileItem* item, wchar_t* buffer, uint32_t capacity);
FileItem* FindChild(const FileItem* folder, const wchar_t* name);
FileItem* FindFileItemByPath(const wchar_t* path);
bool HasSelection(const FileItem* item);
int CompareItems(const FileItem* a, const FileItem* b);

// Listing from disk.
int ListFolder(FileItem* folder);
int AddFoundItem(FileItem* folder, const WIN32_FIND_DATAW& data);
FileItem* AddFoundFolder(FileItem* folder, const wchar_t* name);
FileItem* AddFoundFile(FileItem* folder, const WIN32_FIND_DATAW& data);
FileItem* AddFoundPath(FileItem* folder, const wchar_t* relativePath, const WIN32_FIND_DATAW& data);

// Selection.
void LinkFileToSource(FileItem* item, FileItem* source);
void LinkFolderToSource(FileItem* item, FileItem* source);
void UnlinkFile(FileItem* item);
FileItem* AddLinkedFile(FileItem* folder, const wchar_t* name, FileItem* source);
FileItem* AddLinkedFolder(FileItem* folder, const wchar_t* name, FileItem* source);
FileItem* AddLinkedPath(FileItem* folder, const wchar_t* relativePath, FileItem* source);
int AddSelection(FileItem* targetFolder, FileItem* source);
void RemoveSelection(FileItem* item);
void RemoveSelectionUpward(FileItem* item);

// Tree changes. Items taken out are freed when the outermost edit ends, after every link into
// them has been dropped; an operation that removes several items holds one TreeEdit throughout.
struct TreeEdit {
  TreeEdit();
  ~TreeEdit();
  TreeEdit(const TreeEdit&) = delete;
  TreeEdit& operator=(const TreeEdit&) = delete;
};
// Takes an item and everything below it out (a drive root: the caller has taken it from the table).
void DetachSubtree(FileItem* item);
void RemoveItem(FileItem* item, bool keepLinks);
void MoveItem(FileItem* item, FileItem* newFolder);
int RenameItem(FileItem* item, const wchar_t* newName);

// Shell change notifications; paths are full ("X:\\Folder\\Name"). Win32 codes.
int OnPathCreated(const wchar_t* path);
int OnPathRenamed(const wchar_t* oldPath, const wchar_t* newPath);
int OnPathDeleted(const wchar_t* path);
int OnPathUpdated(const wchar_t* path);
void OnMediaInserted(wchar_t letter);
void OnMediaRemoved(wchar_t letter);
void OnDriveRemoved(wchar_t letter);
