/*
 * Identifies a USB-to-ATA bridge chip from INQUIRY replies and builds the clAta subclass that
 * drives it. Chip ids come from INQUIRY matching, can be corrected by USB vendor id, and go to
 * ChooseBridgeAta for a class and a SAT fallback flag. CreateBridgeAtaFor then takes transports
 * from the caller's maker and finds a port where the class needs one. Each transport is either
 * handed to the new object or released.
 */
#include "lib/storage/bridgechip.h"

#include <cstring>

#include "lib/storage/bridgeata.h"
#include "lib/storage/satata.h"

namespace {

bool BytesAt(const uint8_t* reply, uint32_t length, uint32_t offset, const char* text)
{
  const size_t n = strlen(text);
  // Compares only when the text fits inside the reply, so a short reply fails instead of being
  // read past its end.
  return offset + n <= length && memcmp(reply + offset, text, n) == 0;
}

clAta* CreateSat(const ScsiTransportMaker& makeTransport)
{
  clScsi* transport = makeTransport();
  return transport ? new clSatAta(transport) : nullptr;
}

}  // namespace

uint16_t MatchBridgeChipInquiry(const uint8_t* reply, uint32_t length)
{
  static const struct {
    char code[5];
    uint16_t chip;
  } kJMicron[] = {
      {"j335", 0x2335}, {"j336", 0x2336}, {"j337", 0x2337}, {"j338", 0x2338}, {"j339", 0x2339},
      {"j329", 0x2329}, {"j352", 0x2352}, {"j353", 0x2353}, {"j355", 0x2355}, {"j356", 0x2356},
      {"j509", 0x2509}, {"j519", 0x2519}, {"j539", 0x0539}, {"j551", 0x2551}, {"j566", 0x0566},
      {"j567", 0x0567}, {"j568", 0x0568}, {"j569", 0x0569}, {"0576", 0x0576},
  };
  if (!reply)
    return 0;
  // The JMicron codes are 4 bytes at offset 36 and need 40 bytes; the first table row that matches
  // wins.
  if (length >= 40) {
    for (const auto& j : kJMicron) {
      if (memcmp(reply + 36, j.code, 4) == 0)
        return j.chip;
    }
  }
  // "VU3A" gives 0x0750 when "TD" sits at bytes 54-55 of a reply of at least 56 bytes, else
  // 0x0700.
  if (BytesAt(reply, length, 36, "VU3A")) {
    if (length >= 40)
      return length >= 56 && memcmp(reply + 54, "TD", 2) == 0 ? 0x0750 : 0x0700;
  }
  // Bytes 8-15 are the INQUIRY vendor identification field.
  if (length >= 36 && memcmp(reply + 8, "SYMWAVE ", 8) == 0)
    return 0x1CA1;
  if (length >= 40 && memcmp(reply + 36, "PLX", 3) == 0)
    return 0x0525;
  return MatchSkyInquiry(reply, length);
}

uint16_t MatchSkyInquiry(const uint8_t* reply, uint32_t length)
{
  return reply && length >= 42 && memcmp(reply + 36, "SkyOTB", 6) == 0 ? 0x1516 : 0;
}

uint16_t MatchAsmInquiry(const uint8_t* reply, uint32_t length)
{
  return reply && length > 37 && reply[36] == 0x05 && reply[37] == 0x21 ? 0x2105 : 0;
}

uint16_t ReadBridgeChipId(clScsi* transport)
{
  uint8_t reply[64] = {};
  uint32_t length = sizeof reply;
  if (ScsiInquiry(transport, reply, &length)) {
    const uint16_t chip = MatchBridgeChipInquiry(reply, length);
    if (chip)
      return chip;
  }
  // A second INQUIRY of 38 bytes feeds only the ASMedia test. It is sent when the first INQUIRY
  // fails or matches nothing.
  uint8_t second[38] = {};
  length = sizeof second;
  if (!ScsiInquiry(transport, second, &length))
    return 0;
  return MatchAsmInquiry(second, length);
}

uint16_t FixBridgeChipIdForVendor(uint16_t chipId, uint16_t usbVendorId)
{
  return chipId == 0x2329 && usbVendorId == 0x174C ? 0x2105 : chipId;
}

BridgeAtaChoice ChooseBridgeAta(uint16_t chipId)
{
  switch (chipId) {
  case 0x2336:
    // No class and no SAT fallback, so CreateBridgeAtaFor returns null for this chip.
    return {BridgeAtaClass::None, false};
  case 0x0539: case 0x2329: case 0x2335: case 0x2337: case 0x2338: case 0x2339: case 0x2352:
  case 0x2353: case 0x2355: case 0x2356: case 0x2509: case 0x2519: case 0x2551:
    return {BridgeAtaClass::Jm, true};
  case 0x2105:
    return {BridgeAtaClass::Asm, true};
  case 0x0C05:
    return {BridgeAtaClass::Sunplus, true};
  case 0x2506: case 0x2507: case 0x3507:
    return {BridgeAtaClass::Plx507, false};
  case 0x2571: case 0x2771:
    return {BridgeAtaClass::Pl2571, false};
  default:
    // Unlisted ids use SAT directly, including 0 and the 0x0525 PLX match.
    return {BridgeAtaClass::Sat, false};
  }
}

uint8_t GetJmBridgePort(uint16_t chipId, clScsi* transport)
{
  switch (chipId) {
  case 0x2335: {
    uint8_t reg[2] = {};
    if (!JmReadRegister(transport, 0x720F, reg, sizeof reg))
      return kBridgePortNone;
    // In register 0x720F, bit 0x04 selects port 0, otherwise bit 0x40 selects 0x10, otherwise the
    // drive cannot be reached.
    if (reg[0] & 0x04)
      return 0;
    return reg[0] & 0x40 ? 0x10 : kBridgePortNone;
  }
  case 0x2352:
  case 0x2551:
    // A failed probe, or any query answer other than 1, gives port 0.
    return JmProbe(transport) && JmPortQuery(transport) == 1 ? 0x10 : 0;
  default:
    return 0;
  }
}

clAta* CreateBridgeAtaFor(uint16_t chipId, const ScsiTransportMaker& makeTransport)
{
  const BridgeAtaChoice choice = ChooseBridgeAta(chipId);
  clAta* ata = nullptr;
  clScsi* transport = nullptr;
  switch (choice.Class) {
  case BridgeAtaClass::None:
    return nullptr;
  case BridgeAtaClass::Sat:
    return CreateSat(makeTransport);
  case BridgeAtaClass::Jm:
    if ((transport = makeTransport()) != nullptr) {
      const uint8_t port = GetJmBridgePort(chipId, transport);
      // The new object takes over the transport; when no port is found the transport is released
      // here.
      if (port != kBridgePortNone)
        ata = new clJmAta(transport, port);
      else
        ReleaseScsiTransport(transport);
    }
    break;
  case BridgeAtaClass::Plx507:
    if ((transport = makeTransport()) != nullptr) {
      const uint8_t port = ReadPlx507Port(transport);
      if (port != kBridgePortNone)
        ata = new clPlx507Ata(transport, port);
      else
        ReleaseScsiTransport(transport);
    }
    break;
  case BridgeAtaClass::Asm:
    if ((transport = makeTransport()) != nullptr)
      ata = new clAsmAta(transport);
    break;
  case BridgeAtaClass::Sunplus:
    if ((transport = makeTransport()) != nullptr)
      ata = new clSunplusAta(transport);
    break;
  case BridgeAtaClass::Pl2571:
    if ((transport = makeTransport()) != nullptr)
      ata = new clPl2571Ata(transport);
    break;
  }
  // When no vendor object was made, including when the maker gave null, the choice's fallback
  // makes a SAT object from a fresh transport.
  if (!ata && choice.SatFallback)
    return CreateSat(makeTransport);
  return ata;
}
