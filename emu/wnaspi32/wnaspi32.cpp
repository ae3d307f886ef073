// A stand-in for the ASPI layer's wnaspi32.dll, for tests of the Windows 9x branch only: it hands
// every request to the device emulator (deviceemu.dll, loaded by the library under DEVICE_BENCH).
// Without the emulator it reports no host adapters.
#include <windows.h>

namespace {

FARPROC Emulator(const char* name) {
  HMODULE emu = GetModuleHandleA("deviceemu.dll");
  return emu ? GetProcAddress(emu, name) : nullptr;
}

const DWORD kNoAdapters = 0xE8;

}  // namespace

extern "C" {

__declspec(dllexport) DWORD __cdecl GetASPI32SupportInfo() {
  auto f = reinterpret_cast<DWORD (*)()>(reinterpret_cast<void*>(Emulator("EmuAspiSupportInfo")));
  return f ? f() : kNoAdapters << 8;
}

__declspec(dllexport) DWORD __cdecl SendASPI32Command(void* request) {
  auto f = reinterpret_cast<DWORD (*)(void*)>(reinterpret_cast<void*>(Emulator("EmuAspiSendCommand")));
  if (!f) {
    if (request) static_cast<BYTE*>(request)[1] = kNoAdapters;
    return kNoAdapters;
  }
  return f(request);
}

__declspec(dllexport) BOOL __cdecl GetASPI32Buffer(void*) { return FALSE; }
__declspec(dllexport) BOOL __cdecl FreeASPI32Buffer(void*) { return FALSE; }
__declspec(dllexport) BOOL __cdecl TranslateASPI32Address(DWORD*, DWORD*) { return FALSE; }

}  // extern "C"
