// The Shadowkeep program file: a folder of its own below the data folder that only SYSTEM and
// Administrators may change (Users may read and run), and the build that suits this Windows.
#pragma once

#include <windows.h>

#include <string>

std::string SnapshotServerFolderFor(const std::string& dataFolder);
std::string SnapshotServerPathFor(const std::string& dataFolder);
// Makes the folder (or resets its access list) and writes the program. A file that an earlier
// Shadowkeep still holds is retried for a short while; then its error comes back.
DWORD WriteSnapshotServerFile(const std::string& dataFolder);
bool IsFileLockedError(DWORD error);
// The folder's access list as SDDL text (empty when it cannot be built).
std::string SnapshotServerFolderSddl();
DWORD DeleteSnapshotServerFile(const std::string& dataFolder);
