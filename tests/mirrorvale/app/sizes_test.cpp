// Copy sizes and minimum sizes of source partitions, on a disk whose partitions carry the boot
// sectors of each kind, with the free space of the bench's volumes.
#include <gtest/gtest.h>

#include <string>

#include "appbench.h"
#include "clone/core/filesystemkind.h"
#include "fixturebench.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"

using namespace appbench;

namespace {

constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;

class SizesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string system = MakeImage("system.img", 1 << 20);
    std::string f = FixtureFolder();
    Start("trace = trace.txt\n"
          "[disk system]\nimage = " + system + "\nsize = 8M\nbus = sata\ndevice-number = 0\n"
          "[disk sizes]\nimage = " + f + "sizes.img\nbus = sata\ndevice-number = 1\nwrite-protected = yes\n"
          "[disk gpt]\nimage = " + f + "gpt.img\nbus = sata\ndevice-number = 2\nwrite-protected = yes\n"
          "[volume c]\ndisk = system\noffset = 1M\nletter = C\n" + FixtureText("sizes.bench") + FixtureText("gpt.bench"),
          &view);
  }
  void TearDown() override {
    SetSelectionView(nullptr);
    SetDataFolderRootForTest("");
  }
  RecordingView view;
};

TEST_F(SizesTest, CopyAndMinimumByKind) {
  ChooseSourceDisk(FindFunDiskByNumber(1));
  ASSERT_EQ(GetSourceDiskNumber(), 1);
  const struct {
    uint64_t offset, length;
    char letter;
    uint8_t kind;
    uint64_t copy, minimum;
  } expected[] = {
      {2048 * 512ull, 16 * kMiB, 0, 13, 16 * kMiB, 16 * kMiB},   // exFAT: its whole length
      {34816 * 512ull, 16 * kMiB, 0, 255, 16 * kMiB, 16 * kMiB}, // unknown: its whole length
      {67584 * 512ull, 16 * kMiB, 0, 0, 0, 8 * kMiB},            // no boot signature: nothing, 8 MiB
      // 1 MiB used of 4 MiB: the 8 MiB floor comes last, above the partition's length.
      {102400 * 512ull, 4 * kMiB, 'H', 7, 8 * kMiB, 8 * kMiB},
      // 30 GiB used of 100 GiB: the used bytes, and 5 % more as minimum. The quota's 1 GiB does not count.
      {112640 * 512ull, 100 * kGiB, 'G', 7, 30 * kGiB, 35 * kGiB},
  };
  clFunDrive* d = FirstFunDrive();
  for (const auto& e : expected) {
    ASSERT_TRUE(d) << e.offset;
    EXPECT_EQ(d->Offset, e.offset);
    EXPECT_EQ(d->Length, e.length);
    EXPECT_EQ(d->DriveLetter, e.letter) << e.offset;
    EXPECT_EQ(d->Kind, e.kind) << e.offset;
    EXPECT_EQ(d->DiskNumber, 1);
    EXPECT_EQ(FunDriveCopyBytes(d), e.copy) << e.offset;
    EXPECT_EQ(FunDriveMinimumBytes(d), e.minimum) << e.offset;
    d = NextFunDrive(d);
  }
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(SelectedDataSize(), 16 * kMiB + 16 * kMiB + 8 * kMiB + 8 * kMiB + 35 * kGiB + 8 * kMiB);

  // An unchecked partition copies nothing and needs nothing.
  clFunDrive* big = FindFunDriveByLetter('G');
  ASSERT_TRUE(big && big->FolderRoot);
  big->FolderRoot->State = mvfilter::kFolderExcluded;
  EXPECT_TRUE(IsWhollyExcluded(big));
  EXPECT_EQ(FunDriveCopyBytes(big), 0u);
  EXPECT_EQ(FunDriveMinimumBytes(big), 0u);
  // With every partition at minimum 0 nothing is selected.
  for (clFunDrive* p = FirstFunDrive(); p; p = NextFunDrive(p))
    p->FolderRoot->State = mvfilter::kFolderExcluded;
  EXPECT_EQ(SelectedDataSize(), 0u);
}

TEST_F(SizesTest, VolumeNamesAndRootPaths) {
  ChooseSourceDisk(FindFunDiskByNumber(1));
  EXPECT_FALSE(IsSourceSystemDisk());
  wchar_t name[1024];
  const struct {
    uint64_t offset;
    bool ok;
    const wchar_t* name;
    const wchar_t* root;
  } cases[] = {
      {112640 * 512ull, true, L"G:\\", L"G:\\"},
      {34816 * 512ull, true, L"\\\\?\\Volume{5a5a0000-0000-4000-8000-000000000002}\\",
       L"\\\\.\\STORAGE#VOLUME#UNKNOWN#{53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}\\"},
      {2048 * 512ull, false, L"", L""},  // neither letter nor volume
  };
  for (const auto& c : cases) {
    clFunDrive* d = FindFunDriveByOffset(c.offset);
    ASSERT_TRUE(d);
    EXPECT_EQ(GetVolumeName(d, name, 1024), c.ok) << c.offset;
    if (c.ok) {
      EXPECT_STREQ(name, c.name);
    }
    int error = -1;
    EXPECT_EQ(FunDriveRootPath(d, &error), c.root);
    EXPECT_EQ(error, c.ok ? 0 : ERROR_FILE_NOT_FOUND);
  }
  // The volume without letter still answers its label and size through its device path.
  clFunDrive* unknown = FindFunDriveByOffset(34816 * 512ull);
  EXPECT_EQ(FunDriveLabel(unknown), nullptr);
  uint64_t used = 1;
  EXPECT_TRUE(ComputeUsedBytes(unknown, true, &used));
}

TEST_F(SizesTest, GptAttributeBitsCopyTheWholePartition) {
  ChooseSourceDisk(FindFunDiskByNumber(2));
  clFunDrive* flagged = FindFunDriveByLetter('J');
  clFunDrive* plain = FindFunDriveByLetter('K');
  ASSERT_TRUE(flagged && plain);
  EXPECT_EQ(flagged->PlainData, 0);
  EXPECT_EQ(plain->PlainData, 1);
  EXPECT_EQ(flagged->Kind, 7);
  EXPECT_EQ(FunDriveCopyBytes(flagged), 16 * kMiB);
  EXPECT_EQ(FunDriveMinimumBytes(flagged), 16 * kMiB);
  // 4 MiB used of 16: copy 4 MiB up to the 8 MiB floor; minimum 4 MiB and 5 % of 16 MiB.
  EXPECT_EQ(FunDriveCopyBytes(plain), 8 * kMiB);
  EXPECT_EQ(FunDriveMinimumBytes(plain), 8 * kMiB);
}

TEST_F(SizesTest, FatMinimumIsTheSmallestVolumeTheCloneBuilds) {
  ChooseSourceDisk(FindFunDiskByNumber(2));
  // 1 MiB used of a 40 MiB FAT32: no smaller than the smallest FAT32 of 512-byte sectors (65527
  // clusters after both FATs, whatever the target's start).
  clFunDrive* fat32 = FindFunDriveByLetter('L');
  ASSERT_TRUE(fat32);
  EXPECT_EQ(fat32->Kind, FsFat32);
  EXPECT_EQ(FunDriveCopyBytes(fat32), 8 * kMiB);
  EXPECT_EQ(FunDriveMinimumBytes(fat32), 34110464u);
}

TEST_F(SizesTest, LettersComeAndGo) {
  ChooseSourceDisk(FindFunDiskByNumber(1));
  ASSERT_TRUE(FindFunDriveByLetter('H'));
  ASSERT_EQ(EmuControl("unplug-volume smallntfs wide"), 0);
  Poll();
  EXPECT_EQ(FindFunDriveByLetter('H'), nullptr);
  clFunDrive* small = FindFunDriveByOffset(102400 * 512ull);
  ASSERT_TRUE(small);
  // Without letter or volume the partition is read through the disk and counted whole.
  EXPECT_EQ(small->Kind, 7);
  EXPECT_EQ(FunDriveCopyBytes(small), 4 * kMiB);
  EXPECT_GT(view.volumeChanges, 0);
  ASSERT_EQ(EmuControl("plug-volume smallntfs wide"), 0);
  Poll();
  EXPECT_EQ(FindFunDriveByLetter('H'), small);
  EXPECT_EQ(FunDriveCopyBytes(small), 8 * kMiB);
}

}  // namespace
