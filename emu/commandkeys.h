#pragma once
// Bench keys of a disk's command sets beyond INQUIRY: the drive's (mode pages, configuration,
// tracks, buffer) and the bridge's (register bytes, identification, unlock, short transfers).
#include "emu/emulator.h"

namespace emu {

// 1: the key was one of these and is applied; 0: not one of these; -1: a bad value (message says why).
int CommandSetKey(Disk& disk, const std::string& key, const std::string& value, std::string& message);
// Defaults that depend on other keys, once the disk's section is read.
void FinishCommandSets(Disk& disk);

}  // namespace emu
