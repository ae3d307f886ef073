// The few Win32 types, error codes and calls that the byte-level engine code takes from
// <windows.h>, for its native Linux build under the sanitizers. Our own definitions, with the
// documented values; nothing here is built into the Windows programs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "lib/base/widechar.h"
#include "msvcrt.h"

typedef uint32_t DWORD;
typedef uint64_t ULONGLONG;
typedef int BOOL;
typedef uint8_t BYTE;

// System error codes.
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_SECTOR_NOT_FOUND = 27;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_ARITHMETIC_OVERFLOW = 534;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_CANCELLED = 1223;

// Milliseconds since an arbitrary start, wrapping like the real one.
inline DWORD GetTickCount()
{
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return DWORD(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

// Page allocations: zeroed memory from the heap, so that the sanitizers watch them too.
constexpr DWORD MEM_COMMIT = 0x1000, MEM_RESERVE = 0x2000, MEM_RELEASE = 0x8000;
constexpr DWORD PAGE_READWRITE = 4;
inline void* VirtualAlloc(void*, size_t bytes, DWORD, DWORD)
{
  return calloc(1, bytes);
}
inline BOOL VirtualFree(void* memory, size_t, DWORD)
{
  free(memory);
  return 1;
}

// Code-page conversion, for the 8.3 names of FAT folders: the OEM code page of a US system (437)
// through glibc's iconv. UINT as in Windows.
typedef unsigned int UINT;
constexpr UINT CP_OEMCP = 1;
inline UINT GetOEMCP()
{
  return 437;
}
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int bytes, WideChar* wide, int units);
