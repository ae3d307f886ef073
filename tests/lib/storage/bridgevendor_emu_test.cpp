// The bridges' vendor commands beside their ATA path, on emulated bridges: each case checks the CDBs
// the emulator received, the data direction and length, and the parsed reply (chip ids mapped,
// "SYMW" checked, a transfer of the wrong length counted as failure).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "benchfiles.h"
#include "lib/devices/ntscsi.h"
#include "lib/storage/bridgeata.h"
#include "lib/storage/bridgevendor.h"
#include "scsiexpect.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Transport = std::unique_ptr<clScsi, void (*)(clScsi*)>;

// The bench's bridges, in device-number order (PhysicalDrive1 is the first).
const char* const kBridges[] = {
    "asm", "asmplain", "asmcut", "jm", "jmcut", "pl", "pl27", "plbad", "plcut", "plx", "plx7", "plx35", "plxodd",
    "plxcut", "sun", "sym", "symdefault", "symbad", "symcut", "sky", "skyset", "skyshort", "skycut",
};

// Each section names a bridge kind and the values its emulation answers with. SetUp gives each
// section an image and a device number in the order the sections appear, so the sections must stay
// in the order of kBridges. A short-transfer line makes the emulator move only the given number of
// bytes for that opcode, which is how the cut cases get replies one or more bytes short.
const char* const kBench =
    "[disk asm]\nbridge = asmedia\ninquiry-code = 0x0521\nbridge-bytes = 0xC884 3A 12\nbridge-bytes = 0x0100 AB CD\n"
    "[disk asmplain]\nbridge = asmedia\n"
    "[disk asmcut]\nbridge = asmedia\ninquiry-code = 0x0521\nshort-transfer = 0xE4 1\nshort-transfer = 0x12 37\n"
    "[disk jm]\nbridge = jmicron\ninquiry-code = j329\nbridge-bytes = 0x012345 01 02 03 04\n"
    "[disk jmcut]\nbridge = jmicron\nshort-transfer = 0xDF 3\n"
    "[disk pl]\nbridge = pl2571\nbridge-status = 34 12 00 00\n"
    "[disk pl27]\nbridge = pl2571\nbridge-id = 067B2771\n"
    "[disk plbad]\nbridge = pl2571\nbridge-id = 067C2571\n"
    "[disk plcut]\nbridge = pl2571\nshort-transfer = 0xD0 15\nshort-transfer = 0xD9 3\n"
    "[disk plx]\nbridge = plx\n"
    "[disk plx7]\nbridge = plx\nbridge-id = 067B2507\n"
    "[disk plx35]\nbridge = plx\nbridge-id = 067B3507\n"
    "[disk plxodd]\nbridge = plx\nbridge-id = 067B2508\n"
    "[disk plxcut]\nbridge = plx\nshort-transfer = 0xE0 191\n"
    "[disk sun]\nbridge = sunplus\nbridge-bytes = 0x21 01\nbridge-bytes = 0x22 00 07\n"
    "[disk sym]\nbridge = symwave\nbridge-id = 53594D57 00000000 07 000000\n"
    "[disk symdefault]\nbridge = symwave\n"
    "[disk symbad]\nbridge = symwave\nbridge-id = 53594E57 00000000 07\n"
    "[disk symcut]\nbridge = symwave\nshort-transfer = 0xF7 11\n"
    "[disk sky]\nbridge = skyotb\ninquiry-code = SkyOTB\nbridge-unlock = TESTSKY1\nbridge-bytes = 0xFC004C 00000002\n"
    "[disk skyset]\nbridge = skyotb\nbridge-unlock = TESTSKY1\nbridge-bytes = 0xFC004C 00000003\n"
    "[disk skyshort]\nbridge = skyotb\ninquiry-code = SkyOTB\ninquiry-length = 41\n"
    "[disk skycut]\nbridge = skyotb\nbridge-unlock = TESTSKY1\nshort-transfer = 0xE4 2\n";

// The key's Argument 0xCAFEF00D appears most significant byte first as bytes 9-12 of every Sky CDB
// below. Adding 1 to it changes only the last of those bytes.
const SkyKey kSkyKey = {{'T', 'E', 'S', 'T', 'S', 'K', 'Y', '1'}, 0xCAFEF00D};
// kUnlock and kLock differ only in byte 13, 01 against 00, matching the true or false that
// SkyUnlock is given.
const char* const kUnlock = "EF 54 45 53 54 53 4B 59 31 CA FE F0 0D 01 00 00";
const char* const kLock = "EF 54 45 53 54 53 4B 59 31 CA FE F0 0D 00 00 00";
// E3 reads a word and E4 writes one. Bytes 3-5 hold the 24-bit address most significant first: FC
// 00 4C here, where the sky sections store their word, and 00 10 00 for the write to 0x1000 below.
// Byte 8 holds the length 4.
const char* const kSkyRead7 = "E3 04 00 FC 00 4C 00 00 04 CA FE F0 0D 00 00 00";
const char* const kSkyWrite7 = "E4 04 00 FC 00 4C 00 00 04 CA FE F0 0D 00 00 00";

// Each case opens its own transport to one emulated bridge, runs a vendor call and compares the
// commands in the emulator's trace with the expected list. Register and word values the emulator
// stores outlive the transport, so a later case can read what an earlier one wrote.
class BridgeVendorOnEmulator : public ::testing::Test {
 protected:
  void SetUp() override
  {
    const std::string folder = benchfiles::TestFolder();
    // A single 64-sector image of 512-byte sectors backs every bridge disk. All of them are
    // write-protected, so only the system disk C: opens for writing.
    ASSERT_TRUE(benchfiles::WriteFileBytes(folder + "drive.img", benchfiles::PatternImage(64, 512)));
    // The system drive C: opens for writing, which is how the library knows it may send commands.
    std::string bench = "trace = trace.txt\n[disk system]\nimage = drive.img\nbus = sata\ndevice-number = 99\n"
                        "[volume c]\ndisk = system\nletter = C\n";
    std::string sections = kBench;
    int number = 1;
    // The search resumes at at + 1 so the header just found is skipped. The inserted lines hold no
    // "[disk ", so they are never matched. number counts from 1, giving asm device 1, asmplain
    // device 2, and so on.
    for (size_t at = sections.find("[disk "); at != std::string::npos; at = sections.find("[disk ", at + 1)) {
      const size_t end = sections.find('\n', at);
      // The lines go right after the header's newline, so they belong to that section.
      sections.insert(end + 1, "image = drive.img\nwrite-protected = yes\ndevice-number = " +
                                   std::to_string(number++) + "\n");
    }
    benchfiles::UseBench(bench + sections);
    // trace_ reads the trace file named by the bench's trace key, and RunCase takes its entries in
    // slices.
    trace_.reset(new ScsiTraceReader(folder + "trace.txt"));
  }

  // Runs one case on a fresh transport to the bridge and checks the commands it sent.
  void RunCase(const std::string& bridge, const std::function<void(clScsi*)>& call,
               const std::vector<SentCommand>& sent)
  {
    int number = 0;
    // The device number is the bridge's index in kBridges plus 1. A name missing from the table
    // leaves 0 and stops the case.
    for (size_t i = 0; i < sizeof kBridges / sizeof kBridges[0]; i++) {
      if (bridge == kBridges[i])
        number = static_cast<int>(i) + 1;
    }
    ASSERT_NE(0, number) << bridge;
    // ReleaseScsiTransport frees the transport when t leaves scope.
    Transport t(CreateNtScsiForName(("PhysicalDrive" + std::to_string(number)).c_str()), ReleaseScsiTransport);
    ASSERT_NE(nullptr, t.get()) << bridge;
    // The first Next drops the entries recorded before call runs, so the second Next returns only
    // what call sent.
    trace_->Next();
    call(t.get());
    ExpectSent(bridge, trace_->Next(), sent);
  }

  std::unique_ptr<ScsiTraceReader> trace_;
};

// Each case names its read function, so a function can also be tried on a bridge of another kind,
// for example ReadAsmChipId on jm or ReadSkyChipId on asm, where it must give 0.
TEST_F(BridgeVendorOnEmulator, ChipIdsAreMapped)
{
  struct Case {
    const char* bridge;
    uint16_t (*read)(clScsi*);
    SentCommand sent;
    uint16_t chip;
  };
  // SentCommand fields in order: CDB hex, data direction, requested length, whether the emulator
  // accepted the command, and the bytes it moved. asm38 and sky42 are INQUIRY CDBs (opcode 12)
  // with allocation lengths 0x26 = 38 and 0x2A = 42.
  const SentCommand asm38 = {"12 00 00 00 26 00", "in", 38, true, 38};
  const SentCommand sky42 = {"12 00 00 00 2A 00", "in", 42, true, 42};
  const SentCommand pl = {"D0 00 00 00 06 7B", "in", 16, true, 16};
  const SentCommand plx = {"E0 00 00 00 06 7B", "in", 192, true, 192};
  // plx7 and plx35 give their ids 0x2507 and 0x3507 back, while plxodd's 0x2508 gives 0. A bridge
  // of another kind refuses the vendor CDB (accepted false, nothing moved), and the read then
  // gives 0.
  const Case cases[] = {
      {"asm", ReadAsmChipId, asm38, 0x2105},
      {"asmplain", ReadAsmChipId, asm38, 0},
      {"asmcut", ReadAsmChipId, {"12 00 00 00 26 00", "in", 38, true, 37}, 0},  // byte 37 missing
      {"jm", ReadAsmChipId, asm38, 0},
      {"pl", ReadPl2571ChipId, pl, 0x2571},
      {"pl27", ReadPl2571ChipId, pl, 0x2771},
      {"plbad", ReadPl2571ChipId, pl, 0},  // word 0 is not 0x7B06
      {"plcut", ReadPl2571ChipId, {"D0 00 00 00 06 7B", "in", 16, true, 15}, 0},
      {"plx", ReadPl2571ChipId, {"D0 00 00 00 06 7B", "in", 16, false, 0}, 0},  // not a Prolific bridge
      {"plx", ReadPlx507ChipId, plx, 0x2506},
      {"plx7", ReadPlx507ChipId, plx, 0x2507},
      {"plx35", ReadPlx507ChipId, plx, 0x3507},
      {"plxodd", ReadPlx507ChipId, plx, 0},
      {"plxcut", ReadPlx507ChipId, {"E0 00 00 00 06 7B", "in", 192, true, 191}, 0},
      {"pl", ReadPlx507ChipId, {"E0 00 00 00 06 7B", "in", 192, false, 0}, 0},
      {"sky", ReadSkyChipId, sky42, 0x1516},
      {"skyshort", ReadSkyChipId, {"12 00 00 00 2A 00", "in", 42, true, 41}, 0},
      {"asm", ReadSkyChipId, sky42, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bridge);
    // chip starts at 0xFFFF, so a read that never assigns it fails every expectation, including
    // those expecting 0.
    uint16_t chip = 0xFFFF;
    RunCase(c.bridge, [&](clScsi* t) { chip = c.read(t); }, {c.sent});
    EXPECT_EQ(c.chip, chip);
  }
}

TEST_F(BridgeVendorOnEmulator, AsmediaRegisters)
{
  uint8_t byte = 0;
  uint16_t word = 0;
  // E4 reads and E5 writes. Byte 1 is the read length or the byte written, and bytes 3-4 hold the
  // register address most significant first, so 0x0100 goes out as 01 00.
  RunCase("asm", [&](clScsi* t) { EXPECT_TRUE(AsmReadRegister(t, 0x0100, &byte)); }, {{"E4 01 00 01 00 00", "in", 1, true, 1}});
  EXPECT_EQ(0xAB, byte);
  // The bench puts AB at 0x0100 and CD at 0x0101, so the 16-bit read gives 0xCDAB.
  RunCase("asm", [&](clScsi* t) { EXPECT_TRUE(AsmReadRegister16(t, 0x0100, &word)); }, {{"E4 02 00 01 00 00", "in", 2, true, 2}});
  EXPECT_EQ(0xCDAB, word) << "the lower address is the low byte";
  // The value travels in the CDB with no data phase, and the read that follows sees it on a new
  // transport.
  RunCase("asm", [&](clScsi* t) { EXPECT_TRUE(AsmWriteRegister(t, 0x0200, 0x5A)); }, {{"E5 5A 00 02 00 00", "none", 0, true, 0}});
  RunCase("asm", [&](clScsi* t) { EXPECT_TRUE(AsmReadRegister(t, 0x0200, &byte)); }, {{"E4 01 00 02 00 00", "in", 1, true, 1}});
  EXPECT_EQ(0x5A, byte);

  // 0xC884 holds 0x123A: its upper 12 bits 0x1230 with 5 ORed in go to 0xC882 (low) and 0xC883.
  RunCase("asm", [&](clScsi* t) { EXPECT_TRUE(AsmSetRegisterBits(t, 0x0005)); },
          {{"E4 02 00 C8 84 00", "in", 2, true, 2}, {"E5 35 00 C8 82 00", "none", 0, true, 0},
           {"E5 12 00 C8 83 00", "none", 0, true, 0}});
  // 0x1235 is 0x1230 | 5, read back from the pair that AsmSetRegisterBits wrote.
  RunCase("asm", [&](clScsi* t) { EXPECT_TRUE(AsmReadRegister16(t, 0xC882, &word)); }, {{"E4 02 00 C8 82 00", "in", 2, true, 2}});
  EXPECT_EQ(0x1235, word);

  // One byte of two is a failure, and nothing is written on it.
  RunCase("asmcut", [&](clScsi* t) { EXPECT_FALSE(AsmReadRegister16(t, 0x0100, &word)); },
          {{"E4 02 00 01 00 00", "in", 2, true, 1}});
  // The bit setting starts with the 16-bit read of 0xC884, so a short read stops it before any
  // write, and the trace holds that read alone.
  RunCase("asmcut", [&](clScsi* t) { EXPECT_FALSE(AsmSetRegisterBits(t, 1)); }, {{"E4 02 00 C8 84 00", "in", 2, true, 1}});
  RunCase("jm", [&](clScsi* t) { EXPECT_FALSE(AsmReadRegister(t, 0x0100, &byte)); }, {{"E4 01 00 01 00 00", "in", 1, false, 0}});
}

TEST_F(BridgeVendorOnEmulator, JmicronRegistersAndMemory)
{
  const uint8_t value[2] = {0x11, 0x22};
  // JMicron CDBs start with DF. Byte 1 is 00 to write and 10 to read, byte 4 holds the length,
  // bytes 6-7 a register address, and bytes 8-10 a memory address.
  RunCase("jm", [&](clScsi* t) { EXPECT_TRUE(JmWriteRegister(t, 0x7210, value, sizeof value)); },
          {{"DF 00 00 00 02 00 72 10 00 00 00 FE", "out", 2, true, 2}});
  uint8_t back[2] = {};
  RunCase("jm", [&](clScsi* t) { EXPECT_TRUE(JmReadRegister(t, 0x7210, back, sizeof back)); },
          {{"DF 10 00 00 02 00 72 10 00 00 00 FD", "in", 2, true, 2}});
  EXPECT_EQ(Bytes(value, value + 2), Bytes(back, back + 2));

  uint8_t memory[4] = {};
  RunCase("jm", [&](clScsi* t) { EXPECT_TRUE(JmReadMemory(t, 0x012345, memory, sizeof memory)); },
          {{"DF 10 00 00 04 00 00 00 01 23 45 FA", "in", 4, true, 4}});
  EXPECT_EQ(Bytes({1, 2, 3, 4}), Bytes(memory, memory + 4));
  // 0x1000000 does not fit the three memory-address bytes, so the call fails before sending
  // anything and the expected list is empty.
  RunCase("jm", [&](clScsi* t) { EXPECT_FALSE(JmReadMemory(t, 0x1000000, memory, sizeof memory)); }, {});

  // jmcut moves one byte fewer than asked for DF in either direction, and reads and writes alike
  // then return false.
  RunCase("jmcut", [&](clScsi* t) { EXPECT_FALSE(JmReadMemory(t, 0x012345, memory, sizeof memory)); },
          {{"DF 10 00 00 04 00 00 00 01 23 45 FA", "in", 4, true, 3}});
  const uint8_t four[4] = {9, 8, 7, 6};
  RunCase("jmcut", [&](clScsi* t) { EXPECT_FALSE(JmWriteRegister(t, 0x7300, four, sizeof four)); },
          {{"DF 00 00 00 04 00 73 00 00 00 00 FE", "out", 4, true, 3}});
  RunCase("asm", [&](clScsi* t) { EXPECT_FALSE(JmWriteRegister(t, 0x7210, value, sizeof value)); },
          {{"DF 00 00 00 02 00 72 10 00 00 00 FE", "out", 2, false, 0}});
}

TEST_F(BridgeVendorOnEmulator, ProlificStatusAndCommand)
{
  uint16_t status = 0;
  // The bench's status bytes 34 12 00 00 give 0x1234, low byte first.
  RunCase("pl", [&](clScsi* t) { EXPECT_TRUE(Pl2571ReadStatus(t, &status)); }, {{"D9 00 00 00 06 7B", "in", 4, true, 4}});
  EXPECT_EQ(0x1234, status);
  RunCase("plcut", [&](clScsi* t) { EXPECT_FALSE(Pl2571ReadStatus(t, &status)); }, {{"D9 00 00 00 06 7B", "in", 4, true, 3}});
  // Pl2571Command16 puts its 16-bit value in bytes 1-2 most significant first (0xBEEF as BE EF)
  // and has no data phase.
  RunCase("pl", [&](clScsi* t) { EXPECT_TRUE(Pl2571Command16(t, 0xBEEF)); }, {{"E3 BE EF 00 00 00", "none", 0, true, 0}});
  RunCase("sun", [&](clScsi* t) { EXPECT_FALSE(Pl2571Command16(t, 0x0001)); }, {{"E3 00 01 00 00 00", "none", 0, false, 0}});
}

TEST_F(BridgeVendorOnEmulator, SunplusQueryAndSymwaveVersion)
{
  struct Query {
    const char* bridge;
    uint8_t value;
    SentCommand sent;
    bool answer;
  };
  // SunplusQuery sends F1 with the value at byte 5 and reads 4 bytes. The answer follows the
  // reply's first byte, which the bench sets to 01 for 0x21 and 00 for 0x22.
  const Query queries[] = {
      {"sun", 0x21, {"F1 00 00 00 00 21 00 00 00 01 00 30", "in", 4, true, 4}, true},
      {"sun", 0x22, {"F1 00 00 00 00 22 00 00 00 01 00 30", "in", 4, true, 4}, false},  // first byte 0
      {"asm", 0x21, {"F1 00 00 00 00 21 00 00 00 01 00 30", "in", 4, false, 0}, false},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.bridge + std::to_string(q.value));
    // The result starts as the opposite of the expected answer, so a call that never assigns it
    // fails.
    bool answer = !q.answer;
    RunCase(q.bridge, [&](clScsi* t) { answer = SunplusQuery(t, q.value); }, {q.sent});
    EXPECT_EQ(q.answer, answer);
  }

  struct Version {
    const char* bridge;
    long moved;
    bool good;
    bool ok;
    uint8_t version;
  };
  // ReadSymwaveVersion asks 12 bytes with F7 AA. The version is 7 from sym's bridge-id, and
  // symdefault's emulation answers 1. symbad's first four id bytes differ from sym's and fail the
  // check, and 11 bytes of 12 also fail.
  const Version versions[] = {
      {"sym", 12, true, true, 7},
      {"symdefault", 12, true, true, 1},
      {"symbad", 12, true, false, 0},  // "SYNW"
      {"symcut", 11, true, false, 0},
      {"jm", 0, false, false, 0},
  };
  for (const Version& v : versions) {
    SCOPED_TRACE(v.bridge);
    uint8_t version = 0xEE;
    bool ok = !v.ok;
    RunCase(v.bridge, [&](clScsi* t) { ok = ReadSymwaveVersion(t, &version); },
            {{"F7 AA 00 00 00 00 00 00 0C 00", "in", 12, v.good, v.moved}});
    EXPECT_EQ(v.ok, ok);
    // The version is compared only on success, and failing cases make no claim about it.
    if (ok) {
      EXPECT_EQ(v.version, version);
    }
  }
}

TEST_F(BridgeVendorOnEmulator, SkyotbWordsBehindTheUnlock)
{
  uint32_t word = 0;
  // Before the unlock the emulator refuses the word read and moves nothing.
  RunCase("sky", [&](clScsi* t) { EXPECT_FALSE(SkyReadWord(t, kSkyRegister7Address, kSkyKey.Argument, &word)); },
          {{kSkyRead7, "in", 4, false, 0}});
  RunCase("sky",
          [&](clScsi* t) {
            EXPECT_TRUE(SkyUnlock(t, kSkyKey, true));
            EXPECT_TRUE(SkyReadWord(t, kSkyRegister7Address, kSkyKey.Argument, &word));
            // The argument one higher goes out with last byte 0E, and even the unlocked emulator
            // refuses it.
            EXPECT_FALSE(SkyReadWord(t, kSkyRegister7Address, kSkyKey.Argument + 1, &word)) << "another argument";
            EXPECT_TRUE(SkyWriteWord(t, 0x1000, kSkyKey.Argument, 0x01020304));
            EXPECT_TRUE(SkyUnlock(t, kSkyKey, false));
          },
          {{kUnlock, "none", 0, true, 0},
           {kSkyRead7, "in", 4, true, 4},
           {"E3 04 00 FC 00 4C 00 00 04 CA FE F0 0E 00 00 00", "in", 4, false, 0},
           {"E4 04 00 00 10 00 00 00 04 CA FE F0 0D 00 00 00", "out", 4, true, 4},
           {kLock, "none", 0, true, 0}});
  // 2 is the bench's 00000002 stored at the register address.
  EXPECT_EQ(2u, word) << "big-endian word";

  struct Case {
    const char* what;
    const char* bridge;
    bool test;  // SkyTestRegister, else SkySetRegister7
    std::vector<SentCommand> sent;
    bool ok;
    bool bit0Clear;
  };
  // SkyTestRegister unlocks, reads the word, writes it back with kSkyWrite7 and locks. bit0Clear
  // reports bit 0 of the word read: 2 on sky, 3 on skyset. SkySetRegister7 writes without reading,
  // and a short write still ends with the lock.
  const Case cases[] = {
      {"test: bit 0 clear", "sky", true,
       {{kUnlock, "none", 0, true, 0}, {kSkyRead7, "in", 4, true, 4}, {kSkyWrite7, "out", 4, true, 4},
        {kLock, "none", 0, true, 0}},
       true, true},
      {"test: bit 0 set", "skyset", true,
       {{kUnlock, "none", 0, true, 0}, {kSkyRead7, "in", 4, true, 4}, {kSkyWrite7, "out", 4, true, 4},
        {kLock, "none", 0, true, 0}},
       true, false},
      {"set", "skyset", false,
       {{kUnlock, "none", 0, true, 0}, {kSkyWrite7, "out", 4, true, 4}, {kLock, "none", 0, true, 0}}, true, false},
      {"a write taken short still locks", "skycut", false,
       {{kUnlock, "none", 0, true, 0}, {kSkyWrite7, "out", 4, true, 2}, {kLock, "none", 0, true, 0}}, false, false},
      {"a wrong signature: nothing after the unlock", "skyshort", false, {{kUnlock, "none", 0, false, 0}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both results start opposite to the expected values, so an unassigned one fails.
    bool ok = !c.ok, bit0Clear = !c.bit0Clear;
    RunCase(c.bridge,
            [&](clScsi* t) { ok = c.test ? SkyTestRegister(t, kSkyKey, &bit0Clear) : SkySetRegister7(t, kSkyKey); },
            c.sent);
    EXPECT_EQ(c.ok, ok);
    if (c.ok && c.test) {
      EXPECT_EQ(c.bit0Clear, bit0Clear);
    }
  }
  // The word holds 7 afterwards.
  RunCase("sky",
          [&](clScsi* t) {
            ASSERT_TRUE(SkyUnlock(t, kSkyKey, true));
            EXPECT_TRUE(SkyReadWord(t, kSkyRegister7Address, kSkyKey.Argument, &word));
            EXPECT_TRUE(SkyUnlock(t, kSkyKey, false));
          },
          {{kUnlock, "none", 0, true, 0}, {kSkyRead7, "in", 4, true, 4}, {kLock, "none", 0, true, 0}});
  // The 7 was written by the "test: bit 0 clear" case on sky. The set cases wrote to skyset and
  // skycut, not to sky.
  EXPECT_EQ(7u, word);
}

}  // namespace
