/*
 * Reads volume geometry from FAT12/16, FAT32, exFAT and NTFS boot sectors, plans a target
 * geometry, and writes geometry back into boot sectors. The Read functions check sector and
 * cluster sizes before filling VolumeGeometry. The Build functions expect dst.bytesPerSector and
 * dst.totalSectors to be set already. They pick cluster and FAT sizes that keep the cluster count
 * in the format's range, shrinking totalSectors where the format cannot cover the partition, then
 * lay out FATs, root area and data. The Write functions put such a geometry into a sector, and the
 * Smallest functions give the least target bytes a FAT16 or FAT32 build accepts.
 */
#include "clone/boot/bootsector.h"

#include <algorithm>
#include <cstring>

#include "lib/base/lebytes.h"

namespace {

// Zero is excluded, so a zero size field fails validation.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Rounds up: CeilDiv(6144, 512) is 12 and CeilDiv(100, 512) is 1.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Floor of the base-2 logarithm: 4096 gives 12, 3000 gives 11, and 0 or 1 give 0.
uint32_t Log2(uint64_t v) {
  uint32_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

// Sector sizes of the FAT and NTFS formats; anything else cannot be a valid volume.
bool IsValidSectorSize(uint32_t bytes) { return IsPowerOfTwo(bytes) && bytes >= 512 && bytes <= 4096; }

// Accepts 1, 2, 4 and so on up to 128.
bool IsValidClusterSectors(uint32_t sectors) { return IsPowerOfTwo(sectors) && sectors <= 128; }

// The 4 KiB boundary of the disk at or after `minimum` sectors into a partition
// that starts at `start`, as a count of sectors from the partition's start.
uint32_t AlignedReserved(uint64_t start, uint32_t minimum, uint32_t bytesPerSector) {
  // Only the low 32 bits of start are used; 4096 / bytesPerSector is at most 8 and divides 2^32,
  // so the position within a 4 KiB block is kept. Example: start 63, minimum 32, 512-byte sectors:
  // (63 + 32) * 512 = 48640 rounds up to 49152, sector 96, giving 33 reserved sectors.
  uint64_t s = start & 0xFFFFFFFFu;
  uint64_t end = CeilDiv((s + minimum) * bytesPerSector, 4096) * 4096 / bytesPerSector;
  return uint32_t(end - s);
}

// FAT12/16 root areas end on a sector boundary, as every reader assumes.
uint32_t RootSectors(uint32_t rootBytes, uint32_t bytesPerSector) {
  // Example: 512 root entries of 32 bytes are 16384 bytes, 32 sectors of 512.
  return uint32_t(CeilDiv(rootBytes, bytesPerSector));
}

// Largest cluster of the FAT formats: the sectors-per-cluster byte holds at most
// 128, and no reader takes clusters above 256 KiB.
uint32_t MaxFatCluster(uint32_t bytesPerSector) { return std::min<uint32_t>(0x40000, 128 * bytesPerSector); }

void RaiseToSector(VolumeGeometry& g) {
  // A cluster is never smaller than a sector. The root area becomes whole sectors, at least one:
  // 100 bytes with 512-byte sectors becomes 512.
  g.bytesPerCluster = std::max(g.bytesPerCluster, g.bytesPerSector);
  g.rootFolderBytes =
      RootSectors(std::max(g.rootFolderBytes, g.bytesPerSector), g.bytesPerSector) * g.bytesPerSector;
}

void SetFatLayout(VolumeGeometry& g) {
  // Two FATs follow the reserved sectors back to back, then the root area, then the data.
  // rootFolderSector has 16 bits, so both FAT12/16 builders check that reserved sectors plus both
  // FATs fit in 16 bits before calling this.
  uint32_t fatSectors = uint32_t(g.fatBytes / g.bytesPerSector);
  g.firstFatSector = g.reservedSectors;
  g.secondFatSector = g.reservedSectors + fatSectors;
  g.rootFolderSector = uint16_t(g.reservedSectors + 2 * fatSectors);
  g.firstDataSector = g.rootFolderSector + RootSectors(g.rootFolderBytes, g.bytesPerSector);
  g.firstDataCluster = 2;
}

void ClearNtfsFields(VolumeGeometry& g) {
  // Clears every FAT-only field, so a geometry reused after a FAT read keeps no stale layout.
  g.reservedSectors = 0;
  g.rootFolderBytes = 0;
  g.fatBytes = 0;
  g.firstFatSector = 0;
  g.secondFatSector = 0;
  g.rootFolderSector = 0;
  g.firstDataSector = 0;
  g.firstDataCluster = 0;
}

int8_t EncodeRecordSize(uint32_t bytes, uint32_t bytesPerCluster) {
  // A record of a cluster or more is stored as clusters per record, a smaller one as the negated
  // log2 of its bytes. With 4096-byte clusters, 4096 gives 1 and 1024 gives -10.
  if (bytes >= bytesPerCluster) return int8_t(bytes / bytesPerCluster);
  return int8_t(-int32_t(Log2(bytes)));
}

constexpr uint32_t kMaxNtfsRecordBytes = 65536;

uint32_t DecodeRecordSize(int8_t value, uint32_t bytesPerCluster) {
  // The inverse: -10 gives 1024 and 2 gives two clusters. A shift of 31 or more gives 0, which
  // ReadNtfsGeometry refuses.
  if (value <= 0) return -value >= 31 ? 0 : 1u << -value;
  return uint32_t(value) * bytesPerCluster;
}

}  // namespace

uint32_t BpbTotalSectors(const uint8_t* bpb) {
  if (!bpb) return 0;
  uint32_t total32 = Get32(bpb + 32);
  // The 32-bit count at 32 wins when nonzero; otherwise the 16-bit count at 19 is used.
  return total32 ? total32 : Get16(bpb + 19);
}

void SetBpbTotalSectors(uint8_t* bpb, uint32_t sectors) {
  // Exactly one field is nonzero afterwards: 70000 goes to the 32-bit field and 1000 to the 16-bit
  // one.
  if (sectors > 0xFFFF) {
    Set16(bpb + 19, 0);
    Set32(bpb + 32, sectors);
  } else {
    Set16(bpb + 19, uint16_t(sectors));
    Set32(bpb + 32, 0);
  }
}

uint64_t Fat32TotalSectors(const uint8_t* bpb) { return bpb ? Get32(bpb + 32) : 0; }

void SetFat32TotalSectors(uint8_t* bpb, uint64_t sectors) {
  Set16(bpb + 19, 0);
  // Counts above 32 bits are clamped to 0xFFFFFFFF.
  Set32(bpb + 32, uint32_t(std::min<uint64_t>(sectors, 0xFFFFFFFFu)));
}

uint32_t FatClusterCount(const uint8_t* bpb) {
  if (!bpb) return 0;
  uint32_t bps = Get16(bpb + 11), spc = bpb[13];
  if (bps == 0 || spc == 0) return 0;
  // The root area ends on a whole sector, as readers lay it out.
  uint64_t used = uint64_t(Get16(bpb + 14)) + uint64_t(bpb[16]) * Get16(bpb + 22) +
                  RootSectors(Get16(bpb + 17) * 32u, bps);
  uint64_t total = BpbTotalSectors(bpb);
  // Example with 512-byte sectors: 65536 total, 1 reserved, 2 FATs of 64 and 512 root entries use
  // 1 + 128 + 32 = 161 sectors. At 4 sectors per cluster that gives (65536 - 161) / 4 = 16343. Too
  // few sectors return 0 rather than wrap.
  return total > used ? uint32_t((total - used) / spc) : 0;
}

uint32_t Fat32ClusterCount(const uint8_t* bpb) {
  if (!bpb || bpb[13] == 0) return 0;
  // Like FatClusterCount, but it has no root area, takes the FAT size from the 32-bit field at 36
  // and uses only the 32-bit total.
  uint64_t used = uint64_t(Get16(bpb + 14)) + uint64_t(bpb[16]) * Get32(bpb + 36);
  uint64_t total = Get32(bpb + 32);
  return total > used ? uint32_t((total - used) / bpb[13]) : 0;
}

void InitFat32FsInfo(uint8_t* sector) {
  // Writes only the two signature blocks, both counts as unknown and the last two bytes, so
  // callers clear the sector first.
  static const uint8_t lead[4] = {0x52, 0x52, 0x61, 0x41};
  static const uint8_t structure[4] = {0x72, 0x72, 0x41, 0x61};
  std::memcpy(sector, lead, 4);
  std::memcpy(sector + 484, structure, 4);
  Set32(sector + 488, 0xFFFFFFFFu);
  Set32(sector + 492, 0xFFFFFFFFu);
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

namespace {

// The media byte of the format: 0xF0, or 0xF8 to 0xFF. The target's FAT starts with it, and
// checkers refuse a table that starts with anything else.
bool IsValidMedia(uint8_t media) { return media == 0xF0 || media >= 0xF8; }

// The caller passes sectorsPerFat because FAT12/16 and FAT32 keep it in different fields.
bool ReadFatCommon(const uint8_t* sector, VolumeGeometry& g, uint32_t sectorsPerFat) {
  uint32_t bps = Get16(sector + 11), spc = sector[13], fats = sector[16];
  if (!IsValidSectorSize(bps) || !IsValidClusterSectors(spc) || fats == 0 || sectorsPerFat == 0 ||
      !IsValidMedia(sector[21]))
    return false;
  g.bytesPerSector = bps;
  g.reservedSectors = Get16(sector + 14);
  g.fatBytes = uint64_t(sectorsPerFat) * bps;
  g.bytesPerCluster = spc * bps;
  g.firstFatSector = g.reservedSectors;
  // A single FAT leaves secondFatSector at 0, which both callers test.
  g.secondFatSector = fats == 1 ? 0 : g.reservedSectors + sectorsPerFat;
  g.firstDataCluster = 2;
  return true;
}

}  // namespace

bool ReadFat1216Geometry(const uint8_t* sector, VolumeGeometry& g) {
  uint32_t spf = Get16(sector + 22);
  // FAT12 and FAT16 keep their root folder in an area of its own: without one there is no root.
  if (Get16(sector + 17) == 0 || !ReadFatCommon(sector, g, spf)) return false;
  g.rootFolderBytes = uint32_t(Get16(sector + 17)) * 32;
  // The root area follows the last FAT.
  uint32_t rootSector = g.secondFatSector ? g.secondFatSector + spf : g.reservedSectors + spf;
  // rootFolderSector holds only 16 bits.
  if (rootSector > 0xFFFF) return false;
  g.rootFolderSector = uint16_t(rootSector);
  g.firstDataSector = RootSectors(g.rootFolderBytes, g.bytesPerSector) + rootSector;
  return true;
}

bool ReadFat32Geometry(const uint8_t* sector, VolumeGeometry& g) {
  uint32_t spf = Get32(sector + 36);
  if (!ReadFatCommon(sector, g, spf)) return false;
  g.rootFolderBytes = 0;
  g.rootFolderSector = 0;
  // FAT32 has no separate root area, so data starts right after the FATs and must fit in 32 bits.
  uint64_t data = g.secondFatSector ? uint64_t(g.secondFatSector) + spf : uint64_t(g.reservedSectors) + spf;
  if (data > 0xFFFFFFFFu) return false;
  g.firstDataSector = uint32_t(data);
  return true;
}

bool ReadExFatGeometry(const uint8_t* sector, VolumeGeometry& g) {
  uint32_t sectorShift = sector[108], clusterShift = sector[109];
  // Sector shifts 9 to 12 mean 512 to 4096 bytes, and the sum limit keeps clusters at or below 32
  // MiB. Shifts 9 and 3 give 512-byte sectors and 4096-byte clusters.
  if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25) return false;
  g.bytesPerSector = 1u << sectorShift;
  g.bytesPerCluster = 1u << (sectorShift + clusterShift);
  // The exFAT boot region is taken as 24 sectors, as BootAreaBytes also uses.
  g.reservedSectors = 24;
  g.firstFatSector = Get32(sector + 80);
  g.secondFatSector = 0;
  g.fatBytes = uint64_t(Get32(sector + 84)) * g.bytesPerSector;
  g.rootFolderBytes = 0;
  g.rootFolderSector = 0;
  g.firstDataSector = Get32(sector + 88);
  g.firstDataCluster = 2;
  return true;
}

bool ReadNtfsGeometry(const uint8_t* sector, VolumeGeometry& g) {
  uint32_t bps = Get16(sector + 11), spc = sector[13];
  if (!IsValidSectorSize(bps) || !IsValidClusterSectors(spc)) return false;
  g.bytesPerSector = bps;
  g.bytesPerCluster = spc * bps;
  ClearNtfsFields(g);
  g.fileRecordBytes = DecodeRecordSize(int8_t(sector[64]), g.bytesPerCluster);
  g.indexRecordBytes = DecodeRecordSize(int8_t(sector[68]), g.bytesPerCluster);
  // Every buffer of the clone is sized by these; no volume uses records above 64 KiB.
  return g.fileRecordBytes != 0 && g.indexRecordBytes != 0 && g.fileRecordBytes <= kMaxNtfsRecordBytes &&
         g.indexRecordBytes <= kMaxNtfsRecordBytes;
}

bool BuildFat12TargetGeometry(const VolumeGeometry& src, VolumeGeometry& dst, uint64_t) {
  const uint32_t bps = dst.bytesPerSector;
  if (!IsValidSectorSize(bps)) return false;
  dst.reservedSectors = std::max<uint32_t>(src.reservedSectors, 1);
  dst.bytesPerCluster = src.bytesPerCluster;
  dst.rootFolderBytes = src.rootFolderBytes;
  RaiseToSector(dst);
  // The FAT size is fixed rather than derived from the cluster count: 12 sectors of 512 bytes, or
  // 2 of 4096.
  dst.fatBytes = CeilDiv(6144, bps) * bps;
  const uint64_t fatSectors = dst.fatBytes / bps;
  const uint64_t metaSectors = dst.reservedSectors + 2 * fatSectors + RootSectors(dst.rootFolderBytes, bps);
  if (dst.totalSectors <= metaSectors) return false;
  const uint32_t maxCluster = MaxFatCluster(bps);
  if (dst.bytesPerCluster > maxCluster) return false;
  // Clusters double until the count is at most kFat12MaxClusters. When a doubling would pass the
  // largest FAT cluster, totalSectors is cut to the metadata plus exactly that many clusters.
  while ((dst.totalSectors - metaSectors) * bps / dst.bytesPerCluster > kFat12MaxClusters) {
    if (dst.bytesPerCluster * 2 > maxCluster) {
      // The partition is larger than FAT12 can address: cover what it can.
      dst.totalSectors = metaSectors + uint64_t(kFat12MaxClusters) * (dst.bytesPerCluster / bps);
      break;
    }
    dst.bytesPerCluster *= 2;
  }
  if ((dst.totalSectors - metaSectors) * bps / dst.bytesPerCluster == 0) return false;
  if (dst.reservedSectors + 2 * fatSectors > 0xFFFF) return false;
  SetFatLayout(dst);
  return true;
}

bool BuildFat16TargetGeometry(const VolumeGeometry& src, VolumeGeometry& dst, uint64_t startSector) {
  const uint32_t bps = dst.bytesPerSector;
  if (!IsValidSectorSize(bps)) return false;
  // At least 4 reserved sectors, stretched so the first FAT starts on a 4 KiB boundary of the
  // disk.
  dst.reservedSectors = AlignedReserved(startSector, 4, bps);
  dst.bytesPerCluster = src.bytesPerCluster;
  dst.rootFolderBytes = src.rootFolderBytes;
  RaiseToSector(dst);
  const uint32_t maxCluster = MaxFatCluster(bps);
  if (dst.bytesPerCluster > maxCluster) dst.bytesPerCluster = maxCluster;
  // data still includes both FATs, whose size depends on the cluster count chosen below.
  const uint64_t headBytes = uint64_t(dst.reservedSectors) * bps + dst.rootFolderBytes;
  if (dst.totalSectors * bps <= headBytes) return false;
  uint64_t data = dst.totalSectors * bps - headBytes;

  // At the largest cluster, 0xFFF3 clusters need 0xFFF3 * 2 + 4 = 131050 FAT bytes, rounded to
  // 131072. totalSectors becomes the head plus those clusters plus both FATs.
  while (data / dst.bytesPerCluster > 0xFFF3) {
    if (dst.bytesPerCluster * 2 > maxCluster) {
      // Larger than FAT16 can address: lay the file system over the part it can.
      const uint64_t clusters = 0xFFF3;
      const uint64_t fatBytes = CeilDiv(clusters * 2 + 4, 4096) * 4096;
      data = clusters * dst.bytesPerCluster + 2 * fatBytes;
      dst.totalSectors = (headBytes + data) / bps;
      break;
    }
    dst.bytesPerCluster *= 2;
  }
  for (;;) {
    // Halving lifts the count above 4086; a cluster below a sector means the volume is too small.
    while (data / dst.bytesPerCluster <= 4086) {
      dst.bytesPerCluster /= 2;
      if (dst.bytesPerCluster < bps) return false;
    }
    const uint64_t clusters = data / dst.bytesPerCluster;
    dst.fatBytes = CeilDiv(clusters * 2 + 4, 4096) * 4096;
    // The count readers see is what is left after both FATs.
    const uint64_t real = data > 2 * dst.fatBytes ? (data - 2 * dst.fatBytes) / dst.bytesPerCluster : 0;
    // Subtracting both FATs can drop the count below kFat16MinClusters. The cluster then halves
    // again, down to one sector.
    if (real >= kFat16MinClusters) break;
    if (dst.bytesPerCluster == bps) return false;
    dst.bytesPerCluster /= 2;
  }
  if (dst.reservedSectors + 2 * (dst.fatBytes / bps) > 0xFFFF) return false;
  SetFatLayout(dst);
  return true;
}

bool BuildFat32TargetGeometry(const VolumeGeometry& src, VolumeGeometry& dst, uint64_t startSector) {
  const uint32_t bps = dst.bytesPerSector;
  if (!IsValidSectorSize(bps)) return false;
  // The BPB holds 32 bits of total sectors: a larger partition gets a file system of that size.
  dst.totalSectors = std::min<uint64_t>(dst.totalSectors, 0xFFFFFFFFu);
  dst.reservedSectors = AlignedReserved(startSector, 32, bps);
  dst.bytesPerCluster = std::max(src.bytesPerCluster, bps);
  dst.rootFolderBytes = 0;
  const uint64_t reservedBytes = uint64_t(dst.reservedSectors) * bps;
  if (dst.totalSectors * bps <= reservedBytes) return false;
  const uint64_t data = dst.totalSectors * bps - reservedBytes;

  // Clusters double from the source's size until data / cluster falls below limit. Reaching 512
  // KiB restarts once at 64 KiB with limit 0x0FFFFFF6, and a second overflow fails.
  uint64_t limit = 0x0FFFFFF0;
  bool restarted = false;
  uint64_t cluster = dst.bytesPerCluster;
  for (;;) {
    while (data / cluster >= limit) {
      cluster *= 2;
      if (cluster >= 0x40002) {
        if (restarted) return false;
        restarted = true;
        cluster = 0x10000;
        limit = 0x0FFFFFF6;
      }
    }
    // Then the cluster halves while the count is 0xFFF6 or less, failing below one sector.
    while (data / cluster <= 0xFFF6) {
      cluster /= 2;
      if (cluster < bps) return false;
    }
    // The search settles once a cluster has fewer than 256 sectors. Otherwise limit doubles,
    // capped at 0x0FFFFFFF, and the search repeats; it fails once limit already exceeds
    // 0x0FFFFFFE.
    if (cluster / bps < 256) break;
    if (limit > 0x0FFFFFFE) return false;
    limit = std::min<uint64_t>(limit * 2, 0x0FFFFFFF);
  }
  // The sectors-per-cluster byte cannot hold more.
  if (cluster / bps > 128) return false;

  for (;;) {
    const uint64_t clusters = data / cluster;
    // Four bytes per entry plus two entries, rounded up to 4 KiB. If the count left after both
    // FATs misses kFat32MinClusters, the cluster halves.
    dst.fatBytes = CeilDiv((clusters + 2) * 4, 4096) * 4096;
    // The count readers see is what is left after both FATs.
    const uint64_t real = data > 2 * dst.fatBytes ? (data - 2 * dst.fatBytes) / cluster : 0;
    if (real >= kFat32MinClusters) break;
    if (cluster == bps) return false;
    cluster /= 2;
  }
  dst.bytesPerCluster = uint32_t(cluster);
  const uint64_t fatSectors = dst.fatBytes / bps;
  dst.rootFolderSector = 0;
  dst.firstFatSector = dst.reservedSectors;
  dst.secondFatSector = uint32_t(dst.reservedSectors + fatSectors);
  dst.firstDataSector = uint32_t(dst.reservedSectors + 2 * fatSectors);
  dst.firstDataCluster = 2;
  return true;
}

namespace {

// The most sectors AlignedReserved can give for `minimum`: the 4 KiB boundary may lie up to
// 4 KiB less one sector beyond it.
uint64_t MostReservedSectors(uint32_t minimum, uint32_t bytesPerSector) {
  // Minimum 32 with 512-byte sectors gives 32 + 7 = 39, the most AlignedReserved returns for any
  // start; 4096-byte sectors give exactly 32.
  return minimum + (bytesPerSector < 4096 ? 4096 / bytesPerSector - 1 : 0);
}

// Data bytes (both FATs and the clusters) of the smallest volume of one-sector clusters with
// `minClusters` clusters left after the FATs, `entryBits` per FAT entry: the FATs grow with the
// clusters they are counted from, so grow both until they agree.
uint64_t SmallestFatData(uint32_t bytesPerSector, uint32_t minClusters, uint32_t entryBits) {
  uint64_t fatBytes = 0;
  for (;;) {
    // Each pass counts the clusters of a data area that still contains both FATs, as the builders
    // measure it, and sizes a FAT for them plus two entries, rounded to 4 KiB. The size only grows
    // from zero, and the loop stops when a pass repeats it.
    const uint64_t clusters = minClusters + 2 * fatBytes / bytesPerSector;
    const uint64_t grown = CeilDiv((clusters + 2) * entryBits / 8, 4096) * 4096;
    if (grown == fatBytes) return uint64_t(minClusters) * bytesPerSector + 2 * fatBytes;
    fatBytes = grown;
  }
}

}  // namespace

uint64_t SmallestFat16TargetBytes(uint32_t bytesPerSector, uint32_t rootFolderBytes) {
  if (!IsValidSectorSize(bytesPerSector)) return 0;
  // The worst-case reserved count lets any start sector fit, and the root is sized as
  // RaiseToSector sizes it.
  const uint64_t root = RootSectors(std::max(rootFolderBytes, bytesPerSector), bytesPerSector);
  return (MostReservedSectors(4, bytesPerSector) + root) * bytesPerSector +
         SmallestFatData(bytesPerSector, kFat16MinClusters, 16);
}

uint64_t SmallestFat32TargetBytes(uint32_t bytesPerSector) {
  if (!IsValidSectorSize(bytesPerSector)) return 0;
  return MostReservedSectors(32, bytesPerSector) * bytesPerSector +
         SmallestFatData(bytesPerSector, kFat32MinClusters, 32);
}

bool BuildExFatTargetGeometry(const VolumeGeometry& src, VolumeGeometry& dst, uint64_t) {
  const uint32_t bps = dst.bytesPerSector;
  if (!IsValidSectorSize(bps)) return false;
  dst.bytesPerCluster = std::max(src.bytesPerCluster, bps);
  dst.firstFatSector = src.firstFatSector;
  dst.firstDataSector = src.firstDataSector;
  if (dst.totalSectors <= 24) return false;
  const uint64_t data = (dst.totalSectors - 24) * bps;
  // Clusters double until the count is below 0xFFFFFFF0; past 32 MiB the build fails.
  while (data / dst.bytesPerCluster >= 0xFFFFFFF0) {
    dst.bytesPerCluster *= 2;
    if (dst.bytesPerCluster > 0x2000000) return false;
  }
  const uint64_t clusters = data / dst.bytesPerCluster;
  // Four bytes per entry plus two entries, rounded to whole sectors only.
  const uint64_t fatSectors = CeilDiv((clusters + 2) * 4, bps);
  dst.fatBytes = fatSectors * bps;
  // A FAT start inside the 24-sector boot region moves to sector 2048.
  if (dst.firstFatSector < 24) dst.firstFatSector = 2048;
  // Data starts at the later of the source's data start and the FAT's end, and must leave sectors
  // after it.
  dst.firstDataSector = uint32_t(std::max<uint64_t>(dst.firstDataSector, dst.firstFatSector + fatSectors));
  if (dst.firstDataSector >= dst.totalSectors) return false;
  dst.reservedSectors = 24;
  dst.secondFatSector = 0;
  dst.rootFolderBytes = 0;
  dst.rootFolderSector = 0;
  dst.firstDataCluster = 2;
  return true;
}

bool BuildNtfsTargetGeometry(const VolumeGeometry& src, VolumeGeometry& dst, uint64_t) {
  const uint32_t bps = dst.bytesPerSector;
  if (!IsValidSectorSize(bps)) return false;
  dst.bytesPerCluster = std::max(src.bytesPerCluster, bps);
  ClearNtfsFields(dst);
  // Never smaller than the source's records: a record that does not fit would lose its file.
  dst.fileRecordBytes = std::max({src.fileRecordBytes, 1024u, bps});
  // Index records are 4096 bytes, or one sector when sectors are larger.
  dst.indexRecordBytes = std::max<uint32_t>(4096, bps);
  return true;
}

namespace {

void WriteFat1216Bpb(const VolumeGeometry& g, uint8_t* sector, const char* typeText) {
  // Also writes the root entry count (root bytes / 32), two FATs, sectors per cluster and per FAT,
  // 0x29 at 38 and the type text at 54.
  SetBpbTotalSectors(sector, uint32_t(g.totalSectors));
  Set16(sector + 11, uint16_t(g.bytesPerSector));
  Set16(sector + 14, uint16_t(g.reservedSectors));
  Set16(sector + 17, uint16_t(g.rootFolderBytes / 32));
  sector[13] = uint8_t(g.bytesPerCluster / g.bytesPerSector);
  sector[16] = 2;
  Set16(sector + 22, uint16_t(g.fatBytes / g.bytesPerSector));
  sector[37] = 0;
  sector[38] = 0x29;
  std::memcpy(sector + 54, typeText, 8);
}

}  // namespace

void WriteFat12Bpb(const VolumeGeometry& g, uint8_t* sector) { WriteFat1216Bpb(g, sector, "FAT12   "); }

void WriteFat16Bpb(const VolumeGeometry& g, uint8_t* sector) { WriteFat1216Bpb(g, sector, "FAT16   "); }

void WriteFat32Bpb(const VolumeGeometry& g, uint8_t* sector, uint32_t rootCluster) {
  SetFat32TotalSectors(sector, g.totalSectors);
  Set16(sector + 11, uint16_t(g.bytesPerSector));
  Set16(sector + 14, uint16_t(g.reservedSectors));
  Set16(sector + 17, 0);
  sector[13] = uint8_t(g.bytesPerCluster / g.bytesPerSector);
  sector[16] = 2;
  Set16(sector + 22, 0);
  Set32(sector + 36, uint32_t(g.fatBytes / g.bytesPerSector));
  Set16(sector + 40, 0);
  Set16(sector + 42, 0);
  Set32(sector + 44, rootCluster);
  Set16(sector + 48, 1);
  // FSInfo goes at sector 1 and the backup boot sector at 6. RebuildBootArea writes FSInfo at
  // sector 1 and reads this backup number back.
  Set16(sector + 50, 6);
  std::memset(sector + 52, 0, 12);
  sector[65] = 0;
  sector[66] = 0x29;
  std::memcpy(sector + 82, "FAT32   ", 8);
}

void WriteExFatBootFields(const VolumeGeometry& g, uint8_t* sector, uint32_t rootCluster) {
  const uint32_t sectorsPerCluster = g.bytesPerCluster / g.bytesPerSector;
  Set64(sector + 72, g.totalSectors);
  Set32(sector + 80, g.firstFatSector);
  Set32(sector + 96, rootCluster);
  sector[110] = 1;
  Set32(sector + 88, g.firstDataSector);
  Set32(sector + 84, uint32_t(g.fatBytes / g.bytesPerSector));
  // Clusters are the sectors after the data start divided by sectors per cluster; sizes are stored
  // as shifts, so 4096-byte sectors give 12.
  Set32(sector + 92, uint32_t((g.totalSectors - g.firstDataSector) / sectorsPerCluster));
  sector[108] = uint8_t(Log2(g.bytesPerSector));
  sector[109] = uint8_t(Log2(sectorsPerCluster));
  std::memcpy(sector + 3, "EXFAT   ", 8);
}

void WriteNtfsBootFields(const VolumeGeometry& g, uint8_t* sector, uint64_t mftCluster, uint64_t mftMirrorCluster) {
  Set16(sector + 11, uint16_t(g.bytesPerSector));
  sector[13] = uint8_t(g.bytesPerCluster / g.bytesPerSector);
  Set64(sector + 40, g.totalSectors - 1);
  sector[64] = uint8_t(EncodeRecordSize(g.fileRecordBytes, g.bytesPerCluster));
  sector[68] = uint8_t(EncodeRecordSize(g.indexRecordBytes, g.bytesPerCluster));
  // A zero cluster leaves the MFT or mirror location already in the sector.
  if (mftCluster) Set64(sector + 48, mftCluster);
  if (mftMirrorCluster) Set64(sector + 56, mftMirrorCluster);
}
