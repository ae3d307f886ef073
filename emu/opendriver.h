#pragma once
// A stand-in for the device-open driver ("\\.\ZOREDEDI"), present when the bench says
// `device-open-driver = yes`: its request (code 0x222040, "\DosDevices\NAME" in UTF-16 with its 0)
// turns the driver's handle into a read/write handle of the emulated device NAME, whatever the
// rights of the plain opens.
#include "emu/ioctl.h"

namespace emu {

bool IsOpenDriverName(const std::string& rest);  // the path after "\\.\"
DWORD OpenDriverIoctl(IoctlCall& call);

}  // namespace emu
