// Our readers against volumes that mkfs.ntfs and ntfs-3g made: file data equals what ntfscat
// reads, and every folder index flattens to exactly the names ntfs-3g lists, for each cluster size.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsindex.h"
#include "imagehost.h"

namespace {

struct Listed {
  uint64_t record;
  std::string path;
};

// Reads whitespace-separated pairs of record number and path until the stream fails, so a missing
// fixture gives an empty list and a path holding a space would split into two fields.
std::vector<Listed> ReadListing(const std::string& name) {
  std::vector<Listed> out;
  std::ifstream in(FixturePath(name));
  uint64_t record;
  std::string path;
  while (in >> record >> path) out.push_back({record, path});
  return out;
}

// Keeps only the low byte of each UTF-16 code unit, so names compare byte for byte with the
// plain-text fixture lists; `chars` counts code units, not bytes.
std::string Narrow(const uint8_t* utf16, uint32_t chars) {
  std::string s;
  for (uint32_t i = 0; i < chars; ++i) s += char(Get16(utf16 + 2 * i));
  return s;
}

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because passing a negative char to toupper is undefined
  // behaviour.
  for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The ASSERT macros here leave only this helper. The test loop that calls it goes on to the next
// file, and the failure is still recorded.
void ExpectDataMatches(ImageHost& host, const std::string& volume, const Listed& file, size_t* extensions,
                       bool* sparse) {
  SCOPED_TRACE(volume + " " + file.path);
  bool ok = false;
  std::vector<uint8_t> expected =
      ReadWholeFile(FixturePath("expected/" + volume + "-" + std::to_string(file.record) + ".bin"), &ok);
  ASSERT_TRUE(ok);
  FileRecords records;
  ASSERT_EQ(0, ReadFileRecords(host, file.record, 0, records));
  ASSERT_FALSE(records.Empty());
  *extensions = records.extensions.size();
  const AttributeKey data = AttributeKey::Make(kAttrData);
  int resident = FindResidentAttribute(records, data);
  if (resident >= 0) {
    uint8_t* a = records.Attributes()[size_t(resident)];
    std::vector<uint8_t> got(AttrValue(a), AttrValue(a) + AttrValueLength(a));
    EXPECT_EQ(expected, got);
    return;
  }
  uint64_t size = 0;
  int code = 0;
  // A zero `code` together with `size` equal to the expected length is required before the bytes
  // are compared.
  RecordBuffer loaded = NonResidentAttributeLoad(host, records, data, &size, &code);
  ASSERT_EQ(0, code);
  ASSERT_EQ(expected.size(), size);
  // An empty attribute returns here, before `loaded.Data()` is read and before a run list is
  // built.
  if (size == 0) return;
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), loaded.Data()));
  ClusterRunList* runs = FileRecordsLoadClusterList(records, data, host.SourceGeometry().bytesPerCluster, &code);
  ASSERT_NE(nullptr, runs);
  // OR-ed into the caller's flag, so one hole-marked run anywhere in the run list is enough to
  // mark the file sparse.
  for (uint32_t i = 0; i < runs->runCount; ++i) *sparse = *sparse || IsSparseRun(runs->runs[i]);
  FreeRunList(runs);
}

TEST(NtfsVolume, FileDataEqualsNtfscat) {
  LogCapture log;
  bool sawSparse = false;
  for (const char* volume : {"main", "frag"}) {
    ImageHost host;
    ASSERT_TRUE(host.Open(FixturePath(std::string(volume) + ".img"), false)) << host.Error();
    std::vector<Listed> files = ReadListing(std::string(volume) + ".files");
    ASSERT_FALSE(files.empty());
    for (const Listed& file : files) {
      size_t extensions = 0;
      bool sparse = false;
      ExpectDataMatches(host, volume, file, &extensions, &sparse);
      if (file.path == "./fragmented.bin") {
        // For example, an 8 MB file scattered over many runs has a run list too long for one
        // record, so it must span extension records.
        EXPECT_GE(extensions, 2u) << "the 8 MB file needs extension records";
      }
      if (file.path == "./sparse.bin") {
        EXPECT_TRUE(sparse);
      }
      // Accumulated over both volumes, so the test fails if no listed file reports a sparse run.
      sawSparse = sawSparse || sparse;
    }
  }
  EXPECT_TRUE(sawSparse);
  // gtest evaluates the streamed message only on failure, so front() is reached only when the log
  // is non-empty.
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// The parameter is the cluster size that picks the image, for example 4096 opens dirs-4096.img.
class NtfsVolumeFolders : public testing::TestWithParam<int> {};

TEST_P(NtfsVolumeFolders, IndexFlattensToTheListedNames) {
  LogCapture log;
  const std::string volume = "dirs-" + std::to_string(GetParam());
  ImageHost host;
  ASSERT_TRUE(host.Open(FixturePath(volume + ".img"), false)) << host.Error();
  std::vector<Listed> folders = ReadListing(volume + ".folders");
  ASSERT_GE(folders.size(), 3u);
  for (const Listed& folder : folders) {
    SCOPED_TRACE(volume + " " + folder.path);
    std::set<std::string> expected;
    // A missing names file leaves `expected` empty, and the comparison at the end then demands an
    // index with no listed names.
    std::ifstream names(FixturePath(volume + "." + folder.path + ".names"));
    for (std::string line; std::getline(names, line);) expected.insert(line);

    FileRecords records;
    ASSERT_EQ(0, ReadFileRecords(host, folder.record, 0, records));
    IndexData data;
    ASSERT_EQ(0, ReadIndexData(host, records, u"$I30", data));
    // More than 100 names cannot fit in the root alone, so the index must use more than one index
    // record.
    if (expected.size() > 100) {
      EXPECT_GT(data.recordCount, 1u);
    }
    std::vector<IndexItem> items;
    ASSERT_EQ(0, IndexDataToItemList(items, data));
    std::set<std::string> got;
    std::string previous;
    for (const IndexItem& item : items) {
      // The key starts 16 bytes into the entry, and the code reads its character count at 64, its
      // name type at 65 and the name from 66. This check keeps those reads inside the entry.
      ASSERT_GE(item.length, 16u + 66u);
      const uint8_t* key = item.entry + 16;
      if (key[65] == 2) continue;  // DOS names are not listed
      std::string name = Narrow(key + 66, key[64]);
      // Compares case-folded names strictly. `previous` starts empty, so the first name always
      // passes, and a repeated name fails.
      EXPECT_LT(Upper(previous), Upper(name)) << "collation order";
      previous = name;
      got.insert(name);
    }
    EXPECT_EQ(expected, got);
  }
  EXPECT_TRUE(log.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsVolumeFolders, testing::Values(512, 1024, 2048, 4096, 8192, 65536));

// Damage put into a real record: each must be refused without reading past the record.
TEST(NtfsVolume, DamagedRecordsAreRefused) {
  ImageHost host;
  ASSERT_TRUE(host.Open(FixturePath("main.img"), false)) << host.Error();
  const uint32_t bytes = host.SourceGeometry().fileRecordBytes;
  std::vector<uint8_t> raw(bytes);
  const uint32_t bps = host.SourceGeometry().bytesPerSector;
  // Reads record 5 by sector. With 1024-byte records and 512-byte sectors it starts at sector 10
  // and reads 2 sectors.
  ASSERT_EQ(0, host.ReadRunListSectors(host.MftRunList(), raw.data(), 5ull * bytes / bps, bytes / bps));
  {
    std::vector<uint8_t> good = raw;
    // The check runs on a copy, so `raw` stays exactly as read for the damage cases.
    ASSERT_TRUE(NtfsCheckFileRecord(good.data(), bytes));
  }
  // Used by the last three cases as the offset of the first attribute, whose fields they damage.
  const uint32_t first = Get16(raw.data() + 20);
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&, uint32_t first);
  } cases[] = {
      {"torn second stride", [](std::vector<uint8_t>& r, uint32_t) { r[1022] ^= 0xFF; }},
      {"update sequence past the record", [](std::vector<uint8_t>& r, uint32_t) { Set16(r.data() + 4, 1020); }},
      {"update sequence count", [](std::vector<uint8_t>& r, uint32_t) { Set16(r.data() + 6, 9); }},
      {"used size above allocated", [](std::vector<uint8_t>& r, uint32_t) { Set32(r.data() + 24, 4096); }},
      {"attribute running past the end",
       [](std::vector<uint8_t>& r, uint32_t f) { Set32(r.data() + f + 4, 0x10000); }},
      {"resident value past its attribute",
       [](std::vector<uint8_t>& r, uint32_t f) { Set32(r.data() + f + 16, 0x1000); }},
      {"name past its attribute", [](std::vector<uint8_t>& r, uint32_t f) { r[f + 9] = 200; }},
  };
  for (const Case& c : cases) {
    // Each case damages its own fresh copy, so one damage never masks or adds to another.
    std::vector<uint8_t> damaged = raw;
    c.damage(damaged, first);
    EXPECT_FALSE(NtfsCheckFileRecord(damaged.data(), bytes)) << c.what;
  }
}

// Record sets read through a volume whose root folder record (5) is changed on its way in.
TEST(NtfsVolume, RecordSetsOfDamagedOrFreeRecords) {
  struct Case {
    const char* what;
    void (*patch)(uint8_t*);
    int code;
    const char* line;  // the first error line, without the code part
  } cases[] = {
      {"torn second stride", [](uint8_t* r) { r[1022] ^= 1; }, 1, "NTFS read FileRecord fail - convert fail"},
      {"not in use", [](uint8_t* r) { r[22] &= ~1; }, 0, nullptr},
      {"an extension record as base", [](uint8_t* r) { r[32] = 9; }, 4,
       "NTFS read FileRecords - check base FileRecord fail, Error(4)"},
      // Its target slot would be another file's.
      {"its own number naming another record", [](uint8_t* r) { r[44] ^= 2; }, 1,
       "NTFS read FileRecords - check base FileRecord fail, Error(1)"},
  };
  // A fresh log and host for each case keep one case's patch and error lines out of the next.
  for (const Case& c : cases) {
    LogCapture log;
    ImageHost host;
    ASSERT_TRUE(host.Open(FixturePath("main.img"), false)) << host.Error();
    // The same sector arithmetic as a direct read of record 5. The patch hits only that record's
    // first sector.
    host.patchSector = 5 * host.SourceGeometry().fileRecordBytes / host.SourceGeometry().bytesPerSector;
    host.patch = c.patch;
    FileRecords records;
    // The "not in use" case expects a return of 0 with an empty set, which is a free record rather
    // than an error.
    EXPECT_EQ(c.code, ReadFileRecords(host, 5, 0, records)) << c.what;
    EXPECT_TRUE(records.Empty()) << c.what;
    if (c.line) {
      ASSERT_FALSE(log.lines.empty()) << c.what;
      EXPECT_EQ(0u, log.lines[0].find(c.line)) << c.what << ": " << log.lines[0];
      EXPECT_TRUE(log.MetadataProblem()) << c.what;
      // Every captured line must have been counted as an error, so no warning-level line is
      // allowed.
      EXPECT_EQ(int32_t(log.lines.size()), log.errorCount) << c.what;
    } else {
      EXPECT_TRUE(log.lines.empty()) << c.what;
      EXPECT_FALSE(log.MetadataProblem()) << c.what;
    }
  }
}

}  // namespace
