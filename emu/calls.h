#pragma once
// The emulator's stand-ins for the system calls of the library's device table.
#include "emu/emulator.h"
#include "lib/os/devicecalls.h"

namespace emu {

bool FindOpenDevice(HANDLE h, OpenDevice& out);

HANDLE WINAPI EmuCreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
HANDLE WINAPI EmuCreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
BOOL WINAPI EmuCloseHandle(HANDLE);
BOOL WINAPI EmuReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI EmuWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI EmuDeviceIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

void FillSetupCalls(DeviceCalls& calls);   // SetupDi* and CM_*
void FillVolumeCalls(DeviceCalls& calls);  // drive letters and volume queries
void FillNotifyCalls(DeviceCalls& calls);  // device-change registration and the shell

}  // namespace emu
