/*
 * Serves an NTFS volume image file to the NTFS code under test. Open reads the geometry from the
 * boot sector, reaches the MFT through a provisional run, and then loads its full run list from
 * record 0. Transfer turns sectors of a run list into reads and writes at file offsets. The
 * cluster bitmap is read into memory by LoadBitmap, changed by TakeTargetClusters and
 * FreeClusters, and written back by SaveBitmap. All of these need Open first, and all bitmap calls
 * need LoadBitmap. Helpers for fixture paths and whole-file reads sit alongside.
 */
#include "imagehost.h"

#include <algorithm>
#include <cstring>

#include "clone/core/bitmap.h"
#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfslog.h"

namespace {

bool Seek(FILE* f, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, int64_t(offset), SEEK_SET) == 0;
#else
  return fseeko(f, off_t(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

// Both run lists and the file are released here, whether or not Open or LoadBitmap got that far.
ImageHost::~ImageHost() {
  FreeRunList(mft_);
  FreeRunList(bitmapRuns_);
  if (file_) fclose(file_);
}

// Records the message and returns false, so callers can write `return Fail(...)` or `ok ||
// Fail(...)`.
bool ImageHost::Fail(const std::string& text) {
  error_ = text;
  return false;
}

bool ImageHost::Open(const std::string& path, bool writable) {
  file_ = fopen(path.c_str(), writable ? "r+b" : "rb");
  if (!file_) return Fail("cannot open " + path);
  uint8_t boot[512];
  if (fread(boot, 1, sizeof boot, file_) != sizeof boot || memcmp(boot + 3, "NTFS    ", 8) != 0) {
    return Fail("no NTFS boot sector in " + path);
  }
  geometry_.bytesPerSector = Get16(boot + 0x0B);
  uint8_t spc = boot[0x0D];
  // A byte above 0x80 is a negative power of two: 0xF7 gives 1 << (256 - 247) = 512 sectors.
  // Smaller values are used as they are, so 8 sectors of 512 bytes give 4096-byte clusters.
  geometry_.bytesPerCluster = geometry_.bytesPerSector * (spc > 0x80 ? 1u << (256 - spc) : spc);
  geometry_.totalSectors = Get64(boot + 0x28);
  geometry_.firstDataSector = 0;
  geometry_.firstDataCluster = 0;
  geometry_.fileRecordBytes = NtfsSizeFromCode(int8_t(boot[0x40]), geometry_.bytesPerCluster);
  geometry_.indexRecordBytes = NtfsSizeFromCode(int8_t(boot[0x44]), geometry_.bytesPerCluster);
  // The cluster count bounds every bitmap search and free below.
  clusters_ = geometry_.totalSectors * geometry_.bytesPerSector / geometry_.bytesPerCluster;

  // The MFT's own runs live in record 0; the first records are reached through a provisional
  // run at the boot sector's MFT cluster.
  uint64_t firstClusters = (16ull * geometry_.fileRecordBytes + geometry_.bytesPerCluster - 1) /
                           geometry_.bytesPerCluster;
  mft_ = AllocateRunList(1);
  mft_->runCount = 1;
  mft_->totalClusters = firstClusters;
  mft_->runs[0] = {firstClusters, Get64(boot + 0x30)};
  // The provisional run covers only the first 16 records, so only those can be read until the full
  // list replaces it.
  records_ = 16;
  FileRecords mft;
  if (ReadFileRecords(*this, 0, 0, mft) != 0) return Fail("cannot read MFT record 0");
  int code = 0;
  ClusterRunList* full = FileRecordsLoadClusterList(mft, AttributeKey::Make(kAttrData), geometry_.bytesPerCluster,
                                                    &code);
  if (!full) return Fail("cannot load the MFT's runs");
  FreeRunList(mft_);
  mft_ = full;
  // From here on the record count follows the MFT's full data length.
  records_ = mft_->totalBytes / geometry_.fileRecordBytes;
  return true;
}

// Each step asks GetRunListSectors for the contiguous sectors at `sector` and where they lie. A
// sector outside the list ends the transfer with an error. Sparse runs read as zeros and refuse
// writes. The image is read as the volume itself, so a place in sectors times the sector size is
// the file offset.
int ImageHost::Transfer(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector, uint32_t sectors,
                        bool write) {
  const uint32_t bps = geometry_.bytesPerSector;
  uint64_t sector = firstSector;
  while (sectors > 0) {
    uint64_t place = 0;
    uint64_t n = GetRunListSectors(&geometry_, list, sector, &place);
    if (n == 0) return 1;
    // The piece is clamped so the last step never moves past the requested count.
    n = std::min<uint64_t>(n, sectors);
    if (place == kSparseRunStart) {
      if (write) return 1;
      memset(buffer, 0, size_t(n * bps));
    } else {
      if (!Seek(file_, place * bps)) return 25;
      size_t done = write ? fwrite(buffer, 1, size_t(n * bps), file_) : fread(buffer, 1, size_t(n * bps), file_);
      if (done != n * bps) return write ? 29 : 30;
    }
    buffer += n * bps;
    sector += n;
    sectors -= uint32_t(n);
  }
  return 0;
}

int ImageHost::ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector,
                                  uint32_t sectors) {
  int code = Transfer(list, buffer, firstSector, sectors, false);
  // After a successful read of the MFT that starts exactly at patchSector, the hook can change the
  // record in the buffer while the file stays as it is.
  if (code == 0 && patch && list == mft_ && firstSector == patchSector) patch(buffer);
  return code;
}

int ImageHost::TakeTargetClusters(uint64_t count, uint64_t* start) {
  *start = AllocateBitmapRange(bitmap_.data(), clusters_, count);
  return *start == kNoBitmapRange ? 112 : 0;
}

int ImageHost::WriteTargetClusters(const uint8_t* buffer, uint64_t cluster, uint32_t clusters) {
  const size_t bytes = size_t(clusters) * geometry_.bytesPerCluster;
  if (!Seek(file_, cluster * geometry_.bytesPerCluster) || fwrite(buffer, 1, bytes, file_) != bytes) return 29;
  return 0;
}

bool ImageHost::LoadBitmap() {
  FileRecords file;
  if (ReadFileRecords(*this, 6, 0, file) != 0) return Fail("cannot read $Bitmap");
  int code = 0;
  // Record 6 is read for its data runs. They give both the bitmap's size and where it is stored.
  bitmapRuns_ = FileRecordsLoadClusterList(file, AttributeKey::Make(kAttrData), geometry_.bytesPerCluster, &code);
  if (!bitmapRuns_) return Fail("cannot load the runs of $Bitmap");
  // The buffer spans whole clusters of the bitmap's runs, so Transfer can move it as a whole
  // number of sectors.
  bitmap_.assign(size_t(bitmapRuns_->totalClusters * geometry_.bytesPerCluster), 0);
  uint32_t sectors = uint32_t(bitmap_.size() / geometry_.bytesPerSector);
  return Transfer(bitmapRuns_, bitmap_.data(), 0, sectors, false) == 0 || Fail("cannot read $Bitmap");
}

// The bitmap is written back through the same runs it was read from, so LoadBitmap must have run
// first.
bool ImageHost::SaveBitmap() {
  uint32_t sectors = uint32_t(bitmap_.size() / geometry_.bytesPerSector);
  return Transfer(bitmapRuns_, bitmap_.data(), 0, sectors, true) == 0 || Fail("cannot write $Bitmap");
}

// Clears the list's clusters in the in-memory bitmap only.
void ImageHost::FreeClusters(const ClusterRunList* list) { FreeRunListInBitmap(list, bitmap_.data(), clusters_); }

bool ImageHost::WriteFileRecord(uint64_t number, const uint8_t* record) {
  const uint32_t bytes = geometry_.fileRecordBytes;
  // The record is protected in a copy, so the caller's buffer stays unprotected.
  std::vector<uint8_t> copy(record, record + bytes);
  if (!NtfsProtectFileRecord(copy.data(), bytes)) return Fail("cannot protect a record");
  // File records are whole sectors on these volumes.
  uint32_t bps = geometry_.bytesPerSector;
  // Record 5 with 1024-byte records and 512-byte sectors starts at sector 10 and spans 2 sectors
  // of the MFT's runs.
  return Transfer(mft_, copy.data(), number * bytes / bps, bytes / bps, true) == 0 || Fail("cannot write a record");
}

std::string FixturePath(const std::string& name) {
#ifdef _WIN32
  return "T:\\ntfs-fixtures\\" + name;
#else
  // On other systems NTFS_FIXTURES chooses the directory, with /tmp/ntfs-fixtures when it is
  // unset.
  const char* dir = getenv("NTFS_FIXTURES");
  return std::string(dir ? dir : "/tmp/ntfs-fixtures") + "/" + name;
#endif
}

// `ok` turns false only when the file cannot be opened. A read that stops early ends the loop and
// still reports success with the bytes gathered so far.
std::vector<uint8_t> ReadWholeFile(const std::string& path, bool* ok) {
  std::vector<uint8_t> data;
  *ok = false;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  fclose(f);
  *ok = true;
  return data;
}
