// The file-item trees: the two counts under random edits, paths, lookups and the name filters.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bayrunner/engine/fileitem.h"

namespace {

WIN32_FIND_DATAW Found(const wchar_t* name, uint64_t size, uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE) {
  WIN32_FIND_DATAW d = {};
  wcsncpy(d.cFileName, name, MAX_PATH - 1);
  d.nFileSizeLow = uint32_t(size);
  d.nFileSizeHigh = uint32_t(size >> 32);
  d.dwFileAttributes = attributes;
  return d;
}

struct Counts {
  uint64_t newFolders = 0, linkedFiles = 0;
};

// Recounts a subtree and checks every folder's stored counts on the way.
Counts Recount(const FileItem* folder, int* wrong) {
  Counts total;
  for (const FileItem* c = folder->firstChild; c; c = c->next) {
    EXPECT_EQ(c->parent, folder);
    if (c->isFolder) {
      Counts below = Recount(c, wrong);
      total.newFolders += below.newFolders + (c->exists ? 0 : 1);
      total.linkedFiles += below.linkedFiles;
    } else if (c->sourceLink) {
      ++total.linkedFiles;
    }
  }
  if (folder->newFoldersBelow != total.newFolders || folder->linkedFilesBelow != total.linkedFiles) ++*wrong;
  return total;
}

void Collect(FileItem* folder, std::vector<FileItem*>& items) {
  for (FileItem* c = folder->firstChild; c; c = c->next) {
    items.push_back(c);
    if (c->isFolder) Collect(c, items);
  }
}

bool Inside(const FileItem* item, const FileItem* folder) {
  for (const FileItem* a = folder; a; a = a->parent)
    if (a == item) return true;
  return false;
}

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearDriveRoots();
    DriveInfo info;
    info.bay = 0;
    source = AddDriveRootWith(L'E', info);
    info.bay = 1;
    target = AddDriveRootWith(L'F', info);
    ASSERT_TRUE(source && target);
  }
  void TearDown() override {
    for (wchar_t l : {L'E', L'F'})
      if (DriveRoot* r = TakeDriveRoot(l)) DeleteSubtree(nullptr, r);
  }
  DriveRoot* source = nullptr;
  DriveRoot* target = nullptr;
};

TEST_F(TreeTest, CountsSurviveRandomEdits) {
  std::mt19937 random(20240305);
  const wchar_t* names[] = {L"a", L"B", L"c.txt", L"Dir", L"e", L"PAGEFILE.SYS"};
  auto pick = [&](size_t n) { return size_t(random() % n); };
  for (int step = 0; step < 10000; ++step) {
    std::vector<FileItem*> sourceItems, targetItems, targetFolders = {target};
    Collect(source, sourceItems);
    Collect(target, targetItems);
    for (FileItem* i : targetItems)
      if (i->isFolder) targetFolders.push_back(i);
    const wchar_t* name = names[pick(6)];
    FileItem* folder = targetFolders[pick(targetFolders.size())];
    switch (pick(9)) {
      case 0:
        AddFoundFile(source, Found(name, pick(5000)));
        break;
      case 1:
        if (!sourceItems.empty()) AddLinkedFile(folder, name, sourceItems[pick(sourceItems.size())]);
        break;
      case 2:
        AddLinkedFolder(folder, name, nullptr);
        break;
      case 3:
        if (pick(2)) AddFoundFolder(folder, name);
        else AddFoundFile(folder, Found(name, 10));
        break;
      case 4:
        if (!targetItems.empty()) RemoveSelection(targetItems[pick(targetItems.size())]);
        break;
      case 5:
        if (!targetItems.empty()) RemoveItem(targetItems[pick(targetItems.size())], pick(2) != 0);
        break;
      case 6:
        if (!targetItems.empty()) RenameItem(targetItems[pick(targetItems.size())], name);
        break;
      case 7:
        if (!targetItems.empty()) {
          FileItem* item = targetItems[pick(targetItems.size())];
          if (!Inside(item, folder) && item->parent != folder && !FindChild(folder, item->name)) MoveItem(item, folder);
        }
        break;
      case 8:
        if (!sourceItems.empty()) RemoveItem(sourceItems[pick(sourceItems.size())], false);
        break;
    }
    int wrong = 0;
    Recount(target, &wrong);
    Recount(source, &wrong);
    ASSERT_EQ(wrong, 0) << "after step " << step;
  }
}

TEST_F(TreeTest, SelectionRules) {
  FileItem* file = AddFoundFile(source, Found(L"data.bin", 5000));
  FileItem* existing = AddFoundFile(target, Found(L"DATA.BIN", 9000));
  FileItem* folder = AddFoundFolder(target, L"data2");
  // A file of that name already there is linked (to be overwritten); a folder of that name stops it.
  EXPECT_EQ(AddLinkedFile(target, L"data.bin", file), existing);
  EXPECT_EQ(existing->sourceLink, file);
  EXPECT_EQ(AddLinkedFile(target, L"DATA2", file), folder);
  EXPECT_EQ(folder->sourceLink, nullptr);
  EXPECT_EQ(target->linkedFilesBelow, 1u);
  // Linking to a linked item takes its link: chains always end at the first source.
  FileItem* copy = AddLinkedFile(folder, L"x", existing);
  EXPECT_EQ(copy->sourceLink, file);
  // Removing the last link below placeholders removes them up to the first existing folder.
  FileItem* a = AddLinkedFolder(target, L"new", nullptr);
  FileItem* b = AddLinkedFolder(a, L"deeper", nullptr);
  FileItem* leaf = AddLinkedFile(b, L"leaf", file);
  EXPECT_EQ(target->newFoldersBelow, 2u);
  RemoveSelectionUpward(leaf);
  EXPECT_EQ(FindChild(target, L"new"), nullptr);
  EXPECT_EQ(target->newFoldersBelow, 0u);
  // A source that vanishes takes its placeholders along; existing targets only lose the link.
  RemoveItem(file, false);
  EXPECT_EQ(FindChild(folder, L"x"), nullptr);
  EXPECT_EQ(existing->sourceLink, nullptr);
  EXPECT_EQ(target->linkedFilesBelow, 0u);
}

TEST_F(TreeTest, PathsAndLookups) {
  FileItem* d = AddFoundFolder(target, L"Folder");
  FileItem* f = AddFoundFile(d, Found(L"file.txt", 1));
  wchar_t path[kItemPathCapacity];
  uint32_t n = BuildFileItemPath(f, path, kItemPathCapacity);
  EXPECT_EQ(std::wstring(path, n), L"F:\\Folder\\file.txt");
  EXPECT_EQ(FindFileItemByPath(L"f:\\FOLDER\\FILE.TXT"), f);
  EXPECT_EQ(FindFileItemByPath(L"F:\\Folder\\"), d);
  EXPECT_EQ(FindFileItemByPath(L"F:\\nothing"), nullptr);
  // A path of 1024 characters or more cannot be built.
  std::wstring longName(1024 - 10, L'x');
  FileItem* deep = AddFoundFolder(d, longName.substr(0, 200).c_str());
  for (int i = 0; i < 5; ++i) deep = AddFoundFolder(deep, longName.substr(0, 200).c_str());
  EXPECT_EQ(BuildFileItemPath(deep, path, kItemPathCapacity), 0u);
  FileItem* shorter = deep->parent;
  EXPECT_GT(BuildFileItemPath(shorter, path, kItemPathCapacity), 0u);
}

TEST(NameFilter, Rows) {
  ResetNameFilters();
  struct Case {
    const wchar_t* folder;
    const wchar_t* name;
    uint32_t attributes;
    bool skipped;
  } cases[] = {
      {L"C:\\", L"pagefile.sys", FILE_ATTRIBUTE_ARCHIVE, true},
      {L"C:", L"HIBERFIL.SYS", FILE_ATTRIBUTE_ARCHIVE, true},
      {L"C:\\Windows", L"PAGEFILE.SYS", FILE_ATTRIBUTE_ARCHIVE, false},
      {L"C:\\", L"$Recycle.Bin", FILE_ATTRIBUTE_DIRECTORY, true},
      {L"C:\\", L"System Volume Information", FILE_ATTRIBUTE_DIRECTORY, true},
      {L"C:\\Users", L"RECYCLER", FILE_ATTRIBUTE_DIRECTORY, false},
      {L"C:\\", L"RECYCLER", FILE_ATTRIBUTE_ARCHIVE, false},  // a file of that name is no trash folder
      {L"C:\\Data", L"..", FILE_ATTRIBUTE_DIRECTORY, true},
      {L"C:\\Data", L"..", 0, true},  // whatever attributes a driver reports
      {L"\\", L"pagefile.sys", 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(SkipFoundName(c.folder, c.name, c.attributes), c.skipped) << c.folder << L" " << c.name;
  EXPECT_TRUE(IsRealFolder(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(IsRealFolder(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));  // a junction is a file
  EXPECT_TRUE(IsRootPath(L"X:"));
  EXPECT_TRUE(IsRootPath(L"X:\\"));
  EXPECT_FALSE(IsRootPath(L"X:\\a"));
}

}  // namespace
