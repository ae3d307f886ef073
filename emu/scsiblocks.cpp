// READ(10)/(16) and WRITE(10)/(16) on a disk's image, in its own sector size: the transfer must lie
// inside the disk, a read's data phase must hold count x sector size and a write's be exactly that
// long; a read or write error
// of the bench, a write-protected disk or a write to a CD-ROM drive is a check condition.
#include "emu/scsidrive.h"

namespace emu {
namespace {

uint32_t Be32(const BYTE* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The LBA and block count of a block command; false for any other opcode.
bool Transfer(const BYTE* cdb, bool out, uint64_t& lba, uint64_t& count) {
  const BYTE rw10 = out ? 0x2A : 0x28, rw16 = out ? 0x8A : 0x88;
  if (cdb[0] == rw10) {
    lba = Be32(cdb + 2);
    count = uint32_t(cdb[7] << 8 | cdb[8]);
    return true;
  }
  if (cdb[0] == rw16) {
    lba = uint64_t(Be32(cdb + 2)) << 32 | Be32(cdb + 6);
    count = Be32(cdb + 10);
    return true;
  }
  return false;
}

// The byte count of the transfer, or 0 when it does not lie inside the disk.
uint64_t Bytes(const Disk& d, uint64_t lba, uint64_t count) {
  const uint64_t sectors = d.Sectors();
  if (count == 0 || lba >= sectors || count > sectors - lba) return 0;
  return count * d.sectorSize;
}

}  // namespace

int BlockAnswer(Disk& d, const BYTE* cdb, BYTE* data, uint32_t room) {
  uint64_t lba = 0, count = 0;
  if (!Transfer(cdb, false, lba, count)) return -2;
  const uint64_t bytes = Bytes(d, lba, count);
  DWORD done = 0;
  if (!bytes || bytes > room || ReadDisk(d, lba * d.sectorSize, data, DWORD(bytes), done) != 0 || done != bytes) return -1;
  return int(bytes);
}

int BlockAnswerOut(Disk& d, const BYTE* cdb, const BYTE* data, uint32_t length) {
  uint64_t lba = 0, count = 0;
  if (!Transfer(cdb, true, lba, count)) return -2;
  if (d.deviceClass == DeviceClass::Cdrom) return -1;
  const uint64_t bytes = Bytes(d, lba, count);
  DWORD done = 0;
  if (!bytes || bytes != length || WriteDisk(d, lba * d.sectorSize, data, DWORD(bytes), done) != 0 || done != bytes) return -1;
  return int(bytes);
}

}  // namespace emu
