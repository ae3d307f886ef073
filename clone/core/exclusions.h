#pragma once
// Built-in exclusions that every folder clone and the application's folder listing apply.

#include <cstdint>

extern bool ExcludeAllFiles;
extern bool ExcludeAllFolders;
extern bool ExcludePageFile;
extern bool ExcludeHibernationFile;
extern bool ExcludeRecycleBins;
extern bool ExcludeSystemVolumeInformation;
extern bool ExcludeShadowCopyStore;
extern bool ExcludeLocalTemp;

void ResetExclusionDefaults();

// Directory bit set and reparse-point bit clear; anything else is tested as a file.
bool IsDirectoryAttribute(uint32_t attributes);
// folderPath is the folder holding the entry: "X:\..." with a drive letter, else "\...".
bool IsExcludedFile(const wchar_t* folderPath, const wchar_t* name);
bool IsExcludedFolder(const wchar_t* folderPath, const wchar_t* name);
bool IsExcludedEntry(const wchar_t* folderPath, const wchar_t* name, uint32_t attributes);
// An entry of the multi-string equals path, case folded.
bool IsPathInList(const wchar_t* list, const wchar_t* path);
