/*
 * Switches a named driver's skip flag on or off for each disk, one device I/O control request per
 * disk number. SetSkipOnAll opens the driver and gathers the numbers from the registry's disk
 * list; switching on remembers them in g_skipping, and switching off also covers every remembered
 * number no longer listed, then forgets them. The remembered set therefore matters only when On
 * precedes Off.
 */
#include "mirrorvale/app/model/ramcacheskip.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "lib/base/lebytes.h"
#include "lib/devices/deviceregistry.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"

namespace {

const char kRamCacheDevice[] = "ZERKLUMAVEX";

// Disks switched on and not yet off: the disk list may have changed in between (volumes and
// snapshots arriving during a clone), and every one of them must be switched back.
std::vector<int> g_skipping;

void SetSkipOnAll(const char* name, bool on) {
  zerk::FileHandle device(OpenRamCacheDevice(name));
  if (!device)
    return;
  std::vector<int> numbers;
  for (clDevice* disk = FirstDevice(GetDeviceList(kDeviceListDisks)); disk; disk = NextDevice(disk))
    numbers.push_back(disk->GetDeviceNumber());
  if (!on)
    for (int number : g_skipping)
      if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
        numbers.push_back(number);
  for (int number : numbers)
    SendRamCacheSkip(device.Get(), number, on);
  if (on)
    g_skipping = numbers;
  else
    g_skipping.clear();
}

}  // namespace

// Fields sit at offsets 0, 4 and 8, with the flag in byte 12.
void BuildRamCacheSkipRequest(uint8_t out[kRamCacheSkipRequestBytes], int deviceNumber, bool on) {
  Set32(out, kRamCacheSkipRequestBytes);
  Set32(out + 4, 401);
  Set32(out + 8, static_cast<uint32_t>(deviceNumber));
  out[12] = on ? 1 : 0;
}

HANDLE OpenRamCacheDevice(const char* name) {
  char path[MAX_PATH];
  snprintf(path, sizeof path, "\\\\.\\%s", name);
  return OsCreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

DWORD SendRamCacheSkip(HANDLE device, int deviceNumber, bool on) {
  if (device == INVALID_HANDLE_VALUE || !device)
    return ERROR_FILE_NOT_FOUND;
  uint8_t request[kRamCacheSkipRequestBytes];
  BuildRamCacheSkipRequest(request, deviceNumber, on);
  DWORD returned = 0;
  if (OsDeviceIoControl(device, kRamCacheSkipCode, request, sizeof request, nullptr, 0, &returned, nullptr))
    return 0;
  DWORD error = GetLastError();
  // A failure with no last error still returns nonzero, so 0 means the request succeeded.
  return error ? error : 1;
}

void SetRamCacheSkipOnAll(const char* name) { SetSkipOnAll(name, true); }
void SetRamCacheSkipOffAll(const char* name) { SetSkipOnAll(name, false); }
void RamCacheSkipOn() { SetRamCacheSkipOnAll(kRamCacheDevice); }
void RamCacheSkipOff() { SetRamCacheSkipOffAll(kRamCacheDevice); }
