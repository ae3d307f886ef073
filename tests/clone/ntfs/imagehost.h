// An NTFS volume in an image file, standing in for the partition clone process: reads come
// from the image; as a target the same image takes the rebuilt records and index clusters, and
// clusters are taken from the volume's own $Bitmap.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "clone/ntfs/ntfsfilerecords.h"
#include "clone/ntfs/ntfshost.h"
#include "logcapture.h"

class ImageHost : public NtfsCloneHost {
 public:
  ~ImageHost() override;
  // Reads the boot sector and the MFT's run list; error() says what failed.
  bool Open(const std::string& path, bool writable);
  const std::string& Error() const { return error_; }

  const VolumeGeometry& SourceGeometry() const override { return geometry_; }
  const VolumeGeometry& TargetGeometry() const override { return geometry_; }
  int ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector,
                         uint32_t sectors) override;
  // Changes the bytes of every later MFT read that starts at the given stream sector.
  std::function<void(uint8_t*)> patch;
  uint64_t patchSector = 0;
  const ClusterRunList* MftRunList() const override { return mft_; }
  uint64_t MftRecordCount() const override { return records_; }
  uint8_t* MftImage() override { return nullptr; }

  void MarkTargetRecord(uint64_t recordNumber) override { marked.push_back(recordNumber); }
  int TakeTargetClusters(uint64_t count, uint64_t* start) override;
  int WriteTargetClusters(const uint8_t* buffer, uint64_t cluster, uint32_t clusters) override;
  // The target is the source volume itself, so copied clusters stay where they are.
  int CopyNonResidentAttribute(uint8_t* attribute, uint32_t room) override { return 0; }

  // Target side of the tests.
  bool LoadBitmap();
  bool SaveBitmap();
  void FreeClusters(const ClusterRunList* list);
  bool WriteFileRecord(uint64_t number, const uint8_t* record);

  std::vector<uint64_t> marked;

 private:
  int Transfer(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector, uint32_t sectors, bool write);
  bool Fail(const std::string& text);

  FILE* file_ = nullptr;
  VolumeGeometry geometry_;
  ClusterRunList* mft_ = nullptr;
  uint64_t records_ = 0;
  uint64_t clusters_ = 0;
  ClusterRunList* bitmapRuns_ = nullptr;
  std::vector<uint8_t> bitmap_;
  std::string error_;
};

// Where the fixture script put the volumes (T: of the test prefix).
std::string FixturePath(const std::string& name);
std::vector<uint8_t> ReadWholeFile(const std::string& path, bool* ok);
