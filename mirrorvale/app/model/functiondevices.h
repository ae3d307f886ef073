// The device registry for the main program: start-up, window messages, arrivals and removals, and
// lookups and texts around drive letters, volumes and sizes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "lib/devices/device.h"

bool InitDeviceLists(HWND window);
void RouteDeviceMessage(UINT message, WPARAM wParam, LPARAM lParam);
void PollDeviceLists();
void OnDeviceListEvent(clDevice* device);

uint32_t DriveLettersOfDisk(clDevice* disk);
std::string DriveLettersText(uint32_t mask);
std::string FormatSizeText(uint64_t bytes);

int GetLetterExtent(clDevice* letter, int* diskNumber, uint64_t* offset, uint64_t* length);
clDevice* FindDriveLetterByExtent(int diskNumber, uint64_t offset, uint64_t length);
clDevice* FindVolumeByExtent(int diskNumber, uint64_t offset, uint64_t length);
std::wstring VolumeDevicePath(clDevice* volume);  // "\\.\" and the upper-case device path
std::string DriverKeyOfDevice(clDevice* device);
