/*
 * Checks bridge-chip detection and the ATA class chosen for each chip. ReadBridgeChipId probes a
 * FakeScsi whose script answers a 64-byte INQUIRY, a 38-byte INQUIRY and some vendor commands.
 * FixBridgeChipIdForVendor then adjusts the id by the USB vendor id, and CreateBridgeAtaFor turns
 * the id into an ATA object, calling the given factory for each transport it needs. The second
 * test covers chip ids that do not come from INQUIRY, and a factory that may return no transport.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/fakescsi.h"
#include "lib/storage/bridgeata.h"
#include "lib/storage/bridgechip.h"
#include "tests/support/ataclassname.h"

namespace {

const char* const kInquiry64 = "12 00 00 00 40 00";
const char* const kInquiry38 = "12 00 00 00 26 00";

// A standard INQUIRY reply of `length` bytes with `text` at `offset`.
Bytes Inquiry(uint32_t length, uint32_t offset = 0, const std::string& text = "")
{
  // The buffer starts at 64 bytes so that text near the end fits, and is then cut to length. Text
  // at offset 8 replaces the generic product string, as in the Symwave rows.
  Bytes reply(64, 0);
  memcpy(reply.data() + 8, "GENERIC USB DISK", 16);
  memcpy(reply.data() + offset, text.data(), text.size());
  reply.resize(length);
  return reply;
}

struct Row {
  const char* what;
  Bytes first;           // reply to the 64-byte INQUIRY (empty: the command fails)
  Bytes second;          // reply to the 38-byte INQUIRY (empty: fails)
  uint16_t usbVendor;
  std::map<std::string, Bytes> vendorReplies;  // answers to the bridge's own commands
  uint16_t chip;
  const char* ataClass;
  uint8_t port;          // expected BridgePort of a JMicron or PLX object
  uint32_t firstReported = 0;  // length the first INQUIRY reports, when less than it filled
};

TEST(BridgeChip, IdentificationAndAtaClass)
{
  const Bytes asm38 = [] { Bytes b = Inquiry(38); b[36] = 0x05; b[37] = 0x21; return b; }();
  // Text counts only when the reported length covers all of it. SkyOTB spans bytes 36-41, so 42
  // bytes detect it and 41 do not. The TD at 54-55 needs 56 bytes; at 55 the row falls back to the
  // plain VU3A id. With vendor 0x174C, a j329 answer turns into 0x2105.
  const Row rows[] = {
      {"j329", Inquiry(64, 36, "j329"), {}, 0x152D, {}, 0x2329, "JMicron", 0},
      {"j329 on an ASMedia device", Inquiry(64, 36, "j329"), {}, 0x174C, {}, 0x2105, "ASMedia", 0},
      {"j335 needs 40 bytes", Inquiry(64, 36, "j335"), asm38, 0x174C, {}, 0x2105, "ASMedia", 0, 39},
      {"j335 short, no second answer", Inquiry(64, 36, "j335"), {}, 0, {}, 0, "SAT", 0, 39},
      {"j335 port 0", Inquiry(64, 36, "j335"), {}, 0x152D, {{"DF 10 00 00 02 00 72 0F", Hex("04 00")}}, 0x2335,
       "JMicron", 0},
      {"j335 port 0x10", Inquiry(64, 36, "j335"), {}, 0x152D, {{"DF 10 00 00 02 00 72 0F", Hex("40 00")}}, 0x2335,
       "JMicron", 0x10},
      {"j335 no port bit", Inquiry(64, 36, "j335"), {}, 0x152D, {{"DF 10 00 00 02 00 72 0F", Hex("00 00")}}, 0x2335,
       "SAT", 0},
      {"j335 register read fails", Inquiry(64, 36, "j335"), {}, 0x152D, {}, 0x2335, "SAT", 0},
      {"j352 second bay", Inquiry(64, 36, "j352"), {}, 0x152D,
       {{"E0 F4 E7", Hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 58")}, {"FF 04 37 04", Hex("4A 4D 00 01")}},
       0x2352, "JMicron", 0x10},
      {"j352 without probe", Inquiry(64, 36, "j352"), {}, 0x152D, {{"FF 04 37 04", Hex("4A 4D 00 01")}}, 0x2352,
       "JMicron", 0},
      {"j551 first bay", Inquiry(64, 36, "j551"), {}, 0x152D,
       {{"E0 F4 E7", Hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 58")}, {"FF 04 37 04", Hex("4A 4D 00 00")}},
       0x2551, "JMicron", 0},
      {"j336 gets nothing", Inquiry(64, 36, "j336"), {}, 0x152D, {}, 0x2336, "none", 0},
      {"j539", Inquiry(64, 36, "j539"), {}, 0x152D, {}, 0x0539, "JMicron", 0},
      {"0576", Inquiry(64, 36, "0576"), {}, 0x152D, {}, 0x0576, "SAT", 0},
      {"VU3A", Inquiry(64, 36, "VU3A"), {}, 0x2109, {}, 0x0700, "SAT", 0},
      {"VU3A TD", [] { Bytes b = Inquiry(64, 36, "VU3A"); memcpy(b.data() + 54, "TD", 2); return b; }(), {}, 0,
       {}, 0x0750, "SAT", 0},
      {"VU3A TD cut at 55", [] { Bytes b = Inquiry(64, 36, "VU3A"); memcpy(b.data() + 54, "TD", 2); return b; }(),
       {}, 0, {}, 0x0700, "SAT", 0, 55},
      {"Symwave", Inquiry(36, 8, "SYMWAVE "), {}, 0, {}, 0x1CA1, "SAT", 0},
      {"PLX", Inquiry(40, 36, "PLX"), {}, 0, {}, 0x0525, "SAT", 0},
      {"SkyOTB", Inquiry(42, 36, "SkyOTB"), {}, 0, {}, 0x1516, "SAT", 0},
      {"SkyOTB cut at 41", Inquiry(64, 36, "SkyOTB"), Inquiry(38), 0, {}, 0, "SAT", 0, 41},
      {"Symwave cut at 35", Inquiry(64, 8, "SYMWAVE "), {}, 0, {}, 0, "SAT", 0, 35},
      {"PLX cut at 39", Inquiry(64, 36, "PLX"), {}, 0, {}, 0, "SAT", 0, 39},
      {"plain bridge", Inquiry(64), Inquiry(38), 0x0BC2, {}, 0, "SAT", 0},
      {"no INQUIRY at all", {}, {}, 0, {}, 0, "SAT", 0},
  };
  // Each row gets a fresh script, so one row's vendor replies cannot answer another row's
  // commands.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto script = std::make_shared<ScsiScript>();
    script->replies = row.vendorReplies;
    if (!row.first.empty())
      script->replies[kInquiry64] = row.first;
    // Makes the first INQUIRY claim fewer bytes than the reply actually holds.
    if (row.firstReported)
      script->reported[kInquiry64] = row.firstReported;
    if (!row.second.empty())
      script->replies[kInquiry38] = row.second;
    script->replies["A1"] = Bytes();  // SAT commands

    FakeScsi probe(script);
    // Detection uses its own transport. The ATA object gets separate transports from the factory,
    // and all of them share the script.
    const uint16_t chip = FixBridgeChipIdForVendor(ReadBridgeChipId(&probe), row.usbVendor);
    EXPECT_EQ(row.chip, chip) << std::hex << chip;

    std::unique_ptr<clAta> ata(CreateBridgeAtaFor(chip, [&] { return new FakeScsi(script); }));
    EXPECT_STREQ(row.ataClass, AtaClassName(ata.get()));
    // Only JMicron objects have their port compared; for every other class row.port goes
    // unchecked.
    if (auto* jm = dynamic_cast<clJmAta*>(ata.get())) {
      EXPECT_EQ(row.port, jm->BridgePort);
    }
  }
}

// Chip ids are passed in directly here. PLX needs its port-configuration command to answer with
// port 0x10. A factory that returns null gives no object even for known chips, while id 0 still
// gives SAT.
TEST(BridgeChip, ClassesOnlyOtherSourcesReach)
{
  const struct {
    uint16_t chip;
    bool portConfig;     // the PLX port configuration answers (port 0x10)
    bool transport;      // a transport can be made
    const char* ataClass;
  } cases[] = {
      {0x0C05, false, true, "Sunplus"},
      {0x2571, false, true, "Prolific"},
      {0x2771, false, true, "Prolific"},
      {0x2506, true, true, "PLX"},
      {0x3507, false, true, "none"},  // no port: no fallback for PLX
      {0x2571, false, false, "none"},
      {0x2105, false, false, "none"},
      {0x0000, false, true, "SAT"},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<ScsiScript>();
    if (c.portConfig)
      script->replies["D8 00 06 7B 00 08"] = Hex("00 00 00 01 00 00 00 00");
    std::unique_ptr<clAta> ata(CreateBridgeAtaFor(c.chip, [&]() -> clScsi* {
      return c.transport ? new FakeScsi(script) : nullptr;
    }));
    EXPECT_STREQ(c.ataClass, AtaClassName(ata.get())) << std::hex << c.chip;
    if (auto* plx = dynamic_cast<clPlx507Ata*>(ata.get())) {
      EXPECT_EQ(0x10, plx->BridgePort);
    }
  }
}

}  // namespace
