// The Shadowkeep program file. Mirrorvale2 starts it with administrator rights, so it lies in a
// folder of its own directly in the common application-data folder (not in ZERK, which every user
// may change): only SYSTEM and Administrators may change the folder, Users may read and run.
// A folder at that name that is a reparse point, a file, or owned by anyone else is refused; the
// folder is held (no rename, no delete) from its check until the server has ended, and the file
// is held against writing and deletion from its writing on.
#pragma once

#include <windows.h>

#include <string>

#include "lib/os/handles.h"

std::string SnapshotServerFolderFor(const std::string& commonDataFolder);
// The server file of a slot: 0 is Shadowkeep.exe; a slot whose file an earlier Shadowkeep still
// runs from is skipped for the next, Shadowkeep-N.exe.
std::string SnapshotServerPathFor(const std::string& commonDataFolder, int slot = 0);

// A written server file and its folder, both held open until Release.
struct SnapshotServerFile {
  zerk::FileHandle folder;
  zerk::FileHandle file;
  std::string path;
  void Release() {
    file.Close();
    folder.Close();
    path.clear();
  }
};

// Opens (or makes) the server folder, refusing one that is not safe, resets its access list and
// holds it. ERROR_CANT_RESOLVE_FILENAME for a reparse point on the way, ERROR_DIRECTORY for a
// file at its name, ERROR_INVALID_OWNER for a folder that another account owns.
DWORD OpenSnapshotServerFolder(const std::string& commonDataFolder, zerk::FileHandle* held);
// Writes the build that suits this Windows into the first free slot and holds it.
DWORD WriteSnapshotServerFile(const std::string& commonDataFolder, SnapshotServerFile* out);
// Writes the given bytes the same way (the program's resource in WriteSnapshotServerFile).
DWORD WriteSnapshotServerBytes(const std::string& commonDataFolder, const void* data, DWORD size,
                               SnapshotServerFile* out);
// The folder's access list as SDDL text (empty when it cannot be built).
std::string SnapshotServerFolderSddl();
// Every slot's file and the folder; a file that is still running stays.
DWORD DeleteSnapshotServerFile(const std::string& commonDataFolder);
