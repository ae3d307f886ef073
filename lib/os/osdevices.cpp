// The device half of the run-time entry table: the emulator switch (DEVICE_BENCH) and the wrappers
// of the device functions.
#include "lib/os/devicecalls.h"
#include "lib/os/osentries.h"

#include <cstdio>
#include <cwchar>

namespace {

// Set on the first OsLoadDeviceEntries call before anything is loaded, so every later call returns
// at once. These flags are plain bools with no locking.
bool g_deviceEntriesLoaded = false;
bool g_emulatorActive = false;
bool g_benchBroken = false;  // DEVICE_BENCH set, emulator unusable: no device is reached at all

// Each report goes both to the debugger output and to stderr; snprintf cuts the line to fit the
// 256-char buffer.
void ReportBench(const char* text, DWORD error) {
  char line[256];
  snprintf(line, sizeof line, "Device emulator: %s, Error(%lu)\n", text, error);
  OutputDebugStringA(line);
  fputs(line, stderr);
}

// The emulator from the program's own folder only: a DLL found anywhere else could be anything.
bool LoadEmulator() {
  wchar_t path[MAX_PATH + 32];
  // Only MAX_PATH chars are asked for, and a result of MAX_PATH means the name was truncated, so
  // it counts as a failure. The 32 extra slots are the room for the DLL name written after the
  // last backslash.
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    ReportBench("cannot find the program's folder", GetLastError());
    return false;
  }
  wchar_t* slash = wcsrchr(path, L'\\');
  if (!slash) {
    ReportBench("cannot find the program's folder", ERROR_BAD_PATHNAME);
    return false;
  }
  wcscpy(slash + 1, L"" DEVICE_EMULATOR_DLL);
  // The path given is a full path, so LOAD_WITH_ALTERED_SEARCH_PATH makes the DLL's own
  // dependencies resolve from its folder first.
  HMODULE dll = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) {
    ReportBench("cannot load " DEVICE_EMULATOR_DLL " beside the program", GetLastError());
    return false;
  }
  // FARPROC is converted through a plain function-pointer type before the cast to the entry's
  // type.
  auto get = reinterpret_cast<GetDeviceCallsFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(dll, DEVICE_EMULATOR_ENTRY)));
  DeviceCalls calls = {};
  // Size is filled in before the call, so the emulator can check the structure it is handed.
  calls.Size = sizeof calls;
  // A missing entry point and a false return from it lead to the same report.
  if (!get || !get(&calls)) {
    ReportBench("the emulator refused the bench file", ERROR_BAD_CONFIGURATION);
    return false;
  }
  OsEntryTable replacement;
// Every device entry is copied from the emulator's table; the five file and shell entries after
// the list are copied one by one.
#define ZERK_FROM_EMULATOR(group, name, type) replacement.name = calls.name;
  ZERK_DEVICE_ENTRIES(ZERK_FROM_EMULATOR)
#undef ZERK_FROM_EMULATOR
  replacement.CreateFileA = calls.CreateFileA;
  replacement.CreateFileW = calls.CreateFileW;
  replacement.SHChangeNotifyRegister = calls.SHChangeNotifyRegister;
  replacement.SHGetPathFromIDListA = calls.SHGetPathFromIDListA;
  replacement.SHGetPathFromIDListW = calls.SHGetPathFromIDListW;
  // OsReplaceEntries overwrites only slots whose replacement is non-null, so functions the
  // emulator leaves null keep their earlier values.
  OsReplaceEntries(replacement);
  return true;
}

bool IsDevicePath(const wchar_t* p) {
  // Only the backslash-backslash-dot-backslash and backslash-backslash-question-backslash prefixes
  // can be devices; named pipes and mailslots under them are let through.
  if (!p || p[0] != L'\\' || p[1] != L'\\' || (p[2] != L'.' && p[2] != L'?') || p[3] != L'\\')
    return false;
  const wchar_t* rest = p + 4;
  if (_wcsnicmp(rest, L"pipe\\", 5) == 0 || _wcsnicmp(rest, L"mailslot\\", 9) == 0)
    return false;
  // A drive letter with a colon and a slash after the prefix is a file path and passes. Anything
  // else, including an empty rest, counts as a device.
  return !(rest[0] && rest[1] == L':' && (rest[2] == L'\\' || rest[2] == L'/'));
}

bool Refused() {
  // Loading comes first so that g_benchBroken has been decided before it is read.
  OsLoadDeviceEntries();
  if (g_benchBroken) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return true;
  }
  return false;
}

}  // namespace

void OsLoadDeviceEntries() {
  if (g_deviceEntriesLoaded)
    return;
  g_deviceEntriesLoaded = true;
  wchar_t bench[8];
  // Only whether DEVICE_BENCH exists matters. A value too long for the 8-char buffer still returns
  // the needed size, which is nonzero, and takes the emulator path.
  DWORD n = GetEnvironmentVariableW(L"DEVICE_BENCH", bench, 8);
  if (n == 0) {
    // Real SetupAPI and user32 entries are loaded only when the variable is absent. With it set, a
    // failed emulator sets g_benchBroken rather than falling back to real devices.
    OsLoadDeviceLibraries();
    return;
  }
  g_emulatorActive = LoadEmulator();
  g_benchBroken = !g_emulatorActive;
}

bool OsDeviceEmulatorActive() {
  OsLoadDeviceEntries();
  return g_emulatorActive;
}

bool OsRefuseDevicePathA(LPCSTR path) {
  // This function does not load the device entries itself; the CreateFile wrappers call
  // OsLoadDeviceEntries before asking.
  if (!g_benchBroken || !path)
    return false;
  // Only the first seven bytes are widened, one character per byte; the rest of the buffer stays
  // NUL.
  wchar_t wide[8] = {};
  for (int i = 0; i < 7 && path[i]; ++i)
    wide[i] = static_cast<unsigned char>(path[i]);
  if (!IsDevicePath(wide))
    return false;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return true;
}

bool OsRefuseDevicePathW(LPCWSTR path) {
  if (!g_benchBroken || !IsDevicePath(path))
    return false;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return true;
}

// The byte-moving wrappers also serve plain files, so a broken bench does not stop them.
BOOL OsCloseHandle(HANDLE handle) {
  // Loading comes first so an emulator entry is in place if there is one; a null slot falls back
  // to the static function.
  OsLoadDeviceEntries();
  auto f = OsEntries().CloseHandle;
  return f ? f(handle) : ::CloseHandle(handle);
}

BOOL OsReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
  OsLoadDeviceEntries();
  auto f = OsEntries().ReadFile;
  return f ? f(file, buffer, count, done, overlapped) : ::ReadFile(file, buffer, count, done, overlapped);
}

BOOL OsWriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
  OsLoadDeviceEntries();
  auto f = OsEntries().WriteFile;
  return f ? f(file, buffer, count, done, overlapped) : ::WriteFile(file, buffer, count, done, overlapped);
}

BOOL OsDeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                       DWORD* returned, OVERLAPPED* overlapped) {
  // With a broken bench, every device query fails here with ERROR_FILE_NOT_FOUND (set in Refused)
  // and never reaches a real device.
  if (Refused())
    return FALSE;
  auto f = OsEntries().DeviceIoControl;
  return f ? f(device, code, in, in_size, out, out_size, returned, overlapped)
           : ::DeviceIoControl(device, code, in, in_size, out, out_size, returned, overlapped);
}

DWORD OsGetLogicalDrives() {
  // A zero mask means no drives at all.
  if (Refused())
    return 0;
  auto f = OsEntries().GetLogicalDrives;
  return f ? f() : ::GetLogicalDrives();
}

UINT OsGetDriveTypeA(LPCSTR root) {
  // DRIVE_NO_ROOT_DIR is the system's answer for a root that is not valid.
  if (Refused())
    return DRIVE_NO_ROOT_DIR;
  auto f = OsEntries().GetDriveTypeA;
  return f ? f(root) : ::GetDriveTypeA(root);
}

UINT OsGetDriveTypeW(LPCWSTR root) {
  if (Refused())
    return DRIVE_NO_ROOT_DIR;
  auto f = OsEntries().GetDriveTypeW;
  return f ? f(root) : ::GetDriveTypeW(root);
}

BOOL OsGetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR name, DWORD length) {
  if (Refused())
    return FALSE;
  auto f = OsEntries().GetVolumeNameForVolumeMountPointW;
  return f ? f(mount_point, name, length) : ::GetVolumeNameForVolumeMountPointW(mount_point, name, length);
}

BOOL OsGetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD label_size, DWORD* serial,
                             DWORD* max_component, DWORD* flags, LPWSTR file_system, DWORD file_system_size) {
  if (Refused())
    return FALSE;
  auto f = OsEntries().GetVolumeInformationW;
  return f ? f(root, label, label_size, serial, max_component, flags, file_system, file_system_size)
           : ::GetVolumeInformationW(root, label, label_size, serial, max_component, flags, file_system,
                                     file_system_size);
}

BOOL OsGetDiskFreeSpaceExW(LPCWSTR root, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                           ULARGE_INTEGER* free_bytes) {
  if (Refused())
    return FALSE;
  auto f = OsEntries().GetDiskFreeSpaceExW;
  return f ? f(root, available, total, free_bytes) : ::GetDiskFreeSpaceExW(root, available, total, free_bytes);
}

HDEVINFO OsSetupDiGetClassDevsA(const GUID* guid, PCSTR enumerator, HWND window, DWORD flags) {
  // INVALID_HANDLE_VALUE is the failure value of SetupDiGetClassDevs.
  if (Refused())
    return INVALID_HANDLE_VALUE;
  auto f = OsEntries().SetupDiGetClassDevsA;
  return f ? f(guid, enumerator, window, flags) : ::SetupDiGetClassDevsA(guid, enumerator, window, flags);
}

BOOL OsSetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data) {
  if (Refused())
    return FALSE;
  auto f = OsEntries().SetupDiEnumDeviceInfo;
  return f ? f(set, index, data) : ::SetupDiEnumDeviceInfo(set, index, data);
}

BOOL OsSetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* info, const GUID* guid, DWORD index,
                                   SP_DEVICE_INTERFACE_DATA* data) {
  if (Refused())
    return FALSE;
  auto f = OsEntries().SetupDiEnumDeviceInterfaces;
  return f ? f(set, info, guid, index, data) : ::SetupDiEnumDeviceInterfaces(set, info, guid, index, data);
}

BOOL OsSetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                        SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD size, DWORD* required,
                                        SP_DEVINFO_DATA* info) {
  if (Refused())
    return FALSE;
  auto f = OsEntries().SetupDiGetDeviceInterfaceDetailA;
  return f ? f(set, data, detail, size, required, info)
           : ::SetupDiGetDeviceInterfaceDetailA(set, data, detail, size, required, info);
}

BOOL OsSetupDiDestroyDeviceInfoList(HDEVINFO set) {
  if (Refused())
    return FALSE;
  auto f = OsEntries().SetupDiDestroyDeviceInfoList;
  return f ? f(set) : ::SetupDiDestroyDeviceInfoList(set);
}

HKEY OsSetupDiOpenClassRegKey(const GUID* guid, REGSAM access) {
  // The refused key is INVALID_HANDLE_VALUE cast to HKEY, which is the failure value of
  // SetupDiOpenClassRegKey.
  if (Refused())
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  auto f = OsEntries().SetupDiOpenClassRegKey;
  return f ? f(guid, access) : ::SetupDiOpenClassRegKey(guid, access);
}

HDEVNOTIFY OsRegisterDeviceNotificationA(HANDLE recipient, void* filter, DWORD flags) {
  // A null notification handle is the failure value that RegisterDeviceNotification callers test
  // for.
  if (Refused())
    return nullptr;
  auto f = OsEntries().RegisterDeviceNotificationA;
  return f ? f(recipient, filter, flags) : ::RegisterDeviceNotificationA(recipient, filter, flags);
}

HDEVNOTIFY OsRegisterDeviceNotificationW(HANDLE recipient, void* filter, DWORD flags) {
  if (Refused())
    return nullptr;
  auto f = OsEntries().RegisterDeviceNotificationW;
  return f ? f(recipient, filter, flags) : ::RegisterDeviceNotificationW(recipient, filter, flags);
}

BOOL OsUnregisterDeviceNotification(HDEVNOTIFY handle) {
  if (Refused())
    return FALSE;
  auto f = OsEntries().UnregisterDeviceNotification;
  return f ? f(handle) : ::UnregisterDeviceNotification(handle);
}

BOOL OsSHChangeNotifyDeregister(ULONG id) {
  if (Refused())
    return FALSE;
  auto f = OsEntries().SHChangeNotifyDeregister;
  return f ? f(id) : ::SHChangeNotifyDeregister(id);
}
