// The NTFS partition clone on volumes made by mkntfs (the fixture step of native/CMakeLists.txt),
// with targeted values in the boot sector's and MFT record 0's fields: the copy and the metadata
// read end with an error or a volume, and write nothing outside the target partition.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clone/boot/bootsector.h"
#include "clone/core/runlist.h"
#include "clone/ntfs/ntfsclone.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"
#include "randominput.h"

namespace {

constexpr uint32_t kSector = 512;
// The volumes' size. An input holds their first part only (the boot sector, the MFT and its mirror):
// the partition reads as zeros past it, and the inputs stay small enough for many runs.
constexpr size_t kPartitionBytes = 1536 * 1024;
constexpr size_t kInputBytes = 64 * 1024;

// Partition sectors in memory on both sides; a write outside the target is a fault of the clone.
class MemoryPartition : public NtfsClonePartition {
 public:
  // The target's bytes are never read back: one buffer serves every clone, its old contents left.
  MemoryPartition(const uint8_t* source, size_t bytes, bool fast)
      : source_(source), sourceBytes_(bytes), fast_(fast) {
    static std::vector<uint8_t> target(kPartitionBytes);
    static std::vector<wchar_t> path(kClonePathChars);
    target_ = target.data();
    path_ = path.data();
    path_[0] = 0;
    source_geometry_.totalSectors = kPartitionBytes / kSector;
    target_geometry_.totalSectors = kPartitionBytes / kSector;
  }
  // The strategy factory's part: false when it would refuse the partition.
  bool Prepare() {
    return sourceBytes_ >= kSector && ReadNtfsGeometry(source_, source_geometry_) &&
           source_geometry_.bytesPerSector == kSector && BuildNtfsTargetGeometry(source_geometry_, target_geometry_, 2048);
  }

  const VolumeGeometry& SourceGeometry() override { return source_geometry_; }
  const VolumeGeometry& TargetGeometry() override { return target_geometry_; }
  const uint8_t* SourceBootSector() override { return source_; }

  int ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector, uint32_t sectors) override {
    for (uint32_t done = 0; done < sectors;) {
      uint64_t place = 0;
      const uint64_t n = std::min<uint64_t>(GetRunListSectors(&source_geometry_, list, firstSector + done, &place),
                                            sectors - done);
      if (n == 0) return 1;
      if (place == kSparseRunStart) {
        memset(buffer + uint64_t(done) * kSector, 0, size_t(n * kSector));
      } else if (int code = ReadSource(buffer + uint64_t(done) * kSector, place, n)) {
        return code;
      }
      done += uint32_t(n);
    }
    return 0;
  }
  int CopyClusterList(const ClusterRunList* source, const ClusterRunList* target) override {
    const uint64_t sectors = source->totalClusters * source_geometry_.bytesPerCluster / kSector;
    static std::vector<uint8_t> buffer(kPartitionBytes);
    for (uint64_t at = 0; at < sectors;) {
      uint64_t from = 0, to = 0;
      uint64_t n = GetRunListSectors(&source_geometry_, source, at, &from);
      const uint64_t room = GetRunListSectors(&target_geometry_, target, at, &to);
      if (n == 0 || room == 0) return 1;
      n = std::min({n, room, sectors - at, uint64_t(buffer.size() / kSector)});
      if (to == kSparseRunStart) {
        if (from != kSparseRunStart) return 1;
      } else {
        if (from == kSparseRunStart) {
          memset(buffer.data(), 0, size_t(n * kSector));
        } else if (int code = ReadSource(buffer.data(), from, n)) {
          return code;
        }
        if (int code = WriteTargetSectors(buffer.data(), to, uint32_t(n))) return code;
      }
      at += n;
    }
    return 0;
  }
  int WriteClusters(const uint8_t* buffer, uint64_t cluster, uint32_t clusters) override {
    const uint64_t perCluster = target_geometry_.bytesPerCluster / kSector;
    return WriteTargetSectors(buffer, cluster * perCluster, uint32_t(uint64_t(clusters) * perCluster));
  }
  int WriteTargetSectors(const uint8_t* buffer, uint64_t sector, uint32_t count) override {
    if (sector > kPartitionBytes / kSector || count > kPartitionBytes / kSector - sector) {
      ADD_FAILURE() << "a write of " << count << " sectors at " << sector << " past the target's "
                    << kPartitionBytes / kSector;
      return 87;
    }
    memcpy(target_ + sector * kSector, buffer, size_t(count) * kSector);
    return 0;
  }
  int WriteLastSector(const uint8_t* buffer, uint64_t sector) override { return WriteTargetSectors(buffer, sector, 1); }

  uint32_t TargetHeads() override { return 255; }
  uint64_t TargetStartSector() override { return 2048; }
  wchar_t SourceDriveLetter() override { return 0; }
  const char* NewVolumeLabel() override { return nullptr; }
  bool IsExcludedBuiltIn(const wchar_t*, const wchar_t*, bool) override { return false; }
  bool IsExcludedByUser(const wchar_t*) override { return false; }
  bool SelectFilePatcher(const wchar_t*) override { return false; }
  void PatchFileData(std::vector<uint8_t>&, uint64_t*) override {}
  bool FastMode() override { return fast_; }
  bool Aborted() override { return false; }
  void AddBytesRead(uint64_t) override {}
  void AddBytesWritten(uint64_t) override {}
  wchar_t* PathBuffer() override { return path_; }
  void LogPathError(const wchar_t*, const char*, int) override {}
  void LogWarning(const char*) override {}

 private:
  const uint8_t* source_;
  size_t sourceBytes_;
  // Sectors of the source partition: zeros past the input, and what a disk answers for sectors it
  // does not have past the partition.
  int ReadSource(uint8_t* buffer, uint64_t sector, uint64_t count) const {
    if (sector > kPartitionBytes / kSector || count > kPartitionBytes / kSector - sector) return 27;
    const uint64_t from = sector * kSector, bytes = count * kSector;
    const uint64_t have = from < sourceBytes_ ? std::min<uint64_t>(bytes, sourceBytes_ - from) : 0;
    if (have) memcpy(buffer, source_ + from, size_t(have));
    memset(buffer + have, 0, size_t(bytes - have));
    return 0;
  }

  uint8_t* target_;
  bool fast_;
  wchar_t* path_;
  VolumeGeometry source_geometry_, target_geometry_;
};

struct Volume {
  Bytes bytes;
  std::vector<Field> fields;  // the boot sector's and record 0's
  size_t record0 = 0;         // where record 0 lies, and its size
  uint32_t recordBytes = 0;
};

// The update sequence undone and applied again, as far as its damaged fields let it stay inside the
// record.
void Unfix(uint8_t* r, uint32_t bytes) {
  const uint32_t usa = Get16(r + 4), n = Get16(r + 6);
  if (usa + 2 * n > bytes) return;
  for (uint32_t i = 0; i + 1 < n && (i + 1) * kSector <= bytes; ++i) memcpy(r + i * kSector + 510, r + usa + 2 + 2 * i, 2);
}

void Protect(uint8_t* r, uint32_t bytes) {
  const uint32_t usa = Get16(r + 4), n = Get16(r + 6);
  if (usa + 2 * n > bytes) return;
  for (uint32_t i = 0; i + 1 < n && (i + 1) * kSector <= bytes; ++i) {
    memcpy(r + usa + 2 + 2 * i, r + i * kSector + 510, 2);
    memcpy(r + i * kSector + 510, r + usa, 2);
  }
}

Volume LoadVolume(const char* name) {
  Volume v;
  const std::string path = std::string(ZERK_NATIVE_FIXTURES) + "/" + name;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    fseek(f, 0, SEEK_END);
    v.bytes.resize(size_t(ftell(f)));
    fseek(f, 0, SEEK_SET);
    if (fread(v.bytes.data(), 1, v.bytes.size(), f) != v.bytes.size()) v.bytes.clear();
    fclose(f);
  }
  if (v.bytes.size() != kPartitionBytes) {
    ADD_FAILURE() << "no volume " << path << " of " << kPartitionBytes << " bytes (made by native.ntfs.make_volumes)";
    v.bytes.clear();
    return v;
  }
  v.bytes.resize(kInputBytes);
  const uint8_t* b = v.bytes.data();
  const uint32_t cluster = Get16(b + 11) * b[13];
  const uint64_t sectors = v.bytes.size() / kSector, clusters = sectors * kSector / cluster;
  v.recordBytes = 1024;
  v.record0 = size_t(Get64(b + 48) * cluster);
  v.fields = {{11, 2, 8192}, {13, 1, 0}, {40, 8, sectors + 1}, {48, 8, clusters + 1}, {56, 8, clusters + 1},
              {64, 1, 0}, {68, 1, 0}};
  // Record 0's header, then its $DATA and $BITMAP: their VCNs, runs offset, sizes and first run.
  std::vector<uint8_t> r(b + v.record0, b + v.record0 + v.recordBytes);
  Unfix(r.data(), v.recordBytes);
  for (size_t at : {4, 6, 20, 22, 24, 28, 32, 44}) v.fields.push_back({v.record0 + at, at >= 24 && at != 32 ? 4u : at == 32 ? 8u : 2u, 0});
  for (uint32_t at = Get16(r.data() + 20); at + 16 <= v.recordBytes;) {
    const uint32_t type = Get32(r.data() + at), length = Get32(r.data() + at + 4);
    if (type == 0xFFFFFFFF || length < 16 || at + length > v.recordBytes) break;
    if (type == 0x80 || type == 0xB0) {
      const size_t a = v.record0 + at;
      const uint64_t bytes = clusters * cluster;
      for (Field f : std::vector<Field>{{a + 4, 4, 0}, {a + 8, 1, 0}, {a + 16, 8, clusters}, {a + 24, 8, clusters},
                                        {a + 32, 2, 0}, {a + 40, 8, bytes}, {a + 48, 8, bytes}, {a + 56, 8, bytes},
                                        {a + Get16(r.data() + at + 32) + 1, 4, clusters}})
        v.fields.push_back(f);
    }
    at += length;
  }
  return v;
}

// Each volume as it stands, and its first part alone, must clone without an error: else the
// damage below would be measured against a copy that never gets far.
Volume CheckedVolume(const char* name) {
  Volume v = LoadVolume(name);
  if (v.bytes.empty()) return v;
  Bytes copy = v.bytes;
  MemoryPartition partition(copy.data(), copy.size(), false);
  EXPECT_TRUE(partition.Prepare()) << name;
  NtfsPartitionClone clone(partition);
  EXPECT_EQ(0, clone.Clone()) << name << " does not clone as it stands";
  return v;
}

const Volume& VolumeOf(Rng& rng) {
  static const Volume volumes[] = {CheckedVolume("ntfs-4k.img"), CheckedVolume("ntfs-512.img")};
  return volumes[rng.Below(2)];
}

// A fresh volume with targeted values in its fields; record 0's go in as the record reads once its
// update sequence is undone, and it is protected again (unless the damage is to that sequence).
Bytes MakeVolume(Rng& rng) {
  const Volume& v = VolumeOf(rng);
  Bytes bytes = v.bytes;
  if (bytes.empty()) return bytes;
  if (rng.OneIn(8)) return bytes;
  if (v.record0 + v.recordBytes <= bytes.size()) Unfix(bytes.data() + v.record0, v.recordBytes);
  MutateFields(bytes, rng, v.fields);
  if (v.record0 + v.recordBytes <= bytes.size()) Protect(bytes.data() + v.record0, v.recordBytes);
  return bytes;
}

// The copy, or now and then the metadata read that follows a copy that met damage.
void CloneVolume(uint8_t* data, size_t size, Rng& rng) {
  MemoryPartition partition(data, size, rng.OneIn(2));
  if (!partition.Prepare()) return;
  NtfsPartitionClone clone(partition);
  if (rng.OneIn(4)) {
    clone.ReadAllMetadata();
    return;
  }
  clone.SetTargetMftBudget(rng.OneIn(2) ? 64ull << 20 : 64 * 1024);
  clone.Clone();
}

}  // namespace

RANDOM_INPUT_TARGET(NtfsPartitionCloneFields, MakeVolume, CloneVolume);
