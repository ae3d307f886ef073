// SCSI pass-through: the request header must have this process's layout (its Length field is the
// caller's sizeof(SCSI_PASS_THROUGH)), as the port driver checks. Answers INQUIRY, READ CAPACITY(10)
// and (16), TEST UNIT READY, what emu/scsiblocks.cpp, emu/scsidrive.cpp and emu/bridge.cpp answer;
// anything else is a check condition. A command of the wrong direction is one too.
#include "emu/bridge.h"
#include "emu/ioctl.h"
#include "emu/scsidrive.h"

#include <ntddscsi.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace emu {
namespace {

void PutBe32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (24 - 8 * i));
}

// Sense data for an unsupported command: ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
void IllegalRequest(BYTE* sense, uint32_t room) {
  BYTE s[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0};
  memcpy(sense, s, room < sizeof s ? room : sizeof s);
}

// Fills data (room bytes) for a data-in command; returns the bytes moved, or -1 for a check condition.
int Answer(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  BYTE reply[96] = {};
  uint32_t n = 0;
  switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
      return 0;
    case 0x12: {  // INQUIRY
      reply[0] = d.deviceClass == DeviceClass::Cdrom ? 5 : 0;
      reply[1] = d.removable ? 0x80 : 0;
      reply[2] = 5;
      reply[3] = 2;
      reply[4] = 91;
      memset(reply + 8, ' ', 28);
      memcpy(reply + 8, d.vendor.c_str(), d.vendor.size() < 8 ? d.vendor.size() : 8);
      memcpy(reply + 16, d.product.c_str(), d.product.size() < 16 ? d.product.size() : 16);
      memcpy(reply + 32, d.revision.c_str(), d.revision.size() < 4 ? d.revision.size() : 4);
      memcpy(reply + 36, d.inquiryCode.c_str(), d.inquiryCode.size());
      n = d.inquiryLength;
      break;
    }
    case 0x25: {  // READ CAPACITY(10): all ones when the last LBA does not fit
      uint64_t last = d.Sectors() ? d.Sectors() - 1 : 0;
      PutBe32(reply, last > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(last));
      PutBe32(reply + 4, d.sectorSize);
      n = 8;
      break;
    }
    case 0x9E:  // READ CAPACITY(16)
      if ((cdb[1] & 0x1F) != 0x10) return -1;
      {
        uint64_t last = d.Sectors() ? d.Sectors() - 1 : 0;
        PutBe32(reply, static_cast<uint32_t>(last >> 32));
        PutBe32(reply + 4, static_cast<uint32_t>(last));
        PutBe32(reply + 8, d.sectorSize);
        n = 32;
      }
      break;
    default: {
      int drive = BlockAnswer(d, cdb, data, room);
      if (drive == -2) drive = DriveAnswer(d, cdb, data, room);
      return drive != -2 ? drive : BridgeAnswer(d, cdb, data, room);
    }
  }
  if (n > room) n = room;
  memcpy(data, reply, n);
  return static_cast<int>(n);
}

// A command without a data-in phase: data out, or none (length 0).
int AnswerOut(Disk& d, const BYTE* cdb, const BYTE* data, uint32_t length, BYTE* room) {
  int taken = BlockAnswerOut(d, cdb, data, length);
  if (taken == -2) taken = DriveAnswerOut(d, cdb, data, length);
  if (taken == -2) taken = BridgeAnswerOut(d, cdb, data, length);
  if (taken == -2) taken = length == 0 ? Answer(d, cdb, room, 0) : -1;
  return taken;
}

// "in", "out", or "none" for a command without data; then the CDB's bytes.
std::string Described(const BYTE* cdb, uint8_t cdbLength, uint8_t dataIn, uint32_t length) {
  std::string text = dataIn == SCSI_IOCTL_DATA_IN ? "in" : length ? "out" : "none";
  text += " bytes=";
  char hex[4];
  for (uint8_t i = 0; i < cdbLength; ++i) {
    snprintf(hex, sizeof hex, i ? " %02X" : "%02X", cdb[i]);
    text += hex;
  }
  return text;
}

// The header's fields at their offsets in the 32-bit (44 bytes) or 64-bit (56 bytes) layout.
struct Header {
  uint32_t size = 0;
  uint16_t length = 0;
  uint8_t cdbLength = 0, senseLength = 0, dataIn = 0;
  uint32_t dataLength = 0, senseAt = 0;
  uint64_t dataAt = 0;
  const BYTE* cdb = nullptr;
  uint32_t statusAt = 2, dataLengthAt = 12;
};

Header ReadHeader(const BYTE* p, bool wide) {
  Header h;
  h.size = wide ? 56 : 44;
  h.length = Get16(p);
  h.cdbLength = p[6];
  h.senseLength = p[7];
  h.dataIn = p[8];
  h.dataLength = Get32(p + 12);
  h.dataAt = wide ? Get64(p + 24) : Get32(p + 20);
  h.senseAt = Get32(p + (wide ? 32 : 24));
  h.cdb = p + (wide ? 36 : 28);
  return h;
}

// The layout a handle must carry: the process's own, except on a handle the device-open driver
// made, which takes the system's (64-bit on 64-bit Windows whatever the caller).
bool ExpectsWideLayout(const OpenDevice& device) {
  if (sizeof(void*) == 8) return true;
  if (!device.viaOpenDriver) return false;
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

DWORD PassThrough(IoctlCall& c) {
  if (c.device.volume) return ERROR_INVALID_FUNCTION;
  const bool wide = ExpectsWideLayout(c.device);
  const uint32_t size = wide ? 56 : 44;
  if (c.inSize < size || c.outSize < size) return ERROR_INVALID_PARAMETER;
  Header h = ReadHeader(c.in, wide);
  if (h.length != size || h.cdbLength == 0 || h.cdbLength > 16) return ERROR_INVALID_PARAMETER;
  uint64_t dataAt = h.dataAt;
  if (h.dataLength && (dataAt < size || dataAt + h.dataLength > c.outSize)) return ERROR_INVALID_PARAMETER;
  if (h.dataIn != SCSI_IOCTL_DATA_IN && h.dataLength && dataAt + h.dataLength > c.inSize) return ERROR_INVALID_PARAMETER;
  if (h.senseLength && (h.senseAt < size || uint64_t(h.senseAt) + h.senseLength > c.outSize))
    return ERROR_INVALID_PARAMETER;
  BYTE cdb[16];
  memcpy(cdb, h.cdb, 16);
  if (c.out != c.in) memmove(c.out, c.in, c.inSize < c.outSize ? c.inSize : c.outSize);
  Disk& d = *c.device.disk;
  int moved = h.dataIn == SCSI_IOCTL_DATA_IN ? Answer(d, cdb, c.out + dataAt, h.dataLength)
                                             : AnswerOut(d, cdb, c.out + dataAt, h.dataLength, c.out + dataAt);
  const auto cut = d.shortTransfer.find(cdb[0]);
  if (moved > 0 && cut != d.shortTransfer.end() && uint32_t(moved) > cut->second) moved = int(cut->second);
  Trace("scsi disk %s cdb=%02X length=%lu -> %s moved=%d dir=%s", d.name.c_str(), cdb[0],
        static_cast<unsigned long>(h.dataLength), moved < 0 ? "check condition" : "good", moved < 0 ? 0 : moved,
        Described(cdb, h.cdbLength, h.dataIn, h.dataLength).c_str());
  if (moved < 0) {
    c.out[h.statusAt] = 2;
    Set32(c.out + h.dataLengthAt, 0);
    if (h.senseLength) IllegalRequest(c.out + h.senseAt, h.senseLength);
  } else {
    c.out[h.statusAt] = 0;
    Set32(c.out + h.dataLengthAt, static_cast<uint32_t>(moved));
  }
  c.returned = static_cast<DWORD>(dataAt + (moved > 0 ? moved : 0));
  if (c.returned < size) c.returned = size;
  return 0;
}

}  // namespace

void RegisterScsiIoctls() { RegisterIoctl(IOCTL_SCSI_PASS_THROUGH, PassThrough); }

}  // namespace emu
