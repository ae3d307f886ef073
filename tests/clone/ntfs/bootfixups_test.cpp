/*
 * Tests the boot-file patchers. A path classifier picks the patch for a file by its path below the
 * volume root. A text patch rewrites ReAgent.xml location offsets. A binary patch rewrites
 * partition records of one disk in a BCD store. Both patches take an offset map, a function that
 * returns false when an offset has no new place.
 */
#include "clone/boot/bootfixups.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/base/lebytes.h"

namespace {

const uint64_t kOldStart = 1048576;    // 1 MiB on the source disk
const uint64_t kNewStart = 10485760;   // 10 MiB on the target disk

// Maps only kOldStart; any other offset counts as a partition that is not moved.
bool MoveOneMiB(uint64_t source, uint64_t* target) {
  if (source != kOldStart) return false;
  *target = kNewStart;
  return true;
}

// Maps every offset to itself, so a patch must notice that nothing changes and report no patch.
bool SamePlace(uint64_t source, uint64_t* target) {
  *target = source;
  return true;
}

// A sample file whose WinRE and PBR image locations carry the given offsets. The other location
// offsets are "0". The Unrelated element also holds 1048576, so patching anything outside the
// location elements shows up.
std::string ReAgentXml(const std::string& winreOffset, const std::string& pbrOffset) {
  std::string text =
      "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n"
      "<WindowsRE version=\"2.0\">\r\n"
      "<WinreBCD id=\"{7a6bb5c5-0a2f-11e5-9e0c-a41f72b91e9c}\"/>\r\n"
      "<WinreLocation path=\"\\Recovery\\WindowsRE\" id=\"0\" offset=\"" + winreOffset +
      "\" guid=\"{00000000-0000-0000-0000-000000000000}\"/>\r\n"
      "<ImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"{00000000-0000-0000-0000-000000000000}\"/>\r\n"
      "<PBRImageLocation path=\"\\RecoveryImage\" id=\"0\" offset=\"" + pbrOffset +
      "\" guid=\"{00000000-0000-0000-0000-000000000000}\" index=\"1\"/>\r\n"
      "<PBRCustomImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"{00000000-0000-0000-0000-000000000000}\" index=\"0\"/>\r\n"
      "<InstallState state=\"1\"/>\r\n<OsInstallAvailable state=\"0\"/>\r\n"
      "<CustomImageAvailable state=\"0\"/>\r\n<IsAutoRepairOn state=\"1\"/>\r\n"
      "<WinREStaged state=\"0\"/>\r\n<OperationParam path=\"\"/>\r\n"
      "<OsBuildVersion path=\"19041.1.amd64fre.vb_release.191206-1406\"/>\r\n"
      "<OemTool state=\"0\"/>\r\n<IsServer state=\"0\"/>\r\n"
      "<Unrelated offset=\"1048576\"/>\r\n"
      "<DownlevelWinreLocation path=\"\" offset=\"0\" guid=\"{00000000-0000-0000-0000-000000000000}\" id=\"0\"/>\r\n"
      "<IsWimBoot state=\"0\"/>\r\n<NarratorScheduled state=\"0\"/>\r\n"
      "<ScheduledOperation state=\"4\"/>\r\n</WindowsRE>\r\n";
  return text;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Matching ignores case and the drive letter but needs the exact path below the root. BCD under
// \EFI, extra suffixes, bare folders, "", and null all give kNone.
TEST(BootFilePaths, PatcherFollowsThePathBelowTheVolumeRoot) {
  struct Case {
    const WideChar* path;
    BootFilePatch patch;
  } cases[] = {
      {WIDE("D:\\windows\\system32\\recovery\\reagent.xml"), BootFilePatch::kReAgentXml},
      {WIDE("D:\\Windows\\System32\\Recovery\\ReAgent.xml"), BootFilePatch::kReAgentXml},
      {WIDE("\\Recovery\\WindowsRE\\ReAgent.xml"), BootFilePatch::kReAgentXml},
      {WIDE("C:\\RECOVERY\\WINDOWSRE\\REAGENT.XML"), BootFilePatch::kReAgentXml},
      {WIDE("D:\\Boot\\BCD"), BootFilePatch::kBcdStore},
      {WIDE("\\boot\\bcd"), BootFilePatch::kBcdStore},
      {WIDE("D:\\Windows\\System32\\Recovery\\ReAgent.xml.bak"), BootFilePatch::kNone},
      {WIDE("D:\\Boot\\BCD.LOG"), BootFilePatch::kNone},
      {WIDE("D:\\EFI\\Microsoft\\Boot\\BCD"), BootFilePatch::kNone},
      {WIDE("D:\\Boot"), BootFilePatch::kNone},
      {WIDE("D:"), BootFilePatch::kNone},
      {WIDE(""), BootFilePatch::kNone},
      {nullptr, BootFilePatch::kNone},
  };
  for (const Case& c : cases) {
    // The failure message shows the path's length, so the failing case can be told apart.
    EXPECT_EQ(c.patch, BootFilePatchForPath(c.path)) << (c.path ? WideString(c.path).size() : 0);
  }
}

TEST(ReAgentXml, EveryLocationOffsetOfTheMovedPartitionMoves) {
  std::vector<uint8_t> source = Bytes(ReAgentXml("1048576", "1048576"));
  ASSERT_GT(source.size(), 1024u);
  std::vector<uint8_t> patched;
  // Seven-digit 1048576 becomes eight-digit 10485760 in both location elements, so the output is
  // two bytes longer.
  ASSERT_TRUE(PatchReAgentXmlText(source.data(), uint32_t(source.size()), MoveOneMiB, &patched));
  // Two offsets grow by one digit each; the unrelated element and the zero offsets stay.
  EXPECT_EQ(Bytes(ReAgentXml("10485760", "10485760")), patched);
  EXPECT_EQ(source.size() + 2, patched.size());
}

TEST(ReAgentXml, OffsetsThatDoNotMoveLeaveTheFileAsItIs) {
  struct Case {
    std::string winre, pbr;
    SourceOffsetMap map;
  } cases[] = {
      {"1048576", "1048576", SamePlace},        // partition stays where it was
      {"2097152", "0", MoveOneMiB},             // another partition, not moved
      {"0", "0", MoveOneMiB},                   // no location recorded
      {"1048576", "1048576", SourceOffsetMap()},  // no map at all
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> source = Bytes(ReAgentXml(c.winre, c.pbr));
    // `patched` starts non-empty to prove that a refused patch clears it.
    std::vector<uint8_t> patched{1};
    EXPECT_FALSE(PatchReAgentXmlText(source.data(), uint32_t(source.size()), c.map, &patched));
    EXPECT_TRUE(patched.empty());
  }
}

TEST(ReAgentXml, TruncatedOrOddTextIsReadInsideItsLength) {
  // Every prefix of the file: no read past its end, and a patch never loses bytes.
  std::string text = ReAgentXml("1048576", "1048576");
  for (size_t n = 0; n <= text.size(); ++n) {
    std::vector<uint8_t> data(text.begin(), text.begin() + n);
    std::vector<uint8_t> patched;
    // A patch only ever lengthens an offset here, so any patched prefix must come out longer than
    // its input.
    if (PatchReAgentXmlText(data.data(), uint32_t(n), MoveOneMiB, &patched)) {
      EXPECT_GT(patched.size(), n);
    }
  }
  // Unclosed tags and quotes, a value too large for 64 bits, and a non-numeric offset must all be
  // refused.
  const char* odd[] = {"<", "<>", "<PBRImageLocation offset=", "<PBRImageLocation offset=\"",
                       "<PBRImageLocation offset=\"99999999999999999999999\"/>",
                       "<PBRImageLocation path=\">\" offset=\"abc\"/>"};
  for (const char* t : odd) {
    std::vector<uint8_t> patched;
    EXPECT_FALSE(PatchReAgentXmlText(reinterpret_cast<const uint8_t*>(t), uint32_t(strlen(t)),
                                     MoveOneMiB, &patched))
        << t;
  }
}

// A store with records at the given positions (multiples of 4, as the scan steps).
struct BcdRecord {
  uint32_t at;
  uint64_t offset;
  uint32_t type;
  uint32_t signature;
};

// The 0xA5 background keeps the filler from reading as records. Each record is written as offset
// at +0, type at +20 and signature at +24, so it spans 28 bytes.
std::vector<uint8_t> BcdStore(const std::vector<BcdRecord>& records, uint32_t size) {
  std::vector<uint8_t> data(size, 0xA5);
  for (const BcdRecord& r : records) {
    Set64(&data[r.at], r.offset);
    Set32(&data[r.at + 20], r.type);
    Set32(&data[r.at + 24], r.signature);
  }
  return data;
}

TEST(BcdStore, PartitionRecordsOfTheSourceDiskMove) {
  const uint32_t kSig = 0x1234ABCD;
  // Only the records at 64 and 972 have type 1, the disk's signature and an offset the map knows.
  // The one at 972 ends at 972 + 28 = 1000, the store's last byte.
  std::vector<BcdRecord> records = {
      {64, kOldStart, 1, kSig},           // moves
      {200, kOldStart, 2, kSig},          // not a partition record
      {300, kOldStart, 1, 0x11111111},    // another disk
      {400, 2097152, 1, kSig},            // a partition the map does not know
      {1000 - 28, kOldStart, 1, kSig},    // ends exactly at the end: moves
  };
  std::vector<uint8_t> data = BcdStore(records, 1000);
  std::vector<uint8_t> expected = data;
  Set64(&expected[64], kNewStart);
  Set64(&expected[1000 - 28], kNewStart);
  EXPECT_EQ(2u, PatchBcdStoreData(data.data(), uint32_t(data.size()), kSig, MoveOneMiB));
  EXPECT_EQ(expected, data);
}

TEST(BcdStore, DiskWithoutSignatureOrShortStoreStaysUnchanged) {
  std::vector<uint8_t> data = BcdStore({{0, kOldStart, 1, 0}}, 64);
  std::vector<uint8_t> before = data;
  // A zero disk signature patches nothing, even a record whose signature field is also zero.
  EXPECT_EQ(0u, PatchBcdStoreData(data.data(), uint32_t(data.size()), 0, MoveOneMiB));
  EXPECT_EQ(before, data);
  // 27 bytes cannot hold a record.
  EXPECT_EQ(0u, PatchBcdStoreData(data.data(), 27, 0, MoveOneMiB));
  EXPECT_EQ(0u, PatchBcdStoreData(data.data(), 27, 1, MoveOneMiB));
  EXPECT_EQ(before, data);
}

}  // namespace
