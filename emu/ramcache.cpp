#include "emu/ramcache.h"

#include <cstdio>

namespace emu {

bool IsRamCacheName(const std::string& rest) { return SameText(rest, "ZERKLUMAVEX"); }

DWORD RamCacheIoctl(IoctlCall& call) {
  // The input as groups of four bytes ("0d000000 91010000 02000000 01"), as the tests compare it.
  std::string bytes;
  for (DWORD i = 0; i < call.inSize; ++i) {
    char hex[4];
    snprintf(hex, sizeof hex, "%02x", call.in[i]);
    if (i && i % 4 == 0) bytes += ' ';
    bytes += hex;
  }
  Trace("ram-cache code=0x%lX %s", call.code, bytes.c_str());
  return call.code == 0x222054 && call.inSize == 13 ? 0 : ERROR_INVALID_FUNCTION;
}

}  // namespace emu
