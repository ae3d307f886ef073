#pragma once
// The system calls through which the library reaches devices: opening them, I/O controls, reads and
// writes, SetupAPI and Configuration Manager enumeration, drive letters and volumes, and device-change
// registration. On Windows they are Windows' own functions; when DEVICE_BENCH names a bench file the
// device emulator (a test DLL beside the program) fills them instead.
//
// This record is shared with the emulator DLL, so fields are only ever appended, and `Size` tells
// the filler how much of the record the caller knows.
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <shlobj.h>
#include <dbt.h>

struct DeviceCalls {
  DWORD Size;

  decltype(&::CreateFileA) CreateFileA;
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::DeviceIoControl) DeviceIoControl;
  decltype(&::ReadFile) ReadFile;
  decltype(&::WriteFile) WriteFile;

  decltype(&::SetupDiGetClassDevsA) SetupDiGetClassDevsA;
  decltype(&::SetupDiGetClassDevsW) SetupDiGetClassDevsW;
  decltype(&::SetupDiEnumDeviceInfo) SetupDiEnumDeviceInfo;
  decltype(&::SetupDiEnumDeviceInterfaces) SetupDiEnumDeviceInterfaces;
  decltype(&::SetupDiGetDeviceInterfaceDetailA) SetupDiGetDeviceInterfaceDetailA;
  decltype(&::SetupDiGetDeviceInterfaceDetailW) SetupDiGetDeviceInterfaceDetailW;
  decltype(&::SetupDiGetDeviceRegistryPropertyA) SetupDiGetDeviceRegistryPropertyA;
  decltype(&::SetupDiGetDeviceRegistryPropertyW) SetupDiGetDeviceRegistryPropertyW;
  decltype(&::SetupDiDestroyDeviceInfoList) SetupDiDestroyDeviceInfoList;
  decltype(&::SetupDiOpenClassRegKey) SetupDiOpenClassRegKey;

  // The Configuration Manager set, in the order the registry resolves it by name; an entry may be
  // null when the library lacks it.
  decltype(&::CM_Get_DevNode_Status) CM_Get_DevNode_Status;
  decltype(&::CM_Get_Child) CM_Get_Child;
  decltype(&::CM_Get_Sibling) CM_Get_Sibling;
  decltype(&::CM_Get_Parent) CM_Get_Parent;
  decltype(&::CM_Locate_DevNodeA) CM_Locate_DevNodeA;
  decltype(&::CM_Locate_DevNodeW) CM_Locate_DevNodeW;
  decltype(&::CM_Get_Device_IDA) CM_Get_Device_IDA;
  decltype(&::CM_Get_Device_ID_Size) CM_Get_Device_ID_Size;
  decltype(&::CM_Request_Device_EjectA) CM_Request_Device_EjectA;
  decltype(&::CM_Query_And_Remove_SubTreeA) CM_Query_And_Remove_SubTreeA;
  decltype(&::CM_Query_Remove_SubTree) CM_Query_Remove_SubTree;
  decltype(&::CM_Remove_SubTree) CM_Remove_SubTree;
  decltype(&::CM_Get_DevNode_Registry_PropertyA) CM_Get_DevNode_Registry_PropertyA;
  decltype(&::CM_Get_DevNode_Registry_PropertyW) CM_Get_DevNode_Registry_PropertyW;
  decltype(&::CM_Set_DevNode_Registry_PropertyA) CM_Set_DevNode_Registry_PropertyA;
  decltype(&::CM_Set_DevNode_Registry_PropertyW) CM_Set_DevNode_Registry_PropertyW;
  decltype(&::CM_Enable_DevNode) CM_Enable_DevNode;
  decltype(&::CM_Disable_DevNode) CM_Disable_DevNode;

  decltype(&::GetLogicalDrives) GetLogicalDrives;
  decltype(&::GetDriveTypeA) GetDriveTypeA;
  decltype(&::GetDriveTypeW) GetDriveTypeW;
  decltype(&::GetVolumeNameForVolumeMountPointW) GetVolumeNameForVolumeMountPointW;
  decltype(&::GetVolumeInformationW) GetVolumeInformationW;
  decltype(&::GetDiskFreeSpaceExW) GetDiskFreeSpaceExW;

  decltype(&::RegisterDeviceNotificationA) RegisterDeviceNotificationA;
  decltype(&::RegisterDeviceNotificationW) RegisterDeviceNotificationW;
  decltype(&::UnregisterDeviceNotification) UnregisterDeviceNotification;
  decltype(&::SHChangeNotifyRegister) SHChangeNotifyRegister;
  decltype(&::SHChangeNotifyDeregister) SHChangeNotifyDeregister;
  decltype(&::SHGetPathFromIDListA) SHGetPathFromIDListA;
  decltype(&::SHGetPathFromIDListW) SHGetPathFromIDListW;
};

// The emulator's export that fills a DeviceCalls record (cdecl, so the name is undecorated on x86).
// Returns nonzero when the bench loaded and the record is filled.
typedef int (*GetDeviceCallsFunction)(DeviceCalls* calls);
#define DEVICE_EMULATOR_DLL "deviceemu.dll"
#define DEVICE_EMULATOR_ENTRY "EmuGetDeviceCalls"
