// The six-bay dock's command blocks and the hardware copy requests, against a recording transport.
#include <gtest/gtest.h>

#include <memory>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/copystatusutil.h"
#include "bayrunner/engine/datacopy.h"
#include "bayrunner/engine/harrowindwinvendorfun.h"
#include "fakescsi.h"

namespace {

// Shared between the tests and MakeFake: every transport the dock creates records into, and
// answers from, the current script.
std::shared_ptr<ScsiScript> g_script;
clScsi* MakeFake(int) { return new FakeScsi(g_script); }

class DockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCopyStatus();
    g_script = std::make_shared<ScsiScript>();
    // Empty replies for the four command prefixes the dock sends; FailuresAndSectorSizes removes
    // one of them to make a copy fail with 29.
    g_script->replies["FE 04 60"] = {};
    g_script->replies["FE 04 61"] = {};
    g_script->replies["FE 04 62"] = {};
    g_script->replies["FE 04 64"] = {};
    SetDockTransportFactory(MakeFake);
    ClearBayTable();
    // The third argument is the address that appears right after FE 04 61 (0x12 for bay 3), and
    // the last is the sector size.
    SetBayEntry(0, 1, 0, 512);
    SetBayEntry(3, 4, 0x12, 512);
    ASSERT_EQ(OpenDockChannel(), 0);
  }
  void TearDown() override {
    CloseDockChannel();
    SetDockTransportFactory(nullptr);
  }
};

// Offsets are sent as sector numbers, least significant byte first, after the bay's address:
// 1048576 / 512 = 0x800 gives 00 00 08, 2097152 / 512 = 0x1000 gives 12 00 10, and 4096 bytes are
// 8 sectors.
TEST_F(DockTest, CommandBytes) {
  struct Case {
    int sourceBay;
    uint64_t sourceOffset;
    int targetBay;
    uint64_t targetOffset;
    uint32_t bytes;
    std::vector<std::string> sent;
  } cases[] = {
      {0, 1048576, 3, 2097152, 4096,
       {"FE 04 60 00 00 08 00 00 00 00 00 00", "FE 04 61 12 00 10 00 00 00 00 00 00", "FE 04 62 3C 08 00 00 00 00 00 00 00"}},
      // The other order: bay 3 into bay 0, and an LBA above 32 bits.
      {3, 0x123456789A00ull, 0, 512, 512,
       {"FE 04 60 12 4D 3C 2B 1A 09 00 00 00", "FE 04 61 00 01 00 00 00 00 00 00 00", "FE 04 62 3C 01 00 00 00 00 00 00 00"}},
  };
  for (const Case& c : cases) {
    g_script->sent.clear();
    EXPECT_EQ(DockHardwareCopy(c.sourceBay, c.sourceOffset, c.targetBay, c.targetOffset, c.bytes), 0);
    EXPECT_EQ(g_script->sent, c.sent);
  }
}

TEST_F(DockTest, FailuresAndSectorSizes) {
  g_script->replies.erase("FE 04 61");
  EXPECT_EQ(DockHardwareCopy(0, 0, 3, 0, 512), 29);
  g_script->replies["FE 04 61"] = {};
  // Each bay counts in its own sectors: a 4 KiB bay cannot take a copy from a 512-byte one.
  SetBayEntry(3, 4, 0x12, 4096);
  g_script->sent.clear();
  // The sector-size checks refuse the copy before any command is sent.
  EXPECT_EQ(DockHardwareCopy(0, 0, 3, 0, 4096), 50);
  EXPECT_TRUE(g_script->sent.empty());
  SetBayEntry(0, 1, 0, 4096);
  // With both bays at 4096, offset 4096 is sector 1.
  EXPECT_EQ(DockHardwareCopy(0, 4096, 3, 8192, 8192), 0);
  EXPECT_EQ(g_script->sent[0], "FE 04 60 00 01 00 00 00 00 00 00 00");
  EXPECT_EQ(DockHardwareCopy(0, 512, 3, 0, 4096), 50);  // not on a sector boundary
}

// Every request has bay 0 on exactly one side and a bay of the table on the other: the dock
// addresses bay 0 implicitly, so any other pair would reach bay 0's disk.
TEST_F(DockTest, OnlyBayZeroAndAnotherBayOfTheTable) {
  // Bay 2 is in the table, so the 2-and-3 pairs fail only because neither side is bay 0.
  SetBayEntry(2, 3, 0x11, 512);
  struct Case {
    int sourceBay, targetBay, result;
  } cases[] = {
      {0, 3, 0}, {3, 0, 0}, {2, 3, 50}, {3, 2, 50}, {0, 0, 50}, {3, 3, 50},
      {0, 4, 50},  // bay 4 is empty
      {5, 0, 50}, {-1, 3, 50}, {0, 6, 50},
  };
  for (const Case& c : cases) {
    g_script->sent.clear();
    EXPECT_EQ(DockHardwareCopy(c.sourceBay, 0, c.targetBay, 0, 512), c.result) << c.sourceBay << " -> " << c.targetBay;
    // A copy that goes through sends exactly three commands.
    EXPECT_EQ(g_script->sent.size(), c.result ? 0u : 3u) << c.sourceBay << " -> " << c.targetBay;
  }
}

TEST_F(DockTest, TwentyMiBTakesThreeRequests) {
  CopyDrive source, target;
  source.bay = 0;
  source.partitionOffset = 1048576;
  target.bay = 3;
  target.partitionOffset = 2097152;
  CopyRecord record;
  g_script->sent.clear();
  // 20 MiB goes out as 0x4000 + 0x4000 + 0x2000 sectors, which is 8 + 8 + 4 MiB; the second
  // request starts at sector 0x4800.
  EXPECT_EQ(CopyVolumeRange(&source, 0, &target, 0, 20u << 20, &record), 0);
  ASSERT_EQ(g_script->sent.size(), 9u);
  EXPECT_EQ(g_script->sent[2], "FE 04 62 3C 00 40 00 00 00 00 00 00");
  EXPECT_EQ(g_script->sent[5], "FE 04 62 3C 00 40 00 00 00 00 00 00");
  EXPECT_EQ(g_script->sent[8], "FE 04 62 3C 00 20 00 00 00 00 00 00");
  EXPECT_EQ(g_script->sent[3], "FE 04 60 00 00 48 00 00 00 00 00 00");  // 9 MiB: 1 MiB partition + 8 MiB
  EXPECT_EQ(record.bytesDone, 20u << 20);
}

TEST(BayReply, OnlyJmWithFourBytes) {
  struct Case {
    Bytes reply;
    bool ok;
    uint8_t address, bay;
  } cases[] = {
      {{'J', 'M', 0x12, 3}, true, 0x12, 3},
      {{'J', 'M', 0, 0}, true, 0, 0},
      {{'J', 'X', 0x12, 3}, false, 0, 0},
      {{0, 0, 0x12, 3}, false, 0, 0},
      {{'J', 'M', 0x12}, false, 0, 0},
      {{'J', 'M', 0x12, 3, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t address = 0xEE, bay = 0xEE;
    // The outputs start at 0xEE and are compared only on success: a reply is taken only when it
    // has exactly four bytes starting J M, the third being the address and the fourth the bay.
    EXPECT_EQ(ParseBayReply(c.reply.data(), uint32_t(c.reply.size()), &address, &bay), c.ok) << ToHex(c.reply);
    if (c.ok) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(bay, c.bay);
    }
  }
}

TEST(BayReply, QueryBytesAndBayIndexSixIgnored) {
  g_script = std::make_shared<ScsiScript>();
  g_script->replies["FE 04 64 02"] = {};
  g_script->replies["FE 04 67 01 04"] = {'J', 'M', 0x16, 6};
  SetDockTransportFactory(MakeFake);
  const int candidates[] = {1, 2};
  EXPECT_TRUE(ChooseDockDisk(1, candidates, 2));
  EXPECT_EQ(g_script->sent[0], "FE 04 64 02 00 00 00 00 00 00 00 00");
  EXPECT_EQ(g_script->sent[1], "FE 04 67 01 04 00 00 00 00 00 00 00");
  // Bay index 6 lies outside the table, so no bay from 1 up gets a device.
  for (int b = 1; b < kBayCount; ++b) EXPECT_EQ(BayTable()[b].deviceNumber, -1);
  g_script->replies["FE 04 67 01 04"] = {'J', 'M', 0x15, 5};
  EXPECT_TRUE(EnumerateDockBays(candidates, 2));
  EXPECT_EQ(BayTable()[5].deviceNumber, 2);
  EXPECT_EQ(BayTable()[5].address, 0x15);
  // This test has no fixture, so it clears the factory itself.
  SetDockTransportFactory(nullptr);
}

}  // namespace
