// Files and folders through the run-time entry table, so the device emulator sees them too.
#include "lib/os/fileutil.h"

#include "lib/os/accessutil.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"

#include <string>

namespace {

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool FileExistsA(const char* path) {
  DWORD attributes = OsGetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Recurses up one backslash at a time until it reaches a path that exists, then creates each
// folder on the way back. With C:\a present, C:\a\b\c recurses to C:\a\b, then to C:\a, then
// creates b and c.
DWORD CreateFolderTreeA(const char* path) {
  DWORD attributes = OsGetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return IsFolder(attributes) ? ERROR_SUCCESS : ERROR_FILE_EXISTS;
  std::string folder(path);
  size_t cut = folder.find_last_of('\\');
  // With no backslash left and nothing at the path, the recursion stops with ERROR_PATH_NOT_FOUND.
  if (cut == std::string::npos)
    return ERROR_PATH_NOT_FOUND;
  DWORD error = CreateFolderTreeA(folder.substr(0, cut).c_str());
  if (error != ERROR_SUCCESS)
    return error;
  if (OsCreateDirectoryA(path, nullptr))
    return ERROR_SUCCESS;
  error = ::GetLastError();
  // A folder that appeared between the check and the create still counts as success.
  return error == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : error;
}

int CreateDirectoryTreeW(HWND window, const wchar_t* path, const SECURITY_ATTRIBUTES* security) {
  GetOsType();  // the shell's entries are looked up with the system's detection
  return OsSHCreateDirectoryExW(window, path, security);
}

DWORD EnsureFolderA(const char* path) {
  DWORD attributes = OsGetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return IsFolder(attributes) ? ERROR_SUCCESS : ERROR_FILE_EXISTS;
  int result = OsSHCreateDirectoryExA(nullptr, path, nullptr);
  // The shell also answers "exists" when a file stands where a folder should be; only a
  // folder that is really there counts.
  if ((result == ERROR_SUCCESS || result == ERROR_FILE_EXISTS || result == ERROR_ALREADY_EXISTS) &&
      IsFolder(OsGetFileAttributesA(path)))
    return ERROR_SUCCESS;
  // Falls back to the slower walk when the shell's answer is an error, or when no folder stands
  // there afterwards.
  return CreateFolderTreeA(path);
}

DWORD RemoveFolderA(const char* path) {
  if (!OsSetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL))
    return ERROR_SUCCESS;
  // The attributes are cleared first so that a read-only folder can still be removed.
  return OsRemoveDirectoryA(path) ? ERROR_SUCCESS : ::GetLastError();
}

DWORD DeleteFileForceA(const char* path) {
  if (!OsSetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL))
    return ERROR_SUCCESS;
  if (OsDeleteFileA(path))
    return ERROR_SUCCESS;
  DWORD error = ::GetLastError();
  // A file that vanished between the two calls counts as deleted.
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

DWORD DeleteFileForceW(const wchar_t* path) {
  if (!OsSetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL))
    return ERROR_SUCCESS;
  if (OsDeleteFileW(path))
    return ERROR_SUCCESS;
  DWORD error = ::GetLastError();
  // A file that vanished between the two calls counts as deleted.
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

DWORD PrepareFilePathA(const char* path) {
  std::string file(path);
  size_t cut = file.find_last_of('\\');
  if (cut != std::string::npos) {
    // A bare file name with no backslash skips the folder step.
    DWORD error = EnsureFolderA(file.substr(0, cut).c_str());
    if (error != ERROR_SUCCESS)
      return error;
  }
  // The result is ignored: a new file has nothing to clear, and clearing read-only and hidden lets
  // CREATE_ALWAYS replace an existing file.
  OsSetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  return ERROR_SUCCESS;
}

DWORD WriteWholeFileA(const char* path, const void* data, size_t count, FileGrant grant) {
  if (!path)
    return ERROR_PATH_NOT_FOUND;
  DWORD error = PrepareFilePathA(path);
  if (error != ERROR_SUCCESS)
    return error;
  // WriteFile takes a DWORD count, so larger buffers are refused before the file is touched.
  if (count > MAXDWORD)
    return ERROR_NOT_ENOUGH_MEMORY;
  {
    // The inner scope closes the handle before the grant below. A share mode of 0 keeps other
    // openers out while the bytes are written.
    zerk::FileHandle file(OsCreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_ARCHIVE, nullptr));
    if (!file)
      return ::GetLastError();
    if (count != 0) {
      DWORD written = 0;
      if (!::WriteFile(file.Get(), data, static_cast<DWORD>(count), &written, nullptr))
        return ::GetLastError();
      // A write that stops early leaves a cut file behind: that is a failure, not a success.
      if (written != count)
        return ERROR_DISK_FULL;
    }
  }
  // The grant's result is ignored; once the bytes are written, the call counts as a success.
  if (grant == FileGrant::kUsersFullAccess)
    GrantUsersFullAccess(path);
  return ERROR_SUCCESS;
}
