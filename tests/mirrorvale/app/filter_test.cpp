// The folder filter on NTFS and FAT volumes that ntfs-3g and fusefat show as Q: and R:, and its
// tree rules on items made here.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "appbench.h"
#include "fixturebench.h"
#include "lib/base/multistring.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"

using namespace appbench;
using mvfilter::FolderRootItem;
using mvfilter::kFolderExcluded;
using mvfilter::kFolderIncluded;
using mvfilter::kFolderMixed;

namespace {

struct Entry {
  char type;  // d, f or l (a link: the junction)
  uint64_t size;
};

// What Linux listed of the mount: path below the root ("Docs/a.txt") -> entry.
std::map<std::string, Entry> LinuxListing(const char* name) {
  std::map<std::string, Entry> out;
  std::istringstream in(FixtureText(name));
  std::string line;
  while (std::getline(in, line)) {
    Entry e{line[0], 0};
    size_t blank = line.find(' ', 2);
    e.size = std::stoull(line.substr(2, blank - 2));
    out[line.substr(blank + 1)] = e;
  }
  return out;
}

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text)
    out += static_cast<char>(*text);
  return out;
}

// Every item of a folder, listed as the filter window opens it, recursively.
void Walk(mvfilter::FolderItem* item, const std::string& path, std::map<std::string, mvfilter::FolderItem*>& out) {
  ASSERT_EQ(ListFolderItemChildren(item), 0) << path;
  EXPECT_TRUE(item->ChildrenListed);
  for (mvfilter::FolderItem* c = item->FirstChild; c; c = c->NextSibling) {
    std::string p = path.empty() ? Narrow(c->Name) : path + "/" + Narrow(c->Name);
    out[p] = c;
    if (c->IsFolder)
      Walk(c, p, out);
  }
}

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string system = MakeImage("system.img", 1 << 20);
    unsigned long long ntfsAt, ntfsLength, fatAt, fatLength;
    ASSERT_EQ(sscanf(FixtureText("filter.offsets").c_str(), "%llu %llu %llu %llu", &ntfsAt, &ntfsLength, &fatAt,
                     &fatLength), 4);
    Start("trace = trace.txt\n"
          "[disk system]\nimage = " + system + "\nsize = 8M\nbus = sata\ndevice-number = 0\n"
          "[disk filter]\nimage = " + FixtureFolder() + "filter.img\nbus = sata\ndevice-number = 1\nwrite-protected = yes\n"
          "[volume c]\ndisk = system\noffset = 1M\nletter = C\n"
          "[volume nt]\ndisk = filter\noffset = " + std::to_string(ntfsAt) + "\nlength = " + std::to_string(ntfsLength) +
          "\nletter = Q\nprobe = yes\n"
          "[volume fat]\ndisk = filter\noffset = " + std::to_string(fatAt) + "\nlength = " + std::to_string(fatLength) +
          "\nletter = R\nprobe = yes\n",
          &view);
    ChooseSourceDisk(FindFunDiskByNumber(1));
    ASSERT_TRUE(mvfilter::AllocFolderPathBuffer());
    ntfs = FindFunDriveByLetter('Q');
    fat = FindFunDriveByLetter('R');
    ASSERT_TRUE(ntfs && fat && ntfs->FolderRoot && fat->FolderRoot);
  }
  void TearDown() override {
    SetSelectionView(nullptr);
    SetDataFolderRootForTest("");
  }
  RecordingView view;
  clFunDrive* ntfs = nullptr;
  clFunDrive* fat = nullptr;
};

TEST_F(FilterTest, TreesMatchWhatLinuxLists) {
  // Windows' registry hive on a partition makes the source a system disk.
  EXPECT_TRUE(IsSourceSystemDisk());
  EXPECT_TRUE(IsWindowsOnSourcePartitions());
  EXPECT_EQ(ntfs->Kind, 7);
  EXPECT_EQ(fat->Kind, 6);
  EXPECT_TRUE(IsListableRoot(ntfs->FolderRoot));
  ASSERT_TRUE(FunDriveLabel(ntfs));
  EXPECT_STREQ(FunDriveLabel(ntfs), L"FILTERNT");
  for (clFunDrive* d : {ntfs, fat}) {
    const char* list = d == ntfs ? "filter-ntfs.list" : "filter-fat.list";
    std::map<std::string, Entry> linux = LinuxListing(list);
    std::map<std::string, mvfilter::FolderItem*> tree;
    Walk(d->FolderRoot, "", tree);
    for (const auto& l : linux) {
      // The junction's own link (.NTFS-3G/C:) points back at the root: a reparse point too.
      auto it = tree.find(l.first);
      ASSERT_NE(it, tree.end()) << list << ": " << l.first;
      mvfilter::FolderItem* item = it->second;
      if (l.second.type == 'd') {
        EXPECT_TRUE(item->IsFolder) << l.first;
      } else if (l.second.type == 'f') {
        EXPECT_FALSE(item->IsFolder) << l.first;
        EXPECT_EQ(item->FileSize, l.second.size) << l.first;
      } else {
        // A junction is listed as a file and never walked into.
        EXPECT_FALSE(item->IsFolder) << l.first;
        EXPECT_TRUE(item->Attributes & FILE_ATTRIBUTE_REPARSE_POINT) << l.first;
        EXPECT_EQ(item->FirstChild, nullptr);
      }
    }
    for (const auto& t : tree)
      EXPECT_TRUE(linux.count(t.first)) << list << ": more than Linux lists: " << t.first;
  }
}

TEST_F(FilterTest, FreeSpaceAndUsedBytesFromTheImage) {
  // The emulator reads the file systems on the image; ntfs-3g and fusefat read them too.
  for (char letter : {'Q', 'R'}) {
    unsigned long long total = 0, free = 0;
    std::string name = std::string("filter-") + static_cast<char>(letter + 32) + ".statfs";
    ASSERT_EQ(sscanf(FixtureText(name.c_str()).c_str(), "%llu %llu", &total, &free), 2);
    wchar_t root[4] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
    ULARGE_INTEGER available, totalBytes, freeBytes;
    ASSERT_TRUE(OsGetDiskFreeSpaceExW(root, &available, &totalBytes, &freeBytes));
    EXPECT_EQ(freeBytes.QuadPart, free) << letter;
    // ntfs-3g counts the volume's last cluster, which NTFS keeps for the backup boot sector.
    EXPECT_LE(totalBytes.QuadPart, total) << letter;
    EXPECT_GE(totalBytes.QuadPart + 4096, total) << letter;
  }
  uint64_t used = 0;
  ASSERT_TRUE(ComputeUsedBytes(fat, true, &used));
  wchar_t root[4] = {L'R', L':', L'\\', 0};
  ULARGE_INTEGER available, total, free;
  ASSERT_TRUE(OsGetDiskFreeSpaceExW(root, &available, &total, &free));
  EXPECT_EQ(used, total.QuadPart - free.QuadPart + (fat->Length - total.QuadPart));
}

TEST_F(FilterTest, CheckStatesAndExcludedPaths) {
  FolderRootItem* root = ntfs->FolderRoot;
  mvfilter::FolderItem* a = mvfilter::FindOrCreateItemByPath(L"Q:\\Docs\\a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->FileSize, 1000u);
  mvfilter::FolderItem* docs = a->Parent;
  ASSERT_TRUE(docs && docs->IsFolder);
  EXPECT_EQ(mvfilter::FindItemByFullPath(L"Q:\\Docs\\"), docs);
  EXPECT_EQ(mvfilter::FindItemByFullPath(L"Q:\\"), root);
  EXPECT_EQ(mvfilter::FindItemByFullPath(L"Q:\\Nothing"), nullptr);

  SetFolderItemState(a, kFolderExcluded);
  EXPECT_EQ(docs->State, kFolderMixed);
  EXPECT_EQ(root->State, kFolderMixed);
  EXPECT_EQ(ExcludedBytesOf(root), 1000u);
  wchar_t* paths = GetExcludedPaths(ntfs);
  ASSERT_TRUE(paths);
  EXPECT_EQ(MultiStringSizeW(paths), wcslen(L"Q:\\Docs\\a.txt") + 2);
  EXPECT_STREQ(MultiStringItemW(paths, 0), L"Q:\\Docs\\a.txt");
  free(paths);
  SetFolderItemState(a, kFolderIncluded);
  EXPECT_EQ(docs->State, kFolderIncluded);
  EXPECT_EQ(root->State, kFolderIncluded);

  // An excluded empty folder and a whole subtree: folders end with "\".
  SetFolderItemState(mvfilter::FindOrCreateItemByPath(L"Q:\\Empty"), kFolderExcluded);
  SetFolderItemState(mvfilter::FindOrCreateItemByPath(L"Q:\\Docs\\Deep"), kFolderExcluded);
  paths = GetExcludedPaths(ntfs);
  ASSERT_TRUE(paths);
  EXPECT_TRUE(MultiStringFindW(paths, L"Q:\\Empty\\", nullptr) >= 0);
  EXPECT_TRUE(MultiStringFindW(paths, L"Q:\\Docs\\Deep\\", nullptr) >= 0);
  EXPECT_EQ(ExcludedBytesOf(root), 70000u);
  RecountFilterSize(ntfs);
  EXPECT_EQ(root->ExcludedBytes, 70000u);

  // The same paths on a fresh tree give the same states.
  RefreshFunDrive(ntfs);
  ASSERT_TRUE(ntfs->FolderRoot);
  RestoreExcludedPaths(ntfs, paths);
  free(paths);
  mvfilter::FolderItem* deep = mvfilter::FindItemByFullPath(L"Q:\\Docs\\Deep");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->State, kFolderExcluded);
  EXPECT_EQ(mvfilter::FindItemByFullPath(L"Q:\\Empty")->State, kFolderExcluded);
  EXPECT_EQ(deep->Parent->State, kFolderMixed);
  EXPECT_EQ(ntfs->FolderRoot->State, kFolderMixed);
  RecountFilterSize(ntfs);
  EXPECT_EQ(ntfs->FolderRoot->ExcludedBytes, 70000u);
}

TEST_F(FilterTest, CountModeSumsTheIncludedFiles) {
  // The whole FAT partition unchecked, then one folder taken back in.
  FolderRootItem* root = fat->FolderRoot;
  root->CountMode = 1;
  SetFolderItemState(root, kFolderExcluded);
  RecountFilterSize(fat);
  EXPECT_EQ(root->IncludedBytes, 0u);
  SetFolderItemState(mvfilter::FindOrCreateItemByPath(L"R:\\MUSIC\\OLD"), kFolderIncluded);
  EXPECT_EQ(root->State, kFolderMixed);
  RecountFilterSize(fat);
  EXPECT_EQ(root->IncludedBytes, 7000u);
  uint64_t used = 0;
  ASSERT_TRUE(ComputeUsedBytes(fat, true, &used));
  EXPECT_EQ(used, 7000u);
  EXPECT_EQ(FunDriveCopyBytes(fat), 8ull << 20);
}

// A drive letter that leaves and comes back while the Filter window is open rebuilds the
// partition's root; the user's checks, the count mode and the state the window saved when it
// opened stay, so that Cancel restores that state afterwards (a wholly unchecked partition too).
TEST_F(FilterTest, ChecksAndSavedStateOutliveALetterChange) {
  struct Case {
    const char* how;
    clFunDrive* drive;
    const wchar_t* savedPath;  // excluded when the window opened
    const wchar_t* editPath;   // excluded by the user since; null: the whole partition
    uint8_t countMode;
  } rows[] = {
      {"NTFS, a folder unchecked", ntfs, L"Q:\\Empty", L"Q:\\Docs\\Deep", 0},
      {"FAT, the partition unchecked", fat, L"R:\\MUSIC\\OLD", nullptr, 1},
  };
  for (const Case& r : rows) {
    SCOPED_TRACE(r.how);
    clFunDrive* d = r.drive;
    const char letter = d->DriveLetter;
    SetFolderItemState(mvfilter::FindOrCreateItemInTree(d->FolderRoot, r.savedPath), kFolderExcluded);
    // The window opens: it saves the partition's state.
    d->FolderRoot->SavedCountMode = d->FolderRoot->CountMode;
    d->FolderRoot->SavedExclusions.reset(GetExcludedPaths(d));
    const wchar_t* savedList = d->FolderRoot->SavedExclusions.get();
    ASSERT_TRUE(savedList);
    std::wstring saved(savedList, MultiStringSizeW(savedList));
    // The user's edit.
    d->FolderRoot->CountMode = r.countMode;
    SetFolderItemState(r.editPath ? mvfilter::FindOrCreateItemInTree(d->FolderRoot, r.editPath) : d->FolderRoot,
                       kFolderExcluded);
    RecountFilterSize(d);
    wchar_t* edited = GetExcludedPaths(d);
    ASSERT_TRUE(edited);
    std::wstring editedList(edited, MultiStringSizeW(edited));
    free(edited);
    const uint64_t excludedBytes = d->FolderRoot->ExcludedBytes, includedBytes = d->FolderRoot->IncludedBytes;

    clDevice* letterDevice = FindDriveLetterByExtent(d->DiskNumber, d->Offset, d->Length);
    ASSERT_TRUE(letterDevice);
    mvfilter::FolderRootItem* before = d->FolderRoot;
    UnbindVolumeFromFunDrive(letterDevice);
    EXPECT_EQ(d->DriveLetter, 0);
    EXPECT_NE(d->FolderRoot, before);  // rebuilt
    BindVolumeToFunDrive(letterDevice);
    ASSERT_EQ(d->DriveLetter, letter);
    FolderRootItem* root = d->FolderRoot;
    ASSERT_TRUE(root);

    wchar_t* kept = GetExcludedPaths(d);
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::wstring(kept, MultiStringSizeW(kept)), editedList);
    free(kept);
    EXPECT_EQ(root->State, r.editPath ? kFolderMixed : kFolderExcluded);
    EXPECT_EQ(root->CountMode, r.countMode);
    EXPECT_EQ(root->ExcludedBytes, excludedBytes);
    EXPECT_EQ(root->IncludedBytes, includedBytes);
    const wchar_t* keptSaved = root->SavedExclusions.get();
    ASSERT_TRUE(keptSaved);
    EXPECT_EQ(std::wstring(keptSaved, MultiStringSizeW(keptSaved)), saved);

    // Cancel: the saved state comes back.
    root->CountMode = root->SavedCountMode;
    RestoreExcludedPaths(d, root->SavedExclusions.get());
    root->SavedExclusions.reset();
    wchar_t* restored = GetExcludedPaths(d);
    ASSERT_TRUE(restored);
    EXPECT_EQ(std::wstring(restored, MultiStringSizeW(restored)), saved);
    free(restored);
    EXPECT_EQ(root->State, kFolderMixed);
  }
}

}  // namespace
