// The USB device list (kind 5): host controllers, hubs and devices, and what the rest of the
// library asks about them: which port a device is on, its connection information and strings,
// and the number of each host controller.
#pragma once

#include <windows.h>

#include <cstdint>

#include "lib/devices/device.h"

enum UsbNodeType : uint8_t {
  kUsbNodeController = 1,
  kUsbNodeHub = 2,
  kUsbNodeDevice = 3,
  kUsbNodeUnconfirmed = 255,  // a USB setup-class member not yet confirmed as a device
};

extern const GUID kUsbHostControllerInterfaceGuid, kUsbHubInterfaceGuid, kUsbDeviceInterfaceGuid,
    kUsbSetupClassGuid;

// List maintenance.
clDeviceList* CreateUsbList();
void RefreshUsbList(clDeviceList* list);
void FillUsbList(clDeviceList* list, HWND window);
void MatchUsbControllers(clDeviceList* list);
void LoadWinUsb();

// Lookups.
bool ConfirmUsbDevice(clDevice* member);
clDevice* GetUsbParentNode(clDevice* member);
clDevice* FindUsbControllerByDriverKey(clDeviceList* list, const wchar_t* driverKey);
int GetUsbHcdNumber(clDevice* member);  // 1 to 32; -1 when none
void SetUsbHcdNumber(clDevice* member, int number);

// Ports: 1-based, -1 when unknown; a hub on a root hub that cannot be searched reports 0.
int GetUsbPortNumber(clDevice* member);
int GetUsbPortOnHub(clDevice* member, clDevice* hub);
int GetUsbPortOnRootHub(clDevice* member, clDevice* controller);

// Opening; INVALID_HANDLE_VALUE on failure, the caller closes with OsCloseHandle.
HANDLE OpenDeviceReadOnlyW(const wchar_t* name);
HANDLE OpenRootHub(HANDLE controller);
HANDLE OpenUsbRootHubOf(clDevice* controller);
HANDLE OpenUsbParentHub(clDevice* member);

// A new kUsbConnectionInfoSize-byte USB_NODE_CONNECTION_INFORMATION of the port the member is on
// (free()), or null. The device descriptor is at UsbConnectionDeviceDescriptor (usbdescriptors.h).
uint8_t* GetUsbDeviceConnectionInfo(clDevice* member);
// idVendor of the USB device that is the disk's device-node parent, for the bridge-chip choice: the
// parent must be a confirmed device (type 3) of the USB list; 0 when there is none or its
// connection information cannot be read.
uint16_t GetUsbParentVendorId(clDisk* disk);
// A string descriptor (US English) as a new 8-bit text (free()), the low byte of each UTF-16 unit;
// null for index 0 or a reply that is not a whole string descriptor.
char* GetUsbStringDescriptor(HANDLE hub, int port, uint8_t index);
