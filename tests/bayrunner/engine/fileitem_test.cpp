// The file-item trees: the two counts under random edits, paths, lookups and the name filters.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/copystatusutil.h"
#include "bayrunner/engine/fileitem.h"
#include "bayrunner/engine/harrowindwinvendorfun.h"
#include "clone/core/filesystemkind.h"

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

void CollectLive(FileItem* folder, std::set<const FileItem*>& live) {
  live.insert(folder);
  for (FileItem* c = folder->firstChild; c; c = c->next) CollectLive(c, live);
}

// Links that do not point at an item of a tree (a freed one): must be none.
int StrayLinks() {
  std::set<const FileItem*> live;
  for (wchar_t l = L'A'; l <= L'Z'; ++l)
    if (DriveRoot* r = DriveRootOf(l)) CollectLive(r, live);
  int stray = 0;
  for (const FileItem* i : live)
    if (i->sourceLink && !live.count(i->sourceLink)) ++stray;
  return stray;
}

int WrongCounts() {
  int wrong = 0;
  for (wchar_t l = L'A'; l <= L'Z'; ++l)
    if (DriveRoot* r = DriveRootOf(l)) Recount(r, &wrong);
  return wrong;
}

std::wstring PathOf(const FileItem* item) {
  wchar_t path[kItemPathCapacity];
  return std::wstring(path, BuildFileItemPath(item, path, kItemPathCapacity));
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

TEST_F(TreeTest, CountsAndLinksSurviveRandomEdits) {
  std::mt19937 random(20240305);
  const wchar_t* names[] = {L"a", L"B", L"c.txt", L"Dir", L"e", L"PAGEFILE.SYS"};
  auto pick = [&](size_t n) { return size_t(random() % n); };
  for (int step = 0; step < 10000; ++step) {
    // A drive that went comes back empty.
    DriveInfo info;
    info.bay = 0;
    if (!DriveRootOf(L'E')) AddDriveRootWith(L'E', info);
    info.bay = 1;
    if (!DriveRootOf(L'F')) AddDriveRootWith(L'F', info);
    FileItem* source = DriveRootOf(L'E');
    FileItem* target = DriveRootOf(L'F');
    std::vector<FileItem*> sourceItems, targetItems, targetFolders = {target}, sourceFolders = {source};
    Collect(source, sourceItems);
    Collect(target, targetItems);
    for (FileItem* i : targetItems)
      if (i->isFolder) targetFolders.push_back(i);
    for (FileItem* i : sourceItems)
      if (i->isFolder) sourceFolders.push_back(i);
    std::vector<FileItem*> allItems = sourceItems;
    allItems.insert(allItems.end(), targetItems.begin(), targetItems.end());
    std::vector<FileItem*> allFolders = sourceFolders;
    allFolders.insert(allFolders.end(), targetFolders.begin(), targetFolders.end());
    const wchar_t* name = names[pick(6)];
    FileItem* folder = targetFolders[pick(targetFolders.size())];
    const int op = int(pick(16));
    switch (op) {
      case 0:
        if (pick(2)) AddFoundFile(sourceFolders[pick(sourceFolders.size())], Found(name, pick(5000)));
        else AddFoundFolder(sourceFolders[pick(sourceFolders.size())], name);
        break;
      case 1:
        if (!sourceItems.empty()) AddLinkedFile(folder, name, sourceItems[pick(sourceItems.size())]);
        break;
      case 2:
        AddLinkedFolder(folder, name, sourceItems.empty() || pick(2) ? nullptr : sourceItems[pick(sourceItems.size())]);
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
      case 9:  // copies the other way: a source-side item taken from a target item
        if (!targetItems.empty()) AddLinkedFile(sourceFolders[pick(sourceFolders.size())], name, targetItems[pick(targetItems.size())]);
        break;
      case 10:
        if (!allItems.empty()) OnPathDeleted(PathOf(allItems[pick(allItems.size())]).c_str());
        break;
      case 11:
      case 12:
        if (!allItems.empty()) {
          const std::wstring from = PathOf(allItems[pick(allItems.size())]);
          const std::wstring to = PathOf(allFolders[pick(allFolders.size())]) + L"\\" + name;
          OnPathRenamed(from.c_str(), op == 11 ? to.c_str() : (L"Q:\\" + std::wstring(name)).c_str());
        }
        break;
      case 13:
        if (!allItems.empty()) RemoveSelectionUpward(allItems[pick(allItems.size())]);
        break;
      case 14:
        if (pick(8) == 0) OnMediaRemoved(pick(2) ? L'E' : L'F');
        break;
      case 15:
        if (pick(8) == 0) OnDriveRemoved(pick(2) ? L'E' : L'F');
        break;
    }
    ASSERT_EQ(WrongCounts(), 0) << "after step " << step << " (operation " << op << ")";
    ASSERT_EQ(StrayLinks(), 0) << "after step " << step << " (operation " << op << ")";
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

// A bay-2 file copied back over a bay-0 file, and that bay-0 file then taken to bay 3: the copy
// would run from bay 2 to bay 3, which the dock cannot do without touching bay 0.
TEST(BayChain, CopiesLeadOnlyBetweenBayZeroAndAnotherBay) {
  SetEnvironmentVariableW(L"DEVICE_BENCH", L"T:\\no-such-bench.txt");
  ClearDriveRoots();
  ClearBayTable();
  DriveRoot* roots[3];
  const int bays[3] = {0, 2, 3};
  for (int i = 0; i < 3; ++i) {
    SetBayEntry(bays[i], 10 + bays[i], uint8_t(bays[i] ? 0x10 + bays[i] : 0), 512);
    DriveInfo info;
    info.bay = bays[i];
    info.kind = FsFat32;
    info.partitionOffset = 1048576;
    info.clusterBytes = 4096;
    roots[i] = AddDriveRootWith(wchar_t(L'E' + i), info);
    ASSERT_NE(roots[i], nullptr);
    roots[i]->exists = roots[i]->listed = 1;
  }
  FileItem* folder0 = AddFoundFolder(roots[0], L"Dir");
  folder0->listed = 1;
  FileItem* onBay0 = AddFoundFile(folder0, Found(L"same.bin", 5000));
  FileItem* onBay2 = AddFoundFile(roots[1], Found(L"same.bin", 9000));
  ASSERT_TRUE(CanCopyInto(folder0, onBay2));
  ASSERT_EQ(AddLinkedFile(folder0, L"same.bin", onBay2), onBay0);
  EXPECT_EQ(RealSource(onBay0), onBay2);
  // The file itself cannot go to bay 3, nor back to bay 2 (onto its own source).
  EXPECT_FALSE(CanCopyInto(roots[2], onBay0));
  EXPECT_FALSE(CanCopyInto(roots[1], onBay0));
  EXPECT_FALSE(CanCopyInto(roots[2], onBay2));
  // Its folder still can: the file stays out of that copy.
  ASSERT_TRUE(CanCopyInto(roots[2], folder0));
  ASSERT_EQ(AddSelection(roots[2], folder0), 0);
  FileItem* dir3 = FindChild(roots[2], L"Dir");
  ASSERT_NE(dir3, nullptr);
  EXPECT_EQ(FindChild(dir3, L"same.bin"), nullptr);
  // A chain made anyway is refused when the run records it, before any disk is opened.
  FileItem* chained = AddLinkedFile(dir3, L"same.bin", onBay0);
  ASSERT_NE(chained, nullptr);
  UnlinkFile(onBay0);
  ResetCopyStatus();
  EXPECT_FALSE(RunCopy());
  EXPECT_EQ(GetCopyStatus().step, uint32_t(kStepPrepare));
  EXPECT_EQ(GetCopyStatus().error, 50);
  FreeCopyState();
  ResetCopyStatus();
  for (int i = 0; i < 3; ++i)
    if (DriveRoot* r = TakeDriveRoot(wchar_t(L'E' + i))) DeleteSubtree(nullptr, r);
  ClearBayTable();
}

// Both trees of TreeTest with a selection in them:
//   E:\src.txt, E:\SrcDir\{inner.txt, deep.txt}
//   F:\Docs\{a.txt (there, to be overwritten from src.txt), copy.txt (new, from src.txt), plain.txt},
//   F:\Docs\Sub, F:\Other\b.txt, and F:\SrcDir (new, copied from E:\SrcDir with its two files).
class ShellTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    source->listed = target->listed = 1;
    src = AddFoundFile(source, Found(L"src.txt", 100));
    FileItem* dir = AddFoundFolder(source, L"SrcDir");
    dir->listed = 1;
    AddFoundFile(dir, Found(L"inner.txt", 1));
    AddFoundFile(dir, Found(L"deep.txt", 2));
    FileItem* docs = AddFoundFolder(target, L"Docs");
    docs->listed = 1;
    AddFoundFile(docs, Found(L"a.txt", 5));
    AddFoundFile(docs, Found(L"plain.txt", 6));
    AddFoundFolder(docs, L"Sub")->listed = 1;
    FileItem* other = AddFoundFolder(target, L"Other");
    other->listed = 1;
    AddFoundFile(other, Found(L"b.txt", 7));
    LinkFileToSource(FindChild(docs, L"a.txt"), src);
    ASSERT_EQ(AddLinkedFile(docs, L"copy.txt", src)->exists, 0);
    ASSERT_EQ(AddSelection(target, dir), 0);
    ASSERT_EQ(target->linkedFilesBelow, 4u);
    ASSERT_EQ(target->newFoldersBelow, 1u);
  }
  FileItem* src = nullptr;
};

struct TreeExpectation {
  std::vector<const wchar_t*> present, gone, placeholders;
  uint64_t linkedFiles, newFolders;
};

void ExpectTrees(const TreeExpectation& want) {
  for (const wchar_t* p : want.present) EXPECT_NE(FindFileItemByPath(p), nullptr) << p;
  for (const wchar_t* p : want.gone) EXPECT_EQ(FindFileItemByPath(p), nullptr) << p;
  for (const wchar_t* p : want.placeholders) {
    const FileItem* i = FindFileItemByPath(p);
    EXPECT_TRUE(i && !i->exists) << p;
  }
  EXPECT_EQ(DriveRootOf(L'F')->linkedFilesBelow, want.linkedFiles);
  EXPECT_EQ(DriveRootOf(L'F')->newFoldersBelow, want.newFolders);
  EXPECT_EQ(WrongCounts(), 0);
  EXPECT_EQ(StrayLinks(), 0);
}

TEST_F(ShellTest, Renames) {
  struct Case {
    const wchar_t* from;
    const wchar_t* to;
    int result;
    TreeExpectation want;
  } cases[] = {
      // In place; the copy that was to overwrite a.txt now overwrites renamed.txt.
      {L"F:\\Docs\\a.txt", L"F:\\Docs\\renamed.txt", 0, {{L"F:\\Docs\\renamed.txt"}, {L"F:\\Docs\\a.txt"}, {}, 4, 1}},
      // Onto a sibling: the copy planned under that name goes.
      {L"F:\\Docs\\plain.txt", L"F:\\Docs\\copy.txt", 0, {{L"F:\\Docs\\copy.txt"}, {L"F:\\Docs\\plain.txt"}, {}, 3, 1}},
      // To another folder, with and without a new name: its link moves with it.
      {L"F:\\Docs\\a.txt", L"F:\\Other\\a.txt", 0, {{L"F:\\Other\\a.txt"}, {L"F:\\Docs\\a.txt"}, {}, 4, 1}},
      {L"F:\\Docs\\a.txt", L"F:\\Other\\z.txt", 0, {{L"F:\\Other\\z.txt"}, {L"F:\\Docs\\a.txt", L"F:\\Other\\a.txt"}, {}, 4, 1}},
      // Onto an existing file of another folder, which goes.
      {L"F:\\Docs\\plain.txt", L"F:\\Other\\b.txt", 0, {{L"F:\\Other\\b.txt"}, {L"F:\\Docs\\plain.txt"}, {}, 4, 1}},
      // A folder takes its children along.
      {L"F:\\Docs", L"F:\\Papers", 0, {{L"F:\\Papers\\a.txt", L"F:\\Papers\\copy.txt"}, {L"F:\\Docs"}, {}, 4, 1}},
      {L"F:\\SrcDir", L"F:\\Other\\SrcDir", 0, {{L"F:\\Other\\SrcDir\\inner.txt"}, {L"F:\\SrcDir"}, {}, 4, 1}},
      // Out of the trees: as if deleted, so a file still to be written stays as a placeholder.
      {L"F:\\Docs\\a.txt", L"Q:\\a.txt", 0, {{}, {}, {L"F:\\Docs\\a.txt"}, 4, 1}},
      {L"F:\\Docs\\plain.txt", L"Q:\\plain.txt", 0, {{}, {L"F:\\Docs\\plain.txt"}, {}, 4, 1}},
      {L"E:\\src.txt", L"F:\\$RECYCLE.BIN\\S-1\\src.txt", 0, {{L"F:\\Docs\\a.txt"}, {L"E:\\src.txt", L"F:\\Docs\\copy.txt"}, {}, 2, 1}},
      // Into the trash folder of a root that is listed: skipped like a listing would.
      {L"F:\\Docs\\Sub", L"F:\\$RECYCLE.BIN", 0, {{}, {L"F:\\Docs\\Sub", L"F:\\$RECYCLE.BIN"}, {}, 4, 1}},
      // A file of that name is no trash folder.
      {L"F:\\Other\\b.txt", L"F:\\$RECYCLE.BIN", 0, {{L"F:\\$RECYCLE.BIN"}, {L"F:\\Other\\b.txt"}, {}, 4, 1}},
      // Into its own subtree, or over its own folder: impossible on disk, nothing changes.
      {L"F:\\Docs", L"F:\\Docs\\Sub\\Docs", 2, {{L"F:\\Docs\\Sub"}, {}, {}, 4, 1}},
      {L"F:\\Docs\\Sub", L"F:\\Docs", 2, {{L"F:\\Docs\\Sub"}, {}, {}, 4, 1}},
      {L"nonsense", L"F:\\x", 2, {{}, {}, {}, 4, 1}},
      {L"F:\\Docs\\a.txt", L"F:\\Docs\\*", 2, {{L"F:\\Docs\\a.txt"}, {}, {}, 4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << L" -> " << c.to);
    TearDown();
    SetUp();
    EXPECT_EQ(OnPathRenamed(c.from, c.to), c.result);
    ExpectTrees(c.want);
  }
}

TEST_F(ShellTest, Deletes) {
  struct Case {
    const wchar_t* path;
    TreeExpectation want;
  } cases[] = {
      // A target file that is to be overwritten stays, to be written anew.
      {L"F:\\Docs\\a.txt", {{}, {}, {L"F:\\Docs\\a.txt"}, 4, 1}},
      {L"F:\\Docs\\plain.txt", {{}, {L"F:\\Docs\\plain.txt"}, {}, 4, 1}},
      {L"F:\\Docs\\copy.txt", {{}, {}, {L"F:\\Docs\\copy.txt"}, 4, 1}},
      // A folder with copies in it stays as a placeholder; the rest of it goes.
      {L"F:\\Docs", {{L"F:\\Docs\\a.txt", L"F:\\Docs\\copy.txt"}, {L"F:\\Docs\\plain.txt", L"F:\\Docs\\Sub"}, {L"F:\\Docs"}, 4, 2}},
      {L"F:\\SrcDir", {{L"F:\\SrcDir\\inner.txt"}, {}, {L"F:\\SrcDir"}, 4, 1}},
      // A source file: the existing target loses its link, the new copy goes.
      {L"E:\\src.txt", {{L"F:\\Docs\\a.txt"}, {L"E:\\src.txt", L"F:\\Docs\\copy.txt"}, {}, 2, 1}},
      // A source folder: its copy, a new folder of new files, goes whole.
      {L"E:\\SrcDir", {{}, {L"E:\\SrcDir", L"F:\\SrcDir"}, {}, 2, 0}},
      {L"E:\\SrcDir\\inner.txt", {{L"F:\\SrcDir\\deep.txt"}, {L"F:\\SrcDir\\inner.txt"}, {}, 3, 1}},
      {L"E:\\", {{L"E:\\src.txt"}, {}, {}, 4, 1}},
      {L"E:\\nothing", {{L"E:\\src.txt"}, {}, {}, 4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path);
    TearDown();
    SetUp();
    EXPECT_EQ(OnPathDeleted(c.path), 0);
    ExpectTrees(c.want);
  }
  EXPECT_EQ(OnPathDeleted(L"E"), 2);
  EXPECT_EQ(OnPathDeleted(nullptr), 2);
}

TEST_F(ShellTest, DeletedSourcesLeaveNoSelection) {
  OnPathDeleted(L"F:\\Docs\\a.txt");  // now a placeholder linked to src.txt
  OnPathDeleted(L"E:\\src.txt");
  OnPathDeleted(L"E:\\SrcDir");
  ExpectTrees({{L"F:\\Docs\\plain.txt"}, {L"F:\\Docs\\a.txt", L"F:\\Docs\\copy.txt", L"F:\\SrcDir"}, {}, 0, 0});
  EXPECT_FALSE(HasAnySelection());
}

TEST_F(ShellTest, MediaAndDrivesThatGo) {
  // Copies the other way too: E:\back.txt from F:\Other\b.txt, and F:\E from the whole drive E:.
  FileItem* back = AddLinkedFile(source, L"back.txt", FindFileItemByPath(L"F:\\Other\\b.txt"));
  ASSERT_TRUE(back);
  FileItem* whole = AddLinkedFolder(target, L"E", source);
  FileItem* there = AddFoundFolder(target, L"There");
  LinkFolderToSource(there, source);
  ASSERT_EQ(whole->sourceLink, source);
  // Depth first in list order (newest first): F:\Docs\copy.txt comes before F:\Docs\a.txt.
  ASSERT_EQ(FindLinkingItem(src), FindFileItemByPath(L"F:\\Docs\\copy.txt"));
  ASSERT_EQ(FindLinkingItem(source), there);

  OnMediaRemoved(L'E');
  EXPECT_EQ(source->firstChild, nullptr);
  EXPECT_EQ(source->listed, 0);
  EXPECT_EQ(source->info.kind, 0);
  // Links to the root itself stay: the drive is still there.
  ExpectTrees({{L"F:\\Docs\\a.txt", L"F:\\E", L"F:\\There"}, {L"F:\\Docs\\copy.txt", L"F:\\SrcDir"}, {}, 0, 1});
  EXPECT_EQ(FindLinkingItem(src), nullptr);

  AddFoundFile(source, Found(L"again.txt", 3));
  AddLinkedFile(FindFileItemByPath(L"F:\\Other"), L"again.txt", FindFileItemByPath(L"E:\\again.txt"));
  back = AddLinkedFile(source, L"back.txt", FindFileItemByPath(L"F:\\Other\\b.txt"));
  OnDriveRemoved(L'E');
  source = nullptr;
  EXPECT_EQ(DriveRootOf(L'E'), nullptr);
  // Whatever linked into E:, to a file or to its root, has lost its link; new items went.
  ExpectTrees({{L"F:\\There", L"F:\\Docs\\a.txt"}, {L"F:\\E", L"F:\\Other\\again.txt"}, {}, 0, 0});
  EXPECT_EQ(FindFileItemByPath(L"F:\\There")->sourceLink, nullptr);
  OnDriveRemoved(L'E');  // twice: nothing left to do

  // A target drive that goes takes the links into it along (E:\back.txt was one).
  DriveInfo info;
  info.bay = 0;
  source = AddDriveRootWith(L'E', info);
  AddLinkedFile(source, L"back.txt", FindFileItemByPath(L"F:\\Other\\b.txt"));
  AddFoundFile(source, Found(L"kept.txt", 1));
  LinkFileToSource(FindFileItemByPath(L"E:\\kept.txt"), FindFileItemByPath(L"F:\\Docs\\plain.txt"));
  OnDriveRemoved(L'F');
  target = nullptr;
  EXPECT_EQ(FindFileItemByPath(L"E:\\back.txt"), nullptr);
  ASSERT_NE(FindFileItemByPath(L"E:\\kept.txt"), nullptr);
  EXPECT_EQ(FindFileItemByPath(L"E:\\kept.txt")->sourceLink, nullptr);
  EXPECT_EQ(source->linkedFilesBelow, 0u);
  EXPECT_EQ(StrayLinks(), 0);
  EXPECT_FALSE(HasAnySelection());
}

TEST_F(ShellTest, PathsAddedByParts) {
  FileItem* f = AddLinkedPath(target, L"New\\Deeper\\file.bin", src);
  ASSERT_TRUE(f);
  EXPECT_EQ(PathOf(f), L"F:\\New\\Deeper\\file.bin");
  EXPECT_EQ(f->sourceLink, src);
  EXPECT_EQ(target->newFoldersBelow, 3u);
  // A file in the way of a folder stops the path.
  EXPECT_EQ(AddLinkedPath(target, L"Docs\\a.txt\\x", src), nullptr);
  EXPECT_EQ(AddLinkedPath(target, L"Docs\\\\x", src), nullptr);
  FileItem* g = AddFoundPath(target, L"New\\Deeper\\file.bin", Found(L"file.bin", 42));
  EXPECT_EQ(g, f);
  EXPECT_EQ(f->exists, 1);
  EXPECT_EQ(f->size, 42u);
  FileItem* planned = FindFileItemByPath(L"F:\\New");
  EXPECT_EQ(planned->exists, 1);
  EXPECT_EQ(target->newFoldersBelow, 1u);  // F:\SrcDir
  EXPECT_EQ(WrongCounts(), 0);
}

// Created, updated and renamed paths read the disk: a folder of the temporary folder, whose drive
// gets a root and whose path is in the tree down to that folder.
class ShellDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearDriveRoots();
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 3u);
    folder = std::wstring(temp) + L"zerk-shell-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    DriveInfo info;
    info.bay = 1;
    FileItem* item = AddDriveRootWith(folder[0], info);
    ASSERT_TRUE(item);
    for (size_t at = 3, end; at < folder.size(); at = end + 1) {
      end = folder.find(L'\\', at);
      if (end == std::wstring::npos) end = folder.size();
      item = AddFoundFolder(item, folder.substr(at, end - at).c_str());
    }
    base = item;
    base->listed = 1;
    info.bay = 0;
    FileItem* other = AddDriveRootWith(folder[0] == L'Q' ? L'R' : L'Q', info);
    source = AddFoundFile(other, Found(L"source.bin", 9));
  }
  void TearDown() override {
    for (const wchar_t* name : {L"new.txt", L"pagefile.sys", L"planned.txt", L"renamed.txt", L"Unlisted\\x.txt"})
      DeleteFileW((folder + L"\\" + name).c_str());
    for (const wchar_t* name : {L"NewDir", L"PlannedDir", L"Unlisted"}) RemoveDirectoryW((folder + L"\\" + name).c_str());
    RemoveDirectoryW(folder.c_str());
    for (wchar_t l = L'A'; l <= L'Z'; ++l)
      if (DriveRoot* r = TakeDriveRoot(l)) DeleteSubtree(nullptr, r);
  }
  void Write(const wchar_t* name, size_t bytes) {
    HANDLE f = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::string data(bytes, 'x');
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(f, data.data(), DWORD(bytes), &done, nullptr));
    CloseHandle(f);
  }
  std::wstring folder;
  FileItem* base = nullptr;
  FileItem* source = nullptr;
};

TEST_F(ShellDiskTest, CreatedPaths) {
  struct Case {
    const wchar_t* name;
    enum { File, Folder, Nothing } make;
    enum { None, LinkedFile, NewFolder } planned;
    int result;
    bool present, isFolder;
  } cases[] = {
      {L"new.txt", Case::File, Case::None, 0, true, false},
      {L"NewDir", Case::Folder, Case::None, 0, true, true},
      {L"pagefile.sys", Case::File, Case::None, 0, true, false},  // skipped only below a drive root
      {L"ghost.txt", Case::Nothing, Case::None, ERROR_FILE_NOT_FOUND, false, false},
      {L"planned.txt", Case::File, Case::LinkedFile, 0, true, false},
      {L"PlannedDir", Case::Folder, Case::NewFolder, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name);
    if (c.planned == Case::LinkedFile) AddLinkedFile(base, c.name, source);
    if (c.planned == Case::NewFolder) AddLinkedFolder(base, c.name, nullptr);
    if (c.make == Case::File) Write(c.name, 123);
    if (c.make == Case::Folder) {
      ASSERT_TRUE(CreateDirectoryW((folder + L"\\" + c.name).c_str(), nullptr));
    }
    EXPECT_EQ(OnPathCreated((folder + L"\\" + c.name).c_str()), c.result);
    const FileItem* item = FindChild(base, c.name);
    ASSERT_EQ(item != nullptr, c.present);
    if (!item) continue;
    EXPECT_EQ(item->isFolder, c.isFolder);
    EXPECT_EQ(item->exists, 1);
    if (!c.isFolder) {
      EXPECT_EQ(item->size, 123u);
    }
    // A copy planned onto the name stays planned: the file is now one to overwrite.
    EXPECT_EQ(item->sourceLink, c.planned == Case::LinkedFile ? source : nullptr);
  }
  FileItem* root = DriveRootOf(folder[0]);
  EXPECT_EQ(root->newFoldersBelow, 0u);
  EXPECT_EQ(root->linkedFilesBelow, 1u);
  // A folder the tree does not hold: nothing to show.
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\Unlisted").c_str(), nullptr));
  Write(L"Unlisted\\x.txt", 1);
  EXPECT_EQ(OnPathCreated((folder + L"\\Unlisted\\x.txt").c_str()), 0);
  EXPECT_EQ(FindChild(base, L"Unlisted"), nullptr);
  EXPECT_EQ(WrongCounts(), 0);
}

TEST_F(ShellDiskTest, UpdatedAndRenamedFromUnknownPaths) {
  Write(L"new.txt", 10);
  ASSERT_EQ(OnPathCreated((folder + L"\\new.txt").c_str()), 0);
  Write(L"new.txt", 4000);
  EXPECT_EQ(OnPathUpdated((folder + L"\\new.txt").c_str()), 0);
  EXPECT_EQ(FindChild(base, L"new.txt")->size, 4000u);
  // A name the tree never held comes in as created.
  Write(L"renamed.txt", 7);
  EXPECT_EQ(OnPathRenamed((folder + L"\\never.txt").c_str(), (folder + L"\\renamed.txt").c_str()), 0);
  ASSERT_NE(FindChild(base, L"renamed.txt"), nullptr);
  EXPECT_EQ(FindChild(base, L"renamed.txt")->size, 7u);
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
