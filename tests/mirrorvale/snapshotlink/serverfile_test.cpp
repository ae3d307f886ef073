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

  // A file of these bytes at the path, in place of whatever was there.
  static void PutFile(const std::string& path, const std::string& bytes) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << path;
    DWORD wrote = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
    CloseHandle(h);
  }

  std::string Folder() const { return SnapshotServerFolderFor(root_); }
  static std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('\\')); }
  // A server file in a folder "ZERK Shadowkeep-" and eight hex digits beside the fixed one.
  bool InFreshFolder(const std::string& path) const {
    const std::string folder = FolderOf(path), prefix = Folder() + "-";
    return folder.size() == prefix.size() + 8 && folder.compare(0, prefix.size(), prefix) == 0 &&
           folder.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
  }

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
  // Wine keeps no owners or access lists on files, so what the folder is made with is checked as
  // built: owned by the Administrators, SYSTEM and Administrators full control, Users read and
  // execute, nothing inherited.
  EXPECT_EQ("O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", SnapshotServerFolderSddl());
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

// A file at the folder's name is someone else's: it stays, and a folder of a fresh name is used.
TEST_F(ServerFolderTest, PassesOverAFileAtTheFolderName) {
  HANDLE h = CreateFileA(Folder().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  SnapshotServerFile file;
  ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, kProgram, sizeof kProgram, &file));
  EXPECT_TRUE(InFreshFolder(file.path)) << file.path;
  EXPECT_EQ(std::string(kProgram, sizeof kProgram), ReadAll(file.path));
  const DWORD left = GetFileAttributesA(Folder().c_str());
  EXPECT_TRUE(left != INVALID_FILE_ATTRIBUTES && !(left & FILE_ATTRIBUTE_DIRECTORY)) << "the file was not left alone";
  file.Release();
  EXPECT_EQ(0u, DeleteSnapshotServerFile(root_));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(FolderOf(file.path).c_str()));
}

// A junction at the folder's own name is passed over for a fresh folder; one on the way to it
// refuses the whole place.
TEST_F(ServerFolderTest, JunctionsAreNotFollowed) {
  const std::string elsewhere = root_ + "\\elsewhere";
  ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
  struct Case {
    const char* what;
    std::string link;
    std::string parent;
    bool fresh;  // a fresh folder is used; else the write is refused
  } cases[] = {{"folder", Folder(), root_, true}, {"parent", root_ + "\\linked", root_ + "\\linked", false}};
  for (const Case& c : cases) {
    if (!MakeJunction(c.link, elsewhere))
      GTEST_SKIP() << "this system makes no junctions (Wine keeps no reparse points here)";
    SnapshotServerFile file;
    const DWORD error = WriteSnapshotServerBytes(c.parent, kProgram, sizeof kProgram, &file);
    if (c.fresh) {
      EXPECT_EQ(0u, error) << c.what;
      EXPECT_TRUE(InFreshFolder(file.path)) << c.what << ": " << file.path;
    } else {
      EXPECT_EQ(DWORD(ERROR_CANT_RESOLVE_FILENAME), error) << c.what;
    }
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((elsewhere + "\\Shadowkeep.exe").c_str())) << c.what;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
              GetFileAttributesA((elsewhere + "\\ZERK Shadowkeep\\Shadowkeep.exe").c_str()))
        << c.what;
    file.Release();
    DeleteSnapshotServerFile(c.parent);
    RemoveDirectoryA(c.link.c_str());
  }
}

// Only SYSTEM and the Administrators are owners that no unelevated program can be.
TEST(SnapshotServerFile, OwnerDecision) {
  BYTE user[SECURITY_MAX_SID_SIZE] = {};
  {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    ASSERT_TRUE(CopySid(sizeof user, user, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
  }
  struct Case {
    const char* what;
    WELL_KNOWN_SID_TYPE type;  // WinNullSid: the process's own user
    bool trusted;
  } cases[] = {
      {"SYSTEM", WinLocalSystemSid, true},
      {"Administrators", WinBuiltinAdministratorsSid, true},
      {"the process's own user", WinNullSid, false},  // an administrator's unelevated programs too
      {"Users", WinBuiltinUsersSid, false},
      {"Everyone", WinWorldSid, false},
      {"Authenticated Users", WinAuthenticatedUserSid, false},
      {"Creator Owner", WinCreatorOwnerSid, false},
  };
  for (const Case& c : cases) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (c.type == WinNullSid)
      ASSERT_TRUE(CopySid(sizeof sid, sid, user));
    else
      ASSERT_TRUE(CreateWellKnownSid(c.type, nullptr, sid, &size)) << c.what;
    EXPECT_EQ(c.trusted, IsTrustedServerFolderOwner(sid)) << c.what;
  }
  EXPECT_FALSE(IsTrustedServerFolderOwner(nullptr));
}

// What may lie in the folder: the server's own files, nothing else.
TEST_F(ServerFolderTest, StrayEntries) {
  struct Case {
    const char* name;
    bool folder;
    bool stray;
  } cases[] = {
      {nullptr, false, false},  // empty
      {"Shadowkeep.exe", false, false},
      {"shadowkeep-7.EXE", false, false},
      {"Shadowkeep-8.exe", false, true},
      {"Shadowkeep-0.exe", false, true},
      {"version.dll", false, true},
      {"Shadowkeep.exe.local", true, true},  // would redirect the program's libraries
      {"Shadowkeep.exe", true, true},         // a folder under the program's name
      {"Shadowkeep.exe.manifest", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = root_ + "\\case" + std::to_string(n++);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    if (c.name) {
      const std::string entry = folder + "\\" + c.name;
      if (c.folder) {
        ASSERT_TRUE(CreateDirectoryA(entry.c_str(), nullptr)) << c.name;
      } else {
        HANDLE h = CreateFileA(entry.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << c.name;
        CloseHandle(h);
      }
    }
    std::string stray;
    EXPECT_EQ(c.stray ? DWORD(ERROR_DIR_NOT_EMPTY) : 0u, FindStrayServerEntry(folder, &stray))
        << (c.name ? c.name : "empty");
    if (c.stray) {
      EXPECT_EQ(c.name, stray);
    }
    if (c.name && !c.folder) {
      EXPECT_EQ(!c.stray, IsServerFileName(c.name)) << c.name;
    }
  }
}

// A library put beside the server in its own folder (which it had once been possible to write
// to) passes the whole folder over: the server goes into a fresh one, and stays there for the
// process's later starts; the other folder is left as it is.
TEST_F(ServerFolderTest, StrayEntryPassesTheFolderOver) {
  SnapshotServerFile file;
  ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, kProgram, sizeof kProgram, &file));
  EXPECT_EQ(SnapshotServerPathFor(root_), file.path);
  file.Release();
  const std::string planted = Folder() + "\\version.dll";
  PutFile(planted, "");

  ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, "second", 6, &file));
  EXPECT_TRUE(InFreshFolder(file.path)) << file.path;
  EXPECT_EQ("second", ReadAll(file.path));
  const std::string fresh = FolderOf(file.path);
  file.Release();
  ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, "third", 5, &file));
  EXPECT_EQ(fresh, FolderOf(file.path));
  file.Release();

  EXPECT_EQ(0u, DeleteSnapshotServerFile(root_));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(fresh.c_str()));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(planted.c_str()));
  EXPECT_EQ(std::string(kProgram, sizeof kProgram), ReadAll(SnapshotServerPathFor(root_)));
}

// A folder that was passed over when no fresh folder could be had either (nothing is written), or
// that this run never looked at (a start-up that ended before the program was written), is not
// known to be ours: the clean-up leaves it, and the program someone put there, alone.
TEST_F(ServerFolderTest, PassedOverFolderIsNeverEmptied) {
  struct Case {
    const char* what;
    bool checked;
  } cases[] = {{"never checked", false}, {"passed over", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(CreateDirectoryA(Folder().c_str(), nullptr));
    for (const char* name : {"Shadowkeep.exe", "version.dll"}) {
      HANDLE h = CreateFileA((Folder() + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, h) << name;
      DWORD wrote = 0;
      WriteFile(h, "theirs", 6, &wrote, nullptr);
      CloseHandle(h);
    }
    if (c.checked) {
      SetFreshServerFolderTries(0);
      SnapshotServerFile file;
      EXPECT_NE(0u, WriteSnapshotServerBytes(root_, kProgram, sizeof kProgram, &file));
      SetFreshServerFolderTries(4);
      EXPECT_TRUE(file.path.empty());
    }
    EXPECT_EQ(0u, DeleteSnapshotServerFile(root_));
    EXPECT_EQ("theirs", ReadAll(SnapshotServerPathFor(root_)));
    EXPECT_EQ("theirs", ReadAll(Folder() + "\\version.dll"));
    RemoveTree(Folder());
  }
}

// Only the folder that the run's last check found ours is emptied. A fresh folder used earlier that
// the last check turned down (something was put into it meanwhile) keeps what it holds, the program
// at our server's name too; one that the last check did not look at because the fixed folder was
// ours again is not touched either, and the fixed folder is emptied.
TEST_F(ServerFolderTest, OnlyTheLastCheckedFolderIsEmptied) {
  struct Case {
    const char* what;
    bool fixedOursAgain;
  } cases[] = {{"the fresh folder turned down", false}, {"the fixed folder ours again", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixed folder is ours at first; a library put into it passes it over for a fresh one.
    SnapshotServerFile file;
    ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, kProgram, sizeof kProgram, &file));
    ASSERT_EQ(SnapshotServerPathFor(root_), file.path);
    file.Release();
    const std::string planted = Folder() + "\\version.dll";
    PutFile(planted, "");
    ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, kProgram, sizeof kProgram, &file));
    ASSERT_TRUE(InFreshFolder(file.path)) << file.path;
    const std::string fresh = FolderOf(file.path);
    file.Release();
    // Someone else's program at the server's name, with a library beside it.
    for (const char* name : {"Shadowkeep.exe", "version.dll"})
      PutFile(fresh + "\\" + name, "theirs");
    if (c.fixedOursAgain) {
      ASSERT_TRUE(DeleteFileA(planted.c_str()));
      ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, "second", 6, &file));
      EXPECT_EQ(SnapshotServerPathFor(root_), file.path);
    } else {
      SetFreshServerFolderTries(0);
      EXPECT_NE(0u, WriteSnapshotServerBytes(root_, "second", 6, &file));
      SetFreshServerFolderTries(4);
      EXPECT_TRUE(file.path.empty());
    }
    file.Release();
    EXPECT_EQ(0u, DeleteSnapshotServerFile(root_));
    EXPECT_EQ("theirs", ReadAll(fresh + "\\Shadowkeep.exe")) << "the fresh folder was emptied";
    EXPECT_EQ("theirs", ReadAll(fresh + "\\version.dll"));
    if (c.fixedOursAgain) {
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(Folder().c_str())) << "the fixed folder was not emptied";
    } else {
      EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(planted.c_str()));
    }
    RemoveTree(fresh);
    RemoveTree(Folder());
  }
}

// A junction put on the way to the folder after its check (the folder itself unchanged) is not
// followed by the clean-up: what lies at the other end keeps its files.
TEST_F(ServerFolderTest, CleanUpFollowsNoJunctionOnTheWay) {
  const std::string data = root_ + "\\data", moved = root_ + "\\moved", elsewhere = root_ + "\\elsewhere";
  ASSERT_TRUE(CreateDirectoryA(data.c_str(), nullptr));
  SnapshotServerFile file;
  ASSERT_EQ(0u, WriteSnapshotServerBytes(data, kProgram, sizeof kProgram, &file));
  file.Release();
  // Someone else's folder of the same shape, and the data folder turned into a junction to it.
  const std::string theirs = elsewhere + "\\ZERK Shadowkeep";
  ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(theirs.c_str(), nullptr));
  PutFile(theirs + "\\Shadowkeep.exe", "theirs");
  ASSERT_TRUE(MoveFileA(data.c_str(), moved.c_str()));
  if (!MakeJunction(data, elsewhere))
    GTEST_SKIP() << "this system makes no junctions (Wine keeps no reparse points here)";
  EXPECT_EQ(DWORD(ERROR_CANT_RESOLVE_FILENAME), DeleteSnapshotServerFile(data));
  EXPECT_EQ("theirs", ReadAll(theirs + "\\Shadowkeep.exe"));
  RemoveDirectoryA(data.c_str());
}

// A folder that this account made beforehand (as the administrator's own unelevated programs
// could) is not used, whatever it holds; nor is one owned by Users.
TEST_F(ServerFolderTest, PassesOverAFolderThatIsNotOurs) {
  struct Case {
    const char* what;
    WELL_KNOWN_SID_TYPE owner;  // WinNullSid: the process's own user
  } cases[] = {{"own user", WinNullSid}, {"Users", WinBuiltinUsersSid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(CreateDirectoryA(Folder().c_str(), nullptr));
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (c.owner == WinNullSid) {
      HANDLE token = nullptr;
      ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
      BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
      ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
      CloseHandle(token);
      ASSERT_TRUE(CopySid(sizeof sid, sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
    } else {
      ASSERT_TRUE(CreateWellKnownSid(c.owner, nullptr, sid, &size));
    }
    DWORD error = SetNamedSecurityInfoA(const_cast<char*>(Folder().c_str()), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr, nullptr);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool kept = error == 0 &&
                GetNamedSecurityInfoA(Folder().c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                      nullptr, nullptr, &descriptor) == 0 &&
                owner && EqualSid(owner, sid);
    if (descriptor)
      LocalFree(descriptor);
    if (!kept) {
      // Wine keeps no owner of its own on files: every file shows the process's user.
      RemoveDirectoryA(Folder().c_str());
      continue;
    }
    SnapshotServerFile file;
    ASSERT_EQ(0u, WriteSnapshotServerBytes(root_, kProgram, sizeof kProgram, &file));
    EXPECT_TRUE(InFreshFolder(file.path)) << file.path;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(SnapshotServerPathFor(root_).c_str()));
    file.Release();
    EXPECT_EQ(0u, DeleteSnapshotServerFile(root_));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(FolderOf(file.path).c_str()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(Folder().c_str()));
    RemoveDirectoryA(Folder().c_str());
  }
}

}  // namespace
