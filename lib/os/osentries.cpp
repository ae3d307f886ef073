// The run-time entry table, its loaders and the Os* wrappers.
#include "lib/os/osentries.h"

#include <initializer_list>

namespace {

// All slots start null. A null slot makes each wrapper call the statically linked function or
// return its own failure value.
OsEntryTable g_entries;

// Libraries stay loaded for the life of the process once an entry came from them.
HMODULE g_kernel = nullptr;
// Each handle also serves as its loader's done flag: when it is non-null the group is already
// filled, and the loader returns true at once.
HMODULE g_shell = nullptr;
HMODULE g_ntdll = nullptr;
HMODULE g_advapi = nullptr;
HMODULE g_iphlp = nullptr;
HMODULE g_cfgmgr = nullptr;
HMODULE g_netapi = nullptr;

template <typename T>
void FillEntry(T& slot, HMODULE module, const char* name) {
  // A slot that is already set is kept. This gives the first library filled priority and stops a
  // later load from overwriting entries set by OsReplaceEntries. A null module, from a failed
  // LoadLibrary, is skipped.
  if (slot || !module)
    return;
  FARPROC proc = ::GetProcAddress(module, name);
  // When GetProcAddress finds nothing the slot stays null, so a later library of the same group
  // can still fill it.
  slot = reinterpret_cast<T>(reinterpret_cast<void (*)()>(proc));
}

// Fills the still-null entries of one group from one library; a later library of the same
// group only fills what the earlier ones lacked.
void FillGroup(OsEntryGroup group, HMODULE module) {
// Expands to one test per table entry, so only the entries tagged with this group are looked up in
// module.
#define ZERK_FILL(g, name, type) \
  if (OsEntryGroup::g == group)  \
    FillEntry(g_entries.name, module, #name);
  ZERK_OS_ENTRIES(ZERK_FILL)
#undef ZERK_FILL
}

}  // namespace

OsEntryTable& OsEntries() { return g_entries; }

// Null fields of the replacement leave the current entry in place, so a partial table overrides
// only what it supplies.
void OsReplaceEntries(const OsEntryTable& replacement) {
#define ZERK_REPLACE(g, name, type) \
  if (replacement.name)             \
    g_entries.name = replacement.name;
  ZERK_OS_ENTRIES(ZERK_REPLACE)
#undef ZERK_REPLACE
}

bool OsLoadKernelEntries(bool nt_family) {
  if (g_kernel)
    return true;
  g_kernel = ::LoadLibraryA("Kernel32.DLL");
  if (!g_kernel)
    return false;
  FillGroup(OsEntryGroup::kKernel, g_kernel);
  if (nt_family) {
    // On NT the wide and NT-only entries also come from kernel32.
    FillGroup(OsEntryGroup::kWide, g_kernel);
    FillGroup(OsEntryGroup::kKernelNt, g_kernel);
  } else {
    // Windows 9x has the wide functions only as stubs; the Unicode layer has working ones.
    HMODULE unicows = ::LoadLibraryA("unicows.dll");
    // When unicows.dll is missing, the wide group is filled from kernel32 anyway; the unicows
    // handle is not kept.
    FillGroup(OsEntryGroup::kWide, unicows ? unicows : g_kernel);
  }
  return true;
}

bool OsLoadShellEntries(bool nt_family) {
  if (g_shell)
    return true;
  // On 9x, unicows is tried first so its wide shell functions take the slots before Shell32's do;
  // SHFolder fills only what both lacked.
  HMODULE unicows = nt_family ? nullptr : ::LoadLibraryA("unicows.dll");
  g_shell = ::LoadLibraryA("Shell32.DLL");
  if (!g_shell)
    return false;
  // SHFolder may be missing: FillEntry skips a null handle.
  HMODULE shfolder = ::LoadLibraryA("SHFolder.DLL");
  for (HMODULE module : {unicows, g_shell, shfolder})
    FillGroup(OsEntryGroup::kShell, module);
  return true;
}

bool OsLoadNtdllEntries() {
  if (g_ntdll)
    return true;
  g_ntdll = ::LoadLibraryA("NtDll.DLL");
  if (!g_ntdll)
    return false;
  FillGroup(OsEntryGroup::kNtdll, g_ntdll);
  return true;
}

bool OsLoadAdvapiEntries() {
  if (g_advapi)
    return true;
  g_advapi = ::LoadLibraryA("advapi32.DLL");
  if (!g_advapi)
    return false;
  FillGroup(OsEntryGroup::kAdvapi, g_advapi);
  return true;
}

bool OsLoadIphlpEntries() {
  if (g_iphlp)
    return true;
  g_iphlp = ::LoadLibraryA("iphlpapi.DLL");
  if (!g_iphlp)
    return false;
  FillGroup(OsEntryGroup::kIphlp, g_iphlp);
  return true;
}

bool OsLoadCfgMgrEntries(bool nt_family) {
  if (g_cfgmgr)
    return true;
  // The same group is filled from SETUPAPI on NT and from CFGMGR32 otherwise; names the chosen
  // library lacks stay null.
  g_cfgmgr = ::LoadLibraryA(nt_family ? "SETUPAPI.DLL" : "CFGMGR32.DLL");
  if (!g_cfgmgr)
    return false;
  FillGroup(OsEntryGroup::kCfgMgr, g_cfgmgr);
  return true;
}

// The SetupAPI and user32 device entries; the wrappers call the static functions until then.
void OsLoadDeviceLibraries() {
  // Unlike the other loaders, this one marks itself loaded before trying and reports nothing. A
  // missing SETUPAPI or user32 just leaves its slots null.
  static bool loaded = false;
  if (loaded)
    return;
  loaded = true;
  FillGroup(OsEntryGroup::kSetupApi, ::LoadLibraryA("SETUPAPI.DLL"));
  FillGroup(OsEntryGroup::kUser, ::LoadLibraryA("user32.DLL"));
}

bool OsLoadWinUsbEntries() {
  // The load is tried only once: a missing WinUsb keeps returning false without another
  // LoadLibrary.
  static HMODULE winUsb = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    winUsb = ::LoadLibraryA("WinUsb.DLL");
    FillGroup(OsEntryGroup::kWinUsb, winUsb);
  }
  return winUsb != nullptr;
}

bool OsLoadNetapiEntries() {
  if (g_netapi)
    return true;
  g_netapi = ::LoadLibraryA("netapi32.DLL");
  if (!g_netapi)
    return false;
  FillGroup(OsEntryGroup::kNetapi, g_netapi);
  return true;
}

BOOL OsRemoveDirectoryA(LPCSTR path) {
  // Wrappers like this one see only what the loaders have filled so far; until then they call the
  // static function.
  auto f = g_entries.RemoveDirectoryA;
  return f ? f(path) : ::RemoveDirectoryA(path);
}

BOOL OsCreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
  auto f = g_entries.CreateDirectoryA;
  return f ? f(path, security) : ::CreateDirectoryA(path, security);
}

HANDLE OsCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE template_file) {
  // The entries are loaded first so an emulator's CreateFileA is in place. Device paths are then
  // refused only when the bench is broken; ordinary files always pass.
  OsLoadDeviceEntries();
  if (OsRefuseDevicePathA(path))
    return INVALID_HANDLE_VALUE;
  auto f = g_entries.CreateFileA;
  return f ? f(path, access, share, security, disposition, flags, template_file)
           : ::CreateFileA(path, access, share, security, disposition, flags, template_file);
}

HANDLE OsCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE template_file) {
  OsLoadDeviceEntries();
  if (OsRefuseDevicePathW(path))
    return INVALID_HANDLE_VALUE;
  auto f = g_entries.CreateFileW;
  return f ? f(path, access, share, security, disposition, flags, template_file)
           : ::CreateFileW(path, access, share, security, disposition, flags, template_file);
}

BOOL OsDeleteFileA(LPCSTR path) {
  auto f = g_entries.DeleteFileA;
  return f ? f(path) : ::DeleteFileA(path);
}

BOOL OsDeleteFileW(LPCWSTR path) {
  auto f = g_entries.DeleteFileW;
  return f ? f(path) : ::DeleteFileW(path);
}

BOOL OsSetFileAttributesA(LPCSTR path, DWORD attributes) {
  auto f = g_entries.SetFileAttributesA;
  return f ? f(path, attributes) : ::SetFileAttributesA(path, attributes);
}

BOOL OsSetFileAttributesW(LPCWSTR path, DWORD attributes) {
  auto f = g_entries.SetFileAttributesW;
  return f ? f(path, attributes) : ::SetFileAttributesW(path, attributes);
}

DWORD OsGetFileAttributesA(LPCSTR path) {
  auto f = g_entries.GetFileAttributesA;
  return f ? f(path) : ::GetFileAttributesA(path);
}

HANDLE OsFindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  auto f = g_entries.FindFirstFileW;
  return f ? f(pattern, data) : ::FindFirstFileW(pattern, data);
}

BOOL OsFindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  auto f = g_entries.FindNextFileW;
  return f ? f(find, data) : ::FindNextFileW(find, data);
}

DWORD OsFormatMessageA(DWORD flags, LPCVOID source, DWORD message, DWORD language, LPSTR buffer,
                       DWORD size, va_list* arguments) {
  auto f = g_entries.FormatMessageA;
  return f ? f(flags, source, message, language, buffer, size, arguments)
           : ::FormatMessageA(flags, source, message, language, buffer, size, arguments);
}

DWORD OsFormatMessageW(DWORD flags, LPCVOID source, DWORD message, DWORD language, LPWSTR buffer,
                       DWORD size, va_list* arguments) {
  auto f = g_entries.FormatMessageW;
  return f ? f(flags, source, message, language, buffer, size, arguments)
           : ::FormatMessageW(flags, source, message, language, buffer, size, arguments);
}

int OsGetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size) {
  auto f = g_entries.GetLocaleInfoW;
  return f ? f(locale, type, data, size) : ::GetLocaleInfoW(locale, type, data, size);
}

UINT OsGetSystemFirmwareTable(DWORD provider, DWORD id, void* buffer, DWORD size) {
  auto f = g_entries.GetSystemFirmwareTable;
  // There is no static fallback here: 0 is the function's failure result.
  return f ? f(provider, id, buffer, size) : 0;
}

bool OsGetNativeSystemInfo(SYSTEM_INFO* info) {
  auto f = g_entries.GetNativeSystemInfo;
  // When the entry is missing, info is left untouched and false lets the caller choose another
  // way.
  if (!f)
    return false;
  f(info);
  return true;
}

BOOL OsGetNamedPipeClientProcessId(HANDLE pipe, ULONG* process_id) {
  auto f = g_entries.GetNamedPipeClientProcessId;
  if (f)
    return f(pipe, process_id);
  ::SetLastError(ERROR_PROC_NOT_FOUND);
  return FALSE;
}

BOOL OsGetNamedPipeServerProcessId(HANDLE pipe, ULONG* process_id) {
  auto f = g_entries.GetNamedPipeServerProcessId;
  if (f)
    return f(pipe, process_id);
  ::SetLastError(ERROR_PROC_NOT_FOUND);
  return FALSE;
}

ULONG OsSHChangeNotifyRegister(HWND window, int sources, LONG events, UINT message, int count,
                               const SHChangeNotifyEntry* entries) {
  // The device entries are loaded because the emulator may supply this function; with no entry, 0
  // is the failure id.
  OsLoadDeviceEntries();
  auto f = g_entries.SHChangeNotifyRegister;
  return f ? f(window, sources, events, message, count, entries) : 0;
}

HRESULT OsSHGetSpecialFolderLocation(HWND window, int csidl, LPITEMIDLIST* list) {
  auto f = g_entries.SHGetSpecialFolderLocation;
  // -1 is a negative HRESULT, so FAILED() holds when the function is missing.
  return f ? f(window, csidl, list) : -1;
}

BOOL OsSHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path) {
  OsLoadDeviceEntries();
  auto f = g_entries.SHGetPathFromIDListA;
  return f ? f(list, path) : 0;
}

BOOL OsSHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path) {
  OsLoadDeviceEntries();
  auto f = g_entries.SHGetPathFromIDListW;
  return f ? f(list, path) : 0;
}

HRESULT OsSHGetFolderPathA(HWND window, int csidl, HANDLE token, DWORD flags, LPSTR path) {
  auto f = g_entries.SHGetFolderPathA;
  return f ? f(window, csidl, token, flags, path) : 1;
}

HRESULT OsSHGetFolderPathW(HWND window, int csidl, HANDLE token, DWORD flags, LPWSTR path) {
  auto f = g_entries.SHGetFolderPathW;
  return f ? f(window, csidl, token, flags, path) : E_FAIL;
}

int OsSHCreateDirectoryExA(HWND window, LPCSTR path, const SECURITY_ATTRIBUTES* security) {
  auto f = g_entries.SHCreateDirectoryExA;
  // When the function is missing the result is E_FAIL as an int; it is nonzero, so it is never
  // read as ERROR_SUCCESS.
  return f ? f(window, path, security) : E_FAIL;
}

int OsSHCreateDirectoryExW(HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* security) {
  auto f = g_entries.SHCreateDirectoryExW;
  return f ? f(window, path, security) : E_FAIL;
}

DWORD_PTR OsSHGetFileInfoA(LPCSTR path, DWORD attributes, SHFILEINFOA* info, UINT flags) {
  // The structure is zeroed before the call so fields the function leaves unset read as zero; the
  // size passed is always the size of the caller's structure.
  ZeroMemory(info, sizeof(*info));
  auto f = g_entries.SHGetFileInfoA;
  return f ? f(path, attributes, info, sizeof(*info), flags)
           : ::SHGetFileInfoA(path, attributes, info, sizeof(*info), flags);
}

DWORD_PTR OsSHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT flags) {
  ZeroMemory(info, sizeof(*info));
  auto f = g_entries.SHGetFileInfoW;
  return f ? f(path, attributes, info, sizeof(*info), flags)
           : ::SHGetFileInfoW(path, attributes, info, sizeof(*info), flags);
}
