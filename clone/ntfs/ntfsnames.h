// Every name of a file, wherever its $FILE_NAME attributes lie: in the base record or in the
// extension records its attribute list names. Read without error lines, for the checks that
// look at records the walk has not met (or has already reported).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "clone/ntfs/ntfshost.h"

struct NtfsName {
  uint64_t parent = 0;  // the parent folder's file reference
  uint8_t space = 0;    // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  std::wstring name;
};

constexpr uint8_t kNtfsDosNameSpace = 2;

enum class NtfsNamesRead { kNames, kNotBase, kUnreadable };

// The names of base record n (none for a record without any). kNotBase for a record not in
// use or an extension record; kUnreadable when the base record fails its checks. An extension
// record that cannot be read, or that belongs to another file, only loses its own names.
NtfsNamesRead NtfsReadNames(NtfsCloneHost& host, uint64_t n, std::vector<NtfsName>* names);

// The name that stands for a file in a folder: its first long (not DOS-only) name there, else
// its first name there; null without one. kNtfsAnyFolder takes any folder.
constexpr uint64_t kNtfsAnyFolder = ~uint64_t(0);
const NtfsName* NtfsLongName(const std::vector<NtfsName>& names, uint64_t folderNumber);
