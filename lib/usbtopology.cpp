// The USB list's creation and confirmation; its enumeration follows with the USB topology.
#include "lib/usbtopology.h"

clDeviceList* CreateUsbList() {
  auto* list = new clDeviceList;
  list->Kind = kDeviceListUsb;
  return list;
}

void FillUsbList(clDeviceList*, HWND) {}

void RefreshUsbList(clDeviceList*) {}

bool ConfirmUsbDevice(clDevice* member) {
  if (!member || member->Kind != kDeviceListUsb)
    return false;
  auto* usb = static_cast<clWinUsb*>(member);
  if (usb->UsbNodeType == 3)
    return true;
  if (usb->UsbNodeType == 255) {
    usb->UsbNodeType = 3;
    return true;
  }
  return false;
}
