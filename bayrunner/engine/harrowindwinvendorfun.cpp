// The six-bay dock's commands through SCSI pass-through to bay 0's disk.
#include "bayrunner/engine/harrowindwinvendorfun.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/devices/ntscsi.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/storage/scsi.h"
#include "lib/storage/storageioctl.h"

namespace {

// Indexed by bay number. Bay 0 is the disk that carries the dock's commands and is set by
// ChooseDockDisk; the other bays are filled by EnumerateDockBays.
BayEntry g_vendorBays[kBayCount];
// The open command channel to bay 0's disk: opened by OpenDockChannel, used by DockHardwareCopy,
// null when closed.
clScsi* g_channel = nullptr;

// The disk Windows runs from (its system folder's drive), or -1.
int SystemDiskNumber() {
  char folder[MAX_PATH];
  // Only a drive-letter path counts; -1 when there is none or the disk number cannot be read.
  if (!GetSystemDirectoryA(folder, MAX_PATH) || folder[1] != ':') return -1;
  zerk::FileHandle h(OpenDriveLetter(uint8_t(folder[0])));
  if (!h) return -1;
  return GetDiskNumberOfHandle(h.Get());
}

clScsi* NtTransport(int deviceNumber) {
  // Refuses devices that fail IsDockCandidate, so the default factory never opens a channel to the
  // system disk or to a non-USB disk.
  if (!IsDockCandidate(deviceNumber)) return nullptr;
  char name[32];
  snprintf(name, sizeof name, "PhysicalDrive%d", deviceNumber);
  return CreateNtScsiForName(name);
}

// Replaceable through SetDockTransportFactory; every channel opened here comes from it.
DockTransportFactory g_factory = NtTransport;

// 0 when the disk cannot be opened, which makes DockHardwareCopy refuse that bay.
uint32_t SectorBytesOf(int deviceNumber) {
  char name[32];
  snprintf(name, sizeof name, "PhysicalDrive%d", deviceNumber);
  zerk::FileHandle h(OpenDeviceReadOnly(name));
  if (!h) return 0;
  return GetHandleSectorSize(h.Get());
}

void MakeCdb(uint8_t cdb[12], uint8_t command, uint8_t b3) {
  // Every command uses this 12-byte frame with the same two leading bytes and zeros elsewhere;
  // only the command byte and the byte after it vary.
  memset(cdb, 0, 12);
  cdb[0] = 0xFE;
  cdb[1] = 0x04;
  cdb[2] = command;
  cdb[3] = b3;
}

void PutLba48(uint8_t* cdb, uint64_t lba) {
  // The low 32 bits go at byte 4 and the next 16 at byte 8; bits above 48 are dropped.
  Set32(cdb + 4, uint32_t(lba));
  Set16(cdb + 8, uint16_t(lba >> 32));
}

bool Send(clScsi* t, const uint8_t cdb[12]) {
  uint32_t length = 0;
  // A null transport fails without sending anything, and no data is transferred.
  return t && t->ExecuteOut(cdb, 12, nullptr, &length);
}

}  // namespace

// Vendor commands go only to USB disks that are not the system disk: a dock's bays are USB disks,
// and the same command bytes could mean something else to another device.
bool IsDockCandidate(int deviceNumber) {
  // The system disk is ruled out first. The handle is then closed before the descriptor's bus type
  // is examined.
  if (deviceNumber < 0 || deviceNumber == SystemDiskNumber()) return false;
  char name[32];
  snprintf(name, sizeof name, "PhysicalDrive%d", deviceNumber);
  zerk::FileHandle h(OpenDeviceReadOnly(name));
  if (!h) return false;
  zerk::HeapBlock<uint8_t> descriptor(QueryStorageDeviceDescriptor(h.Get()));
  h.Close();
  return descriptor && BusClassOfBusType(GetDescriptorBusType(descriptor.get())) == kBusClassUsb;
}

BayEntry* BayTable() { return g_vendorBays; }
void ClearBayTable() {
  for (BayEntry& b : g_vendorBays) b = BayEntry();
}
void SetBayEntry(int bay, int deviceNumber, uint8_t address, uint32_t sectorBytes) {
  // Bays out of range are ignored.
  if (bay < 0 || bay >= kBayCount) return;
  g_vendorBays[bay] = {deviceNumber, address, sectorBytes};
}
const char* BayDeviceName(int bay) {
  // Each bay has its own static buffer, so a returned name stays valid until that same bay is
  // asked for again.
  static char names[kBayCount][32];
  if (bay < 0 || bay >= kBayCount || g_vendorBays[bay].deviceNumber < 0) return nullptr;
  snprintf(names[bay], sizeof names[bay], "PhysicalDrive%d", g_vendorBays[bay].deviceNumber);
  return names[bay];
}

// A null factory restores the default.
void SetDockTransportFactory(DockTransportFactory factory) { g_factory = factory ? factory : NtTransport; }

void MakeBayQueryCdb(uint8_t cdb[12]) {
  MakeCdb(cdb, 0x67, 0x01);
  cdb[4] = 0x04;
}
void MakeSetModeCdb(uint8_t cdb[12], uint8_t mode) { MakeCdb(cdb, 0x64, mode); }
void MakeCopySourceCdb(uint8_t cdb[12], uint8_t address, uint64_t lba) {
  MakeCdb(cdb, 0x60, address);
  PutLba48(cdb, lba);
}
void MakeCopyTargetCdb(uint8_t cdb[12], uint8_t address, uint64_t lba) {
  MakeCdb(cdb, 0x61, address);
  PutLba48(cdb, lba);
}
void MakeCopyStartCdb(uint8_t cdb[12], uint32_t sectors) {
  MakeCdb(cdb, 0x62, 0x3C);
  Set32(cdb + 4, sectors);
}

bool ParseBayReply(const uint8_t* reply, uint32_t length, uint8_t* address, uint8_t* bay) {
  // The reply must be exactly four bytes starting with the two signature bytes; bytes 2 and 3
  // carry the address and the bay.
  if (length != 4 || reply[0] != 'J' || reply[1] != 'M') return false;
  *address = reply[2];
  *bay = reply[3];
  return true;
}

bool QueryBayOfDockDisk(clScsi* t, uint8_t* address, uint8_t* bay) {
  if (!t) return false;
  uint8_t cdb[12], reply[16] = {};
  MakeBayQueryCdb(cdb);
  // length goes in as the expected reply size and comes back as the number of bytes received.
  uint16_t length = 4;
  if (!t->ExecuteInShared(cdb, 12, reply, &length)) return false;
  return ParseBayReply(reply, length, address, bay);
}

bool SetDockMode(clScsi* t, uint8_t mode) {
  uint8_t cdb[12];
  MakeSetModeCdb(cdb, mode);
  return Send(t, cdb);
}

bool ChooseDockDisk(int deviceNumber, const int* candidates, int count) {
  // Makes deviceNumber bay 0: sets the mode through a channel that is closed right away, resets
  // the table, records bay 0 with address 0, then fills the other bays from candidates.
  clScsi* t = g_factory(deviceNumber);
  if (!t) return false;
  SetDockMode(t, 2);  // the dock's answer is not needed
  delete t;
  ClearBayTable();
  SetBayEntry(0, deviceNumber, 0, SectorBytesOf(deviceNumber));
  return EnumerateDockBays(candidates, count);
}

bool EnumerateDockBays(const int* candidates, int count) {
  // Skips bay 0's own disk, and any disk whose query fails or names bay 0 or a bay out of range. A
  // later disk claiming the same bay overwrites the earlier one. Always returns true.
  for (int i = 0; i < count; ++i) {
    if (candidates[i] == g_vendorBays[0].deviceNumber) continue;
    clScsi* t = g_factory(candidates[i]);
    if (!t) continue;
    uint8_t address, bay;
    bool ok = QueryBayOfDockDisk(t, &address, &bay);
    delete t;
    if (ok && bay > 0 && bay < kBayCount) SetBayEntry(bay, candidates[i], address, SectorBytesOf(candidates[i]));
  }
  return true;
}

int OpenDockChannel() {
  // Calling again while open changes nothing; opening fails while bay 0 is unset.
  if (g_channel) return 0;
  if (g_vendorBays[0].deviceNumber < 0) return ERROR_NO_SYSTEM_RESOURCES;
  g_channel = g_factory(g_vendorBays[0].deviceNumber);
  return g_channel ? 0 : ERROR_NO_SYSTEM_RESOURCES;
}

void CloseDockChannel() {
  delete g_channel;
  g_channel = nullptr;
}

bool IsBayPair(int sourceBay, int targetBay) {
  if (sourceBay < 0 || sourceBay >= kBayCount || targetBay < 0 || targetBay >= kBayCount) return false;
  // Valid only when exactly one side is bay 0, e.g. 0→3 and 2→0 pass, while 2→3 and 0→0 do not.
  return (sourceBay == 0) != (targetBay == 0);
}

bool IsDockCopyPair(int sourceBay, int targetBay) {
  return IsBayPair(sourceBay, targetBay) && g_vendorBays[sourceBay].deviceNumber >= 0 && g_vendorBays[targetBay].deviceNumber >= 0;
}

int DockHardwareCopy(int sourceBay, uint64_t sourceOffset, int targetBay, uint64_t targetOffset, uint32_t bytes) {
  // The engine records only such pairs; this keeps a wrong record from ever reaching bay 0's disk.
  if (!IsDockCopyPair(sourceBay, targetBay)) return ERROR_NOT_SUPPORTED;
  // Each bay counts in its own sectors; the dock copies whole sectors of one size.
  const uint32_t s = g_vendorBays[sourceBay].sectorBytes;
  if (!s || s != g_vendorBays[targetBay].sectorBytes || sourceOffset % s || targetOffset % s || bytes % s)
    return ERROR_NOT_SUPPORTED;
  // E.g. with 512-byte sectors on both bays, 1 MiB from offset 4096 becomes source LBA 8 and 2048
  // sectors. Bay 0 is always addressed as 0. The commands go in order source, target, start. Any
  // failed send, including one on a closed channel, returns ERROR_WRITE_FAULT even when earlier
  // sends succeeded.
  uint8_t source[12], target[12], start[12];
  if (sourceBay == 0) {
    MakeCopySourceCdb(source, 0, sourceOffset / s);
    MakeCopyTargetCdb(target, g_vendorBays[targetBay].address, targetOffset / s);
  } else {
    MakeCopySourceCdb(source, g_vendorBays[sourceBay].address, sourceOffset / s);
    MakeCopyTargetCdb(target, 0, targetOffset / s);
  }
  MakeCopyStartCdb(start, bytes / s);
  if (!Send(g_channel, source) || !Send(g_channel, target) || !Send(g_channel, start)) return ERROR_WRITE_FAULT;
  return 0;
}
