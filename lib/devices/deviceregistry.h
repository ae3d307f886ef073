// The process's device lists (drive letters, disks, optical drives, HID devices, USB nodes, volumes),
// filled by SetupAPI enumeration and kept current from WM_DEVICECHANGE and the shell's media
// messages. Changes only set a member's State; the application polls the lists with DeviceListsTick.
// Everything runs on the GUI thread.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <cstdint>

#include "lib/devices/device.h"

typedef void (*DeviceCallback)(clDevice* device);
typedef clDevice* (*DeviceFactory)();

// Registry and lists.
bool RegisterDeviceList(clDeviceList* list);  // at most 10
clDeviceList* GetDeviceList(uint16_t kind);
// At exit, once the poll timer is gone: every notification deregistered, the 9x disk driver, ASPI
// and HID.DLL unloaded, every list deleted and the table freed. Failures are ignored.
void TearDownDeviceRegistry();
int CountRegisteredLists();
// Members of a list, walking from its head (null: 0).
int CountListMembers(const clZerkObjectList* list);
// SHChangeNotifyDeregister of the id; 0 for id 0.
BOOL DeregisterShellNotify(ULONG id);
clDeviceList* CreateDriveLetterList();  // also records SystemDriveLetter
clDeviceList* CreateDiskList();
clDeviceList* CreateVolumeList();
uint8_t GetRegistrySystemDriveLetter();
void FillDeviceLists(HWND window);
void HandleDeviceMessage(UINT message, WPARAM wParam, LPARAM lParam);
void DeviceListsTick(DeviceCallback callback);
// A refresh counts down, or a member is added, changed or removed and the ticks' callback has not
// had it yet.
bool DeviceListChangesWaiting();
void RequestDeviceRefresh();
void RefreshDeviceLists();
void ForEachDevice(clDeviceList* list, DeviceCallback callback);
void AddDevice(clDeviceList* list, clDevice* device);
void RemoveDevice(clDevice* device);

// Lookups; all skip members in state 4.
clDevice* FindDeviceByDevInst(clDeviceList* list, uint32_t devInst);
clDevice* FindAnyDeviceByDevInst(uint32_t devInst);
clDevice* FindDeviceByPath(clDeviceList* list, const char* path);
clDevice* FindAnyDeviceByPath(const char* path);
clDevice* FindAnyDeviceByPrefixedPath(const char* path);
clDevice* FindAnyDeviceByPrefixedPathW(const wchar_t* path);
clDevice* FindDeviceByNumber(clDeviceList* list, int number);
clDevice* FindDriveByLetter(clDeviceList* list, uint8_t letter);
clDevice* FindUsbParentDevice(uint32_t devInst);

// Drive letters (26-bit masks, bit 0 = 'A').
void FillDriveLetterList(clDeviceList* list);
void AddDriveLetters(clDeviceList* list, uint32_t mask);
void MarkDriveLettersRemoved(clDeviceList* list, uint32_t mask);
void MarkMediaArrived(clDeviceList* list, uint32_t mask);
void MarkMediaRemoved(clDeviceList* list, uint32_t mask);

// Fills and refreshes by kind.
void FillVolumeList(clDeviceList* list, HWND window);
void RefreshVolumeList(clDeviceList* list);
void FillDiskList(clDeviceList* list, HWND window);
void RefreshDiskList(clDeviceList* list);
void FillOpticalList(clDeviceList* list, HWND window);
void RefreshOpticalList(clDeviceList* list);
void FillHidList(clDeviceList* list, HWND window);
void RefreshHidList(clDeviceList* list);
clDevice* CreateDiskObject();
clDevice* CreateOpticalObject();
clDevice* CreateVolumeObject();
clDevice* CreateHidObject();

// Window messages.
bool RegisterShellChangeNotify(HWND window);
UINT NextShellNotifyMessage();
bool IsShellChangeMessage(UINT message);
void RegisterInterfaceNotify(HWND window, const GUID& classGuid);
void OnShellMediaChange(WPARAM itemListPair, LPARAM event);
void OnDeviceChange(WPARAM event, LPARAM broadcast);
enum BroadcastCategory { kBroadcastNone = 0, kBroadcastVolume = 1, kBroadcastMedia = 2, kBroadcastInterface = 3,
                         kBroadcastDevNode = 4 };
// The category and its value: a unit mask, a pointer to the interface name, or a device instance.
BroadcastCategory DecodeDeviceBroadcast(const void* header, uintptr_t* value);

// SetupAPI enumeration.
void FillListFromInterface(clDeviceList* list, const GUID& classGuid, DWORD flags, DeviceFactory factory);
int GetDeviceInfoItem(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
int GetDeviceInterfaceItem(HDEVINFO set, const GUID& classGuid, DWORD index, SP_DEVICE_INTERFACE_DATA* data);
SP_DEVICE_INTERFACE_DETAIL_DATA_A* GetDeviceInterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface, int* error);
char* GetDeviceInterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface, bool requireOpenable);
const char* SkipDevicePathPrefix(const char* path);
int GetDeviceClassGuid(const GUID& interfaceGuid, GUID** out);
const GUID* GetDiskClassGuid();
HKEY OpenDeviceClassKey(const GUID* classGuid, bool readOnly);

extern const GUID kDiskInterfaceGuid, kCdromInterfaceGuid, kVolumeInterfaceGuid;

// Opening devices; -1 (INVALID_HANDLE_VALUE) on failure; the caller closes with OsCloseHandle.
HANDLE OpenDevicePath(const char* name, bool readOnly);
HANDLE OpenDevicePathW(const wchar_t* name, bool readOnly);
// With full rights, or under the main program's profile, the plain read/write open (then, for the main
// program, the read-only one). Bayrunner without full rights: the device-open driver, then read/write,
// then read-only.
HANDLE OpenDeviceByName(const char* name);
// Bayrunner without full rights: the device-open driver first; then the plain read-only open.
HANDLE OpenDeviceReadOnly(const char* name);
// The device-open driver's handle made to stand for the device "\\.\NAME", or invalid (the driver
// missing, or its request refused; the driver's handle is then closed).
extern const char kDeviceOpenDriverPath[];
constexpr DWORD kDeviceOpenDriverRequest = 0x222040;
HANDLE OpenThroughDeviceOpenDriver(const char* name);
// True when this program's opens try the device-open driver first (its profile, and no full rights).
bool DeviceOpensGoThroughDriver();
bool CanOpenDevicePath(const char* name);
HANDLE OpenDriveLetter(uint8_t letter);
HANDLE OpenDevice(clDevice* device);
