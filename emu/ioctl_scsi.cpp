// SCSI pass-through: the request header must have this process's layout (its Length field is the
// caller's sizeof(SCSI_PASS_THROUGH)), as the port driver checks. Answers INQUIRY, READ CAPACITY(10)
// and (16), TEST UNIT READY, and what emu/bridge.cpp answers; anything else is a check condition.
#include "emu/bridge.h"
#include "emu/ioctl.h"

#include <ntddscsi.h>
#include <cstring>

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
    default:
      return BridgeAnswer(d, cdb, data, room);
  }
  if (n > room) n = room;
  memcpy(data, reply, n);
  return static_cast<int>(n);
}

DWORD PassThrough(IoctlCall& c) {
  if (c.device.volume) return ERROR_INVALID_FUNCTION;
  if (c.inSize < sizeof(SCSI_PASS_THROUGH) || c.outSize < sizeof(SCSI_PASS_THROUGH)) return ERROR_INVALID_PARAMETER;
  SCSI_PASS_THROUGH h;
  memcpy(&h, c.in, sizeof h);
  if (h.Length != sizeof(SCSI_PASS_THROUGH) || h.CdbLength == 0 || h.CdbLength > 16) return ERROR_INVALID_PARAMETER;
  uint64_t dataAt = h.DataBufferOffset;
  if (h.DataTransferLength && (dataAt < sizeof h || dataAt + h.DataTransferLength > c.outSize)) return ERROR_INVALID_PARAMETER;
  if (h.SenseInfoLength && (h.SenseInfoOffset < sizeof h || h.SenseInfoOffset + h.SenseInfoLength > c.outSize))
    return ERROR_INVALID_PARAMETER;
  if (c.out != c.in) memmove(c.out, c.in, c.inSize < c.outSize ? c.inSize : c.outSize);
  auto* reply = reinterpret_cast<SCSI_PASS_THROUGH*>(c.out);
  Disk& d = *c.device.disk;
  int moved = h.DataIn == SCSI_IOCTL_DATA_IN || h.DataTransferLength == 0
                  ? Answer(d, h.Cdb, c.out + dataAt, h.DataTransferLength)
                  : -1;
  Trace("scsi disk %s cdb=%02X length=%lu -> %s", d.name.c_str(), h.Cdb[0], h.DataTransferLength,
        moved < 0 ? "check condition" : "good");
  if (moved < 0) {
    reply->ScsiStatus = 2;
    reply->DataTransferLength = 0;
    if (h.SenseInfoLength) IllegalRequest(c.out + h.SenseInfoOffset, h.SenseInfoLength);
  } else {
    reply->ScsiStatus = 0;
    reply->DataTransferLength = static_cast<ULONG>(moved);
  }
  c.returned = static_cast<DWORD>(dataAt + (moved > 0 ? moved : 0));
  if (c.returned < sizeof h) c.returned = sizeof h;
  return 0;
}

}  // namespace

void RegisterScsiIoctls() { RegisterIoctl(IOCTL_SCSI_PASS_THROUGH, PassThrough); }

}  // namespace emu
