// Builds FILE records attribute by attribute for tests, and a volume in memory that serves
// them as an NTFS clone host.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfshost.h"
#include "clone/ntfs/ntfsrecord.h"
#include "logcapture.h"

// Builds one FILE record in place: each Resident or NonResident call writes an attribute at end_
// and Finish moves the end marker past it, so the record stays terminated after every call and its
// attributes lie in call order with ids 0, 1, 2 and so on.
class RecordMaker {
 public:
  explicit RecordMaker(uint32_t bytes = 1024) : record(bytes) {
    NtfsNewFileRecord(record.data(), bytes);
    Set16(record.data() + ntfsfile::kFlags, ntfsfile::kInUse | ntfsfile::kDirectory);
    // The first attribute's offset is read back from the header that NtfsNewFileRecord wrote, so
    // appending starts wherever that header ends; the end marker goes there at once, so a record
    // with no attributes is already terminated.
    end_ = Get16(record.data() + ntfsfile::kFirstAttribute);
    NtfsEndAttributes(record.data(), end_);
  }

  uint8_t* Resident(uint32_t type, const std::u16string& name, const std::vector<uint8_t>& value) {
    // The name's UTF-16 units start at 24, two bytes per character, and the value follows at
    // NtfsAlign8 of where they end; the attribute's length is NtfsAlign8 of the value's end.
    uint32_t nameOffset = 24, valueOffset = NtfsAlign8(24 + 2 * uint32_t(name.size()));
    uint8_t* a = Header(type, name, nameOffset, NtfsAlign8(valueOffset + uint32_t(value.size())));
    Set32(a + ntfsattr::kValueLength, uint32_t(value.size()));
    Set16(a + ntfsattr::kValueOffset, uint16_t(valueOffset));
    // An empty value writes nothing: the length field stays 0 and the offset still points past the
    // name.
    if (!value.empty())
      memcpy(a + valueOffset, value.data(), value.size());
    return Finish(a);
  }

  // One extent from lowestVcn over the given runs; sizes only on the first extent.
  uint8_t* NonResident(uint32_t type, const std::u16string& name, const std::vector<ClusterRun>& runs,
                       uint64_t lowestVcn, uint64_t dataSize, uint32_t clusterBytes) {
    // The runs are copied into a ClusterRunList so the encoder can measure and write them; their
    // summed counts give the extent's span in clusters.
    ClusterRunList* list = AllocateRunList(uint32_t(runs.size()));
    uint64_t clusters = 0;
    for (const ClusterRun& r : runs) {
      list->runs[list->runCount++] = r;
      clusters += r.clusterCount;
    }
    // A non-resident header takes 64 bytes, so the name starts there and the encoded runs follow
    // at the next NtfsAlign8 offset.
    uint32_t runsOffset = NtfsAlign8(64 + 2 * uint32_t(name.size()));
    uint32_t length = NtfsAlign8(runsOffset + NtfsEncodedRunsLength(list));
    uint8_t* a = Header(type, name, 64, length);
    a[ntfsattr::kNonResident] = 1;
    Set64(a + ntfsattr::kLowestVcn, lowestVcn);
    // Two runs of 3 and 5 clusters from VCN 0 give highest VCN 7 and, with 4096-byte clusters, an
    // allocated size of 32768.
    Set64(a + ntfsattr::kHighestVcn, lowestVcn + clusters - 1);
    Set16(a + ntfsattr::kRunsOffset, uint16_t(runsOffset));
    // Only the extent starting at VCN 0 carries sizes; later extents keep the zeros that Header
    // wrote.
    if (lowestVcn == 0) {
      Set64(a + ntfsattr::kAllocatedSize, clusters * clusterBytes);
      Set64(a + ntfsattr::kDataSize, dataSize);
      Set64(a + ntfsattr::kInitializedSize, dataSize);
    }
    // The runs are encoded into the room between runsOffset and the attribute's end, and the
    // copied list is then freed.
    NtfsEncodeDataRuns(list, a + runsOffset, length - runsOffset);
    FreeRunList(list);
    return Finish(a);
  }

  // The record bytes as built so far, sized by the constructor and never grown.
  std::vector<uint8_t> record;

 private:
  // Zeroes the attribute's whole length at end_ first, so fields the caller does not set read as
  // zero, then writes type, length, name and the next id; the caller fills the rest and passes the
  // result to Finish.
  uint8_t* Header(uint32_t type, const std::u16string& name, uint32_t nameOffset, uint32_t length) {
    uint8_t* a = record.data() + end_;
    memset(a, 0, length);
    Set32(a, type);
    Set32(a + 4, length);
    a[ntfsattr::kNameLength] = uint8_t(name.size());
    Set16(a + ntfsattr::kNameOffset, uint16_t(nameOffset));
    Set16(a + ntfsattr::kId, nextId_++);
    for (size_t i = 0; i < name.size(); ++i) Set16(a + nameOffset + 2 * i, uint16_t(name[i]));
    return a;
  }
  // Advances end_ by the length stored in the attribute, rewrites the end marker there and updates
  // the record's next-attribute id, so the header agrees with the attributes after every add.
  uint8_t* Finish(uint8_t* a) {
    end_ += AttrLength(a);
    NtfsEndAttributes(record.data(), end_);
    Set16(record.data() + ntfsfile::kNextAttributeId, nextId_);
    return a;
  }

  // Offset of the end marker, which is also where the next attribute is written.
  uint32_t end_ = 0;
  uint16_t nextId_ = 0;
};

// A volume of 512-byte sectors in memory. Reads and target writes go to the same bytes.
class MemoryHost : public NtfsCloneHost {
 public:
  // Disk bytes start zeroed; with data at sector 0 and cluster 0, cluster c lies at byte c times
  // clusterBytes of disk.
  MemoryHost(uint32_t clusterBytes, uint32_t clusters) : disk(size_t(clusterBytes) * clusters), clusters_(clusters) {
    geometry_.bytesPerSector = 512;
    geometry_.bytesPerCluster = clusterBytes;
    geometry_.totalSectors = disk.size() / 512;
    geometry_.firstDataSector = 0;
    geometry_.firstDataCluster = 0;
    geometry_.fileRecordBytes = 1024;
    geometry_.indexRecordBytes = 4096;
  }
  const VolumeGeometry& SourceGeometry() const override { return geometry_; }
  // Source and target share one geometry object, so a change made through Geometry() shows on
  // both.
  const VolumeGeometry& TargetGeometry() const override { return geometry_; }
  int ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector,
                         uint32_t sectors) override {
    // Each pass asks GetRunListSectors where sector firstSector of the list lies and how many
    // sectors follow in that piece; a zero count fails with 1, a sparse piece reads as zeros, and
    // a piece reaching past the disk fails with 1.
    while (sectors > 0) {
      uint64_t place = 0;
      uint64_t n = GetRunListSectors(&geometry_, list, firstSector, &place);
      if (n == 0) return 1;
      if (n > sectors) n = sectors;
      if (place == kSparseRunStart) {
        memset(buffer, 0, size_t(n * 512));
      } else {
        if ((place + n) * 512 > disk.size()) return 1;
        memcpy(buffer, disk.data() + place * 512, size_t(n * 512));
      }
      buffer += n * 512;
      firstSector += n;
      sectors -= uint32_t(n);
    }
    return 0;
  }
  // This host has no MFT: no run list, no image and a record count of zero.
  const ClusterRunList* MftRunList() const override { return nullptr; }
  uint64_t MftRecordCount() const override { return 0; }
  uint8_t* MftImage() override { return nullptr; }
  // Marked record numbers are kept in call order for the tests to check.
  void MarkTargetRecord(uint64_t recordNumber) override { marked.push_back(recordNumber); }
  int TakeTargetClusters(uint64_t count, uint64_t* start) override {
    // Clusters are handed out in order from cursor: with 16 clusters and cursor 10, a request for
    // 6 gets start 10 and moves cursor to 16, while a request for 7 fails with 112 and leaves
    // cursor as it was.
    if (cursor + count > clusters_) return 112;
    *start = cursor;
    cursor += count;
    return 0;
  }
  int WriteTargetClusters(const uint8_t* buffer, uint64_t cluster, uint32_t count) override {
    const size_t bytes = size_t(count) * geometry_.bytesPerCluster;
    // Target writes land in the same bytes that reads come from; a write ending past the disk
    // fails with 1 and writes nothing.
    if ((cluster + count) * geometry_.bytesPerCluster > disk.size()) return 1;
    memcpy(disk.data() + cluster * geometry_.bytesPerCluster, buffer, bytes);
    return 0;
  }
  int CopyNonResidentAttribute(uint8_t* attribute, uint32_t room) override {
    // Only counts the call and succeeds, leaving the attribute as it was.
    ++copied;
    return 0;
  }

  VolumeGeometry& Geometry() { return geometry_; }

  std::vector<uint8_t> disk;
  std::vector<uint64_t> marked;
  uint64_t cursor = 0;
  int copied = 0;

 private:
  VolumeGeometry geometry_;
  uint64_t clusters_;
};
