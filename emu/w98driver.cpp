// The Windows 9x disk driver stand-in. On Windows 9x the driver's records live in memory shared
// with the process and the replies hold 32-bit pointers to them, so the records here live in one
// block below 4 GiB, also in a 64-bit process. A disk keeps its record for the life of the process;
// a disk that is unplugged drops out of the list but its record stays readable.
#include "emu/w98driver.h"

#include <cstring>

namespace emu {
namespace {

const DWORD kDiskList = 0x222000;
const DWORD kGeometry = 0x222004;
const size_t kSlot = 1024;       // one record (256 bytes) and its 26 drive-letter nodes
const size_t kRecord = 256, kNode = 24;
const size_t kArena = 64 * kSlot;

BYTE* Arena() {
  static BYTE* arena = nullptr;
  for (uintptr_t at = 0x10000000; !arena && at < 0xF0000000u; at += 0x01000000)
    arena = static_cast<BYTE*>(VirtualAlloc(reinterpret_cast<void*>(at), kArena, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  return arena;
}

uint32_t Address(const BYTE* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

uint8_t BusByte(uint32_t busType) {
  switch (busType) {
    case 3: case 11: return 0;  // ATA, SATA
    case 7: return 1;           // USB
    default: return 2;
  }
}

// The disk's record, refreshed from the bench (its letters follow the volumes that are present).
BYTE* Record(size_t index, const Disk& d) {
  BYTE* arena = Arena();
  if (!arena || index >= kArena / kSlot) return nullptr;
  BYTE* r = arena + index * kSlot;
  memset(r, 0, kSlot);
  r[21] = static_cast<BYTE>(d.deviceNumber);
  r[32] = d.removable ? 4 : 0;
  Set32(r + 112, d.devInst);
  r[116] = BusByte(d.busType);
  r[124] = d.scsiTarget;
  r[125] = d.scsiLun;
  r[126] = d.scsiPort;
  memset(r + 166, ' ', 8);
  memcpy(r + 166, d.product.c_str(), d.product.size() < 8 ? d.product.size() : 8);
  Set32(r + 219, d.sectorSize);
  BYTE* last = nullptr;
  int nodes = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    Volume* v = FindVolumeByLetter(letter);
    if (!v || v->extents.empty() || v->extents[0].disk != &d) continue;
    BYTE* node = r + kRecord + kNode * nodes++;
    node[20] = static_cast<BYTE>(letter - 'A');
    Set32(last ? last + 16 : r + 16, Address(node));
    last = node;
  }
  return r;
}

bool Listed(const Disk& d) { return d.present && d.deviceClass == DeviceClass::Disk; }

DWORD DiskList(IoctlCall& c) {
  if (c.outSize < 1) return ERROR_INVALID_PARAMETER;
  std::vector<uint32_t> pointers;
  State& state = Machine();
  for (size_t i = 0; i < state.disks.size(); ++i) {
    if (!Listed(*state.disks[i])) continue;
    BYTE* r = Record(i, *state.disks[i]);
    if (!r) return ERROR_NOT_ENOUGH_MEMORY;
    pointers.push_back(Address(r));
  }
  size_t fit = (c.outSize - 1) / 4;
  if (fit > pointers.size()) fit = pointers.size();
  c.out[0] = static_cast<BYTE>(pointers.size());
  for (size_t i = 0; i < fit; ++i) Set32(c.out + 1 + 4 * i, pointers[i]);
  c.returned = static_cast<DWORD>(1 + 4 * fit);
  return 0;
}

DWORD Geometry(IoctlCall& c) {
  if (c.inSize < 1 || c.outSize < 20) return ERROR_INVALID_PARAMETER;
  for (auto& d : Machine().disks) {
    if (!Listed(*d) || d->deviceNumber != c.in[0]) continue;
    memset(c.out, 0, 20);
    uint64_t sectors = d->Sectors();
    for (int i = 0; i < 6; ++i) c.out[i] = static_cast<BYTE>(sectors >> (8 * i));
    c.returned = 20;
    return 0;
  }
  return ERROR_INVALID_PARAMETER;
}

}  // namespace

bool IsDiskDriverName(const std::string& rest) { return SameText(rest, "ZIZADAVU.RUZ"); }

DWORD DiskDriverIoctl(IoctlCall& c) {
  Locked lock;
  switch (c.code) {
    case kDiskList: return DiskList(c);
    case kGeometry: return Geometry(c);
    default: return ERROR_INVALID_FUNCTION;
  }
}

Disk* DiskOfAspiAddress(uint8_t adapter, uint8_t target, uint8_t lun) {
  for (auto& d : Machine().disks)
    if (Listed(*d) && d->scsiPort == adapter && d->scsiTarget == target && d->scsiLun == lun) return d.get();
  return nullptr;
}

}  // namespace emu
