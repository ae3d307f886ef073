// Chain allocation on a fragmented FAT32 table: a table for a volume of the given size with every
// other cluster free, then one chain per file. Prints the files placed, the seconds and the time per
// file, and a hash of the table to compare builds with (equal only when both placed every file).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clone/fat/fattable.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: fatallocate VOLUME_MIB CLUSTER_BYTES FILES FILE_MIB SECONDS\n");
    return 2;
  }
  const uint64_t volumeBytes = std::strtoull(argv[1], nullptr, 10) << 20;
  const uint32_t clusterBytes = uint32_t(std::strtoul(argv[2], nullptr, 10));
  const uint32_t files = uint32_t(std::strtoul(argv[3], nullptr, 10));
  const uint64_t fileBytes = std::strtoull(argv[4], nullptr, 10) << 20;
  const double limit = std::strtod(argv[5], nullptr);
  const uint32_t entries = uint32_t(volumeBytes / clusterBytes) + 2;
  const uint32_t perFile = uint32_t((fileBytes + clusterBytes - 1) / clusterBytes);

  std::vector<uint8_t> bytes(uint64_t(entries) * 4);
  FatTable t;
  t.width = FatWidth32;
  t.bytes = bytes.data();
  t.size = bytes.size();
  InitFatStart(t);
  // Odd clusters hold one-cluster files: the even ones are free.
  for (uint32_t c = 3; c < entries; c += 2) SetFatEntry(t, c, t.EndValue());

  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  uint32_t placed = 0;
  while (placed < files && seconds < limit) {
    if (AllocateChain(t, entries, perFile) == 0) {
      std::fprintf(stderr, "fatallocate: table full after %u files\n", placed);
      return 1;
    }
    ++placed;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  uint64_t hash = 1469598103934665603ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  std::printf("%u of %u files of %u clusters in %.3f s, %.3f ms per file, table %016llx\n", placed, files, perFile,
              seconds, placed ? seconds * 1000 / placed : 0.0, (unsigned long long)hash);
  return 0;
}
