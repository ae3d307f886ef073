/*
 * Sorts each disk into a plain disk or a dock disk and picks the default source. For a USB disk, a
 * four-byte code at offset 36 of a SCSI inquiry names the dock kind, and for two- and four-bay
 * docks a vendor command returns the disk's bay index; the bay and the dock's USB device then set
 * Usable, IsDock, DockDevice and Bay. The remaining hooks return fixed answers.
 */
#include "mirrorvale/app/model/vendorfun.h"

#include <cstring>

#include "lib/devices/diskquery.h"
#include "lib/devices/ntscsi.h"
#include "lib/storage/scsi.h"
#include "mirrorvale/app/model/clonegroup.h"

namespace {

const int32_t kVendorBusUsb = 7;

bool IsPlainBus(int32_t bus) {
  switch (bus) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 11: case 14: case 17:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The code sits at bytes 36 to 39, so a reply shorter than 40 bytes has none.
DockCode DockCodeOfInquiry(const uint8_t* inquiry, size_t length) {
  if (!inquiry || length < 40)
    return kDockNone;
  const char* code = reinterpret_cast<const char*>(inquiry + 36);
  if (memcmp(code, "HRWD", 4) == 0)
    return kDockHrwd;
  if (memcmp(code, "HRD2", 4) == 0)
    return kDockTwoBay;
  if (memcmp(code, "HRD4", 4) == 0)
    return kDockFourBay;
  return kDockNone;
}

// Exactly four bytes in one of two forms: after a 'J','M' prefix, status and bay are bytes 2 and
// 3, otherwise bytes 0 and 1. Either output may be null.
bool DecodeDockBayReply(const uint8_t* reply, size_t length, uint8_t* bay, uint8_t* status) {
  if (!reply || length != 4)
    return false;
  uint8_t s, b;
  if (reply[0] == 'J') {
    if (reply[1] != 'M')
      return false;
    s = reply[2];
    b = reply[3];
  } else {
    s = reply[0];
    b = reply[1];
  }
  if (bay)
    *bay = b;
  if (status)
    *status = s;
  return true;
}

DockCode ReadDockCode(clScsi* transport) {
  uint8_t inquiry[64] = {};
  uint32_t length = sizeof inquiry;
  if (!ScsiInquiry(transport, inquiry, &length))
    return kDockNone;
  return DockCodeOfInquiry(inquiry, length);
}

bool ReadDockBayCommand(clScsi* transport, uint8_t* bay, uint8_t* status) {
  const uint8_t cdb[12] = {0xFE, 0x04, 0x67, 0x01, 0x04, 0, 0, 0, 0, 0, 0, 0};
  uint8_t reply[16] = {};
  uint32_t length = sizeof reply;  // room for a reply longer than 4 bytes, which is refused
  if (!ScsiExecuteIn(transport, cdb, sizeof cdb, reply, &length))
    return false;
  return DecodeDockBayReply(reply, length, bay, status);
}

// Returns the dock's bay index, or -1 when no transport opens, the dock kind has no bay query, or
// the command fails. The transport is released on every path once it has opened.
int QueryDockBay(clDevice* device) {
  clScsi* transport = OpenScsiTransport(device);
  if (!transport)
    return -1;
  int bay = -1;
  DockCode code = ReadDockCode(transport);
  if (code == kDockTwoBay || code == kDockFourBay) {
    uint8_t index = 0;
    if (ReadDockBayCommand(transport, &index, nullptr))
      bay = index;
  }
  ReleaseScsiTransport(transport);
  return bay;
}

void MarkPlainDisk(clFunDisk* disk) {
  disk->Usable = 1;
  disk->IsDock = 0;
  disk->DockDevice = nullptr;
  disk->Bay = 0;
}

// Bay index 0 becomes Bay 1, usable as a source; index 1 becomes Bay 2, a target only. Any other
// index, or no USB device, returns false and the caller treats the disk as plain.
bool ClassifyDockDisk(clFunDisk* disk) {
  int bay = QueryDockBay(disk->Device);
  if (bay != 0 && bay != 1)
    return false;
  clDevice* usb = GetUsbDeviceOfDisk(static_cast<clDisk*>(disk->Device));
  if (!usb)
    return false;
  disk->Usable = bay == 0 ? 1 : 0;
  disk->IsDock = 1;
  disk->DockDevice = usb;
  disk->Bay = static_cast<uint8_t>(bay + 1);
  return true;
}

void ClassifyFunDisk(clFunDisk* disk) {
  // Disks without 512-byte sectors, and buses neither USB nor listed, are left unclassified with
  // Usable as it was.
  if (!disk || disk->SectorSize != 512)
    return;
  // The system disk is never a dock disk, whatever its bus: it must never become a target.
  if (disk->Device && disk->Device == SystemDiskDevice) {
    MarkPlainDisk(disk);
    return;
  }
  if (disk->BusType == kVendorBusUsb) {
    if (!ClassifyDockDisk(disk))
      MarkPlainDisk(disk);
  } else if (IsPlainBus(disk->BusType)) {
    MarkPlainDisk(disk);
  }
}

void SelectDefaultSource() {
  // A saved disk that now sits in bay 2 is a target, never the source.
  clFunDisk* disk = FindSavedSourceDisk();
  // Falls back to the system disk when no saved disk is found or it is not usable.
  if (!disk || !disk->Usable)
    disk = FunDiskOfDevice(SystemDiskDevice);
  if (disk && IsSourceAccepted(disk))
    SetSourceDisk(disk);
}

bool InitDockHooks() { return true; }
void ShutdownDockHooks() {}
bool IsSourceAccepted(clFunDisk*) { return true; }
bool HasSupportedDisk() { return true; }
int CanStartClone() { return 1; }
clAta* VendorSatAta(clDevice*) { return nullptr; }
