// Which USB-to-ATA bridge chip sits behind a USB disk, and which ATA class talks to it.
#pragma once

#include <cstdint>
#include <functional>

#include "lib/storage/ata.h"
#include "lib/storage/scsi.h"

// Chip id from a 64-byte INQUIRY reply of `length` bytes (JMicron codes, "VU3A", "SYMWAVE ",
// "PLX", "SkyOTB", first match wins); 0 when nothing matches.
uint16_t MatchBridgeChipInquiry(const uint8_t* reply, uint32_t length);
// The ASMedia test on a 38-byte INQUIRY reply: 0x2105 or 0.
uint16_t MatchAsmInquiry(const uint8_t* reply, uint32_t length);
// The SkyOTB test: "SkyOTB" at bytes 36-41 of at least 42 bytes: 0x1516 or 0.
uint16_t MatchSkyInquiry(const uint8_t* reply, uint32_t length);
// Both INQUIRYs on the transport; 0 when neither identifies the chip.
uint16_t ReadBridgeChipId(clScsi* transport);
// A JMicron 0x2329 code on an ASMedia USB device (vendor 0x174C) is an ASMedia bridge.
uint16_t FixBridgeChipIdForVendor(uint16_t chipId, uint16_t usbVendorId);

enum class BridgeAtaClass { None, Jm, Asm, Sunplus, Plx507, Pl2571, Sat };
struct BridgeAtaChoice {
  BridgeAtaClass Class;
  // Whether the SAT class stands in when the vendor class cannot be made.
  bool SatFallback;
};
BridgeAtaChoice ChooseBridgeAta(uint16_t chipId);

// Port byte of a JMicron bridge (0, 0x10, or kBridgePortNone when the drive cannot be reached).
uint8_t GetJmBridgePort(uint16_t chipId, clScsi* transport);

// Makes a new transport to the disk for each attempt; null when none can be made.
using ScsiTransportMaker = std::function<clScsi*()>;
// The ATA object for a bridge chip, with the fallbacks of ChooseBridgeAta; null when none applies.
clAta* CreateBridgeAtaFor(uint16_t chipId, const ScsiTransportMaker& makeTransport);
