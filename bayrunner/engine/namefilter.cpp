// Names that never enter a tree: paging and hibernation files and the trash and system folders
// directly below a drive root, and "." and "..".
#include "bayrunner/engine/fileitem.h"

#include <cwchar>

#include "lib/base/textutil.h"

namespace {
struct NameFilterSwitches {
  uint8_t skipFiles, skipFolders, skipPagefile, skipHiberfil, skipTrash, skipSystemVolume;
};
NameFilterSwitches g_filters = {0, 0, 1, 1, 1, 1};
}  // namespace

void ResetNameFilters() { g_filters = {0, 0, 1, 1, 1, 1}; }

bool IsRealFolder(uint32_t attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsRootPath(const wchar_t* path) {
  if (!path) return false;
  size_t n = wcslen(path);
  if (n == 1) return path[0] == L'\\';
  if (n == 2) return path[1] == L':';
  return n == 3 && path[1] == L':' && path[2] == L'\\';
}

bool SkipFileName(const wchar_t* folderPath, const wchar_t* name) {
  if (g_filters.skipFiles) return true;
  if (!IsRootPath(folderPath)) return false;
  return (g_filters.skipPagefile && SameTextW(name, L"PAGEFILE.SYS")) ||
         (g_filters.skipHiberfil && SameTextW(name, L"HIBERFIL.SYS"));
}

bool SkipFolderName(const wchar_t* folderPath, const wchar_t* name) {
  if (g_filters.skipFolders) return true;
  if (!wcscmp(name, L".") || !wcscmp(name, L"..")) return true;
  if (!IsRootPath(folderPath)) return false;
  static const wchar_t* const kTrash[] = {L"RECYCLER", L"RECYCLED", L"$RECYCLE.BIN", L".Trashes", L"._.Trashes"};
  if (g_filters.skipTrash)
    for (const wchar_t* t : kTrash)
      if (SameTextW(name, t)) return true;
  return g_filters.skipSystemVolume && SameTextW(name, L"SYSTEM VOLUME INFORMATION");
}

bool SkipFoundName(const wchar_t* folderPath, const wchar_t* name, uint32_t attributes) {
  // "." and ".." never name a file, whatever attributes a file-system driver gives them.
  if (!wcscmp(name, L".") || !wcscmp(name, L"..")) return true;
  return IsRealFolder(attributes) ? SkipFolderName(folderPath, name) : SkipFileName(folderPath, name);
}
