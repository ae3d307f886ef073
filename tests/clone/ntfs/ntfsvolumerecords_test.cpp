// The single-record finders, the extent size check, the cluster state of a run list, freeing runs
// in the volume bitmap and the entries of INDX records, on volumes that mkfs.ntfs and ntfs-3g made,
// judged by what ntfs-3g's own tools say of the same records (ntfsinfo, ntfscat, a deletion).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "clone/core/bitmap.h"
#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsindex.h"
#include "imagehost.h"

namespace {

// One attribute as ntfsinfo -v dumps it.
struct InfoRun {
  uint64_t vcn = 0, lcn = 0, length = 0;
  bool hole = false;
};
struct InfoAttribute {
  uint32_t type = 0;
  uint64_t record = 0;  // the MFT record that holds it
  bool resident = false;
  uint16_t id = 0;
  std::string name;
  uint64_t lowestVcn = 0, highestVcn = 0, dataSize = 0, allocatedSize = 0;
  std::vector<InfoRun> runs;
};

uint64_t Number(const std::string& text) { return std::stoull(text, nullptr, 0); }

// The value after the field's label: the first word of what follows the label's tab.
std::string FieldValue(const std::string& line, const std::string& label) {
  std::istringstream rest(line.substr(line.find(label) + label.size()));
  std::string value;
  rest >> value;
  return value;
}

std::vector<InfoAttribute> ReadNtfsinfo(const std::string& path) {
  std::vector<InfoAttribute> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Dumping attribute ", 0) == 0) {
      InfoAttribute a;
      const size_t open = line.find("(0x");
      if (open == std::string::npos || line.find("from mft record ") == std::string::npos) continue;
      a.type = uint32_t(Number(line.substr(open + 1, line.find(')', open) - open - 1)));
      a.record = Number(FieldValue(line, "from mft record "));
      out.push_back(a);
      continue;
    }
    if (out.empty()) continue;
    InfoAttribute& a = out.back();
    if (line.find("\tResident:") == 0) a.resident = FieldValue(line, "Resident:") == "Yes";
    if (line.find("\tAttribute name:") == 0) {
      const size_t q = line.find('\'');
      a.name = line.substr(q + 1, line.rfind('\'') - q - 1);
    }
    if (line.find("\tAttribute instance:") == 0) a.id = uint16_t(Number(FieldValue(line, "instance:")));
    if (line.find("\tLowest VCN") == 0) a.lowestVcn = Number(FieldValue(line, "Lowest VCN"));
    if (line.find("\tHighest VCN:") == 0) a.highestVcn = Number(FieldValue(line, "Highest VCN:"));
    if (line.find("\tData size:") == 0) a.dataSize = Number(FieldValue(line, "Data size:"));
    if (line.find("\tAllocated size:") == 0) a.allocatedSize = Number(FieldValue(line, "Allocated size:"));
    if (line.find("\t\t\t0x") == 0) {
      std::istringstream fields(line);
      std::string vcn, lcn, length;
      fields >> vcn >> lcn >> length;
      if (lcn == "<RL_NOT_MAPPED>") continue;  // the part another extent maps
      InfoRun r;
      r.vcn = Number(vcn);
      r.hole = lcn == "<HOLE>";
      r.lcn = r.hole ? 0 : Number(lcn);
      r.length = Number(length);
      a.runs.push_back(r);
    }
  }
  return out;
}

struct Listed {
  uint64_t record;
  std::string path;
};

std::vector<Listed> ReadListing(const std::string& name) {
  std::vector<Listed> out;
  std::ifstream in(FixturePath(name));
  uint64_t record;
  std::string path;
  while (in >> record >> path) out.push_back({record, path});
  return out;
}

// $MFT, the root folder, $Bitmap and $Secure, then the volume's listed files.
std::vector<uint64_t> InfoRecords(const std::string& volume) {
  std::vector<uint64_t> records = {0, 5, 6, 9};
  for (const Listed& l : ReadListing(volume + ".files")) records.push_back(l.record);
  return records;
}

// The attribute of the record with that id.
uint8_t* AttributeById(RecordBuffer& record, uint16_t id) {
  NtfsAttributeWalk walk(record.Data(), record.Length());
  while (uint8_t* a = walk.Next()) {
    if (Get16(a + ntfsattr::kId) == id) return a;
  }
  return nullptr;
}

std::vector<uint8_t> ReadBytes(const std::string& name) {
  bool ok = false;
  std::vector<uint8_t> bytes = ReadWholeFile(FixturePath(name), &ok);
  EXPECT_TRUE(ok) << name;
  return bytes;
}

// Every attribute type the system knows of, and some that no record here holds.
const uint32_t kTypes[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0x100};

// For each record that ntfsinfo dumped attributes from (base and extension records alike): the
// first attribute of each type is the one ntfsinfo lists first in that record, a type it lists
// nowhere in the record is not found, and every non-resident extent is found by its lowest VCN.
TEST(NtfsVolumeRecords, SingleRecordFindersAgreeWithNtfsinfo) {
  LogCapture log;
  size_t extensionRecords = 0, extents = 0;
  for (const char* volume : {"main", "frag"}) {
    ImageHost host;
    ASSERT_TRUE(host.Open(FixturePath(std::string(volume) + ".img"), false)) << host.Error();
    for (uint64_t base : InfoRecords(volume)) {
      const std::vector<InfoAttribute> info =
          ReadNtfsinfo(FixturePath("expected/" + std::string(volume) + "-" + std::to_string(base) + ".info"));
      ASSERT_FALSE(info.empty()) << volume << " " << base;
      std::map<uint64_t, std::vector<const InfoAttribute*>> byRecord;
      for (const InfoAttribute& a : info) byRecord[a.record].push_back(&a);
      for (const auto& held : byRecord) {
        SCOPED_TRACE(std::string(volume) + " record " + std::to_string(held.first) + " of " + std::to_string(base));
        extensionRecords += held.first != base;
        RecordBuffer record;
        ASSERT_EQ(0, ReadFileRecord(host, held.first, 0, record));
        for (uint32_t type : kTypes) {
          const auto first = std::find_if(held.second.begin(), held.second.end(),
                                          [type](const InfoAttribute* a) { return a->type == type; });
          const uint8_t* found = NtfsFindAttribute(record.Data(), record.Length(), type);
          if (first == held.second.end()) {
            EXPECT_EQ(nullptr, found) << "type " << type;
          } else {
            ASSERT_NE(nullptr, found) << "type " << type;
            EXPECT_EQ((*first)->id, Get16(found + ntfsattr::kId)) << "type " << type;
          }
        }
        for (const InfoAttribute* a : held.second) {
          if (a->resident) continue;
          ++extents;
          const uint8_t* found = NtfsFindNonResidentAttribute(record.Data(), record.Length(), a->type, a->lowestVcn);
          ASSERT_NE(nullptr, found) << "type " << a->type << " from VCN " << a->lowestVcn;
          // The first extent of the type from that VCN: another name may come first.
          const auto first = std::find_if(held.second.begin(), held.second.end(), [a](const InfoAttribute* b) {
            return !b->resident && b->type == a->type && b->lowestVcn == a->lowestVcn;
          });
          EXPECT_EQ((*first)->id, Get16(found + ntfsattr::kId));
          const bool next = std::any_of(held.second.begin(), held.second.end(), [a](const InfoAttribute* b) {
            return !b->resident && b->type == a->type && b->lowestVcn == a->highestVcn + 1;
          });
          if (!next) {
            EXPECT_EQ(nullptr, NtfsFindNonResidentAttribute(record.Data(), record.Length(), a->type, a->highestVcn + 1))
                << "type " << a->type << " past VCN " << a->highestVcn;
          }
        }
      }
    }
  }
  EXPECT_GT(extensionRecords, 0u) << "the fragmented file's extension records";
  EXPECT_GT(extents, 10u);
  EXPECT_TRUE(log.lines.empty());
}

// Every first extent of every non-resident attribute that ntfsinfo dumped passes the size check
// with the sizes ntfsinfo reads; damage put into one of them fails it.
TEST(NtfsVolumeRecords, ExtentSizesOfRealRecordsAreValid) {
  LogCapture log;
  ImageHost host;
  ASSERT_TRUE(host.Open(FixturePath("main.img"), false)) << host.Error();
  size_t checked = 0;
  for (uint64_t base : InfoRecords("main")) {
    for (const InfoAttribute& a : ReadNtfsinfo(FixturePath("expected/main-" + std::to_string(base) + ".info"))) {
      if (a.resident || a.lowestVcn != 0) continue;
      SCOPED_TRACE("record " + std::to_string(a.record) + " type " + std::to_string(a.type));
      RecordBuffer record;
      ASSERT_EQ(0, ReadFileRecord(host, a.record, 0, record));
      const uint8_t* attribute = AttributeById(record, a.id);
      ASSERT_NE(nullptr, attribute);
      EXPECT_EQ(a.allocatedSize, AttrAllocatedSize(attribute));
      EXPECT_EQ(a.dataSize, AttrDataSize(attribute));
      EXPECT_TRUE(NtfsNonResidentSizesValid(attribute));
      ++checked;
    }
  }
  EXPECT_GT(checked, 5u);

  const std::vector<Listed> files = ReadListing("main.files");
  const auto big = std::find_if(files.begin(), files.end(), [](const Listed& l) { return l.path == "./big.bin"; });
  ASSERT_NE(files.end(), big);
  RecordBuffer record;
  ASSERT_EQ(0, ReadFileRecord(host, big->record, 0, record));
  uint8_t* data = NtfsFindNonResidentAttribute(record.Data(), record.Length(), kAttrData, 0);
  ASSERT_NE(nullptr, data);
  const std::vector<uint8_t> sound(data, data + AttrLength(data));
  const struct Case {
    const char* what;
    void (*damage)(uint8_t*);
    bool valid;
  } cases[] = {
      {"as read", [](uint8_t*) {}, true},
      {"data one byte above the allocation",
       [](uint8_t* a) { Set64(a + ntfsattr::kDataSize, AttrAllocatedSize(a) + 1); }, false},
      {"data equal to the allocation", [](uint8_t* a) { Set64(a + ntfsattr::kDataSize, AttrAllocatedSize(a)); },
       true},
      {"clusters but no highest VCN", [](uint8_t* a) { Set64(a + ntfsattr::kHighestVcn, kNtfsNoVcn); }, false},
      {"no allocation but a highest VCN", [](uint8_t* a) { Set64(a + ntfsattr::kAllocatedSize, 0); }, false},
      {"empty",
       [](uint8_t* a) {
         Set64(a + ntfsattr::kAllocatedSize, 0);
         Set64(a + ntfsattr::kDataSize, 0);
         Set64(a + ntfsattr::kHighestVcn, kNtfsNoVcn);
       },
       true},
      {"empty with data",
       [](uint8_t* a) {
         Set64(a + ntfsattr::kAllocatedSize, 0);
         Set64(a + ntfsattr::kHighestVcn, kNtfsNoVcn);
       },
       false},
      {"flagged resident", [](uint8_t* a) { a[ntfsattr::kNonResident] = 0; }, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> attribute = sound;
    c.damage(attribute.data());
    EXPECT_EQ(c.valid, NtfsNonResidentSizesValid(attribute.data())) << c.what;
  }
  EXPECT_TRUE(log.lines.empty());
}

// The cluster state of every VCN that begins, ends or lies in the middle of a run that ntfsinfo
// lists for a file's $DATA, in our run list of all its extents: holes where ntfsinfo has them,
// clusters where it has them, set in the volume bitmap and holding what ntfscat reads there.
TEST(NtfsVolumeRecords, ClusterStatesFollowNtfsinfoRuns) {
  LogCapture log;
  size_t holes = 0, allocated = 0;
  for (const char* volume : {"main", "frag"}) {
    SCOPED_TRACE(volume);
    ImageHost host;
    ASSERT_TRUE(host.Open(FixturePath(std::string(volume) + ".img"), false)) << host.Error();
    const uint32_t cluster = host.SourceGeometry().bytesPerCluster;
    const std::vector<uint8_t> bitmap = ReadBytes("expected/" + std::string(volume) + ".bitmap");
    for (const Listed& file : ReadListing(std::string(volume) + ".files")) {
      SCOPED_TRACE(file.path);
      const std::vector<uint8_t> content =
          ReadBytes("expected/" + std::string(volume) + "-" + std::to_string(file.record) + ".bin");
      FileRecords records;
      ASSERT_EQ(0, ReadFileRecords(host, file.record, 0, records));
      const AttributeKey data = AttributeKey::Make(kAttrData);
      int code = 0;
      RunListPtr runs(FindNonResidentAttribute(records, data, 0) < 0
                          ? nullptr
                          : FileRecordsLoadClusterList(records, data, cluster, &code));
      uint64_t end = 0;
      for (const InfoAttribute& a :
           ReadNtfsinfo(FixturePath("expected/" + std::string(volume) + "-" + std::to_string(file.record) + ".info"))) {
        if (a.type != kAttrData || a.resident) continue;
        ASSERT_NE(nullptr, runs.get());
        end = std::max(end, a.highestVcn + 1);
        for (const InfoRun& r : a.runs) {
          for (uint64_t at : {uint64_t(0), r.length / 2, r.length - 1}) {
            const uint64_t vcn = r.vcn + at;
            uint64_t lcn = ~uint64_t(0);
            const NtfsClusterState state = NtfsRunListClusterState(runs.get(), vcn, &lcn);
            if (r.hole) {
              EXPECT_EQ(kClusterHole, state) << "VCN " << vcn;
              ++holes;
              continue;
            }
            ASSERT_EQ(kClusterAllocated, state) << "VCN " << vcn;
            ++allocated;
            EXPECT_EQ(r.lcn + at, lcn) << "VCN " << vcn;
            EXPECT_TRUE(BitmapTestBit(bitmap.data(), lcn)) << "LCN " << lcn;
            if (vcn * cluster >= content.size()) continue;
            std::vector<uint8_t> bytes(cluster);
            RunListPtr one(AllocateRunList(1));
            one->runCount = 1;
            one->runs[0] = {1, lcn};
            ASSERT_EQ(0, host.ReadRunListSectors(one.get(), bytes.data(), 0,
                                                 cluster / host.SourceGeometry().bytesPerSector));
            const size_t n = std::min<size_t>(cluster, content.size() - vcn * cluster);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + n, content.begin() + vcn * cluster))
                << "VCN " << vcn;
          }
        }
      }
      if (runs) {
        EXPECT_EQ(kClusterPastEnd, NtfsRunListClusterState(runs.get(), end, nullptr));
        EXPECT_EQ(kClusterPastEnd, NtfsRunListClusterState(runs.get(), ~uint64_t(0), nullptr));
      }
    }
  }
  EXPECT_GT(holes, 0u) << "the sparse file";
  EXPECT_GT(allocated, 100u);
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// Freeing the runs of every non-resident attribute of some files in the volume bitmap gives the
// bitmap that ntfs-3g left when it deleted those files.
TEST(NtfsVolumeRecords, FreeingRunsMatchesNtfs3gDeletingTheFiles) {
  LogCapture log;
  for (const char* volume : {"main", "frag"}) {
    SCOPED_TRACE(volume);
    ImageHost host;
    ASSERT_TRUE(host.Open(FixturePath(std::string(volume) + ".img"), false)) << host.Error();
    const uint32_t cluster = host.SourceGeometry().bytesPerCluster;
    std::vector<uint8_t> bitmap = ReadBytes("expected/" + std::string(volume) + ".bitmap");
    const std::vector<uint8_t> expected = ReadBytes("expected/" + std::string(volume) + ".freed-bitmap");
    ASSERT_EQ(expected.size(), bitmap.size());
    ASSERT_NE(expected, bitmap);
    const uint64_t bits = host.SourceGeometry().totalSectors * host.SourceGeometry().bytesPerSector / cluster;
    std::set<std::string> freed;
    std::ifstream list(FixturePath(std::string(volume) + ".freed"));
    for (std::string path; std::getline(list, path);) freed.insert(path);
    ASSERT_FALSE(freed.empty());
    for (const Listed& file : ReadListing(std::string(volume) + ".files")) {
      if (!freed.count(file.path)) continue;
      freed.erase(file.path);
      SCOPED_TRACE(file.path);
      FileRecords records;
      ASSERT_EQ(0, ReadFileRecords(host, file.record, 0, records));
      for (uint8_t* a : records.Attributes()) {
        if (!a || !AttrNonResident(a) || AttrLowestVcn(a) != 0) continue;
        AttributeKey key;
        key.type = AttrType(a);
        key.nameLength = AttrNameLength(a);
        for (uint8_t i = 0; i < key.nameLength; ++i)
          key.name[i] = Get16(a + Get16(a + ntfsattr::kNameOffset) + 2 * i);
        int code = 0;
        RunListPtr runs(FileRecordsLoadClusterList(records, key, cluster, &code));
        ASSERT_EQ(0, code);
        EXPECT_TRUE(FreeRunListInBitmap(runs.get(), bitmap.data(), bits));
      }
    }
    EXPECT_TRUE(freed.empty()) << *freed.begin();
    for (size_t i = 0; i < bitmap.size(); ++i) ASSERT_EQ(expected[i], bitmap[i]) << "bitmap byte " << i;
  }
  EXPECT_TRUE(log.lines.empty());
}

// The entries of every INDX record in use, counted with the root's, are the folder's names as
// ntfs-3g lists them; each record's entries end with the end entry exactly at their length.
class NtfsVolumeIndexRecords : public testing::TestWithParam<int> {};

TEST_P(NtfsVolumeIndexRecords, EntriesOfEveryRecordAreTheListedNames) {
  LogCapture log;
  const std::string volume = "dirs-" + std::to_string(GetParam());
  ImageHost host;
  ASSERT_TRUE(host.Open(FixturePath(volume + ".img"), false)) << host.Error();
  size_t records = 0;
  for (const Listed& folder : ReadListing(volume + ".folders")) {
    SCOPED_TRACE(volume + " " + folder.path);
    size_t names = 0;
    std::ifstream listed(FixturePath(volume + "." + folder.path + ".names"));
    for (std::string line; std::getline(listed, line);) ++names;

    FileRecords set;
    ASSERT_EQ(0, ReadFileRecords(host, folder.record, 0, set));
    IndexData data;
    ASSERT_EQ(0, ReadIndexData(host, set, u"$I30", data));
    // Entries of the root node, from its value.
    const uint8_t* value = AttrValue(data.root);
    std::vector<std::pair<const uint8_t*, uint32_t>> nodes = {
        {value + 16 + Get32(value + 16), Get32(value + 20) - Get32(value + 16)}};
    for (uint32_t slot = 0; slot < data.recordCount; ++slot) {
      if (!BitmapTestBit(data.bitmap.Data(), slot)) continue;
      const uint8_t* record = data.allocation.Data() + uint64_t(slot) * data.recordBytes;
      uint32_t offset = 0, length = 0;
      ASSERT_TRUE(NtfsIndexRecordEntries(record, data.recordBytes, &offset, &length)) << "slot " << slot;
      EXPECT_EQ(24 + Get32(record + 24), offset);
      ASSERT_LE(uint64_t(offset) + length, data.recordBytes);
      nodes.push_back({record + offset, length});
      ++records;
    }
    size_t entries = 0;
    for (const auto& node : nodes) {
      const uint8_t* p = node.first;
      const uint8_t* end = node.first + node.second;
      for (;;) {
        ASSERT_LE(p + 16, end);
        const uint16_t length = Get16(p + 8);
        ASSERT_GE(length, 16);
        ASSERT_LE(p + length, end);
        if (Get16(p + 12) & 2) {
          EXPECT_EQ(end, p + length) << "the end entry closes the node";
          break;
        }
        if (p[16 + 65] != 2) ++entries;  // DOS names are not listed
        p += length;
      }
    }
    EXPECT_EQ(names, entries);
  }
  EXPECT_GT(records, 0u);
  EXPECT_TRUE(log.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsVolumeIndexRecords, testing::Values(512, 1024, 2048, 4096, 8192, 65536));

}  // namespace
