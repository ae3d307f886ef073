// The DLL's exports: the device-call table for the library, and the control that tests use to plug,
// unplug and change media.
#include "emu/calls.h"
#include "emu/ioctl.h"

#include <cstdio>
#include <cstring>

namespace {

bool g_loaded = false;
bool g_ok = false;

bool LoadOnce() {
  if (g_loaded) return g_ok;
  g_loaded = true;
  wchar_t path[1024];
  DWORD n = GetEnvironmentVariableW(L"DEVICE_BENCH", path, 1024);
  if (n == 0 || n >= 1024) {
    OutputDebugStringA("deviceemu: DEVICE_BENCH names no bench file\n");
    return false;
  }
  std::string error;
  if (!emu::LoadBench(path, error)) {
    std::string message = "deviceemu: " + error + "\n";
    OutputDebugStringA(message.c_str());
    fputs(message.c_str(), stderr);
    return false;
  }
  emu::RegisterStorageIoctls();
  emu::RegisterLayoutIoctls();
  emu::RegisterScsiIoctls();
  emu::RegisterAtaIoctls();
  emu::Trace("bench %s: %u disks, %u volumes", emu::Narrow(path).c_str(),
             static_cast<unsigned>(emu::Machine().disks.size()), static_cast<unsigned>(emu::Machine().volumes.size()));
  emu::StartControlFileWatch();
  g_ok = true;
  return true;
}

}  // namespace

extern "C" __declspec(dllexport) int EmuGetDeviceCalls(DeviceCalls* calls) {
  if (!calls || calls->Size < sizeof(DWORD) || !LoadOnce()) return 0;
  DeviceCalls c = {};
  c.Size = sizeof c;
  c.CreateFileA = emu::EmuCreateFileA;
  c.CreateFileW = emu::EmuCreateFileW;
  c.CloseHandle = emu::EmuCloseHandle;
  c.DeviceIoControl = emu::EmuDeviceIoControl;
  c.ReadFile = emu::EmuReadFile;
  c.WriteFile = emu::EmuWriteFile;
  emu::FillSetupCalls(c);
  emu::FillVolumeCalls(c);
  emu::FillNotifyCalls(c);
  // A caller built against a shorter record gets its prefix.
  DWORD size = calls->Size < sizeof c ? calls->Size : sizeof c;
  memcpy(reinterpret_cast<BYTE*>(calls) + sizeof(DWORD), reinterpret_cast<BYTE*>(&c) + sizeof(DWORD), size - sizeof(DWORD));
  return 1;
}

// Runs one control command ("unplug disk1 wide", "eject data", ...); 0 or a Win32 error.
extern "C" __declspec(dllexport) int EmuControl(const char* command) {
  if (!command || !LoadOnce()) return ERROR_NOT_READY;
  std::string error;
  DWORD result = emu::RunControl(command, error);
  if (!error.empty()) {
    std::string message = "deviceemu: " + error + "\n";
    OutputDebugStringA(message.c_str());
  }
  return static_cast<int>(result);
}
