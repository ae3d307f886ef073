// Where the snapshot server's program is written: its own folder, refused when something else
// stands at its name, and the file held against writing and deletion from its writing on.
#include <windows.h>
#include <aclapi.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mirrorvale/app/snapshot/snapshotserverfile.h"

namespace {

const char kProgram[] = "MZ stand-in program bytes";

// A fresh folder under the temporary folder, standing in for the common application data.
class ServerFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    root_ = std::string(temp) + "serverfile-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    RemoveTree(root_);
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override { RemoveTree(root_); }

  static void RemoveTree(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      WIN32_FIND_DATAA found;
      HANDLE find = FindFirstFileA((path + "\\*").c_str(), &found);
      if (find != INVALID_HANDLE_VALUE) {
        do {
          if (strcmp(found.cFileName, ".") && strcmp(found.cFileName, ".."))
            RemoveTree(path + "\\" + found.cFileName);
        } while (FindNextFileA(find, &found));
        FindClose(find);
      }
    }
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      RemoveDirectoryA(path.c_str());
    else
      DeleteFileA(path.c_str());
  }

  // A junction at `link` to `target` (an empty folder is made at `link` first); false when this
  // system cannot make one.
  static bool MakeJunction(const std::string& link, const std::string& target) {
    if (!CreateDirectoryA(link.c_str(), nullptr))
      return false;
    HANDLE h = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return false;
    std::wstring substitute = L"\\??\\" + std::wstring(target.begin(), target.end());
    std::wstring print = std::wstring(target.begin(), target.end());
    const USHORT subBytes = USHORT(substitute.size() * 2), printBytes = USHORT(print.size() * 2);
    std::vector<BYTE> buffer(8 + 8 + subBytes + 2 + printBytes + 2, 0);
    auto put16 = [&](size_t at, USHORT v) { memcpy(&buffer[at], &v, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(&buffer[0], &tag, 4);
    put16(4, USHORT(buffer.size() - 8));
    put16(8, 0);
    put16(10, subBytes);
    put16(12, USHORT(subBytes + 2));
    put16(14, printBytes);
    memcpy(&buffer[16], substitute.data(), subBytes);
    memcpy(&buffer[16 + subBytes + 2], print.data(), printBytes);
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr, 0,
                              &returned, nullptr);
    CloseHandle(h);
    DWORD attributes = GetFileAttributesA(link.c_str());
    return ok && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  std::string Folder() const { return SnapshotServerFolderFor(root_); }

  std::string root_;
};

std::string ReadAll(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::string();
  char chunk[256];
  DWORD got = 0;
  std::string all;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got)
    all.append(chunk, got);
  CloseHandle(h);
  return all;
}

TEST(SnapshotServerFile, NamesAndAccessList) {
  EXPECT_EQ("C:\\Data\\ZERK Shadowkeep\\Shadowkeep.exe", SnapshotServerPathFor("C:\\Data"));
  EXPECT_EQ("C:\\Data\\ZERK Shadowkeep\\Shadowkeep-2.exe", SnapshotServerPathFor("C:\\Data", 2));
  // Wine keeps no access lists on files, so the list given to the folder is checked as built:
  // SYSTEM and Administrators full control, Users read and execute, nothing inherited.
  EXPECT_EQ("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", SnapshotServerFolderSddl());
}

TEST_F(ServerFolderTest, WritesAndHoldsTheFile) {
  SnapshotServerFile file;
  ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, kProgram, sizeof kProgram, &file));
  EXPECT_EQ(SnapshotServerPathFor(root_), file.path);
  EXPECT_EQ(std::string(kProgram, sizeof kProgram), ReadAll(file.path));

  // Between its writing and the start nobody may write, delete or rename it, nor its folder.
  struct Open {
    const char* what;
    DWORD access;
  } opens[] = {{"write", GENERIC_WRITE}, {"delete", DELETE}, {"append", FILE_APPEND_DATA}};
  for (const Open& o : opens) {
    SetLastError(0xdeadbeef);
    HANDLE h = CreateFileA(file.path.c_str(), o.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h) << o.what;
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError()) << o.what;
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
  }
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(DeleteFileA(file.path.c_str()));
  EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
  EXPECT_FALSE(MoveFileA(file.path.c_str(), (root_ + "\\moved.exe").c_str()));

  // Another process fares no better.
  char system[MAX_PATH];
  GetSystemDirectoryA(system, MAX_PATH);
  std::string line = "cmd.exe /c echo swapped> \"" + file.path + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA((std::string(system) + "\\cmd.exe").c_str(), &line[0], nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &process));
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(std::string(kProgram, sizeof kProgram), ReadAll(file.path));

  // Once let go, the next start writes it again.
  file.Release();
  ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, "again", 5, &file));
  EXPECT_EQ(SnapshotServerPathFor(root_), file.path);
  EXPECT_EQ("again", ReadAll(file.path));
  file.Release();
  EXPECT_EQ(0u, DeleteSnapshotServerFile(root_));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(Folder().c_str()));
}

// The held folder cannot be renamed away (and another put in its place) while the file is held.
TEST_F(ServerFolderTest, HeldFolderCannotBeRenamed) {
  // Wine lets a folder be renamed whatever handles without delete sharing are open on it.
  const std::string probe = root_ + "\\probe";
  ASSERT_TRUE(CreateDirectoryA(probe.c_str(), nullptr));
  HANDLE held = CreateFileA(probe.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const bool enforced = !MoveFileA(probe.c_str(), (root_ + "\\probe2").c_str());
  CloseHandle(held);
  if (!enforced)
    GTEST_SKIP() << "this system renames folders that are held without delete sharing";
  SnapshotServerFile file;
  ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, kProgram, sizeof kProgram, &file));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(MoveFileA(Folder().c_str(), (root_ + "\\moved").c_str()));
  EXPECT_EQ(std::string(kProgram, sizeof kProgram), ReadAll(file.path));
}

// A server still running from an earlier clone keeps its file: the next start takes a file of
// its own instead of failing.
TEST_F(ServerFolderTest, HeldFileGetsASlotOfItsOwn) {
  SnapshotServerFile first, second;
  ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, kProgram, sizeof kProgram, &first));
  HANDLE running = CreateFileA(first.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, running);
  first.Release();
  ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, "second", 6, &second));
  EXPECT_EQ(SnapshotServerPathFor(root_, 1), second.path);
  EXPECT_EQ("second", ReadAll(second.path));
  EXPECT_EQ(std::string(kProgram, sizeof kProgram), ReadAll(SnapshotServerPathFor(root_)));
  CloseHandle(running);
  second.Release();
  EXPECT_EQ(0u, DeleteSnapshotServerFile(root_));
}

TEST_F(ServerFolderTest, RefusesAFileAtTheFolderName) {
  HANDLE h = CreateFileA(Folder().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  SnapshotServerFile file;
  EXPECT_EQ(DWORD(ERROR_DIRECTORY), WriteSnapshotServerBytes(root_, kProgram, sizeof kProgram, &file));
  EXPECT_TRUE(file.path.empty());
}

TEST_F(ServerFolderTest, RefusesAJunction) {
  const std::string elsewhere = root_ + "\\elsewhere";
  ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
  // At the folder's own name, and on the way to it.
  struct Case {
    const char* what;
    std::string link;
    std::string parent;
  } cases[] = {{"folder", Folder(), root_}, {"parent", root_ + "\\linked", root_ + "\\linked"}};
  for (const Case& c : cases) {
    if (!MakeJunction(c.link, elsewhere))
      GTEST_SKIP() << "this system makes no junctions (Wine keeps no reparse points here)";
    SnapshotServerFile file;
    EXPECT_EQ(DWORD(ERROR_CANT_RESOLVE_FILENAME), WriteSnapshotServerBytes(c.parent, kProgram, sizeof kProgram, &file))
        << c.what;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((elsewhere + "\\Shadowkeep.exe").c_str())) << c.what;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
              GetFileAttributesA((elsewhere + "\\ZERK Shadowkeep\\Shadowkeep.exe").c_str()))
        << c.what;
    RemoveDirectoryA(c.link.c_str());
  }
}

TEST_F(ServerFolderTest, RefusesAFolderThatIsNotOurs) {
  ASSERT_TRUE(CreateDirectoryA(Folder().c_str(), nullptr));
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof users;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
  DWORD error = SetNamedSecurityInfoA(const_cast<char*>(Folder().c_str()), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION, users, nullptr, nullptr, nullptr);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool kept = error == 0 &&
              GetNamedSecurityInfoA(Folder().c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                    nullptr, nullptr, &descriptor) == 0 &&
              owner && EqualSid(owner, users);
  if (descriptor)
    LocalFree(descriptor);
  if (!kept)
    GTEST_SKIP() << "this system keeps no other owner on a folder (error " << error << ")";
  SnapshotServerFile file;
  EXPECT_EQ(DWORD(ERROR_INVALID_OWNER), WriteSnapshotServerBytes(root_, kProgram, sizeof kProgram, &file));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(SnapshotServerPathFor(root_).c_str()));
}

}  // namespace
