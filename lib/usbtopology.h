// The USB device list (kind 5): host controllers, hubs and devices.
#pragma once

#include <windows.h>

#include "lib/device.h"

clDeviceList* CreateUsbList();
void FillUsbList(clDeviceList* list, HWND window);
void RefreshUsbList(clDeviceList* list);
bool ConfirmUsbDevice(clDevice* member);
