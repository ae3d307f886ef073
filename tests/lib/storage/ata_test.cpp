/*
 * Checks the IDENTIFY parsers against hand-built 512-byte blocks, and checks each ATA command-set
 * class against a scripted SCSI transport. The helpers write little-endian words and blank-padded
 * strings into a Bytes buffer. Sign adds the checksum byte, and IdentifyData assembles a block
 * whose model, version word and rotation-rate word each case can vary. Class tests register
 * replies in a shared ScsiScript keyed by CDB text and build the class through Make over a
 * FakeScsi. They then compare what was sent with the expected CDB, and what was parsed with the
 * scripted reply.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakescsi.h"
#include "lib/storage/ataidentify.h"
#include "lib/storage/bridgeata.h"
#include "lib/storage/satata.h"

namespace {

// Word n occupies bytes 2n and 2n+1, low byte first, so data must hold at least 2n+2 bytes.
void PutWord(Bytes& data, int word, uint16_t value)
{
  data[word * 2] = static_cast<uint8_t>(value);
  data[word * 2 + 1] = static_cast<uint8_t>(value >> 8);
}

// ATA strings are stored as big-endian pairs in little-endian words, blank padded.
void PutText(Bytes& data, int firstWord, int words, const std::string& text)
{
  // Longer text is cut and shorter text is blank-filled, so the field always has exactly words*2
  // characters. For "WD" in one word the value is 0x5744 ('W' high, 'D' low), stored as bytes 0x44
  // then 0x57.
  std::string padded = text;
  padded.resize(words * 2, ' ');
  for (int i = 0; i < words; i++)
    PutWord(data, firstWord + i, static_cast<uint16_t>(static_cast<uint8_t>(padded[2 * i]) << 8 |
                                                      static_cast<uint8_t>(padded[2 * i + 1])));
}

// Serial (words 10-19) and firmware (words 23-26) are fixed. The model (words 27-46), word 80 and
// word 217 vary per case, and every other byte stays zero.
Bytes IdentifyData(const std::string& model = "WDC WD10EZEX-00BN5A0", uint16_t word80 = 0x01F0,
                   uint16_t word217 = 0)
{
  Bytes data(512, 0);
  PutText(data, 10, 10, "WD-WCC3F1234567");
  PutText(data, 23, 4, "01.01A01");
  PutText(data, 27, 20, model);
  PutWord(data, 80, word80);
  PutWord(data, 217, word217);
  return data;
}

// Reads a word back in the same low-byte-first order PutWord writes it.
uint16_t IdentifyWordOf(const Bytes& data, int word)
{
  return static_cast<uint16_t>(data[word * 2] | data[word * 2 + 1] << 8);
}

// Marks the block as signed, then sets the last byte so that all 512 bytes add up to zero modulo
// 256. For example, if bytes 0..510 sum to 0x3C, byte 511 becomes 0xC4.
void Sign(Bytes& data)
{
  data[510] = 0xA5;
  uint8_t sum = 0;
  for (int i = 0; i < 511; i++)
    sum = static_cast<uint8_t>(sum + data[i]);
  data[511] = static_cast<uint8_t>(-sum);
}

// Model, serial and firmware come back as C strings of 40, 20 and 8 characters with trailing
// blanks kept, so each buffer has one extra byte for the terminator.
TEST(AtaIdentify, Texts)
{
  const Bytes data = IdentifyData();
  char model[41], serial[21], firmware[9];
  IdentifyModel(data.data(), model);
  IdentifySerial(data.data(), serial);
  IdentifyFirmware(data.data(), firmware);
  EXPECT_STREQ("WDC WD10EZEX-00BN5A0                    ", model);
  EXPECT_STREQ("WD-WCC3F1234567     ", serial);
  EXPECT_STREQ("01.01A01", firmware);
}

// The cases show the checksum is judged only when byte 510 carries the signature. The unsigned
// block passes whatever its last byte is, while one flipped bit in a signed block's sum fails it.
// The model text is judged too.
TEST(AtaIdentify, Plausibility)
{
  Bytes signedGood = IdentifyData();
  Sign(signedGood);
  Bytes signedBad = signedGood;
  signedBad[511] ^= 1;
  Bytes unsignedAnySum = IdentifyData();
  unsignedAnySum[511] = 0x77;
  const struct {
    const char* what;
    Bytes data;
    bool plausible;
  } cases[] = {
      {"unsigned", unsignedAnySum, true},
      {"signed, sum 0", signedGood, true},
      {"signed, wrong sum", signedBad, false},
      {"brace in model", IdentifyData("Disk {1}"), false},
      {"control byte in model", IdentifyData("Disk\x01"), false},
      {"z is the highest allowed", IdentifyData("zzz"), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.plausible, IsIdentifyPlausible(c.data.data())) << c.what;
}

// The expected major version is the highest set bit of word 80: 0x01F0 gives 8 and 0x7FFC gives
// 14. Bit 1 alone (0x0002), no bits or all bits give 0. An SSD is reported only when word 217 is
// exactly 1 and the major version is at least 8, so 0x1C20 (7200) on ATA-9 is not one.
TEST(AtaIdentify, MajorVersionAndSsd)
{
  const struct {
    uint16_t word80, word217;
    int major, ssd;
  } cases[] = {
      {0x01F0, 1, 8, 1},
      {0x01F0, 0, 8, 0},
      {0x00F0, 1, 7, 0},  // ATA-7 drives predate the rotation-rate word
      {0x03F0, 0x1C20, 9, 0},
      {0x7FFC, 1, 14, 1},
      {0x0002, 1, 0, 0},
      {0x0000, 1, 0, 0},
      {0xFFFF, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const Bytes data = IdentifyData("M", c.word80, c.word217);
    EXPECT_EQ(c.major, GetAtaMajorVersion(c.word80)) << std::hex << c.word80;
    EXPECT_EQ(c.ssd, IsIdentifySsd(data.data())) << std::hex << c.word80 << " " << c.word217;
  }
  // The name lookups give an empty string for versions they have no entry for, here major 2 and
  // minor 0x11C.
  EXPECT_STREQ("ATA8-ACS", AtaMajorVersionName(8));
  EXPECT_STREQ("", AtaMajorVersionName(2));
  EXPECT_STREQ("ACS-3 Revision 4", AtaMinorVersionName(0x11B));
  EXPECT_STREQ("", AtaMinorVersionName(0x11C));
}

// The feature tests asked of IDENTIFY data: each needs the major version its words were defined
// in, and the "word not reported" value 0xFFFF where the test says so.
TEST(AtaIdentify, FeatureFlags)
{
  using Test = bool (*)(const uint8_t*);
  struct Word {
    int word;
    uint16_t value;
  };
  const struct {
    const char* what;
    Test test;
    int major;
    std::vector<Word> words;
    bool expected;
  } cases[] = {
      {"word 93 zero", IsIdentifyWord93Zero, 8, {}, true},
      {"word 93 set", IsIdentifyWord93Zero, 8, {{93, 0x4000}}, false},
      {"security", IsSecuritySupported, 3, {{82, 0x0002}}, true},
      {"security before ATA-3", IsSecuritySupported, 2, {{82, 0x0002}}, false},
      {"security, word 82 not reported", IsSecuritySupported, 8, {{82, 0xFFFF}}, false},
      {"security bit clear", IsSecuritySupported, 8, {{82, 0x0001}}, false},
      {"TRIM", IsTrimSupported, 8, {{169, 0x0001}}, true},
      {"TRIM on ATA-7", IsTrimSupported, 7, {{169, 0x0001}}, false},
      {"TRIM bit clear", IsTrimSupported, 9, {{169, 0x0002}}, false},
      {"SMART on ATA-3 whatever the words", IsSmartEnabled, 3, {}, true},
      {"SMART without a version", IsSmartEnabled, 0, {{82, 1}, {85, 1}}, false},
      {"SMART supported and enabled", IsSmartEnabled, 4, {{82, 1}, {85, 1}}, true},
      {"SMART supported, not enabled", IsSmartEnabled, 8, {{82, 1}}, false},
      {"SMART enabled, not supported", IsSmartEnabled, 8, {{85, 1}}, false},
      {"HPA", IsHpaEnabled, 4, {{82, 0x0400}, {85, 0x0400}}, true},
      {"HPA on ATA-3", IsHpaEnabled, 3, {{82, 0x0400}, {85, 0x0400}}, false},
      {"HPA, word 82 not reported", IsHpaEnabled, 8, {{82, 0xFFFF}, {85, 0x0400}}, false},
      {"HPA, word 85 not reported", IsHpaEnabled, 8, {{82, 0x0400}, {85, 0xFFFF}}, false},
      {"HPA supported, not enabled", IsHpaEnabled, 8, {{82, 0x0400}}, false},
      {"HPA security extension", IsHpaSecurityExtension, 5, {{82, 0x0400}, {85, 0x0400}, {83, 0x0100}}, true},
      {"HPA security extension on ATA-4", IsHpaSecurityExtension, 4, {{82, 0x0400}, {85, 0x0400}, {83, 0x0100}},
       false},
      {"HPA without the extension", IsHpaSecurityExtension, 8, {{82, 0x0400}, {85, 0x0400}}, false},
      {"extension without HPA", IsHpaSecurityExtension, 8, {{83, 0x0100}}, false},
      {"48-bit addresses", IsLba48Enabled, 6, {{83, 0x0400}, {86, 0x0400}}, true},
      {"48-bit addresses on ATA-5", IsLba48Enabled, 5, {{83, 0x0400}, {86, 0x0400}}, false},
      {"48-bit addresses supported, not enabled", IsLba48Enabled, 8, {{83, 0x0400}}, false},
  };
  for (const auto& c : cases) {
    // Word 80 gets only the bit of the case's major version, e.g. 1 << 3 = 0x0008 for ATA-3, and 0
    // for major 0. The assertion confirms that number reads back before the words under test are
    // applied.
    Bytes data = IdentifyData("M", c.major ? static_cast<uint16_t>(1 << c.major) : 0);
    ASSERT_EQ(c.major, GetAtaMajorVersion(IdentifyWordOf(data, 80))) << c.what;
    for (const Word& w : c.words)
      PutWord(data, w.word, w.value);
    EXPECT_EQ(c.expected, c.test(data.data())) << c.what;
  }
}

TEST(AtaIdentify, Capacities)
{
  Bytes data = IdentifyData();
  // Words 60-61 hold the 28-bit count low word first, 0x0FFF:FFFF. Words 100-101 hold the 48-bit
  // count, 0x7470 * 65536 + 0x6DB0 = 1953525168. GetIdentifySectorCount prefers the 48-bit count
  // because bit 10 is set in both word 83 and word 86.
  PutWord(data, 60, 0xFFFF);
  PutWord(data, 61, 0x0FFF);
  PutWord(data, 100, 0x6DB0);
  PutWord(data, 101, 0x7470);
  PutWord(data, 83, 1 << 10);
  PutWord(data, 86, 1 << 10);
  // The low byte 0x7F has bits 0-6 set, so the highest supported UDMA mode is 6. The high byte
  // 0x20 has bit 5 set, so mode 5 is the selected one.
  PutWord(data, 88, 0x207F);
  EXPECT_EQ(0x0FFFFFFFu, GetLba28SectorCount(data.data()));
  EXPECT_EQ(1953525168u, GetLba48SectorCount(data.data()));
  EXPECT_TRUE(IsLba48Enabled(data.data()));
  EXPECT_EQ(1953525168u, GetIdentifySectorCount(data.data()));
  EXPECT_EQ(512u, GetLogicalSectorSize(data.data()));
  // Before these flags the logical sector is 512 bytes. With bits 12 and 14 of word 106 set, words
  // 117-118 give the size in 16-bit words, so 2048 words gives 4096 bytes.
  PutWord(data, 106, 1 << 12 | 1 << 14);
  PutWord(data, 117, 2048);
  EXPECT_EQ(4096u, GetLogicalSectorSize(data.data()));
  // Word counts whose size in bytes does not fit 32 bits read as not reported.
  const struct {
    // The word count is doubled into bytes: 0x7FFFFFFF words becomes 0xFFFFFFFE bytes. Any high
    // word of 0x8000 or more doubles past 32 bits and falls back to 512.
    uint16_t low, high;
    uint32_t bytes;
  } counts[] = {{0xFFFF, 0x7FFF, 0xFFFFFFFEu}, {0, 0x8000, 512}, {0x0100, 0x8000, 512}, {0xFFFF, 0xFFFF, 512}};
  for (const auto& c : counts) {
    PutWord(data, 117, c.low);
    PutWord(data, 118, c.high);
    EXPECT_EQ(c.bytes, GetLogicalSectorSize(data.data())) << std::hex << c.high << c.low;
  }
  // Restores a plain count before the UDMA checks. Clearing word 86 afterwards removes the 48-bit
  // enable bit, so the sector count falls back to the 28-bit value.
  PutWord(data, 117, 2048);
  PutWord(data, 118, 0);
  EXPECT_EQ(6, GetUdmaMaxSupported(data.data()));
  EXPECT_EQ(5, GetUdmaSelected(data.data()));
  PutWord(data, 86, 0);
  EXPECT_EQ(0x0FFFFFFFu, GetIdentifySectorCount(data.data()));
}

// An ATA class made over a scripted transport.
struct Bench {
  // Every transport Transport() makes shares this one script, so replies set beforehand and
  // records read afterwards all go through bench.script.
  std::shared_ptr<ScsiScript> script = std::make_shared<ScsiScript>();
  clScsi* Transport() { return new FakeScsi(script); }
};

enum class Maker { Sat, Asm, Jm, Pl2571, Plx, Sunplus };

// Only the JMicron and PLX classes receive the port. The null return is reached only for a value
// outside the enum.
clAta* Make(Maker maker, clScsi* transport, uint8_t port = 0)
{
  switch (maker) {
  case Maker::Sat: return new clSatAta(transport);
  case Maker::Asm: return new clAsmAta(transport);
  case Maker::Jm: return new clJmAta(transport, port);
  case Maker::Pl2571: return new clPl2571Ata(transport);
  case Maker::Plx: return new clPlx507Ata(transport, port);
  case Maker::Sunplus: return new clSunplusAta(transport);
  }
  return nullptr;
}

// JMicron on port 0x10 and PLX on port 0x10 are expected to send the same CDB.
TEST(AtaClasses, IdentifyThroughEachCommandSet)
{
  const struct {
    const char* what;
    Maker maker;
    uint8_t port;
    const char* cdb;
  } cases[] = {
      {"SAT", Maker::Sat, 0, "A1 08 0E 00 01 00 00 00 A0 EC 00 00"},
      {"ASMedia", Maker::Asm, 0, "E6 00 00 00 EC 00 00 00 00 E0 00 00 00 00 00 00"},
      {"JMicron", Maker::Jm, 0, "DF 10 00 02 00 00 00 00 00 00 A0 EC"},
      {"JMicron second port", Maker::Jm, 0x10, "DF 10 00 02 00 00 00 00 00 00 B0 EC"},
      {"Prolific", Maker::Pl2571, 0, "D8 15 00 00 06 7B 00 02 00 00 00 00 00 00 A0 EC"},
      {"PLX", Maker::Plx, 0x10, "DF 10 00 02 00 00 00 00 00 00 B0 EC"},
      {"Sunplus", Maker::Sunplus, 0, "F8 00 22 10 01 00 00 00 00 00 A0 EC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    bench.script->replies[c.cdb] = IdentifyData("ST2000DM008-2FR102");
    std::unique_ptr<clAta> ata(Make(c.maker, bench.Transport(), c.port));
    uint8_t identify[512] = {};
    ASSERT_TRUE(ata->Identify(identify));
    // Identify must send exactly one command, and that command must be the expected CDB.
    ASSERT_EQ(1u, bench.script->sent.size());
    EXPECT_EQ(c.cdb, bench.script->sent[0]);
    char model[41];
    IdentifyModel(identify, model);
    EXPECT_STREQ("ST2000DM008-2FR102                      ", model);

    // A short reply is a failure, and anything but one 512-byte block is refused unsent.
    bench.script->replies[c.cdb] = Bytes(511, 0x20);
    // The reply is one byte short of a block, so Identify fails even though the command was
    // answered.
    EXPECT_FALSE(ata->Identify(identify));
    // Cleared first so the check below proves the 1024-byte request never reached the transport.
    bench.script->sent.clear();
    uint8_t big[1024];
    EXPECT_FALSE(ata->ExecuteIn(IdentifyTaskFile(0xA0), big, sizeof big));
    EXPECT_TRUE(bench.script->sent.empty());
  }
}

// Some makers return the status in the reply to the command itself, while others need a second
// command whose reply carries it, so sent then holds two entries. The JMicron "other byte" case
// shows an unknown value passed through unchanged, and the Sunplus seven-byte result gives 0.
TEST(AtaClasses, SmartStatusThroughEachCommandSet)
{
  const struct {
    const char* what;
    Maker maker;
    const char* command;
    const char* resultCdb;  // null when the command itself returns the status
    const char* reply;
    uint16_t status;
  } cases[] = {
      {"ASMedia", Maker::Asm, "E6 00 00 00 B0 DA 00 4F C2 E0 00 00 00 00 00 00", "E7 00 00 00 00 00",
       "50 00 00 4F C2 E0 00 00 00 00 00 00", kSmartStatusGood},
      {"ASMedia exceeded", Maker::Asm, "E6 00 00 00 B0 DA 00 4F C2 E0", "E7 00 00 00 00 00",
       "50 00 00 F4 2C E0 00 00 00 00 00 00", kSmartStatusThresholdExceeded},
      {"JMicron good", Maker::Jm, "DF 10 00 00 01 DA 00 00 4F C2 A0 B0", nullptr, "C2 00", kSmartStatusGood},
      {"JMicron exceeded", Maker::Jm, "DF 10 00 00 01 DA 00 00 4F C2 A0 B0", nullptr, "2C 00",
       kSmartStatusThresholdExceeded},
      {"JMicron other byte", Maker::Jm, "DF 10 00 00 01 DA", nullptr, "51 00", 0x51},
      {"Prolific", Maker::Pl2571, "D8 15 00 DA 06 7B 00 00 00 00 00 00 4F C2 A0 B0", "D7 01 00 00 06 7B",
       "50 00 00 00 00 4F C2 00 00 00 A0 00 00 00 00 00", kSmartStatusGood},
      {"PLX", Maker::Plx, "DF 10 00 00 00 DA 00 00 4F C2 A0 B0", "DE 01 06 7B 00 00",
       "00 00 00 00 F4 2C A0 50 00 00 00 00", kSmartStatusThresholdExceeded},
      {"Sunplus", Maker::Sunplus, "F8 00 22 00 00 DA 00 00 4F C2 E0 B0", "F8 00 21 00 00 00 00 00 00 00 00 00",
       "00 00 00 00 4F C2 E0 50", kSmartStatusGood},
      {"Sunplus short result", Maker::Sunplus, "F8 00 22 00 00 DA", "F8 00 21", "00 00 00 00 4F C2 E0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    const std::string command = c.command;
    // With a result CDB, the command gets an empty reply and the status reply goes to the second
    // CDB. Some command keys are shorter than the sent CDB; the find == 0 check accepts them as
    // the start of the first command sent.
    bench.script->replies[command] = c.resultCdb ? Bytes() : Hex(c.reply);
    if (c.resultCdb)
      bench.script->replies[c.resultCdb] = Hex(c.reply);
    std::unique_ptr<clAta> ata(Make(c.maker, bench.Transport()));
    EXPECT_EQ(c.status, ata->SmartReturnStatus());
    ASSERT_GE(bench.script->sent.size(), 1u);
    EXPECT_EQ(0u, bench.script->sent[0].find(command));
    EXPECT_EQ(c.resultCdb ? 2u : 1u, bench.script->sent.size());
  }
}

// SmartReturnStatus gives 0 without sending anything, and ExecuteNoData fails when result
// registers are asked for. SMART reads and offline execution go through the scripted A1 commands.
TEST(AtaClasses, SatGivesNoStatusAndSendsSmartReadsWithLbaDevice)
{
  Bench bench;
  bench.script->replies["A1 08 0E D0 01 00 4F C2 E0 B0"] = Bytes(512, 1);
  bench.script->replies["A1 08 0E D1 01 00 4F C2 E0 B0"] = Bytes(512, 2);
  bench.script->replies["A1 06 0E D4 00 01 4F C2 A0 B0"] = Bytes();
  clSatAta ata(bench.Transport());
  EXPECT_EQ(0, ata.SmartReturnStatus());
  EXPECT_TRUE(bench.script->sent.empty());
  uint8_t data[512];
  EXPECT_TRUE(ata.SmartReadData(data));
  EXPECT_EQ(1, data[0]);
  EXPECT_TRUE(ata.SmartReadThresholds(data));
  EXPECT_EQ(2, data[0]);
  EXPECT_TRUE(ata.SmartExecuteOffline(1));
  AtaTaskFile result;
  EXPECT_FALSE(ata.ExecuteNoData(SmartTaskFile(kSmartReturnStatus, 0xA0), &result));
}

TEST(AtaClasses, SatSectorsUseSixteenByteCommands)
{
  Bench bench;
  // Two sectors need a 1024-byte reply, and 0xAB in the last byte shows the whole buffer was
  // filled.
  bench.script->replies["85 09 0E 00 00 00 02 04 01 05 02 06 03 E0 24 00"] = Bytes(1024, 0xAB);
  bench.script->replies["85 0B 06 00 00 00 01"] = Bytes();
  clSatAta ata(bench.Transport());
  uint8_t sectors[1024];
  // LBA 0x060504030201: bytes 7..12 carry bits 31-24, 7-0, 39-32, 15-8, 47-40, 23-16.
  EXPECT_TRUE(ata.ReadSectors(0x04030201, 0x0605, sectors, 2));
  EXPECT_EQ(0xAB, sectors[1023]);
  const Bytes out(512, 0x5A);
  // The write must go out as the given CDB, with the 512 payload bytes recorded as the data sent
  // out.
  EXPECT_TRUE(ata.WriteSectors(7, 0, out.data(), 1));
  EXPECT_EQ("85 0B 06 00 00 00 01 00 07 00 00 00 00 E0 34 00", bench.script->sent.back());
  EXPECT_EQ(out, bench.script->lastOut);
  // A sector count of zero is refused.
  EXPECT_FALSE(ata.ReadSectors(0, 0, sectors, 0));
}

// With kBridgePortNone, Identify and both SMART reads fail without sending anything, even though a
// DF reply is scripted. JMicron's SmartReturnStatus then gives 0; the test does not check this for
// PLX.
TEST(AtaClasses, UnusableBridgePortSendsNothing)
{
  for (Maker maker : {Maker::Jm, Maker::Plx}) {
    Bench bench;
    bench.script->replies["DF"] = Bytes(512, 0);
    std::unique_ptr<clAta> ata(Make(maker, bench.Transport(), kBridgePortNone));
    uint8_t data[512];
    EXPECT_FALSE(ata->Identify(data));
    EXPECT_FALSE(ata->SmartReadData(data));
    EXPECT_FALSE(ata->SmartReadThresholds(data));
    if (maker == Maker::Jm) {
      EXPECT_EQ(0, ata->SmartReturnStatus());
    }
    EXPECT_TRUE(bench.script->sent.empty());
  }
}

// A one-sector write carries its task-file registers in a single DF CDB. The no-data path then
// refuses a request for result registers.
TEST(AtaClasses, JmicronDataOutAndNoData)
{
  Bench bench;
  bench.script->replies["DF 00 00 02 00"] = Bytes();
  bench.script->replies["DF 00 00 00 00 D4 00 02 4F C2 A0 B0"] = Bytes();
  clJmAta ata(bench.Transport(), 0);
  const Bytes block(512, 0x11);
  AtaTaskFile write;
  write.Command = 0x30;
  write.SectorCount = 1;
  EXPECT_TRUE(ata.ExecuteOut(write, block.data(), 512));
  EXPECT_EQ("DF 00 00 02 00 00 01 00 00 00 00 30", bench.script->sent.back());
  EXPECT_TRUE(ata.SmartExecuteOffline(2));
  AtaTaskFile result;
  EXPECT_FALSE(ata.ExecuteNoData(write, &result)) << "JMicron bridges give no registers back";
}

}  // namespace
