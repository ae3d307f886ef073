// The vendor SCSI commands of USB-to-ATA bridge chips, SAT (ATA PASS-THROUGH 12 and 16) and the
// two-bay dock's bay query, answered from the bench's drive (emu/ata.cpp). A bridge answers only
// its own maker's set; everything else is a check condition.
#include "emu/bridge.h"

#include <cstring>

#include "emu/ata.h"

namespace emu {
namespace {

// Copies a reply of n bytes into the caller's room.
int Reply(const BYTE* reply, uint32_t n, BYTE* data, uint32_t room) {
  if (n > room) n = room;
  memcpy(data, reply, n);
  return int(n);
}

// A two-port bridge reaches the drive only on its own port (bit 4 of the device register).
bool OnPort(const Disk& d, BYTE device) {
  return (device & 0x10) == d.bridgePort;
}

// The last command's registers in a maker's result layout: offsets of error, count, LBA low, mid,
// high, device and status in a reply of `length` bytes.
int Result(const Disk& d, const int (&at)[7], uint32_t length, BYTE* data, uint32_t room) {
  BYTE reply[16] = {};
  for (int i = 0; i < 7; ++i) reply[at[i]] = d.ataRegisters[i];
  return Reply(reply, length, data, room);
}

// Runs a task file that a vendor CDB carried; data-in commands move one 512-byte block.
int Run(Disk& d, const BYTE tf[7], bool dataIn, BYTE* data, uint32_t room) {
  BYTE block[512];
  const int moved = RunAta(d, tf, block, dataIn ? sizeof block : 0);
  if (moved < 0) return -1;
  if (!dataIn) return 0;
  return Reply(block, uint32_t(moved), data, room);
}

int Sat(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] == 0xA1) {
    const BYTE protocol = BYTE(cdb[1] >> 1 & 0x0F);
    const BYTE tf[7] = {cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9]};
    if (protocol == 3) return RunAta(d, tf, nullptr, 0) < 0 ? -1 : 0;
    if (protocol == 4 && tf[6] == 0x20) return RunAtaSectors28(d, tf, data, room, false);
    if (protocol == 4) return Run(d, tf, true, data, room);
    return -1;
  }
  // ATA PASS-THROUGH(16): only READ SECTORS EXT, PIO data-in.
  if (cdb[1] != 0x09 || cdb[14] != 0x24) return -1;
  const uint32_t count = uint32_t(cdb[5]) << 8 | cdb[6];
  const uint64_t lba = uint64_t(cdb[11]) << 40 | uint64_t(cdb[9]) << 32 | uint64_t(cdb[7]) << 24 |
                       uint64_t(cdb[12]) << 16 | uint64_t(cdb[10]) << 8 | cdb[8];
  return RunAtaRead48(d, lba, count, data, room);
}

int JMicron(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] == 0xE0 && cdb[1] == 0xF4 && cdb[2] == 0xE7) {
    BYTE reply[16] = {};
    reply[15] = 'X';
    return Reply(reply, 16, data, room);
  }
  if (cdb[0] == 0xFF && cdb[1] == 0x04 && cdb[2] == 0x37 && cdb[3] == 0x04) {
    const BYTE reply[4] = {'J', 'M', 0, BYTE(d.bridgePort ? 1 : 0)};
    return Reply(reply, 4, data, room);
  }
  if (cdb[0] != 0xDF) return -1;
  const BYTE tf[7] = {cdb[5], cdb[6], cdb[7], cdb[8], cdb[9], cdb[10], cdb[11]};
  if (!OnPort(d, tf[5])) return -1;
  if (tf[6] == 0xB0 && tf[0] == 0xDA) {  // SMART RETURN STATUS: the LBA high register alone
    if (RunAta(d, tf, nullptr, 0) < 0) return -1;
    const BYTE reply[2] = {d.ataRegisters[4], 0};
    return Reply(reply, 2, data, room);
  }
  return Run(d, tf, (cdb[1] & 0x10) != 0, data, room);
}

int ASMedia(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] == 0xE7) return Result(d, {1, 10, 2, 3, 4, 5, 0}, 12, data, room);
  if (cdb[0] != 0xE6) return -1;
  const BYTE tf[7] = {cdb[5], cdb[14], cdb[6], cdb[7], cdb[8], cdb[9], cdb[4]};
  return Run(d, tf, room >= 512, data, room);
}

int Prolific(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] == 0xD7 && cdb[1] == 0x01 && cdb[4] == 0x06 && cdb[5] == 0x7B)
    return Result(d, {1, 2, 4, 5, 6, 10, 0}, 16, data, room);
  if (cdb[0] != 0xD8 || cdb[1] != 0x15) return -1;
  const BYTE tf[7] = {cdb[3], cdb[10], cdb[11], cdb[12], cdb[13], cdb[14], cdb[15]};
  return Run(d, tf, cdb[7] == 0x02, data, room);
}

int Plx(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] == 0xD8 && cdb[2] == 0x06 && cdb[3] == 0x7B && cdb[5] == 0x08) {
    BYTE reply[8] = {};
    reply[d.bridgePort ? 3 : 0] = 1;
    return Reply(reply, 8, data, room);
  }
  if (cdb[0] == 0xDE && cdb[1] == 0x01 && cdb[2] == 0x06 && cdb[3] == 0x7B)
    return Result(d, {1, 2, 3, 4, 5, 6, 7}, 12, data, room);
  if (cdb[0] != 0xDF || cdb[1] != 0x10) return -1;
  const BYTE tf[7] = {cdb[5], cdb[6], cdb[7], cdb[8], cdb[9], cdb[10], cdb[11]};
  if (!OnPort(d, tf[5])) return -1;
  return Run(d, tf, cdb[3] == 0x02, data, room);
}

int Sunplus(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] != 0xF8) return -1;
  if (cdb[2] == 0x21) return Result(d, {1, 2, 3, 4, 5, 6, 7}, 8, data, room);
  if (cdb[2] != 0x22) return -1;
  const BYTE tf[7] = {cdb[5], cdb[6], cdb[7], cdb[8], cdb[9], cdb[10], cdb[11]};
  return Run(d, tf, cdb[3] == 0x10 && cdb[4] == 0x01, data, room);
}

}  // namespace

int BridgeAnswer(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  const int dock = SixBayAnswer(d, cdb, data, room);
  if (dock != -2) return dock;
  if (d.dockBay >= 0 && cdb[0] == 0xFE && cdb[1] == 0x04 && cdb[2] == 0x67 && cdb[3] == 0x01 && cdb[4] == 0x04) {
    const BYTE reply[4] = {'J', 'M', 0, BYTE(d.dockBay)};
    return Reply(reply, 4, data, room);
  }
  if (d.sat && (cdb[0] == 0xA1 || cdb[0] == 0x85)) return Sat(d, cdb, data, room);
  const int vendor = BridgeVendorAnswer(d, cdb, data, room);
  if (vendor != -2) return vendor;
  if (d.bridge == "jmicron") return JMicron(d, cdb, data, room);
  if (d.bridge == "asmedia") return ASMedia(d, cdb, data, room);
  if (d.bridge == "pl2571") return Prolific(d, cdb, data, room);
  if (d.bridge == "plx") return Plx(d, cdb, data, room);
  if (d.bridge == "sunplus") return Sunplus(d, cdb, data, room);
  return -1;
}

// ATA PASS-THROUGH(12) with PIO data-out: WRITE SECTORS only; then the vendor sets' data-out
// commands.
int BridgeAnswerOut(Disk& d, const BYTE* cdb, const BYTE* data, uint32_t length) {
  if (d.sat && cdb[0] == 0xA1 && (cdb[1] >> 1 & 0x0F) == 5) {
    const BYTE tf[7] = {cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9]};
    if (tf[6] != 0x30) return -1;
    return RunAtaSectors28(d, tf, const_cast<BYTE*>(data), length, true);
  }
  return BridgeVendorAnswerOut(d, cdb, data, length);
}

}  // namespace emu
