/*
 * Builds ATA command channels for NT disks and runs commands through them. CreateNtDiskAta chooses
 * by the disk's storage bus type. SCSI, RAID and iSCSI disks get clNtScsiAta, which wraps each
 * request in an IOCTL_SCSI_MINIPORT call aimed at the disk's target id. ATAPI, ATA and SATA disks
 * get clNtIdeAta, which sends raw commands through IOCTL_ATA_PASS_THROUGH and identify and SMART
 * through the SMART IOCTLs. USB disks first have their bridge chip id read and corrected, then get
 * an object built for that chip. Each channel keeps the device handle that was detached from its
 * FileHandle when it was created.
 */
#include "lib/devices/ntata.h"

#include <ntddscsi.h>
#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/devices/ntscsi.h"
#include "lib/devices/usbtopology.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/storage/bridgechip.h"
#include "lib/storage/passthrough.h"
#include "lib/storage/satata.h"
#include "lib/storage/storageioctl.h"

namespace {

// Miniport control codes of the "SCSIDISK" SMART requests.
const uint32_t kMiniportIdentify = 0x1B0501;
const uint32_t kMiniportReadAttributes = 0x1B0502;
const uint32_t kMiniportReadThresholds = 0x1B0503;
const uint32_t kMiniportReturnStatus = 0x1B0506;
const uint32_t kMiniportExecuteOffline = 0x1B0509;

// True only when the IOCTL call succeeds. The returned byte count is discarded, so a caller cannot
// tell a short reply from a full one.
bool IoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize)
{
  DWORD returned = 0;
  return OsDeviceIoControl(device, code, in, inSize, out, outSize, &returned, nullptr) != 0;
}

// SMART_RCV_DRIVE_DATA or SMART_SEND_DRIVE_COMMAND; `out` holds the 16-byte reply header and
// then `dataLength` bytes.
bool SmartIoControl(HANDLE device, DWORD code, const AtaTaskFile& tf, uint8_t* data, uint32_t dataLength)
{
  // The task file is sent with 0 as the third FillSendCmdIn argument, where the miniport path
  // passes the target id. The reply buffer starts zeroed, and only the bytes after its header are
  // copied out. A null data pointer skips the copy.
  uint8_t request[kSendCmdInSize];
  FillSendCmdIn(request, tf, 0);
  std::vector<uint8_t> reply(kSendCmdOutHeader + dataLength, 0);
  if (!IoControl(device, code, request, sizeof request, reply.data(), static_cast<DWORD>(reply.size())))
    return false;
  if (data)
    memcpy(data, reply.data() + kSendCmdOutHeader, dataLength);
  return true;
}

// Packs LbaMid into the high byte and LbaHigh into the low byte. For example, LbaMid 0x4F and
// LbaHigh 0xC2 give 0x4FC2.
uint16_t StatusOf(const AtaTaskFile& registers)
{
  return static_cast<uint16_t>(registers.LbaMid << 8 | registers.LbaHigh);
}

// Gives an invalid handle when the disk or its path is null, so the Create functions below fail
// instead of opening nothing.
HANDLE OpenDiskHandle(clDisk* disk)
{
  const char* path = disk ? disk->GetDevicePath() : nullptr;
  return path ? OpenDeviceByName(path) : INVALID_HANDLE_VALUE;
}

}  // namespace

clNtIdeAta::~clNtIdeAta() = default;

bool clNtIdeAta::ExecuteNoData(const AtaTaskFile& taskFile, AtaTaskFile* result)
{
  // The header size follows the process's pass-through layout and must fit in the 64-byte stack
  // buffer. The resulting registers are read back from the same buffer.
  const PassThroughLayout layout = ProcessPassThroughLayout();
  const uint32_t header = AtaPassThroughHeaderSize(layout);
  uint8_t buffer[64];
  FillAtaPassThrough(buffer, layout, kAtaFlagsDriveReady, taskFile, 0);
  if (!IoControl(device_.Get(), IOCTL_ATA_PASS_THROUGH, buffer, header, buffer, header))
    return false;
  if (result)
    *result = AtaPassThroughResult(buffer, layout);
  return true;
}

bool clNtIdeAta::ExecuteIn(const AtaTaskFile& taskFile, void* data, uint32_t length)
{
  if (!data)
    return false;
  const PassThroughLayout layout = ProcessPassThroughLayout();
  const uint32_t header = AtaPassThroughHeaderSize(layout);
  // Only the header goes in; the header plus length bytes come back, and the data is copied from
  // just past the header. A length of 0 copies nothing.
  std::vector<uint8_t> buffer(header + static_cast<size_t>(length), 0);
  FillAtaPassThrough(buffer.data(), layout, kAtaFlagsDriveReady | kAtaFlagsDataIn, taskFile, length);
  if (!IoControl(device_.Get(), IOCTL_ATA_PASS_THROUGH, buffer.data(), header, buffer.data(),
                 static_cast<DWORD>(buffer.size())))
    return false;
  memcpy(data, buffer.data() + header, length);
  return true;
}

bool clNtIdeAta::ExecuteOut(const AtaTaskFile& taskFile, const void* data, uint32_t length)
{
  // Null data is allowed only with length 0. The data goes out after the header, and only the
  // header is read back.
  if (!data && length)
    return false;
  const PassThroughLayout layout = ProcessPassThroughLayout();
  const uint32_t header = AtaPassThroughHeaderSize(layout);
  std::vector<uint8_t> buffer(header + static_cast<size_t>(length), 0);
  FillAtaPassThrough(buffer.data(), layout, kAtaFlagsDriveReady | kAtaFlagsDataOut, taskFile, length);
  if (length)
    memcpy(buffer.data() + header, data, length);
  return IoControl(device_.Get(), IOCTL_ATA_PASS_THROUGH, buffer.data(), static_cast<DWORD>(buffer.size()), buffer.data(),
                   header);
}

bool clNtIdeAta::Identify(uint8_t* buffer)
{
  if (!buffer) {
    // Unlike the other methods here, a null buffer also sets the thread's last error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  AtaTaskFile tf;
  tf.Command = kAtaIdentify;
  return SmartIoControl(device_.Get(), SMART_RCV_DRIVE_DATA, tf, buffer, 512);
}

uint16_t clNtIdeAta::SmartReturnStatus()
{
  uint8_t registers[8];
  // A return of 0 means the request failed. Otherwise the first bytes of the reply are read as a
  // task file, and StatusOf combines its two LBA bytes.
  if (!SmartIoControl(device_.Get(), SMART_SEND_DRIVE_COMMAND, SmartTaskFile(kSmartReturnStatus, 0xA0), registers, 8))
    return 0;
  AtaTaskFile tf;
  memcpy(&tf, registers, sizeof tf);
  return StatusOf(tf);
}

bool clNtIdeAta::SmartReadThresholds(uint8_t* buffer)
{
  return buffer && SmartIoControl(device_.Get(), SMART_RCV_DRIVE_DATA, SmartTaskFile(kSmartReadThresholds, 0xA0), buffer, 512);
}

bool clNtIdeAta::SmartReadData(uint8_t* buffer)
{
  return buffer && SmartIoControl(device_.Get(), SMART_RCV_DRIVE_DATA, SmartTaskFile(kSmartReadData, 0xA0), buffer, 512);
}

bool clNtIdeAta::SmartExecuteOffline(uint8_t subcommand)
{
  AtaTaskFile tf = SmartTaskFile(kSmartExecuteOffline, 0xA0);
  // The offline subcommand travels in LbaLow, and no data moves in either direction.
  tf.LbaLow = subcommand;
  return SmartIoControl(device_.Get(), SMART_SEND_DRIVE_COMMAND, tf, nullptr, 0);
}

clNtScsiAta::~clNtScsiAta() = default;

bool clNtScsiAta::Miniport(uint32_t controlCode, const AtaTaskFile& tf, uint8_t* data, uint32_t length,
                           AtaTaskFile* registers)
{
  // The SRB payload length is 16 plus the data length, but never less than 32. For example, length
  // 512 gives 528, and length 0 gives 32. The output size allows 8 bytes of registers when there
  // is no data. One buffer serves as both input and output, so it is sized to the larger of the
  // two.
  const uint32_t payload = length ? (16 + length < 32 ? 32 : 16 + length) : 32;
  const uint32_t inSize = kSrbIoControlSize + kSendCmdInSize;
  const uint32_t outSize = kSrbIoControlSize + kSendCmdOutHeader + (length ? length : 8);
  std::vector<uint8_t> buffer(outSize > inSize ? outSize : inSize, 0);
  FillSrbIoControl(buffer.data(), controlCode, payload);
  FillSendCmdIn(buffer.data() + kSrbIoControlSize, tf, TargetId);
  if (!IoControl(device_.Get(), IOCTL_SCSI_MINIPORT, buffer.data(), inSize, buffer.data(), outSize))
    return false;
  // The data and the returned registers are both read from the start of the area that follows the
  // reply header.
  const uint8_t* reply = buffer.data() + kSrbIoControlSize + kSendCmdOutHeader;
  if (length && data)
    memcpy(data, reply, length);
  if (registers)
    memcpy(registers, reply, sizeof *registers);
  return true;
}

bool clNtScsiAta::Identify(uint8_t* buffer)
{
  AtaTaskFile tf;
  tf.Command = kAtaIdentify;
  return buffer && Miniport(kMiniportIdentify, tf, buffer, 512, nullptr);
}

uint16_t clNtScsiAta::SmartReturnStatus()
{
  AtaTaskFile registers;
  if (!Miniport(kMiniportReturnStatus, SmartTaskFile(kSmartReturnStatus, 0xA0), nullptr, 0, &registers))
    return 0;
  return StatusOf(registers);
}

bool clNtScsiAta::SmartReadThresholds(uint8_t* buffer)
{
  return buffer && Miniport(kMiniportReadThresholds, SmartTaskFile(kSmartReadThresholds, 0xA0), buffer, 512, nullptr);
}

bool clNtScsiAta::SmartReadData(uint8_t* buffer)
{
  return buffer && Miniport(kMiniportReadAttributes, SmartTaskFile(kSmartReadData, 0xA0), buffer, 512, nullptr);
}

bool clNtScsiAta::SmartExecuteOffline(uint8_t subcommand)
{
  AtaTaskFile tf = SmartTaskFile(kSmartExecuteOffline, 0xA0);
  tf.LbaLow = subcommand;
  return Miniport(kMiniportExecuteOffline, tf, nullptr, 0, nullptr);
}

clAta* CreateNtIdeAta(clDisk* disk)
{
  zerk::FileHandle device(OpenDiskHandle(disk));
  // On success, Detach hands the handle to the new object. On failure, the FileHandle closes it.
  return device ? new clNtIdeAta(device.Detach()) : nullptr;
}

clAta* CreateNtScsiAta(clDisk* disk)
{
  zerk::FileHandle device(OpenDiskHandle(disk));
  if (!device)
    return nullptr;
  SCSI_ADDRESS address = {};
  // If the SCSI address cannot be read, the handle closes with `device` and no object is made.
  if (!GetScsiAddress(device.Get(), &address))
    return nullptr;
  return new clNtScsiAta(device.Detach(), address.TargetId);
}

clAta* CreateSatAta(clDevice* device)
{
  // Wraps SAT translation around the NT SCSI transport. Gives null when that transport cannot be
  // created.
  clScsi* transport = CreateNtScsi(device);
  return transport ? new clSatAta(transport) : nullptr;
}

clAta* CreateDiskAta(clDevice* device)
{
  // Only members of the disk list qualify; any other device, or null, gives null.
  if (!device || device->Kind != kDeviceListDisks)
    return nullptr;
  return CreateNtDiskAta(static_cast<clDisk*>(device));
}

clAta* CreateNtDiskAta(clDisk* disk)
{
  // On 9x no channel is made. Bus types not listed below also give null.
  if (!IsWindowsNt())
    return nullptr;
  // STORAGE_BUS_TYPE values; the XP headers lack the later names.
  switch (GetNtDiskBusType(static_cast<clNtDisk*>(disk))) {
  case 1:   // SCSI
  case 8:   // RAID
  case 9:   // iSCSI
    return CreateNtScsiAta(disk);
  case 2:   // ATAPI
  case 3:   // ATA
  case 11:  // SATA
    return CreateNtIdeAta(disk);
  case 7:   // USB
    // The chip id must be detected first, because CreateBridgeAta chooses by the disk's
    // BridgeChipId.
    DetectBridgeChipId(disk);
    return CreateBridgeAta(disk);
  default:
    return nullptr;
  }
}

void DetectBridgeChipId(clDisk* disk)
{
  // A nonzero id is kept without probing again. A probe that reads 0 leaves the id at 0, so a
  // later call probes again. FixBridgeChipId runs only after the transport is released.
  if (!disk || disk->BridgeChipId != 0)
    return;
  clScsi* transport = OpenScsiTransport(disk);
  if (!transport)
    return;
  const uint16_t chip = ReadBridgeChipId(transport);
  if (chip)
    disk->BridgeChipId = chip;
  ReleaseScsiTransport(transport);
  FixBridgeChipId(disk);
}

void FixBridgeChipId(clDisk* disk)
{
  // Only id 0x2329 is rewritten, using the vendor id of the disk's USB parent.
  if (disk && disk->BridgeChipId == 0x2329)
    disk->BridgeChipId = FixBridgeChipIdForVendor(disk->BridgeChipId, GetUsbParentVendorId(disk));
}

clAta* CreateBridgeAta(clDisk* disk)
{
  if (!disk)
    return nullptr;
  // Passes a way to make the SCSI transport for this disk, rather than a transport already made.
  return CreateBridgeAtaFor(disk->BridgeChipId, [disk] { return CreateNtScsi(disk); });
}
