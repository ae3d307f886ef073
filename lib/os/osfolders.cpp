// Special folders and the shell's names and icons of paths.
#include "lib/base/heapblock.h"
#include "lib/base/textutil.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"

#include <cstdlib>

// Any HRESULT other than S_OK, S_FALSE included, gives nullptr; the 2048-byte scratch block is
// larger than the MAX_PATH characters the folder call can write.
char* GetSpecialFolderA(int csidl) {
  char* path = GetScratchBuffer(2048);
  if (!path || OsSHGetFolderPathA(nullptr, csidl, nullptr, 0, path) != 0)
    return nullptr;
  return path;
}

// Same as the narrow form; the 2048 bytes hold 1024 wide characters, still more than MAX_PATH.
wchar_t* GetSpecialFolderW(int csidl) {
  wchar_t* path = reinterpret_cast<wchar_t*>(GetScratchBuffer(2048));
  if (!path || OsSHGetFolderPathW(nullptr, csidl, nullptr, 0, path) != 0)
    return nullptr;
  return path;
}

char* GetWindowsFolderA() {
  const UINT chars = 512;
  char* path = GetScratchBuffer(1024);
  if (!path)
    return nullptr;
  // GetWindowsDirectoryA returns the size it needs when the buffer is too short, so n >= 512 means
  // truncation and gives nullptr. For example, a 599-character folder returns 600.
  UINT n = ::GetWindowsDirectoryA(path, chars);
  return (n == 0 || n >= chars) ? nullptr : path;
}

wchar_t* GetWindowsFolderW() {
  // Outside the NT family the wide folder comes from the shell's CSIDL_WINDOWS lookup instead of
  // GetWindowsDirectoryW.
  if (!IsWindowsNt())
    return GetSpecialFolderW(CSIDL_WINDOWS);
  const UINT chars = 1024;
  wchar_t* path = reinterpret_cast<wchar_t*>(GetScratchBuffer(chars * sizeof(wchar_t)));
  if (!path)
    return nullptr;
  UINT n = ::GetWindowsDirectoryW(path, chars);
  return (n == 0 || n >= chars) ? nullptr : path;
}

char* GetDesktopFolderA() { return GetSpecialFolderA(CSIDL_DESKTOP); }

// On NT the all-users desktop is tried first; on 9x, or when that lookup fails, the user's own
// desktop is returned.
char* GetCommonDesktopFolderA() {
  if (IsWindowsNt()) {
    char* path = GetSpecialFolderA(CSIDL_COMMON_DESKTOPDIRECTORY);
    if (path)
      return path;
  }
  return GetDesktopFolderA();
}

char* GetPathFromIdListA(LPCITEMIDLIST list) {
  if (!list)
    return nullptr;
  zerk::HeapBlock<char> path(static_cast<char*>(calloc(MAX_PATH, 1)));
  if (!path || !OsSHGetPathFromIDListA(list, path.get()))
    return nullptr;
  return path.release();
}

wchar_t* ShellPathOfIdListW(LPCITEMIDLIST list) {
  if (!list)
    return nullptr;
  zerk::HeapBlock<wchar_t> path(static_cast<wchar_t*>(calloc(MAX_PATH, sizeof(wchar_t))));
  if (!path || !OsSHGetPathFromIDListW(list, path.get()))
    return nullptr;
  // Forces a terminator into the last slot, whatever the shell wrote.
  path.get()[MAX_PATH - 1] = 0;
  return path.release();
}

bool GetShellDisplayNameA(const char* path, SHFILEINFOA* info) {
  return path && OsSHGetFileInfoA(path, 0, info, SHGFI_DISPLAYNAME) != 0;
}

bool GetShellDisplayNameW(const wchar_t* path, SHFILEINFOW* info) {
  return path && OsSHGetFileInfoW(path, 0, info, SHGFI_DISPLAYNAME) != 0;
}

// With SHGFI_SYSICONINDEX the return value is the system image list handle; the drive root is only
// a path to query, and the record's contents are not used.
HIMAGELIST GetSystemImageList() {
  SHFILEINFOA info;
  return reinterpret_cast<HIMAGELIST>(
      OsSHGetFileInfoA("C:\\", 0, &info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
}

int GetFileIconIndexW(const wchar_t* path, bool open) {
  SHFILEINFOW info;
  UINT flags = SHGFI_SYSICONINDEX | SHGFI_SMALLICON | (open ? SHGFI_OPENICON : 0);
  OsSHGetFileInfoW(path, 0, &info, flags);
  return info.iIcon;
}
