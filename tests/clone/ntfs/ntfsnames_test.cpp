#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clone/ntfs/ntfsnames.h"
#include "recordmaker.h"

namespace {

constexpr uint32_t kClusterBytes = 4096, kRecordBytes = 1024, kMftRecords = 64;
constexpr uint64_t kBase = 20, kExtension = 21, kOtherFile = 22;
constexpr uint16_t kSequence = 3;
constexpr uint32_t kListCluster = 100;  // where a non-resident list's bytes lie

uint64_t Reference(uint64_t number, uint16_t sequence) { return number | uint64_t(sequence) << 48; }

// An MFT of kMftRecords records at cluster 0, read record by record; reads of it are counted.
class MftHost : public MemoryHost {
 public:
  MftHost() : MemoryHost(kClusterBytes, 2048), mft_(AllocateRunList(1)) {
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

std::vector<uint8_t> FileName(uint64_t parent, const std::u16string& name, uint8_t space = 1) {
  std::vector<uint8_t> value(66 + 2 * name.size(), 0);
  Set64(value.data(), parent);
  value[64] = uint8_t(name.size());
  value[65] = space;
  for (size_t i = 0; i < name.size(); ++i) Set16(value.data() + 66 + 2 * i, name[i]);
  return value;
}

// Attribute list entries of $FILE_NAME attributes in the given records.
std::vector<uint8_t> ListOf(const std::vector<uint64_t>& references) {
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

std::vector<std::wstring> NamesOf(MftHost& host, uint64_t n, NtfsNamesRead* read) {
  std::vector<NtfsName> names;
  *read = NtfsReadNames(host, n, &names);
  std::vector<std::wstring> out;
  for (const NtfsName& name : names) out.push_back(name.name);
  return out;
}

// File kBase: "base" in its own record and "ext" in its extension record kExtension; record
// kOtherFile is a file of its own with the name "other".
void PutFiles(MftHost& host, const std::vector<uint8_t>& list, bool nonResident) {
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

}  // namespace

// What the list names is read only where it is an extension record of this very file.
TEST(NtfsNames, ListEntriesAreTakenOnlyForTheFilesOwnExtensions) {
  const uint64_t extension = Reference(kExtension, kSequence), self = Reference(kBase, kSequence);
  struct Case {
    const char* what;
    std::vector<uint64_t> listed;
    std::vector<std::wstring> names;
  } cases[] = {
      {"its extension", {self, extension}, {L"base", L"ext"}},
      {"its extension, twice", {extension, self, extension}, {L"base", L"ext"}},
      {"itself under another sequence number", {Reference(kBase, 9)}, {L"base"}},
      {"its extension under another sequence number", {Reference(kExtension, 9)}, {L"base"}},
      {"another file's base record", {Reference(kOtherFile, kSequence)}, {L"base"}},
      {"a blank record", {Reference(30, 0)}, {L"base"}},
      {"a record past the MFT", {Reference(kMftRecords + 5, kSequence), Reference(~0ull >> 16, 1)}, {L"base"}},
  };
  for (const Case& c : cases) {
    for (bool nonResident : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (nonResident ? ", non-resident list" : ", resident list"));
      MftHost host;
      PutFiles(host, ListOf(c.listed), nonResident);
      NtfsNamesRead read;
      EXPECT_EQ(NamesOf(host, kBase, &read), c.names);
      EXPECT_EQ(read, NtfsNamesRead::kNames);
    }
  }
}

// A damaged list that names the same records under thousands of sequence numbers: each record is
// read once (the list used to be compared with itself entry by entry, and each entry read).
TEST(NtfsNames, AListNamingARecordOverAndOverReadsItOnce) {
  std::vector<uint64_t> listed;
  for (uint16_t sequence = 1; sequence < 20000; ++sequence) {
    listed.push_back(Reference(kExtension, sequence));
    listed.push_back(Reference(kOtherFile, sequence));
  }
  MftHost host;
  PutFiles(host, ListOf(listed), true);
  NtfsNamesRead read;
  EXPECT_EQ(NamesOf(host, kBase, &read), (std::vector<std::wstring>{L"base", L"ext"}));
  EXPECT_EQ(read, NtfsNamesRead::kNames);
  EXPECT_EQ(host.mftReads, 3);  // the base record and the two records the list names
}
