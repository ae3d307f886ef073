#pragma once
// A recorder in place of the maker's RAM-cache driver ("\\.\ZERKLUMAVEX"), present when the bench
// says `ram-cache-driver = yes`: every request becomes one trace line of its input bytes.
#include "emu/ioctl.h"

namespace emu {

bool IsRamCacheName(const std::string& rest);  // the path after "\\.\"
DWORD RamCacheIoctl(IoctlCall& call);

}  // namespace emu
