// The six-bay dock's vendor commands, sent to the disk in bay 0: the bay query (each disk answers
// with its address byte and bay index), set mode, and the hardware bay-to-bay copy assembled from
// copy source (60), copy target (61) and copy start (62), carried out on the image files in 1 MiB
// pieces. A copy that would write outside every volume of the target disk, or into a volume that is
// not locked, is refused with a check condition: a wrong layout shows as a failure, not as damage.
#include "emu/emulator.h"

#include <cstring>
#include <vector>

#include "lib/base/lebytes.h"

namespace emu {
namespace {

int DockReply(const BYTE* reply, uint32_t n, BYTE* data, uint32_t room) {
  if (n > room) n = room;
  memcpy(data, reply, n);
  return int(n);
}

Disk* BayDisk(const Disk& bay0, uint8_t address) {
  for (auto& d : Machine().disks)
    if (d->present && d->dockBay >= 0 && d->dock == bay0.dock && d->dockAddress == address) return d.get();
  return nullptr;
}

uint64_t Lba48(const BYTE* cdb) { return uint64_t(Get32(cdb + 4)) | uint64_t(Get16(cdb + 8)) << 32; }

// The volume of `disk` that holds [offset, offset + length), or null.
Volume* VolumeHolding(Disk& disk, uint64_t offset, uint64_t length) {
  for (auto& v : Machine().volumes)
    for (const Extent& e : v->extents)
      if (e.disk == &disk && offset >= e.offset && offset + length <= e.offset + e.length) return v.get();
  return nullptr;
}

int Copy(Disk& bay0, uint32_t count) {
  Disk* source;
  Disk* target;
  uint64_t sourceLba = bay0.dockSourceLba, targetLba = bay0.dockTargetLba;
  {
    Locked lock;
    source = BayDisk(bay0, bay0.dockSourceAddress);
    target = BayDisk(bay0, bay0.dockTargetAddress);
  }
  const int number = ++bay0.dockCopies;
  const bool ready = bay0.dockSourceSet && bay0.dockTargetSet;
  bay0.dockSourceSet = bay0.dockTargetSet = false;
  const char* refused = nullptr;
  if (!ready) refused = "incomplete request";
  else if (!source || !target) refused = "no such bay";
  else if (source->sectorSize != target->sectorSize) refused = "sector sizes differ";
  else if (bay0.dockCopyFails == number) refused = "injected failure";
  uint64_t bytes = 0, from = 0, to = 0;
  if (!refused) {
    bytes = uint64_t(count) * source->sectorSize;
    from = sourceLba * source->sectorSize;
    to = targetLba * target->sectorSize;
    Locked lock;
    Volume* v = VolumeHolding(*target, to, bytes);
    if (from + bytes > source->size || to + bytes > target->size) refused = "past the disk's end";
    else if (!v) refused = "outside every partition";
    else if (!v->lockedBy) refused = "volume not locked";
  }
  if (refused) {
    Trace("dock copy %s lba=%llu -> %s lba=%llu sectors=%lu -> refused (%s)", source ? source->name.c_str() : "?",
          (unsigned long long)sourceLba, target ? target->name.c_str() : "?", (unsigned long long)targetLba,
          (unsigned long)count, refused);
    return -1;
  }
  std::vector<BYTE> piece(1u << 20);
  for (uint64_t done = 0; done < bytes;) {
    DWORD n = DWORD(bytes - done < piece.size() ? bytes - done : piece.size()), moved = 0;
    DWORD error = ReadDisk(*source, from + done, piece.data(), n, moved);
    if (!error && moved == n) error = WriteDisk(*target, to + done, piece.data(), n, moved);
    if (error || moved != n) {
      Trace("dock copy %s lba=%llu -> %s lba=%llu sectors=%lu -> error %lu", source->name.c_str(),
            (unsigned long long)sourceLba, target->name.c_str(), (unsigned long long)targetLba, (unsigned long)count,
            error ? error : ERROR_HANDLE_EOF);
      return -1;
    }
    done += n;
  }
  Trace("dock copy %s lba=%llu -> %s lba=%llu sectors=%lu -> ok", source->name.c_str(), (unsigned long long)sourceLba,
        target->name.c_str(), (unsigned long long)targetLba, (unsigned long)count);
  return 0;
}

}  // namespace

int SixBayAnswer(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  if (d.dockBay < 0 || cdb[0] != 0xFE || cdb[1] != 0x04) return -2;
  switch (cdb[2]) {
    case 0x67: {  // bay query
      if (cdb[3] != 0x01 || cdb[4] != 0x04) return -2;
      if (!d.dockQueryFault.empty() && d.dockQueryFault != "good")
        Trace("dock query %s -> injected %s reply", d.name.c_str(), d.dockQueryFault.c_str());
      if (d.dockQueryFault == "fail") return -1;
      BYTE reply[4] = {'J', 'M', d.dockAddress, BYTE(d.dockBay)};
      if (d.dockQueryFault == "wrong") reply[1] = 'X';
      return DockReply(reply, d.dockQueryFault == "short" ? 3 : 4, data, room);
    }
    case 0x64:  // set mode
      if (d.dockModeFails) {
        Trace("dock mode %s %u -> injected failure", d.name.c_str(), unsigned(cdb[3]));
        return -1;
      }
      d.dockMode = cdb[3];
      Trace("dock mode %s %u", d.name.c_str(), unsigned(cdb[3]));
      return 0;
    case 0x60:
      d.dockSourceAddress = cdb[3];
      d.dockSourceLba = Lba48(cdb);
      d.dockSourceSet = true;
      return 0;
    case 0x61:
      d.dockTargetAddress = cdb[3];
      d.dockTargetLba = Lba48(cdb);
      d.dockTargetSet = true;
      return 0;
    case 0x62:
      if (cdb[3] != 0x3C) return -1;
      return Copy(d, Get32(cdb + 4));
    default:
      return -2;
  }
}

}  // namespace emu
