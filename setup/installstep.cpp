/*
 * Installs the program from the GUI thread. It creates the install folder level by level, extracts
 * two embedded RCDATA resources into it, writes shell shortcuts through the ShellLink COM object,
 * records an uninstall entry under HKLM and writes a small settings file. InstallStep runs these
 * in order and reports progress to the host. At the first failure it shows the message that the
 * failing helper put in the shared string and returns false. COM must already be initialised on
 * the thread, and nothing written before a failure is removed.
 */
#include "setup/installstep.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>

#include "lib/os/handles.h"
#include "setup/installnames.h"

using namespace setupnames;

namespace {

// Always inserts one backslash, so a folder that already ends in one gives a doubled separator:
// "C:\" and "a" give "C:\\a".
std::wstring Join(const std::wstring& folder, const wchar_t* name)
{
  return folder + L"\\" + name;
}

bool IsFolder(const std::wstring& path)
{
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An empty string stands both for a failed lookup and for an empty answer; callers treat it as the
// folder not being found.
std::wstring SpecialFolder(int csidl)
{
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) || path[0] == 0)
    return std::wstring();
  return path;
}

// Writes the whole resource to the file; false on any short or failed write.
bool WriteResourceFile(int id, const std::wstring& path, uint32_t* size)
{
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  // Each step runs only if the one before it succeeded, so a missing, unloadable or empty resource
  // returns false before any file is touched.
  HGLOBAL loaded = info ? LoadResource(nullptr, info) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  const DWORD bytes = info ? SizeofResource(nullptr, info) : 0;
  if (data == nullptr || bytes == 0)
    return false;
  // Clears attributes such as read-only on an existing file so that CREATE_ALWAYS can replace it;
  // on a missing file this call just fails and is ignored.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, data, bytes, &written, nullptr) && written == bytes;
  const bool closed = CloseHandle(file) != 0;
  // A short or failed write, or a failed close, deletes the partial file and leaves *size
  // unchanged, so the caller's total counts only whole files.
  if (!ok || !closed) {
    DeleteFileW(path.c_str());
    return false;
  }
  *size = bytes;
  return true;
}

// Shell links with only their target set. The caller has initialised COM on this thread.
class LinkWriter {
public:
  // If either the object or its IPersistFile interface cannot be obtained, file_ stays null and
  // Ready reports false; Write may only be called when Ready holds.
  LinkWriter()
  {
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link_))))
      link_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file_));
  }
  ~LinkWriter()
  {
    if (file_)
      file_->Release();
    if (link_)
      link_->Release();
  }
  LinkWriter(const LinkWriter&) = delete;
  LinkWriter& operator=(const LinkWriter&) = delete;

  bool Ready() const { return file_ != nullptr; }
  // One link object serves every shortcut: SetPath replaces the previous target before each Save,
  // so links can be written one after another.
  bool Write(const std::wstring& linkPath, const std::wstring& target)
  {
    return SUCCEEDED(link_->SetPath(target.c_str())) && SUCCEEDED(file_->Save(linkPath.c_str(), TRUE));
  }

private:
  IShellLinkW* link_ = nullptr;
  IPersistFile* file_ = nullptr;
};

bool WriteLinks(const std::wstring& linkFolder, const std::wstring& installFolder, bool withUninstall,
                std::wstring* message)
{
  LinkWriter writer;
  if (!writer.Ready()) {
    *message = L"Can't Create Shortcut :" + Join(linkFolder, kProgramLink);
    return false;
  }
  struct Link {
    const wchar_t* link;
    const wchar_t* target;
  } links[] = {{kProgramLink, kProgramFile}, {kUninstallLink, kUninstallFile}};
  for (const Link& l : links) {
    // Compares pointers, not text; this works because the table entry was built from the same
    // constant.
    if (l.target == kUninstallFile && !withUninstall)
      continue;
    const std::wstring path = Join(linkFolder, l.link);
    // Stops at the first link that cannot be written; the links written before it stay in the
    // folder.
    if (!writer.Write(path, Join(installFolder, l.target))) {
      *message = L"Can't Create Shortcut :" + path;
      return false;
    }
  }
  return true;
}

// String values are stored with their terminator, as readers of the uninstall key expect.
bool SetString(HKEY key, const wchar_t* name, const std::wstring& value)
{
  // The size counts the terminator: "abc" gives (3 + 1) × 2 = 8 bytes.
  const DWORD bytes = DWORD((value.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
         ERROR_SUCCESS;
}

} // namespace

std::wstring DefaultInstallFolder()
{
  const std::wstring programFiles = SpecialFolder(CSIDL_PROGRAM_FILES);
  if (programFiles.empty())
    return std::wstring();
  // Two levels below the shell's Program Files folder, company and then product; nothing is
  // created here.
  return Join(Join(programFiles, kCompany), kProduct);
}

bool CreateFolderPath(const std::wstring& path)
{
  if (path.empty())
    return false;
  if (IsFolder(path))
    return true;
  // Every level in turn, from the drive's root (or a UNC share's first folder) down.
  size_t start = 0;
  // A drive path starts its scan at index 3, just past "C:\"; for "C:" alone that is beyond the
  // end, so the call fails. A relative path starts at 0.
  if (path.size() >= 2 && path[1] == L':')
    start = 3;
  else if (path.compare(0, 2, L"\\\\") == 0)
    start = path.find(L'\\', path.find(L'\\', 2) + 1);
  if (start == std::wstring::npos || start > path.size())
    return false;
  // Each backslash, and the end of the path, marks one level: "C:\a\b" tries "C:\a" and then
  // "C:\a\b".
  for (size_t at = start; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != L'\\')
      continue;
    const std::wstring level = path.substr(0, at);
    if (level.empty() || level.back() == L':' || IsFolder(level))
      continue;
    // A failed create still passes when the folder exists anyway. A plain file with that name is
    // not a folder, so the whole call fails there.
    if (!CreateDirectoryW(level.c_str(), nullptr) && !IsFolder(level))
      return false;
  }
  return IsFolder(path);
}

// *installedBytes is added to and never reset, so the caller starts it at zero; after a failure it
// holds the sizes of the files written before it.
bool WriteProgramFiles(const std::wstring& folder, uint32_t* installedBytes, std::wstring* message)
{
  if (!CreateFolderPath(folder)) {
    *message = L"Can't Create Directory :" + folder;
    return false;
  }
  // A program that cannot be written fails the step: an uninstall entry must not point at nothing.
  const struct {
    int id;
    const wchar_t* name;
  } files[] = {{kProgramResource, kProgramFile}, {kUninstallResource, kUninstallFile}};
  for (const auto& f : files) {
    const std::wstring path = Join(folder, f.name);
    uint32_t size = 0;
    if (!WriteResourceFile(f.id, path, &size)) {
      *message = L"Can't Write File :" + path;
      return false;
    }
    *installedBytes += size;
  }
  return true;
}

bool CreateProgramsMenuShortcuts(const std::wstring& folder, std::wstring* message)
{
  const std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
  if (programs.empty()) {
    *message = L"Can't Find The Programs Folder";
    return false;
  }
  const std::wstring subfolder = Join(programs, kProgramsSubfolder);
  if (!CreateFolderPath(subfolder)) {
    *message = L"Can't Create Directory :" + subfolder;
    return false;
  }
  // The Programs menu folder gets both links; the desktop gets only the program link.
  return WriteLinks(subfolder, folder, true, message);
}

bool CreateDesktopShortcut(const std::wstring& folder, std::wstring* message)
{
  const std::wstring desktop = SpecialFolder(CSIDL_DESKTOPDIRECTORY);
  if (desktop.empty()) {
    *message = L"Can't Find The Desktop Folder";
    return false;
  }
  return WriteLinks(desktop, folder, false, message);
}

bool WriteUninstallEntry(const std::wstring& folder, int language, uint32_t installedBytes,
                         std::wstring* message)
{
  zerk::RegKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      key.Receive(), nullptr) != ERROR_SUCCESS) {
    *message = L"RegCreateKeyEx(Wipestead) error";
    return false;
  }
  // Converts bytes to whole KiB, rounding down: 1,500,000 bytes gives 1464.
  const DWORD size = installedBytes >> 10;
  const std::wstring languageText = std::to_wstring(language);
  // The uninstall command is quoted: the folder has blanks.
  const HKEY k = key.Get();
  // && stops at the first value that fails. The values set before it stay in the key, and the
  // single message does not say which one failed.
  const bool ok = SetString(k, L"InstallLocation", folder) &&
                  SetString(k, L"UninstallString", L"\"" + Join(folder, kUninstallFile) + L"\"") &&
                  SetString(k, L"DisplayName", kProduct) && SetString(k, L"Publisher", kCompany) &&
                  SetString(k, L"DisplayVersion", WIPESTEAD_VERSION_TEXT) &&
                  SetString(k, L"DisplayIcon", Join(folder, kProgramFile)) &&
                  RegSetValueExW(k, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size),
                                 sizeof(size)) == ERROR_SUCCESS &&
                  SetString(k, L"LangSet", languageText);
  if (!ok)
    *message = L"RegSetValueExW(Wipestead) error";
  return ok;
}

bool WriteSettingFile(const std::wstring& folder, int language)
{
  char text[32];
  // Three CRLF-ended numbers, the language and then two zeros: language 1 gives "1\r\n0\r\n0\r\n",
  // which is 9 bytes.
  const int length = std::snprintf(text, sizeof(text), "%d\r\n%d\r\n%d\r\n", language, 0, 0);
  const std::wstring path = Join(folder, kSettingFile);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text, DWORD(length), &written, nullptr) && written == DWORD(length);
  return CloseHandle(file) && ok;
}

bool InstallStep(const InstallChoices& choices, clInstallHost* host)
{
  std::wstring message;
  uint32_t installedBytes = 0;
  auto fail = [&]() {
    host->ShowMessage(message);
    return false;
  };
  host->ReportProgress(0);
  if (choices.installFolder.empty()) {
    message = L"Can't Find The Program Files Folder";
    return fail();
  }
  // The links are made first, before their targets exist, and again once the programs are there.
  auto links = [&]() {
    return CreateProgramsMenuShortcuts(choices.installFolder, &message) &&
           (!choices.desktopShortcut || CreateDesktopShortcut(choices.installFolder, &message));
  };
  // The first pass targets files that do not exist yet; if it fails, no program is written.
  if (!links())
    return fail();
  host->ReportProgress(33);
  if (!WriteProgramFiles(choices.installFolder, &installedBytes, &message))
    return fail();
  host->ReportProgress(66);
  if (!links())
    return fail();
  host->ReportProgress(99);
  if (!WriteUninstallEntry(choices.installFolder, choices.language, installedBytes, &message))
    return fail();
  host->ReportProgress(100);
  // Runs after the final progress report, and its result is ignored: the step reports success even
  // when the settings file is not written.
  WriteSettingFile(choices.installFolder, choices.language);
  return true;
}
