/*
 * Tests the file, registry, resource and system-text helpers against the real Windows calls. Each
 * test builds its own paths under the temp folder, or its own key under HKEY_CURRENT_USER, named
 * with the process id so that parallel runs do not collide. The small helpers at the top write,
 * read and inspect files with plain Win32 calls, so the checks never pass through the helpers
 * being tested. Each test removes what it created before it ends.
 */
#include "lib/base/multistring.h"
#include "lib/os/fileutil.h"
#include "lib/os/handles.h"
#include "lib/os/regutil.h"
#include "lib/os/resutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A fresh folder under the prefix's temp folder for one test.
std::string TestFolder(const char* name) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // Only builds the name and does not create anything; callers create the folder. GetTempPathA
  // returns a path ending in a backslash, so nothing is added before "zerk-", giving for example
  // "...\zerk-tree-4242".
  std::string folder = std::string(temp) + "zerk-" + name + "-" + std::to_string(GetCurrentProcessId());
  return folder;
}

// Creates or truncates the file and writes the text without its terminator. A failed ASSERT here
// returns from this helper only, not from the calling test.
void WriteText(const std::string& path, const char* text) {
  zerk::FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file.IsValid());
  DWORD written;
  WriteFile(file.Get(), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

// Reads in 4096-byte blocks until ReadFile fails or returns zero bytes at end of file. A file that
// cannot be opened yields "<missing>", which matches no test content, so a missing file fails the
// comparison instead of passing as empty.
std::string ReadAll(const std::string& path) {
  zerk::FileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file)
    return "<missing>";
  std::string bytes;
  char buffer[4096];
  DWORD got;
  while (ReadFile(file.Get(), buffer, sizeof(buffer), &got, nullptr) && got)
    bytes.append(buffer, got);
  return bytes;
}

bool IsFolder(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
  // first or a missing path would count as a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Folders, TreesFromMissingRootsAndFilesInTheWay) {
  std::string root = TestFolder("tree");
  // Creates every missing level down to c. Calling it again on a part that already exists still
  // returns 0, so existing folders are not an error.
  ASSERT_EQ(0u, CreateFolderTreeA((root + "\\a\\b\\c").c_str()));
  EXPECT_TRUE(IsFolder(root + "\\a\\b\\c"));
  EXPECT_EQ(0u, CreateFolderTreeA((root + "\\a\\b").c_str()));
  ASSERT_EQ(0u, EnsureFolderA((root + "\\x\\y").c_str()));
  EXPECT_TRUE(IsFolder(root + "\\x\\y"));

  WriteText(root + "\\file", "data");
  // With a file on the path, the tree call reports ERROR_FILE_EXISTS whether the file is the
  // target itself or a middle level, and the file's contents must survive.
  EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), CreateFolderTreeA((root + "\\file").c_str()));
  EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), CreateFolderTreeA((root + "\\file\\sub\\deeper").c_str()));
  EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), EnsureFolderA((root + "\\file").c_str()));
  EXPECT_NE(0u, EnsureFolderA((root + "\\file\\sub").c_str()));
  EXPECT_FALSE(IsFolder(root + "\\file\\sub"));
  EXPECT_EQ("data", ReadAll(root + "\\file"));
  // A bare relative name is expected to fail with ERROR_PATH_NOT_FOUND instead of being created.
  EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), CreateFolderTreeA("zerk-no-such-relative-name"));

  EXPECT_TRUE(FileExistsA((root + "\\file").c_str()));
  // FileExistsA is false for a folder.
  EXPECT_FALSE(FileExistsA(root.c_str()));
  EXPECT_EQ(0u, DeleteFileForceA((root + "\\file").c_str()));
  // The list runs deepest first and ends with the root itself, named by the empty suffix.
  for (const char* sub : {"\\a\\b\\c", "\\a\\b", "\\a", "\\x\\y", "\\x", ""})
    EXPECT_EQ(0u, RemoveFolderA((root + sub).c_str())) << sub;
  EXPECT_FALSE(IsFolder(root));
  // Removing a folder that does not exist also returns 0.
  EXPECT_EQ(0u, RemoveFolderA((root + "\\gone").c_str()));
}

TEST(Files, ForcedDeleteOfReadOnlyAndMissingFiles) {
  std::string root = TestFolder("delete");
  ASSERT_EQ(0u, CreateFolderTreeA(root.c_str()));
  std::string narrow = root + "\\readonly-a";
  WriteText(narrow, "x");
  SetFileAttributesA(narrow.c_str(), FILE_ATTRIBUTE_READONLY);
  // A plain DeleteFileA refuses the read-only file. The forced delete removes it, and a second
  // forced delete of the now missing file still returns 0.
  EXPECT_FALSE(DeleteFileA(narrow.c_str()));
  EXPECT_EQ(0u, DeleteFileForceA(narrow.c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(narrow.c_str()));
  EXPECT_EQ(0u, DeleteFileForceA(narrow.c_str()));

  std::string wide_path = root + "\\readonly-w";
  WriteText(wide_path, "x");
  SetFileAttributesA(wide_path.c_str(), FILE_ATTRIBUTE_READONLY);
  // Widens byte by byte, which keeps the same path only while the temp path is ASCII.
  std::wstring wide(wide_path.begin(), wide_path.end());
  EXPECT_EQ(0u, DeleteFileForceW(wide.c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(wide_path.c_str()));
  RemoveDirectoryA(root.c_str());
}

TEST(Files, WholeFileWriteMakesFoldersAndReportsFailures) {
  std::string root = TestFolder("write");
  std::string path = root + "\\sub\\data.bin";
  // Holds a zero byte and a CR LF pair, so a text-mode write or a write measured by string length
  // would change what is read back.
  const char bytes[] = {'a', 0, 'b', '\r', '\n'};
  ASSERT_EQ(0u, WriteWholeFileA(path.c_str(), bytes, sizeof(bytes)));
  EXPECT_EQ(std::string(bytes, sizeof(bytes)), ReadAll(path));
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(0u, WriteWholeFileA(path.c_str(), "z", 1, FileGrant::kNone));  // replaces read-only
  EXPECT_EQ("z", ReadAll(path));
  // A null buffer with size 0 leaves an empty file.
  ASSERT_EQ(0u, WriteWholeFileA(path.c_str(), nullptr, 0));
  EXPECT_EQ("", ReadAll(path));

  EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), WriteWholeFileA(nullptr, "x", 1));
  // A folder of that name cannot be opened as a file: the open's error comes back.
  EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), WriteWholeFileA((root + "\\sub").c_str(), "x", 1));
  // The file goes first and the inner folder before the root, because RemoveDirectoryA removes
  // only empty directories.
  DeleteFileForceA(path.c_str());
  RemoveDirectoryA((root + "\\sub").c_str());
  RemoveDirectoryA(root.c_str());
}

// Gives each test a fresh key, Software\ZerkTest\<pid>, opened with full access. TearDown closes
// the handle before deleting the key. RegDeleteKeyA does not delete a key that has subkeys, so
// tests create values only.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = "Software\\ZerkTest\\" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, key_.Receive(), nullptr));
  }
  void TearDown() override {
    key_.Close();
    RegDeleteKeyA(HKEY_CURRENT_USER, path_.c_str());
  }
  // Writes through the 8-bit call with an explicit size, so the caller decides whether a
  // terminator is stored: "abc" with size 4 keeps its zero.
  void Set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key_.Get(), name, 0, type,
                                            static_cast<const BYTE*>(data), size));
  }
  std::string path_;
  zerk::RegKey key_;
};

// A multi-string stored without its final terminators still ends inside the buffer. (Stored
// through the wide call: the 8-bit one adds a terminator of its own under Wine.)
TEST_F(RegistryTest, MultiStringWithoutTerminatorEnds) {
  // Seven wide characters: "one", the inner zero, then "two", with no final zero.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key_.Get(), L"cut", 0, REG_MULTI_SZ,
                                          reinterpret_cast<const BYTE*>(L"one\0two"),
                                          7 * sizeof(wchar_t)));
  // Both outputs start at 99, so the checks prove that the call wrote them.
  DWORD size = 99, error = 99;
  char* list = RegReadMultiStringA(HKEY_CURRENT_USER, path_.c_str(), "cut", &size, &error);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(0u, error);
  EXPECT_LE(size, 8u);
  // Two items are counted and index 2 gives null, so the list ends inside the returned buffer even
  // though the stored data had no terminators.
  EXPECT_EQ(2u, MultiStringCountA(list));
  EXPECT_STREQ("two", MultiStringItemA(list, 1));
  EXPECT_EQ(nullptr, MultiStringItemA(list, 2));
  free(list);
}

TEST_F(RegistryTest, TypesSizesAndMissingValues) {
  // A zero-length binary value, a little-endian DWORD read back as 42, a string stored with its
  // terminator, and three raw bytes.
  Set("empty", REG_BINARY, "", 0);
  Set("number", REG_DWORD, "\x2a\0\0\0", 4);
  Set("text", REG_SZ, "abc", 4);
  Set("bytes", REG_BINARY, "\x01\x02\x03", 3);

  DWORD type = 0, size = 99;
  // data starts as a non-null dummy, so the check can tell that the call set it to null for the
  // empty value.
  BYTE* data = reinterpret_cast<BYTE*>(1);
  EXPECT_EQ(0u, RegQueryValueAlloc(key_.Get(), "empty", 0, &type, &data, &size));
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(0u, size);
  EXPECT_EQ(DWORD(REG_BINARY), type);

  DWORD value = 0;
  EXPECT_EQ(0u, RegReadDword(key_.Get(), "number", &value));
  EXPECT_EQ(42u, value);
  // A REG_SZ read as a DWORD gives ERROR_BAD_FORMAT and a missing value gives
  // ERROR_FILE_NOT_FOUND. Passing REG_MULTI_SZ as the third argument makes RegQueryValueAlloc
  // reject a value of another type the same way.
  EXPECT_EQ(DWORD(ERROR_BAD_FORMAT), RegReadDword(key_.Get(), "text", &value));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), RegReadDword(key_.Get(), "absent", &value));
  EXPECT_EQ(DWORD(ERROR_BAD_FORMAT),
            RegQueryValueAlloc(key_.Get(), "text", REG_MULTI_SZ, nullptr, &data, nullptr));

  DWORD error = 0;
  BYTE* bytes = RegReadBinaryA(HKEY_CURRENT_USER, path_.c_str(), "bytes", &size, &error);
  ASSERT_NE(nullptr, bytes);
  EXPECT_EQ(3u, size);
  // Seven bytes are compared: the three data bytes and four zeros. The returned buffer is
  // therefore expected to be zero-padded past the reported size of 3.
  EXPECT_EQ(0, memcmp(bytes, "\x01\x02\x03\0\0\0\0", 7));
  free(bytes);
  // On failure the buffer is null, error carries the reason and size is reset to 0.
  EXPECT_EQ(nullptr, RegReadBinaryA(HKEY_CURRENT_USER, path_.c_str(), "text", &size, &error));
  EXPECT_EQ(DWORD(ERROR_BAD_FORMAT), error);
  EXPECT_EQ(0u, size);
  EXPECT_EQ(nullptr, RegReadBinaryA(HKEY_CURRENT_USER, "Software\\ZerkTest\\none", "x", &size, &error));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), error);
}

TEST(Resources, ExtractWritesTheExactResourceBytes) {
  DWORD size = 0, error = 0;
  // A null module means the test program itself. GetBinresData must return the very same pointer
  // and size, so both lookups reach the same loaded data.
  const void* data = FindResourceData(nullptr, "BINRES", 21000, &size, &error);
  ASSERT_NE(nullptr, data);
  ASSERT_GT(size, 2u);
  EXPECT_EQ(0, memcmp(data, "\xFF\xFE", 2));
  DWORD binres_size = 0;
  EXPECT_EQ(data, GetBinresData(21000, &binres_size));
  EXPECT_EQ(size, binres_size);

  std::string path = TestFolder("extract") + "\\out\\table.bin";
  // The "out" folder does not exist yet, so the extraction has to create it.
  ASSERT_EQ(0u, ExtractBinresToFile(nullptr, path.c_str(), 21000));
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), ReadAll(path));

  // The same through the program file opened as data.
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  // The first output is deleted so that the second extraction, through the module path, is judged
  // on its own file.
  DeleteFileA(path.c_str());
  ASSERT_EQ(0u, ExtractBinresToFile(self, path.c_str(), 21000));
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), ReadAll(path));

  // An unknown id fails both ways. FindResourceData also resets size to 0 and reports
  // ERROR_RESOURCE_NAME_NOT_FOUND.
  EXPECT_NE(0u, ExtractBinresToFile(nullptr, path.c_str(), 4242));
  EXPECT_EQ(nullptr, FindResourceData(nullptr, "BINRES", 4242, &size, &error));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(DWORD(ERROR_RESOURCE_NAME_NOT_FOUND), error);
  DeleteFileA(path.c_str());
}

TEST(SystemText, MessagesAndConversion) {
  int charset = -1;
  // The result is a heap string released with free. The charset goes out through the last pointer,
  // and null may be passed there, as the narrow call shows.
  wchar_t* wide = GetSystemMessageW(1033, ERROR_ACCESS_DENIED, &charset);
  ASSERT_NE(nullptr, wide);
  EXPECT_GT(wcslen(wide), 0u);
  EXPECT_EQ(1, charset);  // 1033 has no character set of its own in the table
  free(wide);
  char* narrow = GetSystemMessageA(1033, ERROR_ACCESS_DENIED, nullptr);
  ASSERT_NE(nullptr, narrow);
  free(narrow);
  // A message number with no system text gives null.
  EXPECT_EQ(nullptr, GetSystemMessageW(1033, 0x2FFFFFFF, nullptr));

  wchar_t* converted = AnsiToWide("abc");
  ASSERT_NE(nullptr, converted);
  EXPECT_STREQ(L"abc", converted);
  free(converted);
  EXPECT_EQ(nullptr, AnsiToWide(nullptr));
}

}  // namespace
