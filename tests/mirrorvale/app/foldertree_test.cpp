// Folder tree rules on items made here: junctions, the "Sysnative" alias, paths near the limit of
// 32,767 characters, and a listing that fails.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "clone/core/exclusions.h"
#include "lib/base/multistring.h"
#include "lib/os/osinfo.h"
#include "mirrorvale/app/model/folderitem.h"
#include "mirrorvale/app/model/fundrives.h"

// Inside the namespace, so that FolderItem is ours and not the shell's.
namespace mvfilter {
namespace {

// Builds the record a directory listing hands over. The name is cut to MAX_PATH-1 characters so
// the zeroed array keeps its terminator, and the 64-bit size is split into halves: a size of
// 0x100000007 gives high 1 and low 7.
WIN32_FIND_DATAW FindData(const wchar_t* name, DWORD attributes, uint64_t size) {
  WIN32_FIND_DATAW d = {};
  wcsncpy(d.cFileName, name, MAX_PATH - 1);
  d.dwFileAttributes = attributes;
  d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d.nFileSizeLow = static_cast<DWORD>(size);
  return d;
}

// Each test gets a lone root on a drive lettered X, linked both ways through root->Drive and
// drive.FolderRoot, so code that goes from an item to its drive, or back, finds it without any
// volume behind it.
class FolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Exclusion defaults are reset first, so the names the listing drops are the same in every
    // test, whatever an earlier test changed.
    ResetExclusionDefaults();
    // The shared path buffer must exist before any path is built; BuildItemPath writes into it and
    // FolderPathBuffer and FolderPathWithoutPrefix read it.
    ASSERT_TRUE(AllocFolderPathBuffer());
    drive.DriveLetter = 'X';
    root = NewRootFolderItem();
    ASSERT_TRUE(root);
    root->Drive = &drive;
    drive.FolderRoot = root;
  }
  // -1 ends the forced Sysnative choice, so the next test sees the process's own answer.
  void TearDown() override { SetSysnativeAliasForTest(-1); }
  clFunDrive drive;
  FolderRootItem* root = nullptr;
};

TEST_F(FolderTreeTest, EntriesBecomeFoldersOrFiles) {
  const struct {
    const wchar_t* name;
    DWORD attributes;
    bool added, folder;
  } cases[] = {
      {L"Docs", FILE_ATTRIBUTE_DIRECTORY, true, true},
      {L"Junction", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, true, false},
      {L"file.txt", FILE_ATTRIBUTE_ARCHIVE, true, false},
      {L".", FILE_ATTRIBUTE_DIRECTORY, false, false},
      {L"..", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, false, false},
      {L"$RECYCLE.BIN", FILE_ATTRIBUTE_DIRECTORY, false, false},
      {L"pagefile.sys", FILE_ATTRIBUTE_ARCHIVE, false, false},
  };
  for (const auto& c : cases) {
    int error = -1;
    // error starts at -1 so the check proves the call wrote 0 even for dropped names. The
    // junction, a directory with a reparse point, becomes a file, while ".", ".." and the last two
    // names return null.
    FolderItem* item = AddFindDataItem(L"X:", root, FindData(c.name, c.attributes, 4096), &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(item != nullptr, c.added) << c.name;
    if (item) {
      EXPECT_EQ(item->IsFolder != 0, c.folder) << c.name;
      EXPECT_EQ(item->State, kFolderIncluded);
    }
  }
  // The same name listed again as the other kind replaces the item.
  int error = 0;
  // "DOCS" differs from "Docs" only in case and now comes as a 7-byte file; it replaces the
  // folder, so names match without regard to case.
  FolderItem* now = AddFindDataItem(L"X:", root, FindData(L"DOCS", FILE_ATTRIBUTE_ARCHIVE, 7), &error);
  ASSERT_TRUE(now);
  EXPECT_FALSE(now->IsFolder);
  EXPECT_EQ(now->FileSize, 7u);
  int count = 0;
  for (FolderItem* c = root->FirstChild; c; c = c->NextSibling)
    ++count;
  // Three children: the replaced Docs, Junction and file.txt; a twin would make four.
  EXPECT_EQ(count, 3);
  DeleteFolderItemTree(root);
  // Cleared so nothing keeps pointing at the freed root.
  drive.FolderRoot = nullptr;
}

TEST_F(FolderTreeTest, SysnativeAliasOnlyInA32BitProcessUnderWow64) {
  EXPECT_EQ(UsesSysnativeAlias(), sizeof(void*) == 4 && Is64BitOs());
  const wchar_t* windows = GetWindowsFolderW();
  ASSERT_TRUE(windows);
  std::wstring windowsFolder = windows;
  // Both settings are forced in turn, so each path form runs whatever process hosts the test.
  for (int alias : {0, 1}) {
    SetSysnativeAliasForTest(alias);
    int error = 0;
    FolderItem* parent = NewFolderItem(L"Windows", 7);
    parent->IsFolder = 1;
    parent->Parent = root;
    root->FirstChild = parent;
    // Under the real Windows folder, System32 carries an alternate name only when the alias is on.
    FolderItem* system = AddFolderItem(windowsFolder.c_str(), parent, L"System32", &error);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->AltName != nullptr, alias == 1);
    // "system32" in other case returns the existing item rather than a second one.
    FolderItem* other = AddFolderItem(L"X:\\Other", parent, L"system32", &error);
    ASSERT_EQ(other, system);  // same name, same item
    FolderItem* file = AddFileItem(system, FindData(L"config.sys", 0, 1), &error);
    ASSERT_TRUE(BuildItemPath(file));
    EXPECT_STREQ(FolderPathWithoutPrefix(), alias ? L"X:\\Windows\\Sysnative\\config.sys" : L"X:\\Windows\\System32\\config.sys");
    // A second file keeps System32 from becoming wholly excluded, so the list below holds the
    // file's own path rather than its folder's.
    ASSERT_TRUE(AddFileItem(system, FindData(L"other.dll", 0, 1), &error));
    SetFolderItemState(file, kFolderExcluded);
    wchar_t* paths = GetExcludedPathsOf(root, nullptr);
    ASSERT_TRUE(paths);
    // The exclusion keeps the name the engine sees on the volume.
    EXPECT_STREQ(MultiStringItemW(paths, 0), L"X:\\Windows\\System32\\config.sys");
    free(paths);
    // Emptying the root and resetting its state lets the next pass start from a fresh included
    // root.
    DeleteChildren(root);
    root->State = kFolderIncluded;
  }
  // A "system32" elsewhere never gets the alias.
  SetSysnativeAliasForTest(1);
  int error = 0;
  // Added under the root, not under the Windows folder, so even a forced alias leaves it plain.
  FolderItem* elsewhere = AddFolderItem(L"X:\\Backup", root, L"system32", &error);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->AltName, nullptr);
}

TEST_F(FolderTreeTest, PathsNearTheLimit) {
  // Levels of 200 characters, until the next level would pass 32,767 characters.
  std::wstring name(200, L'n');
  FolderItem* parent = root;
  FolderItem* last = nullptr;
  // "\\?\" and "X:" make 6 characters; the root adds its separator.
  size_t length = 6 + 1;  // "\\?\X:" and the root's "\"
  int error = 0;
  // Each level adds 200 characters and a separator: from 7 the length becomes 208, then 409. The
  // loop stops while one more level and a terminator still fit below kFolderPathChars.
  while (length + name.size() + 1 < kFolderPathChars - 1) {
    last = AddFolderItem(L"X:", parent, name.c_str(), &error);
    ASSERT_TRUE(last);
    parent = last;
    length += name.size() + 1;
  }
  ASSERT_TRUE(BuildItemPath(last));
  // The built length equals the running count, so prefix and separators are counted exactly as
  // above.
  EXPECT_EQ(wcslen(FolderPathBuffer()), length);
  EXPECT_LT(length, kFolderPathChars);
  // One more level cannot be built: no path, no listing, no exclusion path, no crash.
  FolderItem* deeper = AddFolderItem(L"X:", last, name.c_str(), &error);
  ASSERT_TRUE(deeper);
  EXPECT_FALSE(BuildItemPath(deeper));
  // Unbuildable paths report ERROR_FILENAME_EXCED_RANGE and leave ChildrenListed clear.
  EXPECT_EQ(ListFolderItemChildren(deeper), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(deeper->ChildrenListed);
  // A sibling file keeps last from becoming wholly excluded, so the mixed state runs up to the
  // root.
  ASSERT_TRUE(AddFileItem(last, FindData(L"k", 0, 1), &error));
  SetFolderItemState(deeper, kFolderExcluded);
  EXPECT_EQ(last->State, kFolderMixed);
  EXPECT_EQ(root->State, kFolderMixed);
  wchar_t* paths = GetExcludedPathsOf(root, nullptr);
  // The one excluded item has no buildable path, so the list holds no item at all.
  EXPECT_EQ(MultiStringItemW(paths, 0), nullptr);
  free(paths);
  DeleteFolderItemTree(root);
  drive.FolderRoot = nullptr;
}

TEST_F(FolderTreeTest, FailedListingIsTriedAgain) {
  // X: is no drive of this prefix: the listing fails and stays unlisted.
  int error = ListFolderItemChildren(root);
  EXPECT_NE(error, 0);
  EXPECT_FALSE(root->ChildrenListed);
  // Nothing is cached from a failure: a second call lists again and returns the same error.
  EXPECT_EQ(ListFolderItemChildren(root), error);
  FolderItem* file = NewFolderItem(L"f", 1);
  // A file item has nothing to list and returns ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(ListFolderItemChildren(file), ERROR_FILE_NOT_FOUND);
  DeleteFolderItem(file);
}

TEST_F(FolderTreeTest, MixedStatesFollowTheChildren) {
  int error = 0;
  FolderItem* a = AddFolderItem(L"X:", root, L"A", &error);
  FolderItem* b = AddFolderItem(L"X:\\A", a, L"B", &error);
  FolderItem* f1 = AddFileItem(b, FindData(L"1.txt", 0, 10), &error);
  FolderItem* f2 = AddFileItem(b, FindData(L"2.txt", 0, 20), &error);
  // Excluding one of two files makes b mixed, and mixed carries up through a and the root.
  SetFolderItemState(f1, kFolderExcluded);
  for (FolderItem* i : {b, a, static_cast<FolderItem*>(root)})
    EXPECT_EQ(i->State, kFolderMixed);
  // With both files excluded each folder above has nothing included left, so all settle excluded.
  SetFolderItemState(f2, kFolderExcluded);
  EXPECT_EQ(b->State, kFolderExcluded);
  EXPECT_EQ(a->State, kFolderExcluded);
  EXPECT_EQ(root->State, kFolderExcluded);
  // New items take a settled parent's state.
  FolderItem* f3 = AddFileItem(b, FindData(L"3.txt", 0, 30), &error);
  EXPECT_EQ(f3->State, kFolderExcluded);
  // Including a folder pushes the state down to every descendant and settles the root again.
  SetFolderItemState(a, kFolderIncluded);
  for (FolderItem* i : {f1, f2, f3, b})
    EXPECT_EQ(i->State, kFolderIncluded);
  EXPECT_EQ(root->State, kFolderIncluded);
  // "1.txt" sorts before "A" by character code, yet a comes first, so folders come before files;
  // files then compare by name.
  EXPECT_EQ(CompareFolderItems(a, f1), -1);
  EXPECT_EQ(CompareFolderItems(f2, f1) > 0, true);
  DeleteFolderItemTree(root);
  drive.FolderRoot = nullptr;
}

}  // namespace
}  // namespace mvfilter
