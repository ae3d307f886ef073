// The device registry for the main program: start-up, window messages, arrivals and removals, and
// lookups and texts around drive letters, volumes and sizes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "lib/devices/device.h"

bool InitDeviceLists(HWND window);
void RouteDeviceMessage(UINT message, WPARAM wParam, LPARAM lParam);
// Applies the device and letter changes that have come since the last poll, unless a hold is on or
// a poll runs already further up the stack.
void PollDeviceLists();
void OnDeviceListEvent(clDevice* device);

// Applying a change frees disk, drive and folder objects. Work that holds such objects while a message
// loop runs inside it (a dialog, a box, a count, a listing) takes a hold for its time: the changes
// wait in the device lists and the first poll after the last hold applies them.
class clDeviceChangeHold {
public:
  clDeviceChangeHold();
  ~clDeviceChangeHold();
  clDeviceChangeHold(const clDeviceChangeHold&) = delete;
  clDeviceChangeHold& operator=(const clDeviceChangeHold&) = delete;
};
void HoldDeviceChanges();
void ReleaseDeviceChanges();
bool DeviceChangesHeld();
// True while a poll applies changes (it pumps messages between them).
bool DevicePollRunning();
// A device change has come that the polls have not applied yet (a refresh counting down, or a
// member added, changed or removed that the application has not been told of).
bool DeviceChangesWaiting();

uint32_t DriveLettersOfDisk(clDevice* disk);
std::string DriveLettersText(uint32_t mask);
std::string FormatSizeText(uint64_t bytes);

int GetLetterExtent(clDevice* letter, int* diskNumber, uint64_t* offset, uint64_t* length);
clDevice* FindDriveLetterByExtent(int diskNumber, uint64_t offset, uint64_t length);
clDevice* FindVolumeByExtent(int diskNumber, uint64_t offset, uint64_t length);
std::wstring VolumeDevicePath(clDevice* volume);  // "\\.\" and the upper-case device path
std::string DriverKeyOfDevice(clDevice* device);
