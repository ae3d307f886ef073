// Boot sectors of FAT12, FAT16, FAT32, exFAT and NTFS: the readers, and the target layouts and
// rebuilt boot areas made from what they read.
#include <algorithm>
#include <cstring>

#include "clone/boot/bootrebuild.h"
#include "clone/boot/bootsector.h"
#include "clone/core/filesystemkind.h"
#include "clone/core/partitionboot.h"
#include "clone/fat/fatformat.h"
#include "lib/base/lebytes.h"
#include "randominput.h"

namespace {

Bytes MakeFat(Rng& rng) {
  Bytes sector(512, 0);
  const uint64_t size = (uint64_t(1) << (20 + rng.Below(14))) + rng.Below(1 << 20) * 512;
  switch (rng.Below(3)) {
    case 0: FormatFat12BootSector(sector.data(), 512, 1 << 20, size >> 6); break;
    case 1: FormatFat16BootSector(sector.data(), 512, 1 << 20, size); break;
    default: FormatFat32BootSector(sector.data(), 512, 1 << 20, size << 2); break;
  }
  return sector;
}

Bytes MakeExFat(Rng& rng) {
  Bytes sector(512, 0);
  memcpy(sector.data() + 3, "EXFAT   ", 8);
  Set64(sector.data() + 64, 2048);                       // partition offset
  Set64(sector.data() + 72, 1u << (16 + rng.Below(8)));  // volume length
  Set32(sector.data() + 80, 24);                         // FAT offset
  Set32(sector.data() + 84, 64);                         // FAT length
  Set32(sector.data() + 88, 128);                        // cluster heap offset
  Set32(sector.data() + 92, 4000);                       // cluster count
  Set32(sector.data() + 96, 5);                          // root cluster
  Set16(sector.data() + 104, 0x100);                     // revision
  sector[108] = 9;                                       // bytes per sector shift
  sector[109] = uint8_t(rng.Below(8));                   // sectors per cluster shift
  sector[110] = 1;                                       // FATs
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

Bytes MakeNtfs(Rng& rng) {
  Bytes sector(512, 0);
  memcpy(sector.data() + 3, "NTFS    ", 8);
  Set16(sector.data() + 11, 512);
  sector[13] = uint8_t(1u << rng.Below(8));
  sector[21] = 0xF8;
  Set64(sector.data() + 40, 1u << (14 + rng.Below(10)));  // total sectors
  Set64(sector.data() + 48, 4);                           // $MFT cluster
  Set64(sector.data() + 56, 8);                           // $MFTMirr cluster
  sector[64] = 0xF6;                                      // 1024-byte records
  sector[68] = 1;
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

// The readers need 512 bytes: shorter inputs are padded as the engine's sector buffer would be.
void ParseBoot(uint8_t* data, size_t size, Rng& rng) {
  Bytes sector(512, 0);
  memcpy(sector.data(), data, std::min<size_t>(size, 512));
  BootSectorFileSystemKind(data, size);
  const FileSystemKind kind = BootSectorFileSystemKind(sector.data(), sector.size());
  BpbTotalSectors(sector.data());
  FatClusterCount(sector.data());
  Fat32ClusterCount(sector.data());

  VolumeGeometry source{}, target{};
  bool ok = false;
  switch (kind) {
    case FsFat12: case FsFat16: ok = ReadFat1216Geometry(sector.data(), source); break;
    case FsFat32: ok = ReadFat32Geometry(sector.data(), source); break;
    case FsExFat: ok = ReadExFatGeometry(sector.data(), source); break;
    case FsNtfs: ok = ReadNtfsGeometry(sector.data(), source); break;
    default: break;
  }
  if (!ok) return;
  source.totalSectors = BpbTotalSectors(sector.data()) + rng.Below(1 << 20);
  target.bytesPerSector = rng.OneIn(4) ? 4096 : 512;
  target.totalSectors = rng.Below(uint64_t(1) << (12 + rng.Below(24)));
  bool built = false;
  switch (kind) {
    case FsFat12: built = BuildFat12TargetGeometry(source, target, 2048); break;
    case FsFat16: built = BuildFat16TargetGeometry(source, target, 2048); break;
    case FsFat32: built = BuildFat32TargetGeometry(source, target, 2048); break;
    case FsExFat: built = BuildExFatTargetGeometry(source, target, 2048); break;
    default: built = BuildNtfsTargetGeometry(source, target, 2048); break;
  }
  if (!built || kind == FsNtfs) return;
  const uint64_t areaBytes = BootAreaBytes(kind, target);
  if (areaBytes == 0 || areaBytes > (1u << 20)) return;
  Bytes area(size_t(areaBytes), 0);
  memcpy(area.data(), sector.data(), std::min<size_t>(512, area.size()));
  BootRebuildTarget where;
  where.startSector = 2048;
  where.rootCluster = 2;
  RebuildBootArea(kind, target, area.data(), area.size(), std::min<uint64_t>(512, area.size()), where);
}

// The fields the readers and builders divide, shift, size, count or place by, with targeted values.
Bytes MakeFatFields(Rng& rng) {
  Bytes sector = MakeFat(rng);
  const uint64_t total = BpbTotalSectors(sector.data());
  const uint64_t clusters = Fat32ClusterCount(sector.data()) + 2;
  MutateFields(sector, rng, {{11, 2, 0}, {13, 1, 0}, {14, 2, total + 1}, {16, 1, 0}, {17, 2, 0}, {19, 2, total + 1},
                             {21, 1, 0}, {22, 2, total + 1}, {32, 4, total + 1}, {36, 4, total + 1},
                             {40, 2, 0}, {44, 4, clusters}, {48, 2, total + 1}, {50, 2, total + 1}});
  return sector;
}

Bytes MakeExFatFields(Rng& rng) {
  Bytes sector = MakeExFat(rng);
  const uint64_t total = Get64(sector.data() + 72);
  MutateFields(sector, rng, {{64, 8, 0}, {72, 8, total + 1}, {80, 4, total + 1}, {84, 4, total + 1},
                             {88, 4, total + 1}, {92, 4, total + 1}, {96, 4, Get32(sector.data() + 92) + 2},
                             {106, 2, 0}, {108, 1, 13}, {109, 1, 26}, {110, 1, 3}});
  return sector;
}

Bytes MakeNtfsFields(Rng& rng) {
  Bytes sector = MakeNtfs(rng);
  const uint64_t total = Get64(sector.data() + 40);
  MutateFields(sector, rng, {{11, 2, 8192}, {13, 1, 0}, {40, 8, total + 1}, {48, 8, total + 1}, {56, 8, total + 1},
                             {64, 1, 0}, {68, 1, 0}});
  return sector;
}

// A partition of 64 sectors whose sector 0 cannot be read, with the backups of one kind in their places
// (NTFS's last sector, FAT32's sector 6, exFAT's region from 12 with its checksum sector).
Bytes MakeBootBackups(Rng& rng) {
  Bytes part(64 * 512, 0);
  Bytes boot;
  switch (rng.Below(3)) {
    case 0: boot = MakeNtfs(rng); memcpy(part.data() + 63 * 512, boot.data(), 512); break;
    case 1: boot = MakeFat(rng); FormatFat32BootSector(boot.data(), 512, 1 << 20, 1 << 22); memcpy(part.data() + 6 * 512, boot.data(), 512); break;
    default: {
      boot = MakeExFat(rng);
      uint8_t* region = part.data() + 12 * 512;
      memcpy(region, boot.data(), 512);
      uint32_t sum = 0;
      for (uint32_t i = 0; i < 11 * 512; i++)
        if (i != 106 && i != 107 && i != 112) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
      for (uint32_t i = 0; i < 512; i += 4) Set32(region + 11 * 512 + i, sum);
    }
  }
  return part;
}

// The input is the partition (its length the partition's); sector 0 and now and then others cannot be
// read, and the sector size is now and then not the one the backups were made for.
void ParseBootBackups(uint8_t* data, size_t size, Rng& rng) {
  const uint32_t sectorBytes = rng.OneIn(4) ? 4096 : 512;
  const uint64_t total = size / sectorBytes + (rng.OneIn(8) ? rng.Below(4) : 0);
  const uint64_t unreadable = rng.Below(total + 1);
  const PartitionSectorReader read = [&](void* buffer, uint64_t sector, uint32_t count) -> uint32_t {
    if (sector == 0 || (sector <= unreadable && unreadable < sector + count)) return 23;
    if (sector > size / sectorBytes || count > size / sectorBytes - sector) return 38;
    memcpy(buffer, data + sector * sectorBytes, size_t(count) * sectorBytes);
    return 0;
  };
  PartitionBootSector found;
  if (FindPartitionBootSector(read, total, sectorBytes, &found) != 0) return;
  ASSERT_EQ(found.sector.size(), sectorBytes);
  // Sector 0 never reads: without a backup the kind is unknown, with one it is the backup's own.
  EXPECT_EQ(found.kind, found.from == 0 ? FsUnknown : BootSectorFileSystemKind(found.sector.data(), sectorBytes));
}

}  // namespace

RANDOM_INPUT_TARGET(PartitionBootBackups, MakeBootBackups, ParseBootBackups);
RANDOM_INPUT_TARGET(FatBootSector, MakeFat, ParseBoot);
RANDOM_INPUT_TARGET(FatBootSectorFields, MakeFatFields, ParseBoot);
RANDOM_INPUT_TARGET(ExFatBootSectorFields, MakeExFatFields, ParseBoot);
RANDOM_INPUT_TARGET(NtfsBootSectorFields, MakeNtfsFields, ParseBoot);
RANDOM_INPUT_TARGET(ExFatBootSector, MakeExFat, ParseBoot);
RANDOM_INPUT_TARGET(NtfsBootSector, MakeNtfs, ParseBoot);
