// Runs the NTFS partition clone between two image files, standing in for the partition clone
// process: ntfsclone_driver SOURCE[@START:SECTORS] TARGET@START:SECTORS [options]
//   --fast                 read the source MFT in one pass
//   --exclude PATH         a user exclusion (full path, folders with a trailing backslash)
//   --letter X             the source's drive letter (paths become "X:\...")
//   --label TEXT           a new volume label
//   --move FROM TO         the source disk offset FROM (bytes) lies at TO on the target disk
//   --signature HEX        the source disk's MBR signature
//   --fail-copy TEXT N     the Nth cluster copy while the current path contains TEXT fails
//   --fail-write PATH      the first cluster write while the current path is PATH fails
//   --fail-alloc PATH N    the Nth allocation of a target file record while the current path is
//                          PATH fails (calloc is wrapped at link time for this)
//   --mft-budget BYTES     memory for the target MFT before it goes out in pieces
//   --fast-mft-limit BYTES the largest source MFT that fast mode reads whole
//   --fail-read SECTOR     every source read over this sector of the partition fails (23)
// Exit status: 0, or the clone's error code (the error lines go to stderr).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "clone/boot/bootfixups.h"
#include "clone/boot/bootsector.h"
#include "clone/core/clonecontext.h"
#include "clone/ntfs/ntfsclone.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"

// Allocations of the engine go through here (-Wl,--wrap=calloc), so that one of them can fail.
struct AllocFault {
  // Points at the engine's path buffer while the clone runs. It is null before and after, so no
  // allocation can fail outside the clone.
  const wchar_t* path = nullptr;  // the current path, once the clone runs
  // The path that must equal the current path, exactly and case-sensitively, for an allocation to
  // count.
  std::wstring when;
  // Only allocations of exactly this many bytes count; wmain sets it to the target's file record
  // size.
  size_t bytes = 0;
  // at is the 1-based matching allocation that fails, 0 for none; count is how many matching
  // allocations have been seen so far.
  int at = 0, count = 0;
} g_allocFault;

extern "C" void* __real_calloc(size_t count, size_t size);
// A call counts only when a fault is armed, a path is set, the requested bytes match and the
// current path equals when. The count rises only on such calls, so with at 2 the second matching
// allocation returns null and every other call goes to the real calloc.
extern "C" void* __wrap_calloc(size_t count, size_t size) {
  AllocFault& f = g_allocFault;
  if (f.at && f.path && count * size == f.bytes && f.when == f.path && ++f.count == f.at) return nullptr;
  return __real_calloc(count, size);
}

namespace {

struct Image {
  HANDLE file = INVALID_HANDLE_VALUE;
  uint64_t start = 0;    // partition start, in sectors
  uint64_t sectors = 0;  // 0: to the end of the file
};

bool OpenImage(const wchar_t* spec, bool write, Image* image) {
  std::wstring path(spec);
  // The partition spec follows the last '@'. An '@' within the first three characters stays part
  // of the path, and start and sectors stay 0.
  size_t at = path.rfind(L'@');
  if (at != std::wstring::npos && at > 2) {
    // Start and sector count are both in sectors; whatever does not parse keeps its 0.
    swscanf(path.c_str() + at + 1, L"%I64u:%I64u", &image->start, &image->sectors);
    path.resize(at);
  }
  // Both sides share read and write, so the source and the target may name the same image file.
  image->file = CreateFileW(path.c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  return image->file != INVALID_HANDLE_VALUE;
}

int Transfer(const Image& image, bool write, void* buffer, uint64_t sector, uint64_t count, uint32_t sectorBytes) {
  // With a known partition size, a range running past its end fails with 87 before the file is
  // touched. A size of 0 leaves the range unchecked.
  if (image.sectors && sector + count > image.sectors) return 87;  // never outside the partition
  LARGE_INTEGER at;
  // The byte offset in the file is the partition start plus the sector, times the sector size.
  at.QuadPart = LONGLONG((image.start + sector) * sectorBytes);
  if (!SetFilePointerEx(image.file, at, nullptr, FILE_BEGIN)) return int(GetLastError());
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint64_t bytes = count * sectorBytes;
  while (bytes) {
    // One ReadFile or WriteFile takes a 32-bit count, so transfers go in pieces of at most 1 GiB;
    // 3 GiB takes three passes.
    DWORD chunk = bytes > (1u << 30) ? (1u << 30) : DWORD(bytes), done = 0;
    BOOL ok = write ? WriteFile(image.file, p, chunk, &done, nullptr) : ReadFile(image.file, p, chunk, &done, nullptr);
    if (!ok) return int(GetLastError());
    if (done != chunk) return 38;  // ERROR_HANDLE_EOF
    p += done;
    bytes -= done;
  }
  return 0;
}

// The clone context of this run: every line goes to stderr, errors marked "error: ".
class StderrContext : public clCustomCloneInterface {
 public:
  ~StderrContext() override {
    delete[] textBuffer1;
    delete[] textBuffer2;
  }
  // The engine's two text buffers exist only after Init; the destructor frees them.
  bool Init() override {
    textBuffer1 = new char[kCloneTextBufferBytes];
    textBuffer2 = new char[kCloneTextBufferBytes];
    return true;
  }
  void LogInfo(const char* text) override { fprintf(stderr, "info: %s\n", text); }
  void LogWarning(const char* text) override { fprintf(stderr, "warning: %s\n", text); }
  void LogError(const char* text) override { fprintf(stderr, "error: %s\n", text); }
  void LogErrorW(const wchar_t* text) override { fwprintf(stderr, L"error: %ls\n", text); }
};

class ImagePartition : public NtfsClonePartition {
 public:
  Image source, target;
  VolumeGeometry sourceGeometry, targetGeometry;
  std::vector<uint8_t> boot;
  bool fast = false;
  uint64_t mftBudget = 0;
  bool mftBudgetSet = false;
  uint64_t fastMftLimit = 0;
  bool fastMftLimitSet = false;
  // The partition sector whose reads fail. By default it is the largest value.
  uint64_t failRead = ~0ull;
  wchar_t letter = 0;
  std::string label;
  std::vector<std::wstring> excluded;
  std::vector<std::pair<uint64_t, uint64_t>> moves;
  uint32_t signature = 0;
  // The engine writes the current path here through PathBuffer. The copy, write and allocation
  // faults all compare against it.
  std::vector<wchar_t> path = std::vector<wchar_t>(kClonePathChars);

  const VolumeGeometry& SourceGeometry() override { return sourceGeometry; }
  const VolumeGeometry& TargetGeometry() override { return targetGeometry; }
  const uint8_t* SourceBootSector() override { return boot.data(); }

  // Fails with 23 when failRead lies in [sector, sector + count). Testing failRead - sector <
  // count never forms sector + count. With failRead 100, a read of 8 sectors at 96 gives 4 < 8 and
  // fails.
  int ReadSource(uint8_t* buffer, uint64_t sector, uint64_t count) {
    if (failRead >= sector && failRead - sector < count) return 23;
    return Transfer(source, false, buffer, sector, count, sourceGeometry.bytesPerSector);
  }

  // Each step asks GetRunListSectors where stream sector first lies and how many sectors follow it
  // contiguously, reads at most what is still wanted, and moves on; the cursor carries the
  // position between steps. A result of 0 means the stream ended early and gives 1, and a sparse
  // run reads as zeros without touching the image.
  int ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t first, uint32_t sectors) override {
    const uint32_t sectorBytes = sourceGeometry.bytesPerSector;
    RunListCursor cursor;
    while (sectors) {
      uint64_t place = 0;
      uint64_t n = GetRunListSectors(&sourceGeometry, list, first, &place, &cursor);
      if (n == 0) return 1;
      if (n > sectors) n = sectors;
      if (place == kSparseRunStart) {
        memset(buffer, 0, size_t(n * sectorBytes));
      } else if (int code = ReadSource(buffer, place, n)) {
        return code;
      }
      buffer += n * sectorBytes;
      first += n;
      sectors -= uint32_t(n);
    }
    return 0;
  }

  int CopyClusterList(const ClusterRunList* from, const ClusterRunList* to) override {
    // The copy fault counts only calls made while the path contains failCopy. With N 3, the third
    // such call returns 23 without copying.
    if (!failCopy.empty() && wcsstr(path.data(), failCopy.c_str()) && ++failCopyCount == failCopyAt) return 23;
    const uint32_t sectorBytes = sourceGeometry.bytesPerSector;
    // The source length in sectors, rounded up: 3 clusters of 4096 bytes with 512-byte sectors
    // give 24.
    uint64_t total = (from->totalClusters * sourceGeometry.bytesPerCluster + sectorBytes - 1) / sectorBytes;
    std::vector<uint8_t> buffer(1 << 20);
    RunListCursor fromCursor, toCursor;
    for (uint64_t done = 0; done < total;) {
      uint64_t fromPlace = 0, toPlace = 0;
      uint64_t n = GetRunListSectors(&sourceGeometry, from, done, &fromPlace, &fromCursor);
      uint64_t m = GetRunListSectors(&targetGeometry, to, done, &toPlace, &toCursor);
      if (n == 0 || m == 0) return 1;
      // Each step is bounded by the source run, the target run, what remains, and the 1 MiB buffer
      // (2048 sectors of 512 bytes).
      n = std::min(std::min(n, m), std::min<uint64_t>(total - done, buffer.size() / sectorBytes));
      // A source hole becomes written zeros where the target has clusters. A hole on both sides is
      // skipped, and source data with no target clusters to go to is an error.
      if (fromPlace == kSparseRunStart && toPlace != kSparseRunStart) {
        memset(buffer.data(), 0, buffer.size());
        if (int code = Transfer(target, true, buffer.data(), toPlace, n, sectorBytes)) return code;
      } else if (fromPlace != kSparseRunStart) {
        if (toPlace == kSparseRunStart) return 1;
        if (int code = ReadSource(buffer.data(), fromPlace, n)) return code;
        if (int code = Transfer(target, true, buffer.data(), toPlace, n, sectorBytes)) return code;
      }
      done += n;
    }
    return 0;
  }

  int WriteClusters(const uint8_t* buffer, uint64_t cluster, uint32_t clusters) override {
    // Only the first write on the matching path fails, with 29; clearing failWrite disarms the
    // fault.
    if (!failWrite.empty() && failWrite == path.data()) {
      failWrite.clear();
      return 29;
    }
    // Clusters become target sectors: with 4096-byte clusters and 512-byte sectors, cluster 10
    // starts at sector 80.
    const uint64_t perCluster = targetGeometry.bytesPerCluster / targetGeometry.bytesPerSector;
    return Transfer(target, true, const_cast<uint8_t*>(buffer), cluster * perCluster, clusters * perCluster,
                    targetGeometry.bytesPerSector);
  }
  int WriteLastSector(const uint8_t* buffer, uint64_t sector) override { return WriteTargetSectors(buffer, sector, 1); }
  int WriteTargetSectors(const uint8_t* buffer, uint64_t sector, uint32_t count) override {
    return Transfer(target, true, const_cast<uint8_t*>(buffer), sector, count, targetGeometry.bytesPerSector);
  }

  uint32_t TargetHeads() override { return 255; }
  uint64_t TargetStartSector() override { return target.start; }
  wchar_t SourceDriveLetter() override { return letter; }
  const char* NewVolumeLabel() override { return label.empty() ? nullptr : label.c_str(); }

  // The built-in rules this stand-in knows: the page and hibernation files in the root, and
  // the local Temp folder of a profile.
  bool IsExcludedBuiltIn(const wchar_t* folderPath, const wchar_t* name, bool folder) override {
    // Every question is recorded, including those answered no, for wmain to print.
    builtInAsked.push_back(std::wstring(folderPath) + L"|" + name);
    // A drive prefix such as "C:" is dropped, so the rules hold with or without a letter.
    const wchar_t* rest = (folderPath[0] && folderPath[1] == L':') ? folderPath + 2 : folderPath;
    // The root is an empty rest or a lone backslash.
    const bool root = !rest[0] || (rest[0] == L'\\' && !rest[1]);
    // For files, only pagefile.sys and hiberfil.sys match, case-insensitively and only in the
    // root.
    if (!folder) return root && (!_wcsicmp(name, L"pagefile.sys") || !_wcsicmp(name, L"hiberfil.sys"));
    size_t n = wcslen(rest);
    const wchar_t kLocal[] = L"\\AppData\\Local";
    const size_t k = wcslen(kLocal);
    // For folders, only one named Temp whose parent path ends with \AppData\Local matches. So
    // "C:\Users\a\AppData\Local" with "Temp" is excluded, while a Temp anywhere else is not.
    return n >= k && !_wcsicmp(rest + n - k, kLocal) && !_wcsicmp(name, L"Temp");
  }
  // User exclusions match whole paths, case-insensitively, with no prefix or pattern matching.
  bool IsExcludedByUser(const wchar_t* fullPath) override {
    for (const std::wstring& e : excluded) {
      if (!_wcsicmp(e.c_str(), fullPath)) return true;
    }
    return false;
  }
  bool SelectFilePatcher(const wchar_t* p) override {
    // The chosen patch is held until PatchFileData uses it.
    patch = BootFilePatchForPath(p);
    return patch != BootFilePatch::kNone;
  }
  // The patch applies once and is then reset, so a later file's data stays as it is unless
  // SelectFilePatcher picks again. ReAgent text may change length, so both the size and the buffer
  // are replaced; the BCD store is patched in place with the disk signature. Both patches map old
  // disk offsets through the --move pairs.
  void PatchFileData(std::vector<uint8_t>& data, uint64_t* size) override {
    SourceOffsetMap map = [this](uint64_t from, uint64_t* to) { return MapSourceOffset(from, to); };
    std::vector<uint8_t> patched;
    if (patch == BootFilePatch::kReAgentXml && PatchReAgentXmlText(data.data(), uint32_t(*size), map, &patched)) {
      *size = patched.size();
      data.swap(patched);
    }
    if (patch == BootFilePatch::kBcdStore) PatchBcdStoreData(data.data(), uint32_t(*size), signature, map);
    patch = BootFilePatch::kNone;
  }
  bool MapSourceOffset(uint64_t from, uint64_t* to) {
    // The first pair whose source offset matches exactly wins; an offset with no pair is not
    // mapped.
    for (const auto& m : moves) {
      if (m.first == from) {
        *to = m.second;
        return true;
      }
    }
    return false;
  }
  bool FastMode() override { return fast; }
  bool Aborted() override { return false; }
  void AddBytesRead(uint64_t) override {}
  void AddBytesWritten(uint64_t) override {}
  wchar_t* PathBuffer() override { return path.data(); }
  void LogPathError(const wchar_t* p, const char* text, int code) override {
    fwprintf(stderr, L"error: [%ls] - %hs, Error(%d)\n", p, text, code);
  }
  void LogWarning(const char* text) override { fprintf(stderr, "warning: %s\n", text); }

  std::vector<std::wstring> builtInAsked;
  BootFilePatch patch = BootFilePatch::kNone;
  std::wstring failCopy, failWrite;
  int failCopyAt = 0, failCopyCount = 0;
};

// Reads the first 512 bytes and parses the geometry, then rereads sector 0 whole when sectors are
// larger; the 4096-byte buffer bounds how large a sector can be read. The target keeps the
// source's sector size and takes its size and start from its own spec.
bool ReadGeometry(ImagePartition& p) {
  p.boot.resize(4096);
  if (Transfer(p.source, false, p.boot.data(), 0, 1, 512) != 0) return false;
  VolumeGeometry& s = p.sourceGeometry;
  if (!ReadNtfsGeometry(p.boot.data(), s)) return false;
  if (s.bytesPerSector > 512 && Transfer(p.source, false, p.boot.data(), 0, 1, s.bytesPerSector) != 0) return false;
  p.boot.resize(s.bytesPerSector);
  // This is the spec's sector count, or 0 when the source spec gave none.
  s.totalSectors = p.source.sectors;
  VolumeGeometry& t = p.targetGeometry;
  t.bytesPerSector = s.bytesPerSector;
  t.totalSectors = p.target.sectors;
  return BuildNtfsTargetGeometry(s, t, p.target.start);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: ntfsclone_driver SOURCE[@START:SECTORS] TARGET@START:SECTORS [options]\n");
    return 2;
  }
  ImagePartition p;
  // The target must be given with a sector count; the source may omit its spec.
  if (!OpenImage(argv[1], false, &p.source) || !OpenImage(argv[2], true, &p.target) || !p.target.sectors) {
    fprintf(stderr, "cannot open the images\n");
    return 2;
  }
  // Each option that takes values checks they are present, and a missing value falls through to
  // "unknown option" with exit status 2.
  for (int i = 3; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--fast") p.fast = true;
    else if (a == L"--exclude" && i + 1 < argc) p.excluded.push_back(argv[++i]);
    else if (a == L"--letter" && i + 1 < argc) p.letter = argv[++i][0];
    else if (a == L"--label" && i + 1 < argc) {
      std::wstring w = argv[++i];
      // Each wide character is narrowed to a char by truncation.
      p.label.assign(w.begin(), w.end());
    } else if (a == L"--move" && i + 2 < argc) {
      uint64_t from = _wcstoui64(argv[i + 1], nullptr, 10), to = _wcstoui64(argv[i + 2], nullptr, 10);
      p.moves.push_back({from, to});
      i += 2;
    } else if (a == L"--fail-copy" && i + 2 < argc) {
      p.failCopy = argv[i + 1];
      p.failCopyAt = _wtoi(argv[i + 2]);
      i += 2;
    } else if (a == L"--fail-write" && i + 1 < argc) {
      p.failWrite = argv[++i];
    } else if (a == L"--fail-alloc" && i + 2 < argc) {
      g_allocFault.when = argv[i + 1];
      g_allocFault.at = _wtoi(argv[i + 2]);
      i += 2;
    } else if (a == L"--mft-budget" && i + 1 < argc) {
      p.mftBudget = _wcstoui64(argv[++i], nullptr, 10);
      p.mftBudgetSet = true;
    } else if (a == L"--fast-mft-limit" && i + 1 < argc) {
      p.fastMftLimit = _wcstoui64(argv[++i], nullptr, 10);
      p.fastMftLimitSet = true;
    } else if (a == L"--fail-read" && i + 1 < argc) {
      p.failRead = _wcstoui64(argv[++i], nullptr, 10);
    } else if (a == L"--signature" && i + 1 < argc) {
      // The signature is read as hexadecimal.
      p.signature = uint32_t(wcstoul(argv[++i], nullptr, 16));
    } else {
      fprintf(stderr, "unknown option\n");
      return 2;
    }
  }
  if (!ReadGeometry(p)) {
    fprintf(stderr, "not an NTFS boot sector\n");
    return 2;
  }
  // Only allocations the size of a target file record can be made to fail, and only once the path
  // buffer is known.
  g_allocFault.bytes = p.targetGeometry.fileRecordBytes;
  g_allocFault.path = p.path.data();
  StderrContext context;
  context.Init();
  // The context is active before the clone is built and run.
  ActiveCloneInterface = &context;
  NtfsPartitionClone clone(p);
  if (p.mftBudgetSet) clone.SetTargetMftBudget(p.mftBudget);
  if (p.fastMftLimitSet) clone.SetFastMftLimit(p.fastMftLimit);
  int code = clone.Clone();
  printf("clusters %lu of %lu used\n", (unsigned long)clone.NextTargetCluster(),
         (unsigned long)clone.TargetClusterCount());
  printf("source MFT reads %lu\n", (unsigned long)clone.SourceMftReads());
  printf("target MFT records written alone %lu\n", (unsigned long)clone.TargetMftRecordsWrittenAlone());
  for (const std::wstring& asked : p.builtInAsked) {
    if (asked.find(L"Temp") != std::wstring::npos || asked.find(L"pagefile") != std::wstring::npos) {
      wprintf(L"built-in asked: %ls\n", asked.c_str());
    }
  }
  // Both globals are reset before context and p go out of scope, so no later logging or calloc
  // reaches them.
  ActiveCloneInterface = nullptr;
  g_allocFault.path = nullptr;
  return code;
}
