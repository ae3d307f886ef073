// ASPI for the Windows 9x branch: the emulator's half of the wnaspi32.dll stand-in (emu/wnaspi32/).
// SCSI commands go to the disk whose 9x driver record gives the host adapter, target and LUN, and
// are answered as SCSI pass-through is, so they show in the trace the same way.
#include "emu/calls.h"
#include "emu/w98driver.h"

#include <ntddscsi.h>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const BYTE kPending = 0, kDone = 1, kAborted = 2, kError = 4, kInvalidCommand = 0x80, kInvalidAdapter = 0x81,
           kNoDevice = 0x82, kNoAdapters = 0xE8;
const BYTE kHostAdapterInquiry = 0, kGetDeviceType = 1, kExecute = 2;
const BYTE kDirectionIn = 0x08, kDirectionOut = 0x10, kEventNotify = 0x40, kPosting = 0x01;

#pragma pack(push, 1)
// SRB_ExecSCSICmd as wnaspi32.h lays it out (80 bytes in a 32-bit process).
struct ExecuteBlock {
  BYTE Cmd, Status, HaId, Flags;
  DWORD HeaderReserved;
  BYTE Target, Lun;
  WORD Reserved1;
  DWORD BufferLength;
  BYTE* Buffer;
  BYTE SenseLength, CdbLength, HostStatus, TargetStatus;
  void* PostProc;
  void* Reserved2;
  BYTE Reserved3[16];
  BYTE Cdb[16];
  BYTE Sense[16];
};
#pragma pack(pop)
static_assert(sizeof(void*) != 4 || sizeof(ExecuteBlock) == 80, "the ASPI request block is 80 bytes");

int AdapterCount() {
  int count = 0;
  for (auto& d : emu::Machine().disks)
    if (d->present && d->scsiPort + 1 > count) count = d->scsiPort + 1;
  return count;
}

BYTE Execute(ExecuteBlock& b) {
  emu::Disk* disk;
  {
    emu::Locked lock;
    disk = emu::DiskOfAspiAddress(b.HaId, b.Target, b.Lun);
  }
  if (!disk) return kNoDevice;
  if (b.CdbLength == 0 || b.CdbLength > 16 || ((b.Flags & kDirectionIn) && (b.Flags & kDirectionOut))) return kError;
  char path[32];
  snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%d", disk->deviceNumber);
  HANDLE h = emu::EmuCreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoDevice;
  const DWORD senseAt = sizeof(SCSI_PASS_THROUGH), dataAt = senseAt + 32;
  std::vector<BYTE> request(dataAt + b.BufferLength);
  auto* spt = reinterpret_cast<SCSI_PASS_THROUGH*>(request.data());
  spt->Length = sizeof(SCSI_PASS_THROUGH);
  spt->PathId = b.HaId;
  spt->TargetId = b.Target;
  spt->Lun = b.Lun;
  spt->CdbLength = b.CdbLength;
  spt->SenseInfoLength = b.SenseLength < 32 ? b.SenseLength : 32;
  spt->SenseInfoOffset = senseAt;
  spt->DataIn = (b.Flags & kDirectionOut) ? SCSI_IOCTL_DATA_OUT : b.BufferLength ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_UNSPECIFIED;
  spt->DataTransferLength = b.BufferLength;
  spt->DataBufferOffset = dataAt;
  spt->TimeOutValue = 10;
  memcpy(spt->Cdb, b.Cdb, b.CdbLength);
  if ((b.Flags & kDirectionOut) && b.BufferLength) memcpy(request.data() + dataAt, b.Buffer, b.BufferLength);
  DWORD returned = 0;
  BOOL ok = emu::EmuDeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, request.data(), static_cast<DWORD>(request.size()),
                                    request.data(), static_cast<DWORD>(request.size()), &returned, nullptr);
  emu::EmuCloseHandle(h);
  if (!ok) return kAborted;
  b.HostStatus = 0;
  b.TargetStatus = spt->ScsiStatus;
  DWORD moved = spt->DataTransferLength < b.BufferLength ? spt->DataTransferLength : b.BufferLength;
  if ((b.Flags & kDirectionIn) && moved) memcpy(b.Buffer, request.data() + dataAt, moved);
  b.BufferLength = moved;  // as the ASPI layer reports the bytes moved
  if (spt->ScsiStatus) {
    size_t sense = b.SenseLength < sizeof b.Sense ? b.SenseLength : sizeof b.Sense;
    memcpy(b.Sense, request.data() + senseAt, sense);
    return kError;
  }
  return kDone;
}

}  // namespace

// GetASPI32SupportInfo: the status in bits 8-15, the host adapter count in bits 0-7.
extern "C" __declspec(dllexport) DWORD EmuAspiSupportInfo() {
  int count;
  {
    emu::Locked lock;
    count = AdapterCount();
  }
  return count ? (DWORD(kDone) << 8 | DWORD(count)) : DWORD(kNoAdapters) << 8;
}

// SendASPI32Command: the request completes at once; like the real layer it still answers
// "pending" for a SCSI command, with the block's status set and its event (if any) signalled.
extern "C" __declspec(dllexport) DWORD EmuAspiSendCommand(void* request) {
  if (!request) return kInvalidCommand;
  BYTE* block = static_cast<BYTE*>(request);
  switch (block[0]) {
    case kHostAdapterInquiry: {
      int count;
      {
        emu::Locked lock;
        count = AdapterCount();
      }
      if (block[2] >= count && count) return block[1] = kInvalidAdapter;
      block[8] = static_cast<BYTE>(count);
      block[9] = 7;
      memcpy(block + 10, "ZERK EMULATOR   ", 16);
      memcpy(block + 26, "EMULATED ADAPTER", 16);
      return block[1] = kDone;
    }
    case kGetDeviceType: {
      emu::Locked lock;
      emu::Disk* disk = emu::DiskOfAspiAddress(block[2], block[8], block[9]);
      if (!disk) return block[1] = kNoDevice;
      block[10] = disk->deviceClass == emu::DeviceClass::Cdrom ? 5 : 0;
      return block[1] = kDone;
    }
    case kExecute: {
      auto& b = *static_cast<ExecuteBlock*>(request);
      b.Status = kPending;
      b.Status = Execute(b);
      if ((b.Flags & kEventNotify) && b.PostProc) SetEvent(static_cast<HANDLE>(b.PostProc));
      else if ((b.Flags & kPosting) && b.PostProc) reinterpret_cast<void(__cdecl*)(void*)>(b.PostProc)(request);
      return kPending;
    }
    default:
      return block[1] = kInvalidCommand;
  }
}
