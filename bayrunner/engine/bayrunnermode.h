// Bayrunner mode: every drive taking part in a copy locked against Windows and the dock's command
// channel open, so the engine can read and write file systems raw and the dock can copy sectors.
#pragma once

#include <cstdint>

#include "bayrunner/engine/copyengine.h"

bool EnterBayrunnerMode();
void LeaveBayrunnerMode();
void ExitBayrunnerMode();
void CloseProgramsOnDrive(uint8_t letter);
int LockDriveVolume(CopyDrive* drive);
void BroadcastVolumeArrival(uint8_t letter);
void BroadcastVolumeRemoval(uint8_t letter);
// Tries of LockDriveVolume and the pause between them (tests shorten the pause).
void SetLockRetry(int tries, uint32_t pauseMs);
