// The Shadowkeep program file. Mirrorvale2 starts it with administrator rights, so it lies in a
// folder of its own directly in the common application-data folder (not in ZERK, which every user
// may change): the folder is the Administrators', only SYSTEM and Administrators may change it,
// Users may read and run. Every user may make folders there, so the folder of the fixed name may
// have been made by an unelevated program beforehand (which keeps an owner's rights to it) and
// filled with a library that the server would load: a folder at that name that is a reparse
// point, a file, owned by anyone but SYSTEM or the Administrators, or holding anything but the
// server's own files is left alone, and a folder of a fresh name is made instead. The folder is
// held (no rename, no delete) from its check until the server has ended, and the file is held
// against writing and deletion from its writing on.
#pragma once

#include <windows.h>

#include <string>

#include "lib/os/handles.h"

// The folder of the fixed name.
std::string SnapshotServerFolderFor(const std::string& commonDataFolder);
// The server file of a slot: 0 is Shadowkeep.exe; a slot whose file an earlier Shadowkeep still
// runs from is skipped for the next, Shadowkeep-N.exe.
std::string SnapshotServerFileIn(const std::string& folder, int slot);
// The same in the folder of the fixed name.
std::string SnapshotServerPathFor(const std::string& commonDataFolder, int slot = 0);

// The decisions on a folder found at the server's place. Its owner must be SYSTEM or the
// Administrators: no unelevated program can make one of these the owner.
bool IsTrustedServerFolderOwner(PSID owner);
// Shadowkeep.exe and Shadowkeep-1.exe to Shadowkeep-7.exe, in any case.
bool IsServerFileName(const char* name);
// ERROR_DIR_NOT_EMPTY (and the entry's name) when the folder holds anything but plain files of
// the server's names.
DWORD FindStrayServerEntry(const std::string& folder, std::string* stray);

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

// Opens (or makes) the server folder, resets its access list and holds it; `used` names it. The
// fixed name is passed over for a fresh one (kept for the process's later calls) when it is not
// ours. ERROR_CANT_RESOLVE_FILENAME for a reparse point on the way to the common folder; when
// no folder could be had, why the fixed one was refused: ERROR_CANT_RESOLVE_FILENAME for a
// reparse point, ERROR_DIRECTORY for a file at its name, ERROR_INVALID_OWNER for a folder that
// another account owns, ERROR_DIR_NOT_EMPTY for one that holds something else.
DWORD OpenSnapshotServerFolder(const std::string& commonDataFolder, zerk::FileHandle* held, std::string* used);
// Writes the build that suits this Windows into the first free slot and holds it.
DWORD WriteSnapshotServerFile(const std::string& commonDataFolder, SnapshotServerFile* out);
// Writes the given bytes the same way (the program's resource in WriteSnapshotServerFile).
DWORD WriteSnapshotServerBytes(const std::string& commonDataFolder, const void* data, DWORD size,
                               SnapshotServerFile* out);
// The folder's owner and access list as SDDL text (empty when they cannot be built).
std::string SnapshotServerFolderSddl();
// Every slot's file and the folder that the last check in this run found ours (the fixed one, or the
// fresh one when the fixed one was passed over); a file that is still running stays. No other folder
// is touched: one passed over (also when no folder could be had), one never looked at, one used by an
// earlier check only, nor one with a reparse point on its way.
DWORD DeleteSnapshotServerFile(const std::string& commonDataFolder);
// Tests: how many fresh names are tried when the fixed folder is passed over (4).
void SetFreshServerFolderTries(int tries);
