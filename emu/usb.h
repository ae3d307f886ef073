#pragma once
// The bench's USB tree: bench sections, lookups for the device paths, SetupAPI and Configuration
// Manager answers, and the hub I/O controls (emu/ioctl_usb.cpp). Format in emu/README.md.
#include "emu/ioctl.h"

namespace emu {

extern const GUID kUsbControllerInterface, kUsbHubInterface, kUsbDeviceInterface, kUsbSetupClass;

// Bench parsing: a new node for a [usb-controller|usb-hub|usb-device NAME] section (null when the
// kind is not one of these), its keys, and the links made once the whole file is read.
UsbNode* AddUsbNode(State& state, const std::string& kind, const std::string& name);
bool UsbNodeKey(UsbNode& node, const std::string& key, const std::string& value, std::string& error);
bool FinishUsb(State& state, std::string& error);

UsbNode* UsbNodeOfDevInst(DWORD devInst);
bool IsRootHub(const UsbNode& node);
// The node a device path opens: a controller by "HCDn" or its interface path, a controller's root
// hub by the root hub name (rootHub set), a hub or device by its interface path.
UsbNode* ResolveUsbPath(const std::string& rest, bool& rootHub);
const char* UsbDeviceDescription(const UsbNode& node);

// The "hcd CONTROLLER N|none" control: renumbers a controller's \\.\HCDn name.
DWORD SetUsbHcd(const std::string& name, const std::string& number, std::string& error);

DWORD UsbIoctl(IoctlCall& call);  // emu/ioctl_usb.cpp

}  // namespace emu
