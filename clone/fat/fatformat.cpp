#include "clone/fat/fatformat.h"

#include <algorithm>
#include <cstring>

#include "clone/boot/bootsector.h"
#include "lib/base/lebytes.h"

namespace {

struct Layout {
  uint32_t reserved = 0, rootEntries = 0, fatSectors = 0, clusterSectors = 0;
  uint64_t totalSectors = 0, clusters = 0;
};

uint64_t FatCeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Sectors before the first FAT so that it starts on a 4 KiB boundary of the disk, at least `minimum`.
uint32_t Reserved(uint64_t startSector, uint32_t minimum, uint32_t bps) {
  const uint64_t end = FatCeilDiv((startSector + minimum) * bps, 4096) * 4096 / bps;
  return uint32_t(end - startSector);
}

// Clusters and FAT size of a layout with the cluster size in `l`; false when nothing is left for data.
bool Measure(Layout& l, uint32_t bits, uint32_t bps) {
  const uint64_t rootSectors = FatCeilDiv(uint64_t(l.rootEntries) * 32, bps);
  const uint64_t head = l.reserved + rootSectors;
  if (l.totalSectors <= head) return false;
  // The FAT sized for the clusters there would be without it is large enough for those there are.
  const uint64_t estimate = (l.totalSectors - head) / l.clusterSectors;
  l.fatSectors = uint32_t(FatCeilDiv((estimate + 2) * bits / 8 + ((estimate + 2) * bits % 8 ? 1 : 0), bps));
  const uint64_t meta = head + 2ull * l.fatSectors;
  if (l.totalSectors <= meta) return false;
  l.clusters = (l.totalSectors - meta) / l.clusterSectors;
  return l.clusters > 0;
}

void Fill(uint8_t* s, uint32_t bps, uint64_t startSector, const Layout& l, const char* oem, uint32_t bits) {
  std::memset(s, 0, bps);
  s[0] = 0xEB;
  s[1] = bits == 32 ? 0x58 : 0x3C;
  s[2] = 0x90;
  std::memcpy(s + 3, oem, 8);
  Set16(s + 11, uint16_t(bps));
  s[13] = uint8_t(l.clusterSectors);
  Set16(s + 14, uint16_t(l.reserved));
  s[16] = 2;
  Set16(s + 17, uint16_t(l.rootEntries));
  s[21] = 0xF8;
  Set16(s + 24, 63);
  Set16(s + 26, 255);
  Set32(s + 28, uint32_t(startSector));
  const uint32_t ext = bits == 32 ? 64 : 36;
  if (bits == 32) {
    SetFat32TotalSectors(s, l.totalSectors);
    Set32(s + 36, l.fatSectors);
    Set32(s + 44, 2);
    Set16(s + 48, 1);
    Set16(s + 50, 6);
  } else {
    SetBpbTotalSectors(s, uint32_t(l.totalSectors));
    Set16(s + 22, uint16_t(l.fatSectors));
  }
  s[ext] = 0x80;
  s[ext + 2] = 0x29;
  // "No label" is written as NO NAME: a label of zero bytes is not a valid label to readers.
  std::memcpy(s + ext + 7, "NO NAME    ", 11);
  std::memcpy(s + ext + 18, bits == 12 ? "FAT12   " : bits == 16 ? "FAT16   " : "FAT32   ", 8);
  s[510] = 0x55;
  s[511] = 0xAA;
}

bool Format1216(uint8_t* sector, uint32_t bps, uint64_t startByte, uint64_t sizeBytes, uint32_t bits) {
  if (bps < 512 || bps > 4096 || (bps & (bps - 1))) return false;
  const uint64_t startSector = startByte / bps;
  Layout l;
  l.totalSectors = std::min<uint64_t>(sizeBytes / bps, 0xFFFFFFFFu);
  l.reserved = Reserved(startSector, 4, bps);
  l.rootEntries = 512;
  l.clusterSectors = std::max<uint32_t>(4096 / bps, 1);
  const uint64_t low = bits == 12 ? 1 : kFat16MinClusters;
  const uint64_t high = bits == 12 ? kFat12MaxClusters : 65523;
  for (int steps = 0; steps < 16; ++steps) {
    if (!Measure(l, bits, bps)) return false;
    if (l.clusters > high) {
      if (l.clusterSectors >= 128) return false;
      l.clusterSectors *= 2;
    } else if (l.clusters < low) {
      if (l.clusterSectors == 1) return false;
      l.clusterSectors /= 2;
    } else {
      Fill(sector, bps, startSector, l, bits == 12 ? "ZerkF12 " : "ZerkF16 ", bits);
      return true;
    }
  }
  return false;
}

}  // namespace

bool FormatFat12BootSector(uint8_t* sector, uint32_t bps, uint64_t startByte, uint64_t sizeBytes) {
  return Format1216(sector, bps, startByte, sizeBytes, 12);
}

bool FormatFat16BootSector(uint8_t* sector, uint32_t bps, uint64_t startByte, uint64_t sizeBytes) {
  return Format1216(sector, bps, startByte, sizeBytes, 16);
}

bool FormatFat32BootSector(uint8_t* sector, uint32_t bps, uint64_t startByte, uint64_t sizeBytes) {
  if (bps < 512 || bps > 4096 || (bps & (bps - 1))) return false;
  const uint64_t startSector = startByte / bps;
  Layout l;
  l.totalSectors = std::min<uint64_t>(sizeBytes / bps, 0xFFFFFFFFu);
  l.reserved = Reserved(startSector, 32, bps);
  // From 4 KiB clusters up to 4177918 clusters; when that cannot be kept, from 64 KiB up to the
  // table's limit.
  const struct { uint32_t clusterBytes; uint64_t limit; } tries[] = {{4096, 4177918}, {65536, 0x0FFFFFF0}};
  for (const auto& t : tries) {
    l.clusterSectors = std::max<uint32_t>(t.clusterBytes / bps, 1);
    bool fits = false;
    for (int steps = 0; steps < 32; ++steps) {
      if (!Measure(l, 32, bps)) return false;
      if (l.clusters >= t.limit) {
        if (l.clusterSectors >= 128) break;
        l.clusterSectors *= 2;
        continue;
      }
      if (l.clusters < kFat32MinClusters) {
        if (l.clusterSectors == 1) return false;
        l.clusterSectors /= 2;
        continue;
      }
      fits = true;
      break;
    }
    if (fits) {
      Fill(sector, bps, startSector, l, "ZerkF32 ", 32);
      return true;
    }
  }
  return false;
}
