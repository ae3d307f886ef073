#pragma once
// The stand-in for the maker's Windows 9x disk driver ("\\.\ZIZADAVU.RUZ"): its disk list and
// geometry requests, answered from the bench's disks.
#include "emu/ioctl.h"

namespace emu {

bool IsDiskDriverName(const std::string& rest);  // the path after "\\.\"
DWORD DiskDriverIoctl(IoctlCall& call);

// The host adapter, target and LUN that a disk's record gives for ASPI.
Disk* DiskOfAspiAddress(uint8_t adapter, uint8_t target, uint8_t lun);

}  // namespace emu
