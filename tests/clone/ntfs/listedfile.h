// A small MFT in memory for tests of a file's record set: file kBase with an attribute list, its
// extension record kExtension and another file kOtherFile; reads of the MFT are counted.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recordmaker.h"

namespace listedfile {

constexpr uint32_t kClusterBytes = 4096, kRecordBytes = 1024, kMftRecords = 64;
constexpr uint64_t kBase = 20, kExtension = 21, kOtherFile = 22;
constexpr uint16_t kSequence = 3;
constexpr uint32_t kListCluster = 100;  // where a non-resident list's bytes lie

inline uint64_t Reference(uint64_t number, uint16_t sequence) { return number | uint64_t(sequence) << 48; }

// An MFT of kMftRecords records at cluster 0, read record by record; reads of it are counted.
class MftHost : public MemoryHost {
 public:
  explicit MftHost(uint32_t clusters = 2048) : MemoryHost(kClusterBytes, clusters), mft_(AllocateRunList(1)) {
    mft_->runs[0] = {kMftRecords * kRecordBytes / kClusterBytes, 0};
    mft_->runCount = 1;
    mft_->totalClusters = mft_->runs[0].clusterCount;
  }
  const ClusterRunList* MftRunList() const override { return mft_.get(); }
  uint64_t MftRecordCount() const override { return kMftRecords; }
  int ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector,
                         uint32_t sectors) override {
    if (list == mft_.get()) ++mftReads;
    return MemoryHost::ReadRunListSectors(list, buffer, firstSector, sectors);
  }
  // Puts a record made by RecordMaker in slot n, as the volume holds it.
  void Put(uint64_t n, RecordMaker& maker, uint16_t sequence, uint64_t baseReference) {
    uint8_t* r = maker.record.data();
    Set16(r + ntfsfile::kSequence, sequence);
    Set32(r + ntfsfile::kRecordNumber, uint32_t(n));
    Set64(r + ntfsfile::kBaseReference, baseReference);
    Set16(r + ntfsfile::kFlags, ntfsfile::kInUse);
    ASSERT_TRUE(NtfsProtectFileRecord(r, kRecordBytes));
    memcpy(disk.data() + n * kRecordBytes, r, kRecordBytes);
  }
  int mftReads = 0;

 private:
  RunListPtr mft_;
};

inline std::vector<uint8_t> FileName(uint64_t parent, const std::u16string& name, uint8_t space = 1) {
  std::vector<uint8_t> value(66 + 2 * name.size(), 0);
  Set64(value.data(), parent);
  value[64] = uint8_t(name.size());
  value[65] = space;
  for (size_t i = 0; i < name.size(); ++i) Set16(value.data() + 66 + 2 * i, name[i]);
  return value;
}

// Attribute list entries of $FILE_NAME attributes in the given records.
inline std::vector<uint8_t> ListOf(const std::vector<uint64_t>& references) {
  std::vector<uint8_t> list;
  for (uint64_t reference : references) {
    uint8_t entry[32] = {};
    Set32(entry, kAttrFileName);
    Set16(entry + 4, sizeof entry);
    entry[7] = 26;
    Set64(entry + 16, reference);
    list.insert(list.end(), entry, entry + sizeof entry);
  }
  return list;
}

// File kBase: "base" in its own record and "ext" in its extension record kExtension; record
// kOtherFile is a file of its own with the name "other".
inline void PutFiles(MftHost& host, const std::vector<uint8_t>& list, bool nonResident) {
  RecordMaker base;
  base.Resident(kAttrFileName, u"", FileName(5, u"base"));
  if (nonResident) {
    memcpy(host.disk.data() + uint64_t(kListCluster) * kClusterBytes, list.data(), list.size());
    const uint64_t clusters = (list.size() + kClusterBytes - 1) / kClusterBytes;
    base.NonResident(kAttrAttributeList, u"", {{clusters, kListCluster}}, 0, list.size(), kClusterBytes);
  } else {
    base.Resident(kAttrAttributeList, u"", list);
  }
  host.Put(kBase, base, kSequence, 0);
  RecordMaker extension;
  extension.Resident(kAttrFileName, u"", FileName(5, u"ext"));
  host.Put(kExtension, extension, kSequence, Reference(kBase, kSequence));
  RecordMaker other;
  other.Resident(kAttrFileName, u"", FileName(5, u"other"));
  host.Put(kOtherFile, other, kSequence, 0);
}

}  // namespace listedfile
