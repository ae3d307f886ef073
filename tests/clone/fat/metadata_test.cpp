// ReadAllMetadata of the FAT strategies reads every metadata sector of the source (boot sector,
// FAT, root and every folder) and no file data, so that the data hook sees what a metadata image
// needs. Runs on the disks made by make-fat-disks.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "clone/core/driveclone.h"
#include "clone/core/exclusions.h"
#include "clone/disk/driveclonefactory.h"
#include "testsupport.h"

namespace {

std::wstring DiskPath(const char* name) {
  wchar_t exe[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring dir(exe, n);
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return dir + L"disks\\" + std::wstring(name, name + strlen(name));
}

// Remembers every sector read.
class ReadLog : public ImageDisk {
public:
  using ImageDisk::ImageDisk;
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override {
    const uint32_t done = ImageDisk::ReadBytes(buffer, offset, length, error);
    for (uint64_t s = offset / 512; s < (offset + done + 511) / 512; ++s) sectors.insert(s);
    return done;
  }
  std::set<uint64_t> sectors;
};

struct Partition {
  uint64_t start, folderSector, fileSector;
};

std::vector<Partition> Map() {
  std::vector<Partition> parts;
  std::wstring path = DiskPath("fatmbr-map.txt");
  std::ifstream map(std::string(path.begin(), path.end()));
  Partition p;
  while (map >> p.start >> p.folderSector >> p.fileSector) parts.push_back(p);
  return parts;
}

std::unique_ptr<clDiskDriveObject> Drive(clCustomDiskObject* disk, uint64_t start, uint64_t sectors, bool write) {
  auto d = std::make_unique<clDiskDriveObject>();
  d->disk = disk;
  d->startSector = start;
  d->geometry.bytesPerSector = 512;
  d->geometry.totalSectors = sectors;
  d->readable = true;
  d->writable = write;
  return d;
}

TEST(FatMetadataRead, ReadsFoldersAndNoFileData) {
  ScopedContext context;
  ResetExclusionDefaults();
  ReadLog source(DiskPath("fatmbr.img").c_str(), 512, false);
  ASSERT_TRUE(source.Opened());
  ImageDisk target(96 * 2048, 512);
  const auto parts = Map();
  ASSERT_EQ(parts.size(), 3u);
  const uint64_t sizes[] = {16384, 49152, 81920};
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i].start);
    clCustomDriveCloneProcess process;
    process.sourceDrive = Drive(&source, parts[i].start, sizes[i], false);
    process.targetDrive = Drive(&target, parts[i].start, sizes[i], true);
    std::unique_ptr<clCustomDriveClone> strategy(CreateDriveClone(&process));
    ASSERT_NE(strategy, nullptr);
    source.sectors.clear();
    strategy->ReadAllMetadata();
    EXPECT_EQ(GetCloneErrorCount(), 0);
    EXPECT_TRUE(source.sectors.count(parts[i].start)) << "boot sector";
    EXPECT_TRUE(source.sectors.count(parts[i].start + parts[i].folderSector)) << "a folder two levels down";
    EXPECT_FALSE(source.sectors.count(parts[i].start + parts[i].fileSector)) << "file data";
    EXPECT_TRUE(target.writes.empty());
  }
}

// A damaged tree (a folder that contains itself, a folder on a free cluster) is read to its end.
TEST(FatMetadataRead, DamagedFoldersEndTheWalk) {
  ScopedContext context;
  ReadLog source(DiskPath("fatdamaged.img").c_str(), 512, false);
  ASSERT_TRUE(source.Opened());
  ImageDisk target(32 * 2048, 512);
  clCustomDriveCloneProcess process;
  process.sourceDrive = Drive(&source, 2048, 40960, false);
  process.targetDrive = Drive(&target, 2048, 40960, true);
  std::unique_ptr<clCustomDriveClone> strategy(CreateDriveClone(&process));
  ASSERT_NE(strategy, nullptr);
  strategy->ReadAllMetadata();
  // The boot sector, one FAT of 40 sectors, the root's 32 and the three sound folders' 4 each (one has
  // stray bits in its dot entries, which the copy writes afresh).
  EXPECT_EQ(source.sectors.size(), 1u + 40 + 32 + 12);
  EXPECT_TRUE(target.writes.empty());
}

}  // namespace
