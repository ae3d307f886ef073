// Bridge vendor commands beside the ATA path: chip identification, register files and memory.
// Each maker's bridge answers only its own set. Registers and memory share one byte space
// (Disk::bridgeBytes, 0 where the bench sets nothing). Multi-byte fields of the CDBs are
// big-endian; the identification and status replies are the bench's bytes (or the maker's).
#include "emu/bridge.h"

#include <cstring>
#include <vector>

namespace emu {
namespace {

using Bytes = std::vector<BYTE>;

uint16_t Be16(const BYTE* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be24(const BYTE* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t Be32(const BYTE* p) { return uint32_t(p[0]) << 24 | Be24(p + 1); }

int Reply(const Bytes& reply, BYTE* data, uint32_t room) {
  const uint32_t n = reply.size() < room ? uint32_t(reply.size()) : room;
  if (n) memcpy(data, reply.data(), n);
  return int(n);
}

Bytes Memory(const Disk& d, uint32_t address, uint32_t count) {
  Bytes bytes(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    auto it = d.bridgeBytes.find(address + i);
    if (it != d.bridgeBytes.end()) bytes[i] = it->second;
  }
  return bytes;
}

void Store(Disk& d, uint32_t address, const BYTE* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) d.bridgeBytes[address + i] = data[i];
}

// The bench's reply bytes (or the maker's default), zero padded to the reply's length.
Bytes Fixed(const std::string& bench, const Bytes& maker, uint32_t length) {
  Bytes reply = bench.empty() ? maker : Bytes(bench.begin(), bench.end());
  reply.resize(length, 0);
  return reply;
}

// ASMedia: E4 LENGTH 00 ADDRESS(2) 00 reads registers; E5 VALUE 00 ADDRESS(2) 00 writes one.
int ASMedia(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] == 0xE4) {
    if (cdb[1] == 0 || cdb[1] > 16) return -1;
    return Reply(Memory(d, Be16(cdb + 3), cdb[1]), data, room);
  }
  if (cdb[0] == 0xE5) {
    Store(d, Be16(cdb + 3), cdb + 1, 1);
    return 0;
  }
  return -2;
}

// JMicron: DF 10 00 LENGTH(2) 00 ADDRESS(2) 00 00 00 FD reads registers, DF 10 00 LENGTH(2) 00 00
// 00 ADDRESS(3) FA reads memory.
int JMicron(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] != 0xDF || cdb[1] != 0x10 || (cdb[11] != 0xFD && cdb[11] != 0xFA)) return -2;
  const uint32_t length = Be16(cdb + 3);
  const uint32_t address = cdb[11] == 0xFD ? Be16(cdb + 6) : Be24(cdb + 8);
  if (length == 0 || length > 0x10000) return -1;
  return Reply(Memory(d, address, length), data, room);
}

// Prolific: D0 identification (16 bytes), D9 status (4 bytes), E3 VALUE(2) a command without data.
int Prolific(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  const bool signature = cdb[4] == 0x06 && cdb[5] == 0x7B;
  if (cdb[0] == 0xD0 && signature) return Reply(Fixed(d.bridgeId, {0x06, 0x7B, 0x25, 0x71}, 16), data, room);
  if (cdb[0] == 0xD9 && signature) return Reply(Fixed(d.bridgeStatus, {}, 4), data, room);
  if (cdb[0] == 0xE3) return 0;
  return -2;
}

// PLX: E0 identification (192 bytes).
int Plx(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] == 0xE0 && cdb[4] == 0x06 && cdb[5] == 0x7B)
    return Reply(Fixed(d.bridgeId, {0x06, 0x7B, 0x25, 0x06}, 192), data, room);
  return -2;
}

// Sunplus: F1 with the query in byte 5, 1 in byte 9 and 30 in byte 11 answers the 4 bytes at the
// query's address.
int Sunplus(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] != 0xF1) return -2;
  if (cdb[9] != 1 || cdb[11] != 0x30) return -1;
  return Reply(Memory(d, cdb[5], 4), data, room);
}

// Symwave: F7 AA with the length in byte 8: "SYMW", then version 1 in byte 8 (or the bench's bytes).
int Symwave(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] != 0xF7 || cdb[1] != 0xAA) return -2;
  Bytes reply = Fixed(d.bridgeId, {'S', 'Y', 'M', 'W', 0, 0, 0, 0, 1}, 12);
  reply.resize(cdb[8] < reply.size() ? cdb[8] : reply.size());
  return Reply(reply, data, room);
}

// SkyOTB: EF SIGNATURE(8) ARGUMENT(4) FLAG unlocks (1) or locks (0); a wrong signature is refused.
// E3 04 / E4 04 ADDRESS(4) 00 LENGTH(2) ARGUMENT(4) read or write the 4-byte word at the address,
// only while unlocked and with the argument of the unlock.
bool SkyWordAllowed(const Disk& d, const BYTE* cdb) {
  return d.skyUnlocked && Be16(cdb + 7) == 4 && Be32(cdb + 9) == d.skyArgument;
}

int SkyOtb(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (cdb[0] == 0xEF) {
    if (memcmp(cdb + 1, d.bridgeUnlock.data(), 8) != 0 || cdb[13] > 1) return -1;
    d.skyUnlocked = cdb[13] == 1;
    d.skyArgument = Be32(cdb + 9);
    return 0;
  }
  if (cdb[0] == 0xE3 && cdb[1] == 0x04) {
    if (!SkyWordAllowed(d, cdb)) return -1;
    return Reply(Memory(d, Be32(cdb + 2), 4), data, room);
  }
  return -2;
}

}  // namespace

int BridgeVendorAnswer(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (d.bridge == "asmedia") return ASMedia(d, cdb, data, room);
  if (d.bridge == "jmicron") return JMicron(d, cdb, data, room);
  if (d.bridge == "pl2571") return Prolific(d, cdb, data, room);
  if (d.bridge == "plx") return Plx(d, cdb, data, room);
  if (d.bridge == "sunplus") return Sunplus(d, cdb, data, room);
  if (d.bridge == "symwave") return Symwave(d, cdb, data, room);
  if (d.bridge == "skyotb") return SkyOtb(d, cdb, data, room);
  return -2;
}

// JMicron DF 00 00 LENGTH(2) 00 ADDRESS(2) 00 00 00 FE writes registers; SkyOTB E4 04 a word.
int BridgeVendorAnswerOut(Disk& d, const BYTE* cdb, const BYTE* data, uint32_t length) {
  if (d.bridge == "jmicron" && cdb[0] == 0xDF && cdb[1] == 0x00 && cdb[11] == 0xFE) {
    if (Be16(cdb + 3) != length || length == 0) return -1;
    Store(d, Be16(cdb + 6), data, length);
    return int(length);
  }
  if (d.bridge == "skyotb" && cdb[0] == 0xE4 && cdb[1] == 0x04) {
    if (!SkyWordAllowed(d, cdb) || length != 4) return -1;
    Store(d, Be32(cdb + 2), data, 4);
    return 4;
  }
  return -2;
}

}  // namespace emu
