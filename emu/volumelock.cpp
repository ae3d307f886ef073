// Volume locks. A volume marked `mounted` has a FUSE mount behind its drive letter: locking takes
// the mount down through the mount helper (tools/lib/fusevolume.sh serve), so that raw writes cannot
// race a file-system driver; a busy mount answers 5 as Windows does for open files. Releasing the
// lock mounts it again.
#include "emu/emulator.h"

#include <cstdio>
#include <cstring>

namespace emu {
namespace {

// One request to the helper: LETTER.req holds the verb; the helper answers LETTER.ans with a Win32
// code. No answer within a minute is a failure (the helper is not running).
DWORD AskHelper(char letter, const char* verb) {
  const std::wstring& folder = Machine().mountControl;
  if (folder.empty()) return ERROR_NOT_SUPPORTED;
  std::wstring base = folder + L"\\" + wchar_t(letter);
  std::wstring req = base + L".req", tmp = base + L".tmp", ans = base + L".ans";
  DeleteFileW(ans.c_str());
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written;
  WriteFile(f, verb, DWORD(strlen(verb)), &written, nullptr);
  CloseHandle(f);
  if (!MoveFileExW(tmp.c_str(), req.c_str(), MOVEFILE_REPLACE_EXISTING)) return GetLastError();
  for (int i = 0; i < 6000; ++i) {
    f = CreateFileW(ans.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      char text[32] = {};
      DWORD got = 0;
      ReadFile(f, text, sizeof text - 1, &got, nullptr);
      CloseHandle(f);
      if (got == 0 || text[got - 1] != '\n') {  // still being written
        Sleep(10);
        continue;
      }
      DeleteFileW(ans.c_str());
      return DWORD(strtoul(text, nullptr, 10));
    }
    Sleep(10);
  }
  return ERROR_TIMEOUT;
}

}  // namespace

DWORD LockVolume(Volume& v, HANDLE handle) {
  DWORD error = 0;
  if (v.lockedBy) error = v.lockedBy == handle ? 0 : ERROR_ACCESS_DENIED;
  else if (v.lockBusy < 0) error = ERROR_ACCESS_DENIED;
  else if (v.lockBusy > 0) {
    --v.lockBusy;
    error = ERROR_ACCESS_DENIED;
  } else if (v.mounted && v.letter) {
    error = AskHelper(v.letter, "unmount");
  }
  if (!error) v.lockedBy = handle;
  Trace("lock volume %s -> %lu", v.name.c_str(), error);
  return error;
}

void UnlockVolume(Volume& v, HANDLE handle) {
  if (v.lockedBy != handle) return;
  v.lockedBy = nullptr;
  DWORD error = v.mounted && v.letter ? AskHelper(v.letter, "mount") : 0;
  Trace("unlock volume %s -> %lu", v.name.c_str(), error);
}

bool FatFreeBytes(Volume& v, uint64_t& freeBytes) {
  if (v.extents.size() != 1) return false;
  Disk& d = *v.extents[0].disk;
  const uint64_t base = v.extents[0].offset;
  std::vector<BYTE> boot(d.sectorSize);
  DWORD moved = 0;
  if (ReadDisk(d, base, boot.data(), DWORD(boot.size()), moved) || moved != boot.size()) return false;
  const BYTE* b = boot.data();
  auto g16 = [&](int o) { return uint32_t(b[o] | b[o + 1] << 8); };
  auto g32 = [&](int o) { return g16(o) | g16(o + 2) << 16; };
  const uint32_t bps = g16(11), spc = b[13], reserved = g16(14), fats = b[16], rootEntries = g16(17);
  uint32_t fatSectors = g16(22), total = g16(19);
  if (!fatSectors) fatSectors = g32(36);
  if (!total) total = g32(32);
  if (b[510] != 0x55 || b[511] != 0xAA || !bps || !spc || !fats || !fatSectors || memcmp(b + 3, "NTFS", 4) == 0 ||
      memcmp(b + 3, "EXFAT", 5) == 0)
    return false;
  const uint32_t rootSectors = (rootEntries * 32 + bps - 1) / bps;
  const uint32_t dataStart = reserved + fats * fatSectors + rootSectors;
  if (total <= dataStart) return false;
  const uint32_t clusters = (total - dataStart) / spc;
  const int width = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  std::vector<BYTE> fat(uint64_t(fatSectors) * bps);
  if (ReadDisk(d, base + uint64_t(reserved) * bps, fat.data(), DWORD(fat.size()), moved) || moved != fat.size())
    return false;
  uint64_t freeClusters = 0;
  for (uint32_t n = 2; n < clusters + 2; ++n) {
    uint32_t e;
    if (width == 32) {
      if (uint64_t(n) * 4 + 4 > fat.size()) break;
      e = (fat[n * 4] | fat[n * 4 + 1] << 8 | fat[n * 4 + 2] << 16 | uint32_t(fat[n * 4 + 3]) << 24) & 0x0FFFFFFF;
    } else if (width == 16) {
      if (uint64_t(n) * 2 + 2 > fat.size()) break;
      e = fat[n * 2] | fat[n * 2 + 1] << 8;
    } else {
      const uint32_t at = n + n / 2;
      if (at + 2 > fat.size()) break;
      e = fat[at] | fat[at + 1] << 8;
      e = n & 1 ? e >> 4 : e & 0xFFF;
    }
    if (e == 0) ++freeClusters;
  }
  freeBytes = freeClusters * spc * bps;
  return true;
}

}  // namespace emu
