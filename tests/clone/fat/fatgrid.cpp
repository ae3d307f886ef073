// Lays out empty FAT file systems with the engine's builders and boot rebuild:
// for every source image named on the command line and a range of target
// sizes, writes a sparse target image holding the rebuilt reserved area, two
// fresh FATs and an empty root ("fatgrid grid OUTDIR SOURCE..."). With
// "fatgrid format OUTDIR" the boot sectors come from the formatters instead;
// "fatgrid grid+format OUTDIR SOURCE..." does both in one run.
// Prints one line per image:
//   NAME BITS TOTAL-SECTORS CLUSTERS   or   NAME refused
// so that check-grid.sh can judge the images with fsck.fat.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clone/boot/bootrebuild.h"
#include "clone/boot/bootsector.h"
#include "clone/fat/fatformat.h"
#include "clone/fat/fattable.h"
#include "lib/base/lebytes.h"

namespace {

// Returns the running program's folder with its trailing separator kept, because find_last_of + 1
// includes it; every fixture path is built on it.
std::string ExeDir() {
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string dir(exe, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1);
}

// Reads at most the first 64 KiB into data and shrinks data to the bytes actually read; a file
// shorter than 4096 bytes counts as unreadable.
bool ReadHead(const std::string& path, std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  data.resize(65536);
  data.resize(std::fread(data.data(), 1, data.size(), f));
  std::fclose(f);
  return data.size() >= 4096;
}

bool WriteAt(HANDLE h, uint64_t offset, const void* data, uint32_t bytes) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  DWORD done = 0;
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && WriteFile(h, data, bytes, &done, nullptr) && done == bytes;
}

// Creates the file at its full size with SetEndOfFile, then writes only the boot area at offset 0
// and one sector at the start of each FAT. Every other byte is left as the zeros an extended file
// reads back as, which gives zero FAT entries.
bool MakeImage(const std::string& path, uint64_t bytes, const VolumeGeometry& g, FileSystemKind kind,
               const std::vector<uint8_t>& area, uint8_t media) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  size.QuadPart = LONGLONG(bytes);
  bool ok = SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  ok = ok && WriteAt(h, 0, area.data(), uint32_t(area.size()));
  // One sector holds the FAT's first entries as InitFatStart sets them with the given media byte,
  // so both FATs start alike.
  std::vector<uint8_t> start(g.bytesPerSector, 0);
  FatTable t;
  t.width = kind == FsFat12 ? FatWidth12 : kind == FsFat16 ? FatWidth16 : FatWidth32;
  t.bytes = start.data();
  t.size = start.size();
  InitFatStart(t, media);
  if (kind == FsFat32) SetFatEntry(t, 2, t.EndValue());  // the empty root's one cluster
  for (uint32_t fat : {g.firstFatSector, g.secondFatSector})
    ok = ok && WriteAt(h, uint64_t(fat) * g.bytesPerSector, start.data(), uint32_t(start.size()));
  CloseHandle(h);
  return ok;
}

}  // namespace

const uint64_t kMiB = 1 << 20;
// Sizes from 2 MiB to 8 GiB; some add a few odd sectors so the total is no round multiple of
// larger sectors or clusters.
const uint64_t kSizes[] = {2 * kMiB, 3 * kMiB + 7 * 512, 5 * kMiB, 9 * kMiB, 17 * kMiB + 512, 33 * kMiB,
                           65 * kMiB + 3 * 512, 129 * kMiB, 257 * kMiB, 513 * kMiB + 512, 1025 * kMiB,
                           2049 * kMiB, 3072 * kMiB, 8192 * kMiB};

// Tries 2 sector sizes x 3 widths x 14 sizes = 84 formats and writes each accepted one as an
// image. Refusals are only printed; it returns 1 when any image fails to read back or to be
// written.
int Format(const std::string& out) {
  int failures = 0;
  for (uint32_t bps : {512u, 4096u})
    for (int bits : {12, 16, 32})
      for (uint64_t bytes : kSizes) {
        const std::string name = "fmt" + std::to_string(bits) + "-" + std::to_string(bps) + "-" +
                                 std::to_string(bytes / 1024) + "k";
        const uint64_t startByte = 2048 * 512;
        // Eight sectors leave room for the FAT32 boot sector, its FSInfo at sector 1 and their
        // copies at sectors 6 and 7.
        std::vector<uint8_t> area(8 * bps, 0);
        bool ok = bits == 12   ? FormatFat12BootSector(area.data(), bps, startByte, bytes)
                  : bits == 16 ? FormatFat16BootSector(area.data(), bps, startByte, bytes)
                               : FormatFat32BootSector(area.data(), bps, startByte, bytes);
        if (!ok) {
          std::printf("%s refused\n", name.c_str());
          continue;
        }
        const FileSystemKind kind = BootSectorFileSystemKind(area.data(), 512);
        VolumeGeometry g;
        // The total sector count comes from the FAT32 field or the common BPB field before the
        // geometry is read back into g.
        g.totalSectors = bits == 32 ? Fat32TotalSectors(area.data()) : BpbTotalSectors(area.data());
        if (!(bits == 32 ? ReadFat32Geometry(area.data(), g) : ReadFat1216Geometry(area.data(), g))) {
          std::fprintf(stderr, "fatgrid: %s does not read back\n", name.c_str());
          ++failures;
          continue;
        }
        // Data clusters are the sectors after the first data sector divided by sectors per
        // cluster, e.g. (4096 - 40) / (2048 / 512) = 1014.
        const uint64_t clusters = (g.totalSectors - g.firstDataSector) / (g.bytesPerCluster / bps);
        if (bits == 32) {
          // FSInfo gets a free count one below the cluster count and next free cluster 3, since
          // MakeImage marks cluster 2 used for the root. Sectors 0 and 1 are copied to 6 and 7
          // only after this, so the copy includes FSInfo.
          InitFat32FsInfo(area.data() + bps);
          Set32(area.data() + bps + 488, uint32_t(clusters - 1));
          Set32(area.data() + bps + 492, 3);
          std::copy(area.begin(), area.begin() + 2 * bps, area.begin() + 6 * bps);
        } else {
          // FAT12 and FAT16 images get only the boot sector written; their other reserved sectors
          // stay zero.
          area.resize(bps);
        }
        if (!MakeImage(out + name + ".img", bytes, g, kind, area, 0xF8)) {
          std::fprintf(stderr, "fatgrid: cannot make %s\n", name.c_str());
          ++failures;
          continue;
        }
        std::printf("%s %d %llu %llu\n", name.c_str(), bits, (unsigned long long)g.totalSectors,
                    (unsigned long long)clusters);
      }
  return failures ? 1 : 0;
}

int main(int argc, char** argv) {
  // Format mode takes only OUTDIR, a folder below the program's fixtures folder;
  // CreateDirectoryA's result is ignored, so an existing folder is reused.
  if (argc == 3 && std::string(argv[1]) == "format") {
    const std::string out = ExeDir() + "fixtures\\" + argv[2] + "\\";
    CreateDirectoryA(out.c_str(), nullptr);
    return Format(out);
  }
  // "grid+format": both, one program start.
  const bool alsoFormat = argc >= 4 && std::string(argv[1]) == "grid+format";
  if (argc < 4 || (std::string(argv[1]) != "grid" && !alsoFormat)) {
    std::fprintf(stderr, "usage: fatgrid grid OUTDIR SOURCE.img... | fatgrid format OUTDIR |\n"
                         "       fatgrid grid+format OUTDIR SOURCE.img...\n"
                         "(paths below the program's fixtures folder)\n");
    return 2;
  }
  const std::string base = ExeDir() + "fixtures\\";
  const std::string out = base + argv[2] + "\\";
  CreateDirectoryA(out.c_str(), nullptr);
  int failures = 0;
  for (int i = 3; i < argc; ++i) {
    std::vector<uint8_t> head;
    // An unreadable or non-FAT source stops the whole run with 2, unlike a failed target, which is
    // counted and skipped.
    if (!ReadHead(base + argv[i], head)) {
      std::fprintf(stderr, "fatgrid: cannot read %s\n", argv[i]);
      return 2;
    }
    const FileSystemKind kind = BootSectorFileSystemKind(head.data(), head.size());
    VolumeGeometry src;
    bool read = kind == FsFat32 ? ReadFat32Geometry(head.data(), src) : ReadFat1216Geometry(head.data(), src);
    if (!read || (kind != FsFat12 && kind != FsFat16 && kind != FsFat32)) {
      std::fprintf(stderr, "fatgrid: %s is no FAT volume\n", argv[i]);
      return 2;
    }
    // The stem drops the folder and everything from the first dot, so dir\disk.a.img gives disk.
    std::string stem = argv[i];
    stem = stem.substr(stem.find_last_of("\\/") + 1);
    stem = stem.substr(0, stem.find('.'));
    int n = 0;
    for (uint64_t bytes : kSizes) {
      // Partition starts alternate between sector 2048 and sector 63 from one size to the next,
      // beginning with 2048.
      const uint64_t startSector = (n++ % 2) ? 63 : 2048;
      const std::string name = stem + "-" + std::to_string(bytes / 1024) + "k";
      VolumeGeometry g;
      g.bytesPerSector = src.bytesPerSector;
      // The target keeps the source sector size and rounds down to whole sectors: 3 MiB + 7 * 512
      // bytes at 4096-byte sectors gives 768 sectors.
      g.totalSectors = bytes / src.bytesPerSector;
      bool built = kind == FsFat12   ? BuildFat12TargetGeometry(src, g, startSector)
                   : kind == FsFat16 ? BuildFat16TargetGeometry(src, g, startSector)
                                     : BuildFat32TargetGeometry(src, g, startSector);
      if (!built) {
        std::printf("%s refused\n", name.c_str());
        continue;
      }
      std::vector<uint8_t> area(size_t(BootAreaBytes(kind, g)));
      // Only the source's reserved area is copied, bounded by the target area and by what ReadHead
      // read; RebuildBootArea gets the same bound as the source byte count.
      const uint64_t srcBytes = std::min<uint64_t>(uint64_t(src.reservedSectors) * src.bytesPerSector, area.size());
      std::copy(head.begin(), head.begin() + std::min<uint64_t>(srcBytes, head.size()), area.begin());
      BootRebuildTarget where;
      where.startSector = startSector;
      where.heads = 255;
      where.rootCluster = 2;
      const uint64_t clusters = (g.totalSectors - g.firstDataSector) / (g.bytesPerCluster / g.bytesPerSector);
      where.freeClusters = uint32_t(clusters - 1);
      where.nextFreeCluster = 3;
      // The new FATs take the source boot sector's byte at offset 21 as their media value.
      if (!RebuildBootArea(kind, g, area.data(), area.size(), std::min<uint64_t>(srcBytes, head.size()), where) ||
          !MakeImage(out + name + ".img", bytes, g, kind, area, head[21])) {
        std::fprintf(stderr, "fatgrid: cannot make %s\n", name.c_str());
        ++failures;
        continue;
      }
      std::printf("%s %d %llu %llu\n", name.c_str(), kind == FsFat12 ? 12 : kind == FsFat16 ? 16 : 32,
                  (unsigned long long)g.totalSectors, (unsigned long long)clusters);
    }
  }
  // Format writes into the same OUTDIR, and its failure adds one failure to the grid's count.
  if (alsoFormat && Format(out) != 0) ++failures;
  return failures ? 1 : 0;
}
