/*
 * Checks the setup's install functions against the real file system and registry: folder creation,
 * the Setting.bin bytes, program files written from resources in the running executable, the
 * uninstall registry entry, and InstallStep's early failures as its host hears them. Small Win32
 * helpers build temporary paths, read whole files and delete trees, so each test starts and ends
 * without its folders. The registry and menu tests work in machine-wide places, HKEY_LOCAL_MACHINE
 * and the all-users Programs menu, and remove what they made at their end.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "setup/installnames.h"
#include "setup/installstep.h"

namespace {

std::wstring TempFolder(const wchar_t* name)
{
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"setuptest-" + name;
}

// Returns an empty vector when the file cannot be opened; the buffer is sized from GetFileSize's
// low 32 bits and trimmed to what ReadFile actually delivered.
std::vector<char> ReadAll(const std::wstring& path)
{
  std::vector<char> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD got = 0;
  ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

bool IsFolder(const std::wstring& path)
{
  const DWORD a = GetFileAttributesW(path.c_str());
  // A missing path reads as INVALID_FILE_ATTRIBUTES, whose bits include the directory flag, so
  // that case is ruled out first.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring& path)
{
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeFile(const std::wstring& path)
{
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // A failed ASSERT here only returns from this helper; the calling test goes on with the failure
  // recorded.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

// Deletes depth first, children before their folder; a missing path does nothing.
void RemoveTree(const std::wstring& path)
{
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..")
        continue;
      const std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(child);
      else
        DeleteFileW(child.c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  // RemoveDirectoryW fails on a file and DeleteFileW on a folder, so calling both clears whatever
  // sits at path, including a file left where a folder belongs.
  RemoveDirectoryW(path.c_str());
  DeleteFileW(path.c_str());
}

std::wstring ProgramsMenuFolder()
{
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, path);
  return std::wstring(path) + L"\\" + setupnames::kProgramsSubfolder;
}

// Keeps every progress value and message InstallStep hands its host, in order, for the assertions.
class RecordingHost : public clInstallHost {
public:
  void ReportProgress(int percent) override { progress.push_back(percent); }
  void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
  std::vector<int> progress;
  std::vector<std::wstring> messages;
};

// Holds COM initialised for one test, uninitialising on the way out even when an assertion returns
// early.
struct ComScope {
  ComScope() { CoInitialize(nullptr); }
  ~ComScope() { CoUninitialize(); }
};

TEST(SetupFolders, CreateFolderPathMakesEveryLevelAndStopsAtAFile)
{
  const std::wstring base = TempFolder(L"folders");
  // Clears leftovers from an earlier run, so the first call really creates every level.
  RemoveTree(base);
  EXPECT_TRUE(CreateFolderPath(base + L"\\a\\b c\\d"));
  EXPECT_TRUE(IsFolder(base + L"\\a\\b c\\d"));
  EXPECT_TRUE(CreateFolderPath(base + L"\\a\\b c")); // already there

  MakeFile(base + L"\\file");
  // A file at the target, or anywhere on the way to it, is a failure rather than being replaced;
  // an empty path fails too.
  EXPECT_FALSE(CreateFolderPath(base + L"\\file"));
  EXPECT_FALSE(CreateFolderPath(base + L"\\file\\below"));
  EXPECT_FALSE(CreateFolderPath(L""));
  RemoveTree(base);
}

TEST(SetupFiles, SettingFileBytesPerLanguage)
{
  const std::wstring base = TempFolder(L"setting");
  ASSERT_TRUE(CreateFolderPath(base));
  // The file is three CRLF-ended lines, the language number then two zeros: language 2 gives
  // "2\r\n0\r\n0\r\n".
  const struct {
    int language;
    const char* bytes;
  } cases[] = {{0, "0\r\n0\r\n0\r\n"}, {1, "1\r\n0\r\n0\r\n"}, {2, "2\r\n0\r\n0\r\n"}};
  for (const auto& c : cases) {
    // Written again into the same folder each round, so an exact match also shows the file is
    // replaced rather than appended to.
    ASSERT_TRUE(WriteSettingFile(base, c.language));
    const std::vector<char> got = ReadAll(base + L"\\Setting.bin");
    EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes) << c.language;
  }
  RemoveTree(base);
}

TEST(SetupFiles, ProgramFilesAreTheResourcesByteForByte)
{
  const std::wstring base = TempFolder(L"programs");
  RemoveTree(base);
  // Must equal the sum of both resources' sizes once the files are written.
  uint32_t installed = 0;
  std::wstring message;
  ASSERT_TRUE(WriteProgramFiles(base + L"\\Zerk\\Wipestead", &installed, &message)) << message.c_str();
  uint32_t expected = 0;
  for (const auto& p : {std::make_pair(21001, L"Wipestead.exe"), std::make_pair(21002, L"Uninstall.exe")}) {
    // The bytes the install step must have written, looked up in this executable.
    HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(p.first), MAKEINTRESOURCEW(10));
    ASSERT_NE(info, nullptr);
    const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, info)));
    const DWORD size = SizeofResource(nullptr, info);
    const std::vector<char> written = ReadAll(base + L"\\Zerk\\Wipestead\\" + p.second);
    EXPECT_EQ(written, std::vector<char>(data, data + size)) << p.second;
    expected += size;
  }
  EXPECT_EQ(installed, expected);
  RemoveTree(base);
}

TEST(SetupFiles, ProgramFilesFailNamingWhatCouldNotBeWritten)
{
  const std::wstring base = TempFolder(L"blocked");
  RemoveTree(base);
  ASSERT_TRUE(CreateFolderPath(base));
  uint32_t installed = 0;
  std::wstring message;

  // A file named Zerk stands where the first folder level must go; the message names the full
  // target folder, not the blocking file.
  MakeFile(base + L"\\Zerk");
  EXPECT_FALSE(WriteProgramFiles(base + L"\\Zerk\\Wipestead", &installed, &message));
  EXPECT_EQ(message, L"Can't Create Directory :" + base + L"\\Zerk\\Wipestead");
  DeleteFileW((base + L"\\Zerk").c_str());

  // A folder where the uninstaller should go: the step fails instead of leaving it out.
  ASSERT_TRUE(CreateFolderPath(base + L"\\Zerk\\Wipestead\\Uninstall.exe"));
  installed = 0;
  // The exact match below also shows the earlier message is replaced, not appended to.
  EXPECT_FALSE(WriteProgramFiles(base + L"\\Zerk\\Wipestead", &installed, &message));
  EXPECT_EQ(message, L"Can't Write File :" + base + L"\\Zerk\\Wipestead\\Uninstall.exe");
  RemoveTree(base);
}

TEST(SetupRegistry, UninstallEntryValues)
{
  std::wstring message;
  const std::wstring folder = L"C:\\Program Files\\Zerk\\Wipestead";
  // The size is passed in bytes: 1843904 + 2307776 = 4151680, and 4151680 / 1024 = 4054.375,
  // stored as EstimatedSize 4054.
  ASSERT_TRUE(WriteUninstallEntry(folder, 2, 1843904 + 2307776, &message)) << message.c_str();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, setupnames::kUninstallKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  const struct {
    const wchar_t* name;
    std::wstring value;
  } strings[] = {
      {L"InstallLocation", folder},
      {L"UninstallString", L"\"" + folder + L"\\Uninstall.exe\""},
      {L"DisplayName", L"Wipestead"},
      {L"Publisher", L"Zerk"},
      {L"DisplayVersion", L"1.0.0.9"},
      {L"DisplayIcon", folder + L"\\Wipestead.exe"},
      {L"LangSet", L"2"},
  };
  for (const auto& s : strings) {
    wchar_t data[512] = {};
    DWORD type = 0, size = sizeof(data);
    // data holds 512 wide characters, so each expected string must stay below that; size comes
    // back in bytes.
    ASSERT_EQ(RegQueryValueExW(key, s.name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ)) << s.name;
    EXPECT_EQ(size, (s.value.size() + 1) * sizeof(wchar_t)) << s.name; // the terminator is stored
    EXPECT_EQ(std::wstring(data), s.value) << s.name;
  }
  DWORD estimated = 0, type = 0, size = sizeof(estimated);
  ASSERT_EQ(RegQueryValueExW(key, L"EstimatedSize", nullptr, &type, reinterpret_cast<BYTE*>(&estimated), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(estimated, 4054u);
  RegCloseKey(key);
  // Removing the key is the test's cleanup; a failed ASSERT before it leaves the key behind.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, setupnames::kUninstallKey), ERROR_SUCCESS);
}

TEST(SetupStep, AFileInPlaceOfTheMenuFolderStopsBeforeAnyProgramIsWritten)
{
  ComScope com;
  const std::wstring menu = ProgramsMenuFolder();
  RemoveTree(menu);
  // A plain file where the menu folder belongs, so creating that folder must fail.
  MakeFile(menu);
  InstallChoices choices;
  choices.installFolder = TempFolder(L"step-blocked");
  RemoveTree(choices.installFolder);
  RecordingHost host;
  EXPECT_FALSE(InstallStep(choices, &host));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], L"Can't Create Directory :" + menu);
  // Only the starting 0 is reported and the install folder is never made: the menu folder comes
  // before any program file.
  EXPECT_EQ(host.progress, std::vector<int>{0});
  EXPECT_FALSE(Exists(choices.installFolder));
  DeleteFileW(menu.c_str());
}

TEST(SetupStep, NoProgramFilesFolderIsAFailureWithAMessage)
{
  InstallChoices choices; // the shell named no Program Files folder
  RecordingHost host;
  EXPECT_FALSE(InstallStep(choices, &host));
  ASSERT_EQ(host.messages.size(), 1u);
  // The text is not pinned down, only that the host is told exactly once.
  EXPECT_FALSE(host.messages[0].empty());
}

} // namespace
