// The drive's mode pages, configuration, table of contents, track information and buffer, made
// from the bench (emu/README.md): a disk has the caching page, a CD-ROM drive the CD capabilities
// page, the features of a CD reader and the bench's tracks. The drive buffer starts with byte i
// = (i & 0xFF) ^ 0xA5.
#include "emu/scsidrive.h"

#include <cstring>
#include <vector>

namespace emu {
namespace {

using Bytes = std::vector<BYTE>;

uint16_t Be16(const BYTE* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be24(const BYTE* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

void Put16(Bytes& b, uint16_t v) {
  b.push_back(BYTE(v >> 8));
  b.push_back(BYTE(v));
}

void Put32(Bytes& b, uint32_t v) {
  Put16(b, uint16_t(v >> 16));
  Put16(b, uint16_t(v));
}

void Set16(Bytes& b, size_t at, uint16_t v) {
  b[at] = BYTE(v >> 8);
  b[at + 1] = BYTE(v);
}

int Reply(const Bytes& reply, BYTE* data, uint32_t room) {
  const uint32_t n = reply.size() < room ? uint32_t(reply.size()) : room;
  if (n) memcpy(data, reply.data(), n);
  return int(n);
}

bool IsCdrom(const Disk& d) { return d.deviceClass == DeviceClass::Cdrom; }

// Mode pages.

Bytes CachingPage() {
  Bytes p(20, 0);
  p[0] = 0x08;
  p[1] = 0x12;
  p[2] = 0x04;  // write cache enabled
  return p;
}

// CD capabilities and mechanical status: reads CD-R and CD-RW, multi-session, a tray that locks
// and ejects; the buffer size in KiB at bytes 12-13; speeds in kB/s (40x).
Bytes CdCapabilitiesPage(const Disk& d) {
  Bytes p(26, 0);
  p[0] = 0x2A;
  p[1] = 0x18;
  p[2] = 0x03;
  p[4] = 0x71;
  p[5] = 0x03;
  p[6] = 0x29;
  p[7] = 0x03;
  Set16(p, 8, 7056);
  Set16(p, 10, 256);
  Set16(p, 12, uint16_t(d.bufferSize / 1024 > 0xFFFF ? 0xFFFF : d.bufferSize / 1024));
  Set16(p, 14, 7056);
  return p;
}

std::vector<Bytes> ModePages(const Disk& d) {
  if (IsCdrom(d)) return {CdCapabilitiesPage(d)};
  return {CachingPage()};
}

int ModeSense(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  const bool ten = cdb[0] == 0x5A;
  if (ten ? !d.modeSense10 : !d.modeSense6) return -1;
  const BYTE control = BYTE(cdb[2] >> 6), page = BYTE(cdb[2] & 0x3F);
  if (control == 3 || cdb[3] != 0) return -1;  // saved values and subpages: not supported
  Bytes pages;
  for (Bytes p : ModePages(d)) {
    if (page != 0x3F && p[0] != page) continue;
    if (control == 1) memset(p.data() + 2, 0, p.size() - 2);  // nothing is changeable
    pages.insert(pages.end(), p.begin(), p.end());
  }
  if (pages.empty()) return -1;
  // A disk describes its blocks unless DBD is set; a CD-ROM drive gives no block descriptor.
  Bytes block;
  if (!IsCdrom(d) && !(cdb[1] & 0x08)) {
    const uint64_t sectors = d.Sectors();
    block.assign(8, 0);
    const uint32_t blocks = sectors > 0xFFFFFF ? 0xFFFFFF : uint32_t(sectors);
    block[1] = BYTE(blocks >> 16), block[2] = BYTE(blocks >> 8), block[3] = BYTE(blocks);
    block[5] = BYTE(d.sectorSize >> 16), block[6] = BYTE(d.sectorSize >> 8), block[7] = BYTE(d.sectorSize);
  }
  const BYTE deviceSpecific = !IsCdrom(d) && d.writeProtected ? 0x80 : 0;
  Bytes reply;
  if (ten) {
    reply.assign(8, 0);
    reply[3] = deviceSpecific;
    Set16(reply, 6, uint16_t(block.size()));
  } else {
    reply.assign(4, 0);
    reply[2] = deviceSpecific;
    reply[3] = BYTE(block.size());
  }
  reply.insert(reply.end(), block.begin(), block.end());
  reply.insert(reply.end(), pages.begin(), pages.end());
  if (ten) Set16(reply, 0, uint16_t(reply.size() - 2));
  else reply[0] = BYTE(reply.size() - 1);
  const uint32_t allocation = ten ? Be16(cdb + 7) : cdb[4];
  return Reply(reply, data, room < allocation ? room : allocation);
}

// GET CONFIGURATION: the features of a CD reader, each (code, version and current flags, data).

struct Feature {
  uint16_t code;
  BYTE flags;  // version << 2 | persistent << 1 | current
  Bytes data;
};

std::vector<Feature> Features() {
  return {
      {0x0000, 0x03, {0x00, 0x08, 0x01, 0x00}},                          // profile list: CD-ROM, current
      {0x0001, 0x0B, {0x00, 0x00, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00}},  // core: USB, DBE
      {0x0002, 0x07, {0x00, 0x00, 0x00, 0x00}},                          // morphing
      {0x0003, 0x03, {0x29, 0x00, 0x00, 0x00}},                          // removable medium: tray
      {0x0010, 0x01, {0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00}},  // random readable: 2048
      {0x001E, 0x09, {0x00, 0x00, 0x00, 0x00}},                          // CD read
  };
}

int GetConfiguration(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (!IsCdrom(d)) return -1;
  const BYTE rt = BYTE(cdb[1] & 0x03);
  const uint16_t start = Be16(cdb + 2);
  if (rt == 3) return -1;
  Bytes reply(8, 0);
  Set16(reply, 6, 0x0008);  // current profile: CD-ROM
  for (const Feature& f : Features()) {
    if (f.code < start || (rt == 2 && f.code != start) || (rt == 1 && !(f.flags & 1))) continue;
    Put16(reply, f.code);
    reply.push_back(f.flags);
    reply.push_back(BYTE(f.data.size()));
    reply.insert(reply.end(), f.data.begin(), f.data.end());
  }
  // A drive that reports more than one feature's bytes sends them too (zeros here).
  uint64_t reported = reply.size() - 4;
  if (d.configurationLength >= 0) {
    reported = uint64_t(d.configurationLength);
    if (reported + 4 > reply.size()) reply.resize(size_t(reported + 4), 0);
  }
  reply[0] = BYTE(reported >> 24), reply[1] = BYTE(reported >> 16), reply[2] = BYTE(reported >> 8),
  reply[3] = BYTE(reported);
  const uint32_t allocation = Be16(cdb + 7);
  return Reply(reply, data, room < allocation ? room : allocation);
}

// Tracks.

uint64_t TrackEnd(const Disk& d, size_t index) {
  return index + 1 < d.tracks.size() ? d.tracks[index + 1].first : d.Sectors();
}

// An address in LBA or MSF form (0 M S F, 150 frames of lead-in before LBA 0).
void PutAddress(Bytes& b, uint64_t lba, bool msf) {
  if (!msf) return Put32(b, uint32_t(lba));
  const uint64_t frames = lba + 150;
  b.push_back(0);
  b.push_back(BYTE(frames / 4500));
  b.push_back(BYTE(frames / 75 % 60));
  b.push_back(BYTE(frames % 75));
}

void PutTocEntry(Bytes& b, BYTE track, uint64_t lba, bool msf) {
  b.push_back(0);
  b.push_back(0x14);  // ADR 1, data track
  b.push_back(track);
  b.push_back(0);
  PutAddress(b, lba, msf);
}

int ReadToc(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (!IsCdrom(d) || d.tracks.empty()) return -1;
  const bool msf = (cdb[1] & 0x02) != 0;
  const BYTE format = BYTE(cdb[2] & 0x0F), number = cdb[6];
  const BYTE last = BYTE(d.tracks.size());
  Bytes reply(4, 0);
  reply[2] = 1;
  if (format == 0) {
    if (number > last && number != 0xAA) return -1;
    reply[3] = last;
    for (size_t i = 0; i < d.tracks.size(); ++i)
      if (number != 0xAA && i + 1 >= number) PutTocEntry(reply, BYTE(i + 1), d.tracks[i].first, msf);
    PutTocEntry(reply, 0xAA, d.Sectors(), msf);
  } else if (format == 1) {
    // Every session is complete; the descriptor gives the first track of the last one.
    const int lastSession = d.tracks.back().second;
    size_t first = d.tracks.size() - 1;
    while (first > 0 && d.tracks[first - 1].second == lastSession) --first;
    reply[3] = BYTE(lastSession);
    PutTocEntry(reply, BYTE(first + 1), d.tracks[first].first, msf);
  } else {
    return -1;
  }
  Set16(reply, 0, uint16_t(reply.size() - 2));
  const uint32_t allocation = Be16(cdb + 7);
  return Reply(reply, data, room < allocation ? room : allocation);
}

int ReadTrackInfo(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (!IsCdrom(d)) return -1;
  const uint32_t value = uint32_t(cdb[2]) << 24 | uint32_t(cdb[3]) << 16 | uint32_t(cdb[4]) << 8 | cdb[5];
  size_t index = d.tracks.size();
  switch (cdb[1] & 0x03) {
    case 0:  // the track holding an LBA
      for (size_t i = 0; i < d.tracks.size(); ++i)
        if (value >= d.tracks[i].first && value < TrackEnd(d, i)) index = i;
      break;
    case 1:  // a track number
      if (value >= 1 && value <= d.tracks.size()) index = value - 1;
      break;
    default:
      return -1;
  }
  if (index >= d.tracks.size()) return -1;
  const uint64_t start = d.tracks[index].first, size = TrackEnd(d, index) - start;
  Bytes reply;
  Put16(reply, 34);
  reply.push_back(BYTE(index + 1));
  reply.push_back(BYTE(d.tracks[index].second));
  reply.push_back(0);
  reply.push_back(0x04);  // data track, recorded uninterrupted
  reply.push_back(0x01);  // data mode 1
  reply.push_back(0);     // no next writable or last recorded address fields valid
  Put32(reply, uint32_t(start));
  Put32(reply, 0);        // next writable address
  Put32(reply, 0);        // free blocks
  Put32(reply, 0);        // fixed packet size
  Put32(reply, uint32_t(size));
  Put32(reply, uint32_t(start + size - 1));  // last recorded address
  reply.push_back(BYTE((index + 1) >> 8));
  reply.push_back(BYTE(d.tracks[index].second >> 8));
  Put16(reply, 0);
  const uint32_t allocation = Be16(cdb + 7);
  return Reply(reply, data, room < allocation ? room : allocation);
}

// The drive buffer.

Bytes& DriveBuffer(Disk& d) {
  if (d.buffer.size() != d.bufferSize) {
    d.buffer.resize(d.bufferSize);
    for (size_t i = 0; i < d.buffer.size(); ++i) d.buffer[i] = BYTE((i & 0xFF) ^ 0xA5);
  }
  return d.buffer;
}

int ReadBufferCapacity(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (!IsCdrom(d) || (cdb[1] & 0x01)) return -1;  // the block form is not answered
  Bytes reply;
  Put16(reply, 10);
  Put16(reply, 0);
  Put32(reply, d.bufferSize);
  Put32(reply, uint32_t(d.bufferBlank >= 0 ? d.bufferBlank : d.bufferSize));
  const uint32_t allocation = Be16(cdb + 7);
  return Reply(reply, data, room < allocation ? room : allocation);
}

// Buffer 0 only; modes 0 (header and data), 2 (data) and 3 (descriptor).
int ReadBuffer(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  const BYTE mode = BYTE(cdb[1] & 0x1F);
  const uint32_t offset = Be24(cdb + 3), allocation = Be24(cdb + 6);
  if (cdb[2] != 0) return -1;
  Bytes& buffer = DriveBuffer(d);
  Bytes reply;
  if (mode == 3) {
    reply = {0, BYTE(d.bufferSize >> 16), BYTE(d.bufferSize >> 8), BYTE(d.bufferSize)};
  } else if (mode == 2 || (mode == 0 && offset == 0)) {
    const uint32_t header = mode == 0 ? 4 : 0;
    if (allocation < header || uint64_t(offset) + allocation - header > buffer.size()) return -1;
    if (mode == 0) reply = {0, BYTE(d.bufferSize >> 16), BYTE(d.bufferSize >> 8), BYTE(d.bufferSize)};
    reply.insert(reply.end(), buffer.begin() + offset, buffer.begin() + offset + (allocation - header));
  } else {
    return -1;
  }
  return Reply(reply, data, room < allocation ? room : allocation);
}

}  // namespace

int DriveAnswer(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  switch (cdb[0]) {
    case 0x1A:
    case 0x5A:
      return ModeSense(d, cdb, data, room);
    case 0x46:
      return GetConfiguration(d, cdb, data, room);
    case 0x43:
      return ReadToc(d, cdb, data, room);
    case 0x52:
      return ReadTrackInfo(d, cdb, data, room);
    case 0x5C:
      return ReadBufferCapacity(d, cdb, data, room);
    case 0x3C:
      return ReadBuffer(d, cdb, data, room);
    default:
      return -2;
  }
}

// WRITE BUFFER, data mode into buffer 0: the parameter list must arrive whole and fit.
int DriveAnswerOut(Disk& d, const BYTE* cdb, const BYTE* data, uint32_t length) {
  if (cdb[0] != 0x3B) return -2;
  const uint32_t offset = Be24(cdb + 3), count = Be24(cdb + 6);
  Bytes& buffer = DriveBuffer(d);
  if ((cdb[1] & 0x1F) != 2 || cdb[2] != 0 || count != length || uint64_t(offset) + count > buffer.size()) return -1;
  if (count) memcpy(buffer.data() + offset, data, count);
  return int(count);
}

}  // namespace emu
