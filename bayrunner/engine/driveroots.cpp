// The drive-root table: one tree per drive letter on a bay's disk, with the facts of its partition.
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <cwchar>
#include <new>

#include "bayrunner/engine/fileitem.h"
#include "bayrunner/engine/harrowindwinvendorfun.h"
#include "clone/core/filesystemkind.h"
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"
#include "lib/devices/deviceregistry.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/storage/storageioctl.h"

namespace {

// One root per drive letter, indexed A=0 to Z=25. A slot is null when its letter has no root.
DriveRoot* g_roots[26] = {};

int LetterIndex(wchar_t letter) {
  // Lower-case letters are folded to upper case. Anything outside A to Z gives -1, and every
  // lookup then returns null.
  if (letter >= L'a' && letter <= L'z') letter = wchar_t(letter - 32);
  return letter >= L'A' && letter <= L'Z' ? letter - L'A' : -1;
}

DriveRoot* NewRoot(wchar_t letter) {
  DriveRoot* root = new (std::nothrow) DriveRoot;
  if (!root) return nullptr;
  // The name is the letter and a colon plus a terminator, always in upper case.
  root->name = static_cast<wchar_t*>(malloc(3 * sizeof(wchar_t)));
  if (!root->name) {
    delete root;
    return nullptr;
  }
  root->name[0] = wchar_t(L'A' + LetterIndex(letter));
  root->name[1] = L':';
  root->name[2] = 0;
  root->isFolder = root->isRoot = root->exists = 1;
  return root;
}

}  // namespace

void ClearDriveRoots() {
  // Only nulls the slots; the roots themselves are not deleted here.
  for (DriveRoot*& r : g_roots) r = nullptr;
}

DriveRoot* DriveRootOf(wchar_t letter) {
  int i = LetterIndex(letter);
  return i < 0 ? nullptr : g_roots[i];
}

// Hands the root to the caller and empties its slot, so a later AddDriveRoot for that letter
// builds a new root.
DriveRoot* TakeDriveRoot(wchar_t letter) {
  int i = LetterIndex(letter);
  if (i < 0) return nullptr;
  DriveRoot* r = g_roots[i];
  g_roots[i] = nullptr;
  return r;
}

DriveRoot* AddDriveRootWith(wchar_t letter, const DriveInfo& info) {
  int i = LetterIndex(letter);
  if (i < 0) return nullptr;
  // An existing root is returned unchanged, and info is not applied to it.
  if (g_roots[i]) return g_roots[i];
  DriveRoot* root = NewRoot(letter);
  if (!root) return nullptr;
  root->info = info;
  g_roots[i] = root;
  return root;
}

DriveRoot* AddDriveRoot(wchar_t letter, int bay) {
  int i = LetterIndex(letter);
  if (i < 0) return nullptr;
  if (g_roots[i]) return g_roots[i];
  DriveInfo info;
  info.bay = bay;
  DriveRoot* root = AddDriveRootWith(letter, info);
  // The refresh runs only for a newly created root. Its errors are not reported, and the root is
  // kept with whatever facts were found.
  if (root) {
    RefreshDriveInfo(root);
    RefreshDisplayName(root);
  }
  return root;
}

DriveRoot* FindRootByPartition(int bay, uint64_t offset) {
  // Letters are scanned in order, so when two roots match, the earlier letter wins.
  for (DriveRoot* r : g_roots)
    if (r && r->info.bay == bay && r->info.partitionOffset == offset) return r;
  return nullptr;
}

bool IsRootSupported(const DriveRoot* root) {
  const uint8_t k = root->info.kind;
  // An all-ones partition offset marks a partition whose position could not be read.
  return root->info.partitionOffset != ~uint64_t(0) && (k == FsFat12 || k == FsFat16 || k == FsNtfs || k == FsFat32);
}

bool HasAnySelection() {
  for (DriveRoot* r : g_roots)
    if (r && (r->newFoldersBelow || r->linkedFilesBelow)) return true;
  return false;
}

int RefreshDriveInfo(DriveRoot* root) {
  zerk::FileHandle h(OpenDriveLetter(uint8_t(root->name[0])));
  if (!h) return int(GetLastError());
  // The sector size comes from the bay table. An unknown bay or size sets ERROR_FILE_NOT_FOUND,
  // but the partition offset below is still refreshed.
  const uint32_t sectorBytes = root->info.bay >= 0 && root->info.bay < kBayCount ? BayTable()[root->info.bay].sectorBytes : 0;
  int error = 0;
  if (!sectorBytes) error = ERROR_FILE_NOT_FOUND;
  zerk::HeapBlock<uint8_t> sector(sectorBytes ? static_cast<uint8_t*>(calloc(1, sectorBytes)) : nullptr);
  // A failed read or a missing buffer leaves kind at 0 without an error return.
  if (sector && !ReadAtOffset(h.Get(), 0, sectorBytes, sector.get())) {
    root->info.kind = BootSectorFileSystemKind(sector.get(), sectorBytes);
    const uint8_t k = root->info.kind;
    // Byte 13 of the boot sector is the sectors per cluster, and bytes 11 and 12 are the bytes per
    // sector. Example: 8 × 512 gives 4096.
    root->info.clusterBytes = (k == FsFat12 || k == FsFat16 || k == FsNtfs || k == FsFat32) ? sector.get()[13] * Get16(sector.get() + 11) : 0;
  } else {
    root->info.kind = 0;
  }
  sector.reset();
  uint64_t offset;
  // A failed partition query stores all ones, which IsRootSupported rejects.
  root->info.partitionOffset = GetPartitionInfo(h.Get(), &offset, nullptr) ? ~uint64_t(0) : offset;
  return error;
}

void RefreshDisplayName(DriveRoot* root) {
  const wchar_t path[4] = {root->name[0], L':', L'\\', 0};
  SHFILEINFOW info;
  wchar_t* name = nullptr;
  if (OsSHGetFileInfoW(path, 0, &info, SHGFI_DISPLAYNAME)) {
    // Forces a terminator so wcslen stays inside the buffer.
    info.szDisplayName[MAX_PATH - 1] = 0;
    const size_t n = wcslen(info.szDisplayName);
    name = static_cast<wchar_t*>(malloc((n + 1) * sizeof(wchar_t)));
    if (name) wmemcpy(name, info.szDisplayName, n + 1);
  }
  // The old name is replaced even when the lookup fails, which leaves displayName null.
  free(root->displayName);
  root->displayName = name;
}
