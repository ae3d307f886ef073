// Reads just enough of a FAT or NTFS volume to answer volume information and free space.
#include "emu/volumeprobe.h"

#include <cstring>
#include <vector>

#include "lib/base/lebytes.h"

namespace emu {
namespace {

// A window onto one volume of a disk: offsets given to Read count from the volume's start, and
// nothing past length is read.
struct Reader {
  Disk* disk;
  uint64_t start;   // byte offset of the volume on its disk
  uint64_t length;

  // Any byte range inside the volume, through whole disk sectors.
  bool Read(uint64_t offset, void* out, size_t count) {
    // Ranges are checked against the volume's length, not the disk's, so a read cannot reach the
    // next partition.
    if (offset + count > length) return false;
    uint32_t sector = disk->sectorSize;
    // Start and end are rounded out to whole sectors for ReadDisk. Example: 512-byte sectors,
    // start 1048576, offset 11, count 2: first is 1048576, end is 1049088, one 512-byte buffer,
    // and the copy begins 11 bytes into it.
    uint64_t first = (start + offset) / sector * sector;
    uint64_t end = (start + offset + count + sector - 1) / sector * sector;
    std::vector<uint8_t> buffer(static_cast<size_t>(end - first));
    DWORD done = 0;
    if (ReadDisk(*disk, first, buffer.data(), static_cast<DWORD>(buffer.size()), done) != 0) return false;
    memcpy(out, buffer.data() + (start + offset - first), count);
    return true;
  }
};

// FAT names are padded to their width, so trailing spaces and NULs are dropped.
std::string TrimText(const char* text, size_t size) {
  std::string s(text, size);
  while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
  return s;
}

// Boot sector fields by offset: 11 bytes per sector, 13 sectors per cluster, 14 reserved sectors,
// 16 FAT copies, 17 root entries, 19 or 32 total sectors, 22 or 36 sectors per FAT.
bool ProbeFat(Reader& r, const uint8_t* boot, VolumeFacts& facts) {
  uint32_t bytesPerSector = Get16(boot + 11), perCluster = boot[13], reserved = Get16(boot + 14);
  uint32_t fats = boot[16], rootEntries = Get16(boot + 17);
  // The 16-bit count is zero when the value does not fit, and the 32-bit field is used then; the
  // FAT size below works the same way.
  uint32_t sectors = Get16(boot + 19) ? Get16(boot + 19) : Get32(boot + 32);
  uint32_t fatSectors = Get16(boot + 22) ? Get16(boot + 22) : Get32(boot + 36);
  if (!bytesPerSector || !perCluster || !fats || !fatSectors) return false;
  // Root folder sectors round up: 512 entries of 32 bytes with 512-byte sectors take 32 sectors;
  // FAT32 has no fixed root, so 0.
  uint32_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
  uint32_t dataStart = reserved + fats * fatSectors + rootSectors;
  if (sectors <= dataStart) return false;
  // A partial cluster at the end of the volume is not counted.
  uint32_t clusters = (sectors - dataStart) / perCluster;
  // FAT32 is told by a zero 16-bit FAT size; otherwise fewer than 4085 clusters means 12-bit
  // entries, so 2000 clusters is FAT12.
  bool fat32 = Get16(boot + 22) == 0;
  int bits = fat32 ? 32 : clusters < 4085 ? 12 : 16;
  std::vector<uint8_t> fat(static_cast<size_t>(fatSectors) * bytesPerSector);
  // Only the first FAT copy is read; it starts right after the reserved sectors.
  if (!r.Read(static_cast<uint64_t>(reserved) * bytesPerSector, fat.data(), fat.size())) return false;
  // An entry past the end of the table reads as 1: not free, and below 2, so it also ends the root
  // chain walk.
  auto entry = [&](uint32_t n) -> uint32_t {
    if (bits == 32) return n * 4 + 4 <= fat.size() ? Get32(&fat[n * 4]) & 0x0FFFFFFF : 1;
    if (bits == 16) return n * 2 + 2 <= fat.size() ? Get16(&fat[n * 2]) : 1;
    // FAT12 packs two entries in three bytes; entry n starts at byte n*3/2, odd entries take the
    // word's high 12 bits and even ones the low 12. Example: n = 3 reads the word at byte 4 and
    // shifts it right by 4.
    size_t at = n + n / 2;
    if (at + 2 > fat.size()) return 1;
    uint16_t v = Get16(&fat[at]);
    return n & 1 ? v >> 4 : v & 0xFFF;
  };
  uint64_t free = 0;
  // Data clusters are numbered from 2, so entries 2 through clusters + 1 are checked; a zero entry
  // is free.
  for (uint32_t n = 2; n < clusters + 2; ++n)
    if (entry(n) == 0) ++free;
  uint64_t clusterBytes = static_cast<uint64_t>(perCluster) * bytesPerSector;
  facts.fileSystem = fat32 ? "FAT32" : "FAT";
  facts.totalBytes = clusters * clusterBytes;
  facts.freeBytes = free * clusterBytes;
  // The serial sits in the extended boot record, which starts later on FAT32.
  facts.serial = Get32(boot + (fat32 ? 67 : 39));
  // The label is the root folder's volume entry; the boot sector's copy is only a fallback.
  std::vector<uint8_t> root;
  if (fat32) {
    // The FAT32 root folder is a cluster chain starting at the cluster in boot offset 44; it is
    // followed through the FAT, and the hop limit ends a chain that loops.
    uint32_t cluster = Get32(boot + 44);
    for (int hops = 0; cluster >= 2 && cluster < clusters + 2 && hops < 65536; ++hops) {
      size_t at = root.size();
      root.resize(at + clusterBytes);
      // Cluster N starts at (dataStart + (N - 2) * perCluster) sectors. Example: dataStart 2080, 8
      // sectors per cluster, 512-byte sectors: cluster 2 is at byte 1064960.
      uint64_t offset = (static_cast<uint64_t>(dataStart) + static_cast<uint64_t>(cluster - 2) * perCluster) * bytesPerSector;
      if (!r.Read(offset, &root[at], clusterBytes)) return false;
      cluster = entry(cluster);
    }
  } else {
    // On FAT12/16 the root folder is a fixed area right after the FAT copies.
    root.resize(static_cast<size_t>(rootSectors) * bytesPerSector);
    if (!r.Read(static_cast<uint64_t>(reserved + fats * fatSectors) * bytesPerSector, root.data(), root.size())) return false;
  }
  // When no label entry is found the label stays empty.
  facts.label.clear();
  // Directory entries are 32 bytes: first byte 0 ends the folder, 0xE5 marks a deleted entry,
  // attribute 0x0F marks a long-name piece, and attribute bit 0x08 marks the label entry, whose 11
  // name bytes are the label.
  for (size_t at = 0; at + 32 <= root.size(); at += 32) {
    if (root[at] == 0) break;
    if (root[at] == 0xE5 || (root[at + 11] & 0x0F) == 0x0F) continue;
    if (root[at + 11] & 0x08) {
      facts.label = TrimText(reinterpret_cast<const char*>(&root[at]), 11);
      break;
    }
  }
  return true;
}

// One MFT record with its update sequence applied.
bool ReadMftRecord(Reader& r, uint64_t mftOffset, uint32_t recordBytes, uint32_t index, uint32_t sectorBytes,
                   std::vector<uint8_t>& record) {
  // Record N lies at mftOffset + N * recordBytes and must begin with the "FILE" signature.
  record.assign(recordBytes, 0);
  if (!r.Read(mftOffset + static_cast<uint64_t>(index) * recordBytes, record.data(), recordBytes)) return false;
  if (memcmp(record.data(), "FILE", 4) != 0) return false;
  // On disk the last two bytes of each sector hold a sequence number; the originals are kept in
  // the array at usaOffset, whose entry 0 is the number itself. Example: 1024-byte record,
  // 512-byte sectors, count 3: bytes 510-511 and 1022-1023 get entries 1 and 2 back.
  uint16_t usaOffset = Get16(&record[4]), usaCount = Get16(&record[6]);
  if (usaOffset + usaCount * 2u > recordBytes) return false;
  for (uint16_t i = 1; i < usaCount; ++i) {
    size_t end = static_cast<size_t>(i) * sectorBytes - 2;
    if (end + 2 > recordBytes) break;
    record[end] = record[usaOffset + i * 2];
    record[end + 1] = record[usaOffset + i * 2 + 1];
  }
  return true;
}

// Attributes start at the offset in record byte 20; each has its type at 0 and its length at 4,
// and type 0xFFFFFFFF ends the list. A length under 16 or one running past the record gives null,
// so the walk always moves forward and stays inside the record.
const uint8_t* FindAttribute(const std::vector<uint8_t>& record, uint32_t type) {
  size_t at = Get16(&record[20]);
  while (at + 16 <= record.size()) {
    uint32_t t = Get32(&record[at]), size = Get32(&record[at + 4]);
    if (t == 0xFFFFFFFF || size < 16 || at + size > record.size()) return nullptr;
    if (t == type) return &record[at];
    at += size;
  }
  return nullptr;
}

// NTFS boot fields: 11 bytes per sector, 13 sectors per cluster, 40 total sectors, 48 the MFT's
// first cluster, 64 record size, 72 serial.
bool ProbeNtfs(Reader& r, const uint8_t* boot, VolumeFacts& facts) {
  uint32_t sectorBytes = Get16(boot + 11);
  // A byte above 0x80 is a negative power of two: 0xF4 stands for -12, giving 1 << 12 = 4096
  // sectors per cluster.
  uint32_t perCluster = boot[13] <= 0x80 ? boot[13] : 1u << (256 - boot[13]);
  if (!sectorBytes || !perCluster) return false;
  uint64_t clusterBytes = static_cast<uint64_t>(sectorBytes) * perCluster;
  uint64_t clusters = Get64(boot + 40) / perCluster;
  int8_t perRecord = static_cast<int8_t>(boot[64]);
  // A positive value counts clusters per record; a negative one gives 2 to its magnitude in bytes,
  // so 0xF6 (-10) means 1024 bytes.
  uint32_t recordBytes = perRecord > 0 ? static_cast<uint32_t>(perRecord * clusterBytes) : 1u << -perRecord;
  uint64_t mftOffset = Get64(boot + 48) * clusterBytes;
  facts.fileSystem = "NTFS";
  facts.serial = Get32(boot + 72);
  facts.totalBytes = clusters * clusterBytes;
  std::vector<uint8_t> record;
  facts.label.clear();
  // Record 3 holds the volume's name attribute, type 0x60; if it cannot be read, the label stays
  // empty and the probe goes on.
  if (ReadMftRecord(r, mftOffset, recordBytes, 3, sectorBytes, record)) {
    const uint8_t* name = FindAttribute(record, 0x60);
    // Only a resident attribute (byte 8 zero) holds its value inline: the byte length is at 16 and
    // the value's offset at 20. Each UTF-16 unit outside ASCII becomes '?'.
    if (name && name[8] == 0) {
      uint32_t length = Get32(name + 16);
      const uint8_t* text = name + Get16(name + 20);
      for (uint32_t i = 0; i + 1 < length && text + i + 2 <= record.data() + record.size(); i += 2) {
        uint16_t c = Get16(text + i);
        facts.label += c < 0x80 ? static_cast<char>(c) : '?';
      }
    }
  }
  // Record 6 holds the cluster bitmap; its data attribute, type 0x80, must be nonresident (byte 8
  // is 1), so its clusters come from the run list whose offset is at byte 32.
  if (!ReadMftRecord(r, mftOffset, recordBytes, 6, sectorBytes, record)) return false;
  const uint8_t* data = FindAttribute(record, 0x80);
  if (!data || data[8] != 1) return false;
  // The bitmap's runs, read run by run.
  uint64_t used = 0, seen = 0;
  const uint8_t* run = data + Get16(data + 32);
  const uint8_t* end = data + Get32(data + 4);
  int64_t lcn = 0;
  while (run < end && *run) {
    // A run's header byte gives the length field's size in the low nibble and the offset field's
    // size in the high nibble. Both fields are little-endian, and the offset counts from the
    // previous run's start. Example: header 0x21, bytes 0x10 0x00 0x04: 16 clusters starting at
    // cluster 0x400.
    int lengthBytes = *run & 0x0F, offsetBytes = *run >> 4;
    if (run + 1 + lengthBytes + offsetBytes > end || lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8) return false;
    uint64_t count = 0;
    for (int i = lengthBytes - 1; i >= 0; --i) count = count << 8 | run[1 + i];
    int64_t delta = 0;
    for (int i = offsetBytes - 1; i >= 0; --i) delta = static_cast<int64_t>(static_cast<uint64_t>(delta) << 8 | run[1 + lengthBytes + i]);
    // When the offset's top byte has bit 7 set, 2^(8*offsetBytes) is subtracted to make it
    // negative: a single byte 0xF0 becomes -16.
    if (offsetBytes && (run[lengthBytes + offsetBytes] & 0x80)) delta -= static_cast<int64_t>(1ull << (8 * offsetBytes));
    lcn += delta;
    run += 1 + lengthBytes + offsetBytes;
    // Each bitmap bit, lowest bit first, is one cluster. Counting stops at the cluster count, so
    // padding bits at the bitmap's end are not counted as used.
    std::vector<uint8_t> bits(static_cast<size_t>(count * clusterBytes));
    if (!r.Read(static_cast<uint64_t>(lcn) * clusterBytes, bits.data(), bits.size())) return false;
    for (uint8_t byte : bits)
      for (int b = 0; b < 8 && seen < clusters; ++b, ++seen)
        if (byte & (1 << b)) ++used;
  }
  facts.freeBytes = (clusters - used) * clusterBytes;
  return true;
}

}  // namespace

// Only the first extent is probed; a zero extent length means the extent runs to the end of its
// disk.
bool ProbeVolume(const Volume& volume, VolumeFacts& facts) {
  if (volume.extents.empty() || !volume.extents[0].disk) return false;
  const Extent& e = volume.extents[0];
  Reader r{e.disk, e.offset, e.length ? e.length : e.disk->size - e.offset};
  uint8_t boot[512];
  // FAT and NTFS boot sectors both end in 0x55 0xAA.
  if (!r.Read(0, boot, sizeof boot) || boot[510] != 0x55 || boot[511] != 0xAA) return false;
  if (memcmp(boot + 3, "NTFS    ", 8) == 0) return ProbeNtfs(r, boot, facts);
  // FAT12/16 keep a type string beginning "FAT1" at offset 54; FAT32 keeps "FAT32   " at 82.
  if (memcmp(boot + 54, "FAT1", 4) == 0 || memcmp(boot + 82, "FAT32   ", 8) == 0) return ProbeFat(r, boot, facts);
  return false;
}

}  // namespace emu
