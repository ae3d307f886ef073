// ATA commands by I/O control: ATA pass-through and the SMART controls for disks on ATA, ATAPI and
// SATA buses, and the "SCSIDISK" miniport SMART requests for disks on SCSI, RAID and iSCSI buses.
// ATA_PASS_THROUGH_EX must have the caller's layout (Length = its sizeof), as on Windows.
#include "emu/ioctl.h"

#include <ntddscsi.h>
#include <winioctl.h>

#include <cstring>

#include "emu/ata.h"

namespace emu {
namespace {

bool AtaBus(const Disk& d) { return d.busType == 2 || d.busType == 3 || d.busType == 11; }
bool ScsiBus(const Disk& d) { return d.busType == 1 || d.busType == 8 || d.busType == 9; }

DWORD AtaPassThrough(IoctlCall& c) {
  Disk& d = *DiskOf(c.device);
  if (c.device.volume || !AtaBus(d)) return ERROR_INVALID_FUNCTION;
  ATA_PASS_THROUGH_EX h;
  if (c.inSize < sizeof h || c.outSize < sizeof h) return ERROR_INVALID_PARAMETER;
  memcpy(&h, c.in, sizeof h);
  if (h.Length != sizeof h) return ERROR_INVALID_PARAMETER;
  const bool dataIn = (h.AtaFlags & ATA_FLAGS_DATA_IN) != 0;
  if (h.AtaFlags & ATA_FLAGS_DATA_OUT) return ERROR_INVALID_FUNCTION;  // no writes through ATA here
  const uint64_t dataAt = h.DataBufferOffset;
  if (h.DataTransferLength && (dataAt < sizeof h || dataAt + h.DataTransferLength > c.outSize))
    return ERROR_INVALID_PARAMETER;
  if (c.out != c.in) memmove(c.out, c.in, sizeof h);
  const int moved = RunAta(d, h.CurrentTaskFile, dataIn ? c.out + dataAt : nullptr,
                           dataIn ? h.DataTransferLength : 0);
  auto* reply = reinterpret_cast<ATA_PASS_THROUGH_EX*>(c.out);
  memcpy(reply->CurrentTaskFile, d.ataRegisters, 7);
  reply->DataTransferLength = moved > 0 ? moved : 0;
  c.returned = static_cast<DWORD>(sizeof h + (moved > 0 ? moved : 0));
  return 0;
}

// SENDCMDINPARAMS registers at 4..10 (features, count, LBA low, mid, high, device, command); the
// reply is a 16-byte SENDCMDOUTPARAMS header, then the data or the 8 returned registers.
DWORD Smart(IoctlCall& c, const BYTE* registers, DWORD replyAt, bool dataIn) {
  Disk& d = *DiskOf(c.device);
  const DWORD room = c.outSize > replyAt + 16 ? c.outSize - replyAt - 16 : 0;
  BYTE block[512];
  const int moved = RunAta(d, registers, block, dataIn ? sizeof block : 0);
  if (moved < 0) return ERROR_IO_DEVICE;
  BYTE* reply = c.out + replyAt;
  memset(reply, 0, 16);
  if (dataIn) {
    if (room < DWORD(moved)) return ERROR_INSUFFICIENT_BUFFER;
    Set32(reply, moved);
    memcpy(reply + 16, block, moved);
    c.returned = replyAt + 16 + moved;
  } else {
    if (room < 8) return ERROR_INSUFFICIENT_BUFFER;
    Set32(reply, 8);
    memcpy(reply + 16, d.ataRegisters, 7);
    reply[16 + 7] = 0;
    c.returned = replyAt + 16 + 8;
  }
  return 0;
}

DWORD SmartReceive(IoctlCall& c) {
  if (c.device.volume || !AtaBus(*DiskOf(c.device))) return ERROR_INVALID_FUNCTION;
  if (c.inSize < 32) return ERROR_INVALID_PARAMETER;
  BYTE registers[7];
  memcpy(registers, c.in + 4, 7);
  return Smart(c, registers, 0, true);
}

DWORD SmartSend(IoctlCall& c) {
  if (c.device.volume || !AtaBus(*DiskOf(c.device))) return ERROR_INVALID_FUNCTION;
  if (c.inSize < 32) return ERROR_INVALID_PARAMETER;
  BYTE registers[7];
  memcpy(registers, c.in + 4, 7);
  return Smart(c, registers, 0, false);
}

DWORD Miniport(IoctlCall& c) {
  if (c.device.volume || !ScsiBus(*DiskOf(c.device))) return ERROR_INVALID_FUNCTION;
  if (c.inSize < 28 + 32 || Get32(c.in) != 28 || memcmp(c.in + 4, "SCSIDISK", 8) != 0)
    return ERROR_INVALID_PARAMETER;
  const uint32_t code = Get32(c.in + 16);
  BYTE registers[7];
  memcpy(registers, c.in + 28 + 4, 7);
  const bool dataIn = code == 0x1B0501 || code == 0x1B0502 || code == 0x1B0503;
  if (!dataIn && code != 0x1B0506 && code != 0x1B0509) return ERROR_INVALID_FUNCTION;
  if (c.out != c.in) memmove(c.out, c.in, 28);
  return Smart(c, registers, 28, dataIn);
}

}  // namespace

void RegisterAtaIoctls() {
  RegisterIoctl(IOCTL_ATA_PASS_THROUGH, AtaPassThrough);
  RegisterIoctl(SMART_RCV_DRIVE_DATA, SmartReceive);
  RegisterIoctl(SMART_SEND_DRIVE_COMMAND, SmartSend);
  RegisterIoctl(IOCTL_SCSI_MINIPORT, Miniport);
}

}  // namespace emu
