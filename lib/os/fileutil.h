// Files and folders: creating missing folders, deleting past read-only attributes, writing a
// whole file in one call. 8-bit paths are in the system code page. Every operation returns a
// Win32 error code, 0 for success.
#pragma once

#include <windows.h>

#include <cstddef>

bool FileExistsA(const char* path);  // exists and is not a folder
// Creates the folder and every missing parent; a file in the way gives 80.
DWORD CreateFolderTreeA(const char* path);
// SHCreateDirectoryExW through the run-time entry: its result, E_FAIL when the shell lacks it.
int CreateDirectoryTreeW(HWND window, const wchar_t* path, const SECURITY_ATTRIBUTES* security);
// The folder exists afterwards (through the shell when it can, else CreateFolderTreeA).
DWORD EnsureFolderA(const char* path);
// 0 when the path's attributes cannot be set (nothing there), else the removal's error.
DWORD RemoveFolderA(const char* path);
// Clear the attributes, then delete; a path that is not there gives 0.
DWORD DeleteFileForceA(const char* path);
DWORD DeleteFileForceW(const wchar_t* path);
// Makes the parent folder and clears the attributes of a file that is to be overwritten.
DWORD PrepareFilePathA(const char* path);

// Whether a file the library writes is opened to the local users group.
enum class FileGrant {
  kUsersFullAccess,  // data and settings, shared by every account of the machine
  kNone,             // programs that an elevated process starts: others must not replace them
};
// Creates or replaces the file with exactly these bytes; a short write is an error.
DWORD WriteWholeFileA(const char* path, const void* data, size_t count,
                      FileGrant grant = FileGrant::kUsersFullAccess);
