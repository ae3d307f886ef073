// The table of system functions that the library looks up at run time, with the loaders that
// fill it and the Os* wrappers that call through it.
//
// Adding an entry (for instance a device function for the emulator):
//   1. Add one line to ZERK_OS_ENTRIES below: the group (which library it comes from; add a
//      group to OsEntryGroup and a library list in osentries.cpp for a new library), the name
//      and the function-pointer type.
//   2. Write its Os* wrapper in osentries.cpp (or in the device module) with the behaviour when
//      the entry is null: call the static function where XP has it, else a fixed failure value.
//   3. A replacement table (the device emulator's, taken when DEVICE_BENCH is set) fills the same
//      member through OsReplaceEntries; the loaders only fill entries that are still null, so a
//      replacement wins whether it comes before or after the lazy loading.
#pragma once

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>
#include <shellapi.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <dbt.h>

enum class OsEntryGroup {
  kKernel,    // Kernel32.DLL, 8-bit and version-independent entries
  kWide,      // Kernel32.DLL on NT; unicows.dll (else Kernel32.DLL) on Windows 9x
  kKernelNt,  // Kernel32.DLL, NT family only
  kShell,     // Shell32.DLL, SHFolder.DLL (unicows.dll first on 9x)
  kNtdll,     // NtDll.DLL, loaded on the first GetNtVersionNumbers
  kAdvapi,    // advapi32.DLL, loaded on first use
  kIphlp,     // iphlpapi.DLL, loaded on first use
  kSetupApi,  // SETUPAPI.DLL, loaded on first use of a device function
  kCfgMgr,    // Configuration Manager: SETUPAPI.DLL on NT, CFGMGR32.DLL on 9x (OsLoadCfgMgrEntries)
  kUser,      // user32.DLL, loaded on first use of a device function
  kNetapi,    // netapi32.DLL (NT family only), loaded on first use
  kWinUsb,    // WinUsb.DLL (XP SP2 and later, when a WinUSB driver is installed), loaded with the USB list
};

using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD* major, DWORD* minor, DWORD* build);
using GetSystemFirmwareTableFn = UINT(WINAPI*)(DWORD provider, DWORD id, void* buffer, DWORD size);
using GetNativeSystemInfoFn = void(WINAPI*)(SYSTEM_INFO* info);
using GetNamedPipeProcessIdFn = BOOL(WINAPI*)(HANDLE pipe, ULONG* process_id);  // Vista and later

// The IP helper's records stay opaque here, so that this header does not pull in winsock.
struct _IP_ADAPTER_INFO;
struct _IP_INTERFACE_INFO;
using GetAdaptersInfoFn = DWORD(WINAPI*)(struct _IP_ADAPTER_INFO* info, ULONG* size);
using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG family, ULONG flags, void* reserved,
                                              void* addresses, ULONG* size);
using GetInterfaceInfoFn = DWORD(WINAPI*)(struct _IP_INTERFACE_INFO* info, ULONG* size);
using GetIpTableFn = DWORD(WINAPI*)(void* table, ULONG* size, BOOL order);
using IpAdapterIndexFn = DWORD(WINAPI*)(void* adapter_index_map);
using AddIPAddressFn = DWORD(WINAPI*)(ULONG address, ULONG mask, DWORD interface_index,
                                      ULONG* context, ULONG* instance);
using DeleteIPAddressFn = DWORD(WINAPI*)(ULONG context);
using NetWkstaGetInfoFn = DWORD(WINAPI*)(wchar_t* server, DWORD level, BYTE** buffer);
using NetApiBufferFreeFn = DWORD(WINAPI*)(void* buffer);

// WinUSB's entries, declared here because <winusb.h> defines GUIDs in every file that includes it;
// its records stay opaque, except the 8-byte setup packet that ControlTransfer takes by value.
struct WinUsbSetupPacket {
  UCHAR RequestType;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Length;
};
static_assert(sizeof(WinUsbSetupPacket) == 8, "WINUSB_SETUP_PACKET is 8 bytes");
using WinUsbInitializeFn = BOOL(WINAPI*)(HANDLE device, void** interface_handle);
using WinUsbFreeFn = BOOL(WINAPI*)(void* interface_handle);
using WinUsbQueryInterfaceSettingsFn = BOOL(WINAPI*)(void* interface_handle, UCHAR alternate, void* descriptor);
using WinUsbQueryPipeFn = BOOL(WINAPI*)(void* interface_handle, UCHAR alternate, UCHAR pipe_index, void* pipe);
using WinUsbTransferPipeFn = BOOL(WINAPI*)(void* interface_handle, UCHAR pipe_id, UCHAR* buffer, ULONG length,
                                           ULONG* transferred, OVERLAPPED* overlapped);
using WinUsbPipeFn = BOOL(WINAPI*)(void* interface_handle, UCHAR pipe_id);
using WinUsbSetPipePolicyFn = BOOL(WINAPI*)(void* interface_handle, UCHAR pipe_id, ULONG policy, ULONG length,
                                            void* value);
using WinUsbGetPipePolicyFn = BOOL(WINAPI*)(void* interface_handle, UCHAR pipe_id, ULONG policy, ULONG* length,
                                            void* value);
using WinUsbQueryDeviceInformationFn = BOOL(WINAPI*)(void* interface_handle, ULONG type, ULONG* length,
                                                     void* buffer);
using WinUsbControlTransferFn = BOOL(WINAPI*)(void* interface_handle, WinUsbSetupPacket setup, UCHAR* buffer,
                                              ULONG length, ULONG* transferred, OVERLAPPED* overlapped);
using WinUsbGetDescriptorFn = BOOL(WINAPI*)(void* interface_handle, UCHAR type, UCHAR index, USHORT language,
                                            UCHAR* buffer, ULONG length, ULONG* transferred);

// X(group, name, pointer type): one line per entry, in lookup order within its group.
#define ZERK_OS_ENTRIES(X)                                                                 \
  X(kKernel, RemoveDirectoryA, decltype(&::RemoveDirectoryA))                              \
  X(kKernel, CreateDirectoryA, decltype(&::CreateDirectoryA))                              \
  X(kKernel, CreateFileA, decltype(&::CreateFileA))                                        \
  X(kKernel, DeleteFileA, decltype(&::DeleteFileA))                                        \
  X(kKernel, SetFileAttributesA, decltype(&::SetFileAttributesA))                          \
  X(kKernel, GetFileAttributesA, decltype(&::GetFileAttributesA))                          \
  X(kKernel, FormatMessageA, decltype(&::FormatMessageA))                                  \
  X(kKernel, GetSystemFirmwareTable, GetSystemFirmwareTableFn)                             \
  X(kWide, CreateFileW, decltype(&::CreateFileW))                                          \
  X(kWide, DeleteFileW, decltype(&::DeleteFileW))                                          \
  X(kWide, SetFileAttributesW, decltype(&::SetFileAttributesW))                            \
  X(kWide, FindFirstFileW, decltype(&::FindFirstFileW))                                    \
  X(kWide, FindNextFileW, decltype(&::FindNextFileW))                                      \
  X(kWide, FormatMessageW, decltype(&::FormatMessageW))                                    \
  X(kWide, GetLocaleInfoW, decltype(&::GetLocaleInfoW))                                    \
  X(kKernelNt, GetNativeSystemInfo, GetNativeSystemInfoFn)                                 \
  X(kKernelNt, GetNamedPipeClientProcessId, GetNamedPipeProcessIdFn)                       \
  X(kKernelNt, GetNamedPipeServerProcessId, GetNamedPipeProcessIdFn)                       \
  X(kShell, SHChangeNotifyRegister, decltype(&::SHChangeNotifyRegister))                   \
  X(kShell, SHGetSpecialFolderLocation, decltype(&::SHGetSpecialFolderLocation))           \
  X(kShell, SHGetPathFromIDListA, decltype(&::SHGetPathFromIDListA))                       \
  X(kShell, SHGetPathFromIDListW, decltype(&::SHGetPathFromIDListW))                       \
  X(kShell, SHGetFolderPathA, decltype(&::SHGetFolderPathA))                               \
  X(kShell, SHGetFolderPathW, decltype(&::SHGetFolderPathW))                               \
  X(kShell, SHCreateDirectoryExA, decltype(&::SHCreateDirectoryExA))                       \
  X(kShell, SHCreateDirectoryExW, decltype(&::SHCreateDirectoryExW))                       \
  X(kShell, SHGetFileInfoA, decltype(&::SHGetFileInfoA))                                   \
  X(kShell, SHGetFileInfoW, decltype(&::SHGetFileInfoW))                                   \
  X(kNtdll, RtlGetNtVersionNumbers, RtlGetNtVersionNumbersFn)                              \
  X(kAdvapi, SetSecurityDescriptorControl, decltype(&::SetSecurityDescriptorControl))      \
  X(kAdvapi, CryptDestroyHash, decltype(&::CryptDestroyHash))                              \
  X(kAdvapi, CryptReleaseContext, decltype(&::CryptReleaseContext))                        \
  X(kAdvapi, CryptAcquireContextA, decltype(&::CryptAcquireContextA))                      \
  X(kAdvapi, CryptAcquireContextW, decltype(&::CryptAcquireContextW))                      \
  X(kAdvapi, CryptCreateHash, decltype(&::CryptCreateHash))                                \
  X(kAdvapi, CryptHashData, decltype(&::CryptHashData))                                    \
  X(kAdvapi, CryptGetHashParam, decltype(&::CryptGetHashParam))                            \
  X(kAdvapi, GetUserNameA, decltype(&::GetUserNameA))                                      \
  X(kAdvapi, GetUserNameW, decltype(&::GetUserNameW))                                      \
  X(kAdvapi, LookupAccountNameA, decltype(&::LookupAccountNameA))                          \
  X(kAdvapi, LookupAccountNameW, decltype(&::LookupAccountNameW))                          \
  X(kAdvapi, ConvertSidToStringSidA, decltype(&::ConvertSidToStringSidA))                  \
  X(kAdvapi, ConvertSidToStringSidW, decltype(&::ConvertSidToStringSidW))                  \
  X(kIphlp, GetAdaptersInfo, GetAdaptersInfoFn)                                            \
  X(kIphlp, GetAdaptersAddresses, GetAdaptersAddressesFn)                                  \
  X(kIphlp, GetInterfaceInfo, GetInterfaceInfoFn)                                          \
  X(kIphlp, GetUdpTable, GetIpTableFn)                                                     \
  X(kIphlp, GetIpAddrTable, GetIpTableFn)                                                  \
  X(kIphlp, IpRenewAddress, IpAdapterIndexFn)                                              \
  X(kIphlp, IpReleaseAddress, IpAdapterIndexFn)                                            \
  X(kIphlp, AddIPAddress, AddIPAddressFn)                                                  \
  X(kIphlp, DeleteIPAddress, DeleteIPAddressFn)                                            \
  X(kNetapi, NetWkstaGetInfo, NetWkstaGetInfoFn)                                           \
  X(kNetapi, NetApiBufferFree, NetApiBufferFreeFn)                                         \
  ZERK_WINUSB_ENTRIES(X)                                                                   \
  ZERK_DEVICE_ENTRIES(X)

// The WinUSB functions, loaded with the USB device list for the device code that talks to a
// device through a WinUSB driver; no library code calls them yet.
#define ZERK_WINUSB_ENTRIES(X)                                                              \
  X(kWinUsb, WinUsb_Initialize, WinUsbInitializeFn)                                         \
  X(kWinUsb, WinUsb_Free, WinUsbFreeFn)                                                     \
  X(kWinUsb, WinUsb_QueryInterfaceSettings, WinUsbQueryInterfaceSettingsFn)                 \
  X(kWinUsb, WinUsb_QueryPipe, WinUsbQueryPipeFn)                                           \
  X(kWinUsb, WinUsb_WritePipe, WinUsbTransferPipeFn)                                        \
  X(kWinUsb, WinUsb_ReadPipe, WinUsbTransferPipeFn)                                         \
  X(kWinUsb, WinUsb_AbortPipe, WinUsbPipeFn)                                                \
  X(kWinUsb, WinUsb_FlushPipe, WinUsbPipeFn)                                                \
  X(kWinUsb, WinUsb_SetPipePolicy, WinUsbSetPipePolicyFn)                                   \
  X(kWinUsb, WinUsb_GetPipePolicy, WinUsbGetPipePolicyFn)                                   \
  X(kWinUsb, WinUsb_QueryDeviceInformation, WinUsbQueryDeviceInformationFn)                 \
  X(kWinUsb, WinUsb_ControlTransfer, WinUsbControlTransferFn)                               \
  X(kWinUsb, WinUsb_GetDescriptor, WinUsbGetDescriptorFn)

// The device functions: every call through which the library reaches a device. The device
// emulator's table (lib/devicecalls.h) has a member of the same name for each.
#define ZERK_DEVICE_ENTRIES(X)                                                                  \
  X(kKernel, CloseHandle, decltype(&::CloseHandle))                                             \
  X(kKernel, DeviceIoControl, decltype(&::DeviceIoControl))                                     \
  X(kKernel, ReadFile, decltype(&::ReadFile))                                                   \
  X(kKernel, WriteFile, decltype(&::WriteFile))                                                 \
  X(kKernel, GetLogicalDrives, decltype(&::GetLogicalDrives))                                   \
  X(kKernel, GetDriveTypeA, decltype(&::GetDriveTypeA))                                         \
  X(kWide, GetDriveTypeW, decltype(&::GetDriveTypeW))                                           \
  X(kWide, GetVolumeInformationW, decltype(&::GetVolumeInformationW))                           \
  X(kWide, GetDiskFreeSpaceExW, decltype(&::GetDiskFreeSpaceExW))                               \
  X(kKernelNt, GetVolumeNameForVolumeMountPointW, decltype(&::GetVolumeNameForVolumeMountPointW)) \
  X(kSetupApi, SetupDiGetClassDevsA, decltype(&::SetupDiGetClassDevsA))                         \
  X(kSetupApi, SetupDiGetClassDevsW, decltype(&::SetupDiGetClassDevsW))                         \
  X(kSetupApi, SetupDiEnumDeviceInfo, decltype(&::SetupDiEnumDeviceInfo))                       \
  X(kSetupApi, SetupDiEnumDeviceInterfaces, decltype(&::SetupDiEnumDeviceInterfaces))           \
  X(kSetupApi, SetupDiGetDeviceInterfaceDetailA, decltype(&::SetupDiGetDeviceInterfaceDetailA)) \
  X(kSetupApi, SetupDiGetDeviceInterfaceDetailW, decltype(&::SetupDiGetDeviceInterfaceDetailW)) \
  X(kSetupApi, SetupDiGetDeviceRegistryPropertyA, decltype(&::SetupDiGetDeviceRegistryPropertyA)) \
  X(kSetupApi, SetupDiGetDeviceRegistryPropertyW, decltype(&::SetupDiGetDeviceRegistryPropertyW)) \
  X(kSetupApi, SetupDiDestroyDeviceInfoList, decltype(&::SetupDiDestroyDeviceInfoList))         \
  X(kSetupApi, SetupDiOpenClassRegKey, decltype(&::SetupDiOpenClassRegKey))                     \
  X(kCfgMgr, CM_Get_DevNode_Status, decltype(&::CM_Get_DevNode_Status))                         \
  X(kCfgMgr, CM_Get_Child, decltype(&::CM_Get_Child))                                           \
  X(kCfgMgr, CM_Get_Sibling, decltype(&::CM_Get_Sibling))                                       \
  X(kCfgMgr, CM_Get_Parent, decltype(&::CM_Get_Parent))                                         \
  X(kCfgMgr, CM_Locate_DevNodeA, decltype(&::CM_Locate_DevNodeA))                               \
  X(kCfgMgr, CM_Locate_DevNodeW, decltype(&::CM_Locate_DevNodeW))                               \
  X(kCfgMgr, CM_Get_Device_IDA, decltype(&::CM_Get_Device_IDA))                                 \
  X(kCfgMgr, CM_Get_Device_ID_Size, decltype(&::CM_Get_Device_ID_Size))                         \
  X(kCfgMgr, CM_Request_Device_EjectA, decltype(&::CM_Request_Device_EjectA))                   \
  X(kCfgMgr, CM_Query_And_Remove_SubTreeA, decltype(&::CM_Query_And_Remove_SubTreeA))           \
  X(kCfgMgr, CM_Query_Remove_SubTree, decltype(&::CM_Query_Remove_SubTree))                     \
  X(kCfgMgr, CM_Remove_SubTree, decltype(&::CM_Remove_SubTree))                                 \
  X(kCfgMgr, CM_Get_DevNode_Registry_PropertyA, decltype(&::CM_Get_DevNode_Registry_PropertyA)) \
  X(kCfgMgr, CM_Get_DevNode_Registry_PropertyW, decltype(&::CM_Get_DevNode_Registry_PropertyW)) \
  X(kCfgMgr, CM_Set_DevNode_Registry_PropertyA, decltype(&::CM_Set_DevNode_Registry_PropertyA)) \
  X(kCfgMgr, CM_Set_DevNode_Registry_PropertyW, decltype(&::CM_Set_DevNode_Registry_PropertyW)) \
  X(kCfgMgr, CM_Enable_DevNode, decltype(&::CM_Enable_DevNode))                                 \
  X(kCfgMgr, CM_Disable_DevNode, decltype(&::CM_Disable_DevNode))                               \
  X(kUser, RegisterDeviceNotificationA, decltype(&::RegisterDeviceNotificationA))               \
  X(kUser, RegisterDeviceNotificationW, decltype(&::RegisterDeviceNotificationW))               \
  X(kUser, UnregisterDeviceNotification, decltype(&::UnregisterDeviceNotification))             \
  X(kShell, SHChangeNotifyDeregister, decltype(&::SHChangeNotifyDeregister))

// Every entry, null until its library is loaded and the name found (or a replacement sets it).
struct OsEntryTable {
#define ZERK_OS_ENTRY_MEMBER(group, name, type) type name = nullptr;
  ZERK_OS_ENTRIES(ZERK_OS_ENTRY_MEMBER)
#undef ZERK_OS_ENTRY_MEMBER
};

// The live table of the process.
OsEntryTable& OsEntries();

// Copies every non-null entry of the replacement into the live table.
void OsReplaceEntries(const OsEntryTable& replacement);

// Loaders. Kernel and shell entries load once, when the detection of the system runs; the NT
// library retries until it loads; advapi and iphlpapi load on first use and retry when their
// library is missing. Each returns whether its library is loaded.
bool OsLoadKernelEntries(bool nt_family);
bool OsLoadShellEntries(bool nt_family);
bool OsLoadNtdllEntries();
bool OsLoadAdvapiEntries();
bool OsLoadIphlpEntries();
// The Configuration Manager library, once: SETUPAPI.DLL on NT, CFGMGR32.DLL on 9x.
bool OsLoadCfgMgrEntries(bool nt_family);

// The device seam, once per process, before any device call: when DEVICE_BENCH is set, the device
// emulator (deviceemu.dll from the program's own folder, never from another path) replaces every
// device entry. If it cannot be loaded, device paths and device functions fail rather than reach
// the machine's own devices. Every device wrapper below runs this first.
void OsLoadDeviceEntries();
// True when the device entries come from the emulator.
bool OsDeviceEmulatorActive();
void OsLoadDeviceLibraries();
// True (with last error 2) for a device path while DEVICE_BENCH is set but the emulator is missing.
bool OsRefuseDevicePathA(LPCSTR path);
bool OsRefuseDevicePathW(LPCWSTR path);
bool OsLoadNetapiEntries();
// WinUsb.DLL, tried once; true when it is loaded.
bool OsLoadWinUsbEntries();

// Wrappers: the entry when it is set, else the static function or the fixed failure value.
BOOL OsRemoveDirectoryA(LPCSTR path);
BOOL OsCreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
HANDLE OsCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE template_file);
HANDLE OsCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE template_file);
BOOL OsDeleteFileA(LPCSTR path);
BOOL OsDeleteFileW(LPCWSTR path);
BOOL OsSetFileAttributesA(LPCSTR path, DWORD attributes);
BOOL OsSetFileAttributesW(LPCWSTR path, DWORD attributes);
DWORD OsGetFileAttributesA(LPCSTR path);
HANDLE OsFindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL OsFindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
DWORD OsFormatMessageA(DWORD flags, LPCVOID source, DWORD message, DWORD language, LPSTR buffer,
                       DWORD size, va_list* arguments);
DWORD OsFormatMessageW(DWORD flags, LPCVOID source, DWORD message, DWORD language, LPWSTR buffer,
                       DWORD size, va_list* arguments);
int OsGetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);
UINT OsGetSystemFirmwareTable(DWORD provider, DWORD id, void* buffer, DWORD size);  // 0 when missing
// False when the entry is missing; the caller then asks GetSystemInfo.
bool OsGetNativeSystemInfo(SYSTEM_INFO* info);
// FALSE with ERROR_PROC_NOT_FOUND when missing (before Vista).
BOOL OsGetNamedPipeClientProcessId(HANDLE pipe, ULONG* process_id);
BOOL OsGetNamedPipeServerProcessId(HANDLE pipe, ULONG* process_id);
ULONG OsSHChangeNotifyRegister(HWND window, int sources, LONG events, UINT message, int count,
                               const SHChangeNotifyEntry* entries);              // 0 when missing
HRESULT OsSHGetSpecialFolderLocation(HWND window, int csidl, LPITEMIDLIST* list);  // -1 when missing
BOOL OsSHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path);                      // 0 when missing
BOOL OsSHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path);                     // 0 when missing
HRESULT OsSHGetFolderPathA(HWND window, int csidl, HANDLE token, DWORD flags, LPSTR path);  // 1
HRESULT OsSHGetFolderPathW(HWND window, int csidl, HANDLE token, DWORD flags, LPWSTR path);  // E_FAIL
int OsSHCreateDirectoryExA(HWND window, LPCSTR path, const SECURITY_ATTRIBUTES* security);  // E_FAIL
int OsSHCreateDirectoryExW(HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* security);  // E_FAIL
// Both zero the caller's record first and pass its full size.
DWORD_PTR OsSHGetFileInfoA(LPCSTR path, DWORD attributes, SHFILEINFOA* info, UINT flags);
DWORD_PTR OsSHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT flags);

// Device wrappers (CreateFileA/W above take device paths too). Without an entry each calls the
// static function, except the Configuration Manager ones, which fail with -1.
BOOL OsCloseHandle(HANDLE handle);
BOOL OsDeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                       DWORD* returned, OVERLAPPED* overlapped);
BOOL OsReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);
BOOL OsWriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);
DWORD OsGetLogicalDrives();
UINT OsGetDriveTypeA(LPCSTR root);
UINT OsGetDriveTypeW(LPCWSTR root);
BOOL OsGetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR name, DWORD length);
BOOL OsGetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD label_size, DWORD* serial,
                             DWORD* max_component, DWORD* flags, LPWSTR file_system, DWORD file_system_size);
BOOL OsGetDiskFreeSpaceExW(LPCWSTR root, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                           ULARGE_INTEGER* free_bytes);
HDEVINFO OsSetupDiGetClassDevsA(const GUID* guid, PCSTR enumerator, HWND window, DWORD flags);
BOOL OsSetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
BOOL OsSetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* info, const GUID* guid, DWORD index,
                                   SP_DEVICE_INTERFACE_DATA* data);
BOOL OsSetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                        SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD size,
                                        DWORD* required, SP_DEVINFO_DATA* info);
BOOL OsSetupDiDestroyDeviceInfoList(HDEVINFO set);
HKEY OsSetupDiOpenClassRegKey(const GUID* guid, REGSAM access);
HDEVNOTIFY OsRegisterDeviceNotificationA(HANDLE recipient, void* filter, DWORD flags);
HDEVNOTIFY OsRegisterDeviceNotificationW(HANDLE recipient, void* filter, DWORD flags);
BOOL OsUnregisterDeviceNotification(HDEVNOTIFY handle);
BOOL OsSHChangeNotifyDeregister(ULONG id);
