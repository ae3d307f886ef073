/*
 * Answers ATA task files for an emulated disk. IDENTIFY is built from the disk's text fields and
 * size. SMART READ DATA and READ THRESHOLDS return empty revision-0x10 pages, and RETURN STATUS
 * reports the bench's good or exceeded verdict. 28-bit and 48-bit sector commands go to ReadDisk
 * and WriteDisk. RunAta and RunAtaSectors28 leave their result registers in the disk's
 * ataRegisters through SetResult, while RunAtaRead48 only returns a byte count; each of them
 * traces its outcome.
 */
#include "emu/ata.h"

#include <cstring>

namespace emu {
namespace {

// Stores a little-endian word at word index `word`, that is, at byte offset word*2.
void PutWord(BYTE* data, int word, uint16_t value) {
  data[word * 2] = BYTE(value);
  data[word * 2 + 1] = BYTE(value >> 8);
}

// ATA strings: two characters per word, the first in the high byte, blank padded.
void PutText(BYTE* data, int firstWord, int words, const std::string& text) {
  // Text longer than words*2 characters is cut. For example, "AB" in one word gives 0x4142.
  for (int i = 0; i < words * 2; i += 2) {
    const BYTE hi = BYTE(i < int(text.size()) ? text[i] : ' ');
    const BYTE lo = BYTE(i + 1 < int(text.size()) ? text[i + 1] : ' ');
    PutWord(data, firstWord + i / 2, uint16_t(hi << 8 | lo));
  }
}

void Identify(const Disk& d, BYTE* data) {
  memset(data, 0, 512);
  // d.Sectors() is scaled to 512-byte units, so on a 4096-byte-sector disk each sector counts as
  // 8.
  const uint64_t sectors = d.Sectors() * (d.sectorSize / 512);
  PutWord(data, 0, 0x0040);
  PutText(data, 10, 10, d.serial);
  PutText(data, 23, 4, d.firmware);
  PutText(data, 27, 20, d.model.empty() ? d.vendor + " " + d.product : d.model);
  PutWord(data, 49, 0x0300);  // LBA and DMA
  // Words 60-61 cap at 0x0FFFFFFF for 28-bit hosts. Words 100-103 carry the full count, low word
  // first.
  const uint32_t lba28 = sectors > 0x0FFFFFFF ? 0x0FFFFFFF : uint32_t(sectors);
  PutWord(data, 60, uint16_t(lba28));
  PutWord(data, 61, uint16_t(lba28 >> 16));
  PutWord(data, 80, 0x01F0);  // ATA8-ACS and older
  PutWord(data, 82, 0x0001);  // SMART
  PutWord(data, 83, 0x4400);  // LBA48
  PutWord(data, 85, 0x0001);
  PutWord(data, 86, 0x0400);
  for (int i = 0; i < 4; ++i) PutWord(data, 100 + i, uint16_t(sectors >> (16 * i)));
  PutWord(data, 217, d.RotationWord());
  // The signature 0xA5 goes in byte 510, then byte 511 is chosen so that all 512 bytes sum to zero
  // modulo 256.
  data[510] = 0xA5;
  BYTE sum = 0;
  for (int i = 0; i < 511; ++i) sum = BYTE(sum + data[i]);
  data[511] = BYTE(-sum);
}

// Echoes the incoming task file, then overwrites register 0 (features in, error out) and register
// 6 (command in, status out).
void SetResult(Disk& d, const BYTE tf[7], BYTE status, BYTE error) {
  memcpy(d.ataRegisters, tf, 7);
  d.ataRegisters[0] = error;
  d.ataRegisters[6] = status;
}

}  // namespace

int RunAta(Disk& d, const BYTE tf[7], BYTE* data, uint32_t room) {
  const BYTE features = tf[0], mid = tf[3], high = tf[4], command = tf[6];
  int moved = -1;
  // 0xEC is IDENTIFY DEVICE. With less than 512 bytes of room it falls through to the abort below.
  if (command == 0xEC && room >= 512) {
    Identify(d, data);
    moved = 512;
  } else if (command == 0xB0 && mid == 0x4F && high == 0xC2) {
    switch (features) {
      case 0xD0:  // READ DATA: revision 0x10, no attributes
      case 0xD1:  // READ THRESHOLDS
        if (room < 512) break;
        memset(data, 0, 512);
        data[0] = 0x10;
        data[511] = BYTE(-0x10);
        moved = 512;
        break;
      case 0xD4:  // EXECUTE OFFLINE IMMEDIATE
        moved = 0;
        break;
      case 0xDA:  // RETURN STATUS
        SetResult(d, tf, 0x50, 0);
        // A crossed threshold is signalled by 0xF4/0x2C in mid/high instead of echoing 0x4F/0xC2.
        d.ataRegisters[3] = d.smartExceeded ? 0xF4 : 0x4F;
        d.ataRegisters[4] = d.smartExceeded ? 0x2C : 0xC2;
        Trace("ata disk %s command=%02X features=%02X -> good", d.name.c_str(), command, features);
        return 0;
    }
  }
  if (moved < 0) SetResult(d, tf, 0x51, 0x04);  // ABRT
  else SetResult(d, tf, 0x50, 0);
  Trace("ata disk %s command=%02X features=%02X -> %s", d.name.c_str(), command, features,
        moved < 0 ? "abort" : "good");
  return moved;
}

int RunAtaSectors28(Disk& d, const BYTE tf[7], BYTE* data, uint32_t room, bool write) {
  // A task-file count of 0 means 256 sectors.
  const uint32_t count = tf[1] ? tf[1] : 256;
  // LBA bits 24-27 come from the low nibble of the device register.
  const uint64_t lba = uint64_t(tf[5] & 0x0F) << 24 | uint64_t(tf[4]) << 16 | uint64_t(tf[3]) << 8 | tf[2];
  // A drive of 4 KiB logical sectors moves 4 KiB for each sector counted.
  const uint32_t bytes = count * d.sectorSize;
  DWORD done = 0;
  // CHS addressing (device bit 6 clear) is not spoken; past the last sector the drive aborts.
  bool ok = (tf[5] & 0x40) && bytes <= room && lba + count <= d.Sectors();
  if (ok)
    ok = (write ? WriteDisk(d, lba * d.sectorSize, data, bytes, done)
                : ReadDisk(d, lba * d.sectorSize, data, bytes, done)) == 0 &&
         done == bytes;
  SetResult(d, tf, ok ? 0x50 : 0x51, ok ? 0 : 0x04);
  Trace("ata disk %s %s lba=%llu count=%lu -> %s", d.name.c_str(), write ? "write" : "read", (unsigned long long)lba,
        (unsigned long)count, ok ? "good" : "abort");
  return ok ? int(bytes) : -1;
}

// Serves only 512-byte-sector disks, and a count of 0 aborts. The result registers are left
// untouched.
int RunAtaRead48(Disk& d, uint64_t lba, uint32_t count, BYTE* data, uint32_t room) {
  const uint64_t bytes = uint64_t(count) * 512;
  DWORD done = 0;
  // Past the last sector the drive aborts (ID not found).
  const bool ok = count && d.sectorSize == 512 && bytes <= room && lba + count <= d.Sectors() &&
                  ReadDisk(d, lba * 512, data, DWORD(bytes), done) == 0 && done == bytes;
  Trace("ata disk %s read-ext lba=%llu count=%lu -> %s", d.name.c_str(), (unsigned long long)lba,
        (unsigned long)count, ok ? "good" : "abort");
  return ok ? int(bytes) : -1;
}

}  // namespace emu
