// The USB list and its topology: the list is filled from the USB interface classes and the USB
// setup class; ports are found by matching driver keys through the hub I/O controls.
#include "lib/devices/usbtopology.h"

#include <cstdio>
#include <cstdlib>

#include "lib/base/heapblock.h"
#include "lib/base/textutil.h"
#include "lib/devices/deviceregistry.h"
#include "lib/os/cfgmgr.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/usb/usbdescriptors.h"
#include "lib/usb/usbhubioctl.h"

const GUID kUsbHostControllerInterfaceGuid = {0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};
const GUID kUsbHubInterfaceGuid = {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
const GUID kUsbDeviceInterfaceGuid = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
const GUID kUsbSetupClassGuid = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

namespace {

const DWORD kInterfaceFlags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;  // 18
const uint32_t kDriverKeyProperty = 10;                              // CM_DRP_DRIVER
const int kMaxHostControllers = 32;

// Returns null for a null member or one from another list, so every accessor below gives its
// failure value instead of casting a member that is not a clWinUsb.
clWinUsb* AsUsb(clDevice* member) {
  return member && member->Kind == kDeviceListUsb ? static_cast<clWinUsb*>(member) : nullptr;
}

// Gives 0 for null or non-USB members, a value no kUsbNode type has, so every comparison with a
// node type fails for them.
uint8_t TypeOf(clDevice* member) {
  clWinUsb* usb = AsUsb(member);
  return usb ? usb->UsbNodeType : 0;
}

clDevice* NewNode(uint8_t type) {
  auto* usb = new clWinUsb;
  usb->UsbNodeType = type;
  return usb;
}
// These are the factories passed to FillListFromInterface, so each interface or setup class fills
// the list with its own node type.
clDevice* NewController() { return NewNode(kUsbNodeController); }
clDevice* NewHub() { return NewNode(kUsbNodeHub); }
clDevice* NewDevice() { return NewNode(kUsbNodeDevice); }
clDevice* NewUnconfirmed() { return NewNode(kUsbNodeUnconfirmed); }

// The device node's driver key ("{class}\nnnn"), or null.
zerk::HeapBlock<wchar_t> DriverKeyOf(clDevice* member) {
  return zerk::HeapBlock<wchar_t>(
      static_cast<wchar_t*>(CmGetDevNodePropertyW(member->DevInst, kDriverKeyProperty, REG_SZ, nullptr)));
}

// The first port in 1..ports of `hub` whose connected device has this driver key; -1 when none.
int FindPortByDriverKey(HANDLE hub, int ports, const wchar_t* driverKey) {
  // Ports are 1-based up to the hub's port count inclusive; a port whose driver key cannot be read
  // is skipped rather than ending the search.
  for (int port = 1; port <= ports; ++port) {
    zerk::HeapBlock<uint8_t> name(GetUsbConnectionDriverKey(hub, port));
    if (name && SameTextW(UsbNameAt(name.get(), 8), driverKey))
      return port;
  }
  return -1;
}

bool StartsWithPciVendor(const wchar_t* name) {
  static const wchar_t kPrefix[] = L"PCI#VEN_";
  // Each name character goes through FoldUpperW before it is compared with the upper-case prefix;
  // a name shorter than the prefix meets its terminator first and fails.
  for (int i = 0; kPrefix[i]; ++i)
    if (!name[i] || FoldUpperW(name[i]) != kPrefix[i])
      return false;
  return true;
}

}  // namespace

clDeviceList* CreateUsbList() {
  LoadWinUsb();
  auto* list = new clDeviceList;
  list->Kind = kDeviceListUsb;
  return list;
}

void LoadWinUsb() { OsLoadWinUsbEntries(); }

void RefreshUsbList(clDeviceList* list) {
  // Controllers go in first because MatchUsbControllers finds them in the list by driver key; the
  // setup class is read with flags 0, and its members stay unconfirmed until ConfirmUsbDevice.
  FillListFromInterface(list, kUsbHostControllerInterfaceGuid, kInterfaceFlags, NewController);
  MatchUsbControllers(list);
  FillListFromInterface(list, kUsbHubInterfaceGuid, kInterfaceFlags, NewHub);
  FillListFromInterface(list, kUsbDeviceInterfaceGuid, kInterfaceFlags, NewDevice);
  FillListFromInterface(list, kUsbSetupClassGuid, 0, NewUnconfirmed);
}

void FillUsbList(clDeviceList* list, HWND window) {
  RefreshUsbList(list);
  // Without a window the list is still filled; only the change notifications are skipped.
  if (!window)
    return;
  RegisterInterfaceNotify(window, kUsbHostControllerInterfaceGuid);
  RegisterInterfaceNotify(window, kUsbHubInterfaceGuid);
  RegisterInterfaceNotify(window, kUsbDeviceInterfaceGuid);
  RegisterInterfaceNotify(window, kUsbSetupClassGuid);
}

void MatchUsbControllers(clDeviceList* list) {
  // Every name from "HCD0" to "HCD31" is tried, and one that does not open is skipped, so gaps in
  // the numbering do not stop the scan.
  for (int n = 0; n < kMaxHostControllers; ++n) {
    char name[16];
    snprintf(name, sizeof name, "HCD%d", n);
    zerk::HeapBlock<uint8_t> key;
    {
      // The handle is scoped so it closes before the list is searched.
      zerk::FileHandle h(OpenDeviceReadOnly(name));
      if (!h)
        continue;
      key.reset(GetHcdDriverKeyName(h.Get()));
    }
    if (!key)
      continue;
    // A number once given stays: the "HCDn" names may be handed out differently later.
    clDevice* controller = FindUsbControllerByDriverKey(list, UsbNameAt(key.get(), 4));
    if (controller && GetUsbHcdNumber(controller) == -1)
      SetUsbHcdNumber(controller, n + 1);
  }
}

bool ConfirmUsbDevice(clDevice* member) {
  clWinUsb* usb = AsUsb(member);
  if (!usb)
    return false;
  if (usb->UsbNodeType == kUsbNodeDevice)
    return true;
  // Confirming promotes a setup-class member to a device; controllers and hubs return false.
  if (usb->UsbNodeType == kUsbNodeUnconfirmed) {
    usb->UsbNodeType = kUsbNodeDevice;
    return true;
  }
  return false;
}

clDevice* GetUsbParentNode(clDevice* member) {
  uint8_t type = TypeOf(member);
  // Controllers have no parent looked up; the parent is searched in the process-wide USB list, not
  // in a list passed by the caller.
  if (type != kUsbNodeHub && type != kUsbNodeDevice)
    return nullptr;
  uint32_t parent = CmGetParent(member->DevInst);
  return parent ? FindDeviceByDevInst(GetDeviceList(kDeviceListUsb), parent) : nullptr;
}

clDevice* FindUsbControllerByDriverKey(clDeviceList* list, const wchar_t* driverKey) {
  if (!list || !driverKey)
    return nullptr;
  for (clDevice* d = FirstDevice(list); d; d = NextDevice(d)) {
    if (d->State == kDeviceRemoved || TypeOf(d) != kUsbNodeController)
      continue;
    zerk::HeapBlock<wchar_t> key = DriverKeyOf(d);
    if (key && SameTextW(key.get(), driverKey))
      return d;
  }
  return nullptr;
}

int GetUsbHcdNumber(clDevice* member) {
  clWinUsb* usb = AsUsb(member);
  // Stays -1 until SetUsbHcdNumber has allocated the record.
  return usb && usb->HcdRecord ? static_cast<int>(*usb->HcdRecord) : -1;
}

void SetUsbHcdNumber(clDevice* member, int number) {
  clWinUsb* usb = AsUsb(member);
  if (!usb)
    return;
  // The record is allocated on the first set; if allocation fails the number stays unset and reads
  // back as -1.
  if (!usb->HcdRecord) {
    usb->HcdRecord = static_cast<uint32_t*>(malloc(sizeof(uint32_t)));
    if (!usb->HcdRecord)
      return;
  }
  *usb->HcdRecord = static_cast<uint32_t>(number);
}

int GetUsbPortNumber(clDevice* member) {
  clDevice* parent = GetUsbParentNode(member);
  if (!parent)
    return -1;
  switch (TypeOf(parent)) {
    case kUsbNodeController: return GetUsbPortOnRootHub(member, parent);
    case kUsbNodeHub: return GetUsbPortOnHub(member, parent);
    // A member whose parent is a device takes that device's port; the recursion ends at a hub, a
    // controller or a member with no parent.
    default: return GetUsbPortNumber(parent);
  }
}

int GetUsbPortOnHub(clDevice* member, clDevice* hub) {
  zerk::FileHandle h(OpenDeviceReadOnly(hub->GetDevicePath()));
  if (!h)
    return -1;
  zerk::HeapBlock<wchar_t> key = DriverKeyOf(member);
  // Without a driver key nothing is searched and -1 is returned.
  return key ? FindPortByDriverKey(h.Get(), GetHubPortCount(h.Get()), key.get()) : -1;
}

int GetUsbPortOnRootHub(clDevice* member, clDevice* controller) {
  zerk::HeapBlock<uint8_t> name;
  {
    // The controller handle closes at the end of this block, before the root hub is opened.
    zerk::FileHandle h(OpenDeviceReadOnly(controller->GetDevicePath()));
    if (!h)
      return -1;
    name.reset(GetRootHubName(h.Get()));
  }
  if (!name)
    return -1;
  if (!StartsWithPciVendor(UsbNameAt(name.get(), 4))) {
    // Only root hubs named after their PCI function are searched.
    return TypeOf(member) == kUsbNodeHub ? 0 : -1;
  }
  zerk::FileHandle hub(OpenDeviceReadOnlyW(UsbNameAt(name.get(), 4)));
  zerk::HeapBlock<wchar_t> key = DriverKeyOf(member);
  // The member's own port, found by its driver key as on any other hub: the first occupied
  // port may hold another device.
  if (!hub || !key)
    return -1;
  // Example: on a root hub named "PCI#VEN_..." the member's driver key is matched port by port
  // from 1.
  return FindPortByDriverKey(hub.Get(), GetHubPortCount(hub.Get()), key.get());
}

// A null name returns INVALID_HANDLE_VALUE without opening anything.
HANDLE OpenDeviceReadOnlyW(const wchar_t* name) { return name ? OpenDevicePathW(name, true) : INVALID_HANDLE_VALUE; }

HANDLE OpenRootHub(HANDLE controller) {
  // The root hub's name is at offset 4 of the reply; the caller keeps and closes the controller
  // handle.
  zerk::HeapBlock<uint8_t> name(GetRootHubName(controller));
  if (!name)
    return INVALID_HANDLE_VALUE;
  return OpenDeviceReadOnlyW(UsbNameAt(name.get(), 4));
}

HANDLE OpenUsbRootHubOf(clDevice* controller) {
  if (!controller)
    return INVALID_HANDLE_VALUE;
  zerk::FileHandle h(OpenDeviceReadOnly(controller->GetDevicePath()));
  if (!h)
    return INVALID_HANDLE_VALUE;
  // The controller handle closes when h leaves scope, after the root hub handle has been opened
  // from it.
  return OpenRootHub(h.Get());
}

HANDLE OpenUsbParentHub(clDevice* member) {
  clDevice* parent = GetUsbParentNode(member);
  if (!parent)
    return INVALID_HANDLE_VALUE;
  // This follows the same parent walk as GetUsbPortNumber, so the hub opened is the one whose port
  // was found.
  switch (TypeOf(parent)) {
    case kUsbNodeController: return OpenUsbRootHubOf(parent);
    case kUsbNodeHub: return OpenDeviceReadOnly(parent->GetDevicePath());
    default: return OpenUsbParentHub(parent);
  }
}

uint8_t* GetUsbDeviceConnectionInfo(clDevice* member) {
  int port = GetUsbPortNumber(member);
  // Port 0 (a hub on a root hub that cannot be searched) and -1 name no connection.
  if (port < 1)
    return nullptr;
  // The port is found before the hub is opened, so an unknown port opens no handle.
  zerk::FileHandle hub(OpenUsbParentHub(member));
  if (!hub)
    return nullptr;
  return GetUsbPortInformation(hub.Get(), port);
}

uint16_t GetUsbParentVendorId(clDisk* disk) {
  clDevice* usb = disk ? FindUsbParentDevice(disk->DevInst) : nullptr;
  // TypeOf gives 0 for a null parent, so a disk with no USB parent device returns 0 here.
  if (TypeOf(usb) != kUsbNodeDevice)
    return 0;
  zerk::HeapBlock<uint8_t> info(GetUsbDeviceConnectionInfo(usb));
  return UsbVendorId(UsbConnectionDeviceDescriptor(info.get()));
}

char* GetUsbStringDescriptor(HANDLE hub, int port, uint8_t index) {
  size_t returned = 0;
  zerk::HeapBlock<uint8_t> reply(GetUsbDescriptorRetry(hub, port, index, 0x0409, 3, &returned));
  if (!reply)
    return nullptr;
  return DecodeUsbStringDescriptor(reply.get(), returned);
}
