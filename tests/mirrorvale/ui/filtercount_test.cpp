// The Filter window's counts on the NTFS fixture volume of the app tests (Q:): the running count,
// a folder listed before, a stop request, and the items that need no count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "appbench.h"
#include "fixturebench.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"
#include "mirrorvale/ui/filtercount.h"

using namespace appbench;

namespace {

mvfilter::FolderItem* Child(mvfilter::FolderItem* item, const wchar_t* name) {
  for (mvfilter::FolderItem* c = item ? item->FirstChild : nullptr; c; c = c->NextSibling)
    if (wcscmp(c->Name, name) == 0) return c;
  return nullptr;
}

class FilterCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string system = MakeImage("system.img", 1 << 20);
    unsigned long long ntfsAt, ntfsLength, fatAt, fatLength;
    ASSERT_EQ(sscanf(FixtureText("filter.offsets").c_str(), "%llu %llu %llu %llu", &ntfsAt, &ntfsLength, &fatAt,
                     &fatLength), 4);
    Start("[disk system]\nimage = " + system + "\nsize = 8M\nbus = sata\ndevice-number = 0\n"
          "[disk filter]\nimage = " + FixtureFolder() + "filter.img\nbus = sata\ndevice-number = 1\nwrite-protected = yes\n"
          "[volume c]\ndisk = system\noffset = 1M\nletter = C\n"
          "[volume nt]\ndisk = filter\noffset = " + std::to_string(ntfsAt) + "\nlength = " + std::to_string(ntfsLength) +
          "\nletter = Q\nprobe = yes\n",
          &view);
    ChooseSourceDisk(FindFunDiskByNumber(1));
    ASSERT_TRUE(mvfilter::AllocFolderPathBuffer());
    clFunDrive* ntfs = FindFunDriveByLetter('Q');
    ASSERT_TRUE(ntfs && ntfs->FolderRoot);
    root = ntfs->FolderRoot;
    ASSERT_EQ(ListFolderItemChildren(root), 0);
    docs = Child(root, L"Docs");
    ASSERT_TRUE(docs);
  }
  void TearDown() override {
    SetSelectionView(nullptr);
    SetDataFolderRootForTest("");
  }
  RecordingView view;
  mvfilter::FolderRootItem* root = nullptr;
  mvfilter::FolderItem* docs = nullptr;
};

TEST_F(FilterCountTest, RunningCountAddsNewFoldersAndFileSizesOnce) {
  mvdlg::clFolderCount count;
  int pumps = 0;
  count.Pump = [](void* n) { ++*static_cast<int*>(n); };
  count.PumpData = &pumps;
  // Docs holds a.txt (1000), b.bin (3000) and Deep with c.dat (70000): one new folder and three files.
  ASSERT_TRUE(mvdlg::CountFolderTree(count, docs));
  EXPECT_EQ(count.Running, 1u + 1000 + 3000 + 70000);
  EXPECT_TRUE(docs->ChildrenListed);
  EXPECT_TRUE(Child(docs, L"Deep")->ChildrenListed);
  EXPECT_GE(pumps, 5);  // before every entry and every child folder
  // Listed before: nothing more to count.
  count.Running = 0;
  ASSERT_TRUE(mvdlg::CountFolderTree(count, docs));
  EXPECT_EQ(count.Running, 0u);
}

TEST_F(FilterCountTest, StopRequestEndsTheCountWithoutListing) {
  mvdlg::clFolderCount count;
  count.Pump = [](void* c) { static_cast<mvdlg::clFolderCount*>(c)->StopRequest = true; };
  count.PumpData = &count;
  EXPECT_EQ(mvdlg::CountFolderLevel(count, docs), ERROR_CANCELLED);
  EXPECT_FALSE(docs->ChildrenListed);
  count.StopRequest = false;
  EXPECT_FALSE(mvdlg::CountFolderBeforeCheck(count, docs));
  // The count state is cleared again either way.
  EXPECT_EQ(count.Item, nullptr);
  EXPECT_EQ(count.Running, 0u);
}

TEST_F(FilterCountTest, ItemsThatNeedNoCount) {
  mvdlg::clFolderCount count;
  mvfilter::FolderItem* top = Child(root, L"top.txt");
  ASSERT_TRUE(top);
  const struct {
    mvfilter::FolderItem* item;
    int level;   // CountFolderLevel
    bool check;  // CountFolderBeforeCheck
  } cases[] = {
      {nullptr, ERROR_FILE_NOT_FOUND, true},
      {top, ERROR_FILE_NOT_FOUND, true},
      {root, 0, true},  // a root is listed already; a root never waits for a count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mvdlg::CountFolderLevel(count, c.item), c.level);
    EXPECT_EQ(mvdlg::CountFolderBeforeCheck(count, c.item), c.check);
    EXPECT_EQ(count.Running, 0u);
  }
}

}  // namespace
