// The device registry: the table of lists, lookups, drive letters, window messages and the deferred
// refresh.
#include "lib/devices/deviceregistry.h"

#include <dbt.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "lib/base/heapblock.h"
#include "lib/devices/diskquery.h"
#include "lib/devices/usbtopology.h"
#include "lib/devices/w98disk.h"
#include "lib/os/cfgmgr.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"

namespace {

// Capacity of the list table that RegisterDeviceList allocates.
const int kMaxLists = 10;
// Number of RefreshDeviceLists calls that pass before a requested refresh runs.
const int kRefreshTicks = 10;
// NextShellNotifyMessage hands out window message numbers counting up from here.
const UINT kFirstShellMessage = WM_USER + 1;

// All registry state lives in this one global. The first RegisterDeviceList allocates the table;
// TearDownDeviceRegistry frees it and resets count, so the table can be built again.
struct Registry {
  clDeviceList** lists = nullptr;
  int count = 0;
  // refreshPending means a deferred refresh is queued; countdown holds the RefreshDeviceLists
  // calls still to skip before it runs.
  bool refreshPending = false;
  int countdown = 0;
  // Interface notification handles of every list, kept so that teardown can unregister them
  // together.
  HDEVNOTIFY notifications[8] = {};
  int notificationCount = 0;
  // shellId stays 0 until RegisterShellChangeNotify succeeds, and shellMessage is matched only
  // while shellId is nonzero.
  ULONG shellId = 0;
  UINT shellMessage = 0;
  UINT nextShellMessage = kFirstShellMessage;
  uint8_t systemDriveLetter = 0;
};

Registry g_registry;

// Removed members stay linked, but every lookup here passes over them.
bool Usable(const clDevice* d) { return d->State != kDeviceRemoved; }

// Callers pass only the drive-letter list, whose members are clWinDrive; the cast depends on that.
clDevice* FindLetter(clDeviceList* list, uint8_t letter) {
  for (clDevice* d = FirstDevice(list); d; d = NextDevice(d))
    if (Usable(d) && static_cast<clWinDrive*>(d)->DriveLetter == letter)
      return d;
  return nullptr;
}

clDeviceList* NewList(uint16_t kind) {
  auto* list = new clDeviceList;
  list->Kind = kind;
  return list;
}

// Members whose device node is gone (a disk unplugged before its removal broadcast reached us) go to
// state 4, so no lookup hands them out for the rest of the run.
void RetireVanished(clDeviceList* list) {
  // Without the configuration manager entry nothing is retired. Members with DevInst 0, such as
  // drive letters, are never checked, and any status other than CR_NO_SUCH_DEVINST leaves a member
  // as it is.
  if (!LoadCfgMgr())
    return;
  auto status = OsEntries().CM_Get_DevNode_Status;
  if (!status)
    return;
  for (clDevice* d = FirstDevice(list); d; d = NextDevice(d)) {
    if (!Usable(d) || d->DevInst == 0)
      continue;
    ULONG st = 0, problem = 0;
    if (status(&st, &problem, d->DevInst, 0) == CR_NO_SUCH_DEVINST)
      d->State = kDeviceRemoved;
  }
}

}  // namespace

// The first call detects the OS version, loads the configuration manager and allocates the table.
// The registry then keeps the pointer and deletes the list at teardown. A full table or a failed
// allocation returns false and does not store the list.
bool RegisterDeviceList(clDeviceList* list) {
  if (!list)
    return false;
  if (!g_registry.lists) {
    DetectOsVersion();
    LoadCfgMgr();
    g_registry.lists = static_cast<clDeviceList**>(calloc(kMaxLists, sizeof(clDeviceList*)));
    if (!g_registry.lists)
      return false;
  }
  if (g_registry.count >= kMaxLists)
    return false;
  g_registry.lists[g_registry.count++] = list;
  return true;
}

clDeviceList* GetDeviceList(uint16_t kind) {
  for (int i = 0; i < g_registry.count; ++i)
    if (g_registry.lists[i]->Kind == kind)
      return g_registry.lists[i];
  return nullptr;
}

int CountRegisteredLists() { return g_registry.count; }

int CountListMembers(const clZerkObjectList* list) {
  int n = 0;
  for (const clZerkObject* m = list ? list->First() : nullptr; m; m = m->Next())
    ++n;
  return n;
}

BOOL DeregisterShellNotify(ULONG id) { return id ? OsSHChangeNotifyDeregister(id) : FALSE; }

// Each kind's resources (the shell registration, the 9x disk driver, the HID library) are released
// before its list is deleted, and deleting a list deletes the members it owns.
void TearDownDeviceRegistry() {
  for (int i = 0; i < g_registry.count; ++i) {
    clDeviceList* list = g_registry.lists[i];
    if (!list)
      continue;
    switch (list->Kind) {
      case kDeviceListDriveLetters:
        DeregisterShellNotify(g_registry.shellId);
        g_registry.shellId = 0;
        g_registry.shellMessage = 0;
        break;
      case kDeviceListDisks:
        if (!IsWindowsNt())
          UnloadDiskDriver();
        break;
      case kDeviceListHid:
        UnloadHidLibrary();
        break;
      default:
        break;
    }
    delete list;
    g_registry.lists[i] = nullptr;
  }
  // The interface notifications of every list live in one table here.
  for (int i = 0; i < g_registry.notificationCount; ++i)
    OsUnregisterDeviceNotification(g_registry.notifications[i]);
  g_registry.notificationCount = 0;
  g_registry.count = 0;
  // With lists null again, FillDeviceLists, DeviceListChangesWaiting and DeviceListsTick do
  // nothing until a list is registered.
  free(g_registry.lists);
  g_registry.lists = nullptr;
}

// Records the system drive letter when the list is created; GetRegistrySystemDriveLetter returns
// it.
clDeviceList* CreateDriveLetterList() {
  g_registry.systemDriveLetter = static_cast<uint8_t>(GetSystemDriveLetter());
  return NewList(kDeviceListDriveLetters);
}

clDeviceList* CreateDiskList() { return NewList(kDeviceListDisks); }
clDeviceList* CreateVolumeList() { return NewList(kDeviceListVolumes); }
uint8_t GetRegistrySystemDriveLetter() { return g_registry.systemDriveLetter; }

void ForEachDevice(clDeviceList* list, DeviceCallback callback) {
  if (!list)
    return;
  // The next member is read first: the callback may remove and delete the one it is given.
  clDevice* d = FirstDevice(list);
  while (d) {
    clDevice* next = NextDevice(d);
    callback(d);
    d = next;
  }
}

// list must not be null. A member added here is owned by the list, so the list's destructor or
// RemoveDevice deletes it. It starts in state added, which DeviceListChangesWaiting reports.
void AddDevice(clDeviceList* list, clDevice* device) {
  list->Append(device);
  device->SetOwner(list);
  device->State = kDeviceAdded;
}

// A device with no owner is neither unlinked nor deleted.
void RemoveDevice(clDevice* device) {
  if (!device || !device->Owner())
    return;
  device->Owner()->Remove(device);
  delete device;
}

// DevInst 0 means no device node and never matches, so drive-letter members are never found this
// way.
clDevice* FindDeviceByDevInst(clDeviceList* list, uint32_t devInst) {
  if (devInst == 0)
    return nullptr;
  for (clDevice* d = FirstDevice(list); d; d = NextDevice(d))
    if (Usable(d) && d->DevInst == devInst)
      return d;
  return nullptr;
}

// Lists are searched in registration order, and the first match wins.
clDevice* FindAnyDeviceByDevInst(uint32_t devInst) {
  for (int i = 0; i < g_registry.count; ++i)
    if (clDevice* d = FindDeviceByDevInst(g_registry.lists[i], devInst))
      return d;
  return nullptr;
}

// The comparison ignores case, and members without a path are skipped. Stored paths carry no
// "\\?\" prefix.
clDevice* FindDeviceByPath(clDeviceList* list, const char* path) {
  if (!path)
    return nullptr;
  for (clDevice* d = FirstDevice(list); d; d = NextDevice(d))
    if (Usable(d) && d->DevicePath && _stricmp(d->DevicePath, path) == 0)
      return d;
  return nullptr;
}

clDevice* FindAnyDeviceByPath(const char* path) {
  for (int i = 0; i < g_registry.count; ++i)
    if (clDevice* d = FindDeviceByPath(g_registry.lists[i], path))
      return d;
  return nullptr;
}

// Accepts only "\\?\" or "\\.\" followed by at least one character, and looks up the rest.
clDevice* FindAnyDeviceByPrefixedPath(const char* path) {
  if (!path || strlen(path) <= 4 || path[0] != '\\' || path[1] != '\\' || (path[2] != '?' && path[2] != '.') || path[3] != '\\')
    return nullptr;
  return FindAnyDeviceByPath(path + 4);
}

// The narrow copy includes the terminator.
clDevice* FindAnyDeviceByPrefixedPathW(const wchar_t* path) {
  if (!path)
    return nullptr;
  size_t n = wcslen(path);
  zerk::HeapBlock<char> narrow(static_cast<char*>(malloc(n + 1)));
  if (!narrow)
    return nullptr;
  // Interface paths are ASCII; the high byte of each character is dropped.
  for (size_t i = 0; i <= n; ++i)
    narrow.get()[i] = static_cast<char>(path[i] & 0xFF);
  return FindAnyDeviceByPrefixedPath(narrow.get());
}

// -1 means no number and is never looked up. Each member's GetDeviceNumber runs, so a disk or
// optical member may open its device here for the first time.
clDevice* FindDeviceByNumber(clDeviceList* list, int number) {
  if (!list || number == -1)
    return nullptr;
  for (clDevice* d = FirstDevice(list); d; d = NextDevice(d))
    if (Usable(d) && d->GetDeviceNumber() == number)
      return d;
  return nullptr;
}

clDevice* FindDriveByLetter(clDeviceList* list, uint8_t letter) {
  if (!list)
    return nullptr;
  return FindLetter(list, letter);
}

// Looks one level up only, at the parent node, and only in the USB list.
clDevice* FindUsbParentDevice(uint32_t devInst) {
  clDeviceList* usb = GetDeviceList(kDeviceListUsb);
  if (!usb)
    return nullptr;
  uint32_t parent = CmGetParent(devInst);
  return parent ? FindDeviceByDevInst(usb, parent) : nullptr;
}

void FillDriveLetterList(clDeviceList* list) { AddDriveLetters(list, OsGetLogicalDrives()); }

// Bit i of mask stands for letter 'A' + i, e.g. 0x14 adds C and E. A letter that already has a
// usable member is skipped; a letter whose member is in state removed gets a new member beside the
// old one.
void AddDriveLetters(clDeviceList* list, uint32_t mask) {
  if (!list)
    return;
  for (int i = 0; i < 26; ++i) {
    uint8_t letter = static_cast<uint8_t>('A' + i);
    if (!(mask & (1u << i)) || FindLetter(list, letter))
      continue;
    auto* drive = new clWinDrive;
    drive->DriveLetter = letter;
    AddDevice(list, drive);
  }
}

// Only marks the members; they stay linked in the list.
void MarkDriveLettersRemoved(clDeviceList* list, uint32_t mask) {
  for (int i = 0; list && i < 26; ++i)
    if (mask & (1u << i))
      if (clDevice* d = FindLetter(list, static_cast<uint8_t>('A' + i)))
        d->State = kDeviceRemoved;
}

// Dropping the cached name makes the next GetDisplayName fetch it again.
void MarkMediaArrived(clDeviceList* list, uint32_t mask) {
  for (int i = 0; list && i < 26; ++i)
    if (mask & (1u << i))
      if (clDevice* d = FindLetter(list, static_cast<uint8_t>('A' + i))) {
        d->State = kDeviceChanged;
        d->DropDisplayName();
      }
}

// Media removal is recorded exactly like arrival: the state becomes changed and the name is
// dropped.
void MarkMediaRemoved(clDeviceList* list, uint32_t mask) { MarkMediaArrived(list, mask); }

// The assert pins the 32-byte ANSI record, whose name field at offset 28 is the one
// DecodeDeviceBroadcast reads from interface broadcasts.
void RegisterInterfaceNotify(HWND window, const GUID& classGuid) {
  if (!window)
    return;
  DEV_BROADCAST_DEVICEINTERFACE_A filter;
  static_assert(sizeof filter == 32, "DEV_BROADCAST_DEVICEINTERFACE_A");
  memset(&filter, 0, sizeof filter);
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = classGuid;
  HDEVNOTIFY h = OsRegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (h && g_registry.notificationCount < 8)
    g_registry.notifications[g_registry.notificationCount++] = h;
}

// Disk and optical members exist only on NT; the null returned elsewhere makes
// FillListFromInterface skip the node.
clDevice* CreateDiskObject() { return IsWindowsNt() ? new clNtDisk : nullptr; }
clDevice* CreateOpticalObject() { return IsWindowsNt() ? new clNtOptical : nullptr; }
clDevice* CreateVolumeObject() { return new clNtVolume; }
clDevice* CreateHidObject() { return new clWinHid; }

// The Fill functions run from FillDeviceLists and also register window notifications; their
// Refresh counterparts only enumerate again.
void FillVolumeList(clDeviceList* list, HWND window) {
  RefreshVolumeList(list);
  RegisterInterfaceNotify(window, kVolumeInterfaceGuid);
}

// Vanished members are retired first, so a device node reused by a new device is not taken for the
// old member.
void RefreshVolumeList(clDeviceList* list) {
  RetireVanished(list);
  FillListFromInterface(list, kVolumeInterfaceGuid, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, CreateVolumeObject);
}

// Off NT the disks come from the 9x disk driver, and no interface notification is registered.
void FillDiskList(clDeviceList* list, HWND window) {
  if (!IsWindowsNt()) {
    FillW98DiskList(list);
    return;
  }
  RefreshDiskList(list);
  RegisterInterfaceNotify(window, kDiskInterfaceGuid);
}

void RefreshDiskList(clDeviceList* list) {
  if (!IsWindowsNt()) {
    RefreshW98DiskList(list);
    return;
  }
  RetireVanished(list);
  FillListFromInterface(list, kDiskInterfaceGuid, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, CreateDiskObject);
}

// Off NT the optical list is left as it is.
void FillOpticalList(clDeviceList* list, HWND window) {
  if (!IsWindowsNt())
    return;
  RefreshOpticalList(list);
  RegisterInterfaceNotify(window, kCdromInterfaceGuid);
}

void RefreshOpticalList(clDeviceList* list) {
  if (!IsWindowsNt())
    return;
  RetireVanished(list);
  FillListFromInterface(list, kCdromInterfaceGuid, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, CreateOpticalObject);
}

// Without the HID library or its interface GUID, nothing is added and no notification is
// registered.
void FillHidList(clDeviceList* list, HWND window) {
  GUID hid;
  if (!LoadHidLibrary() || !GetHidInterfaceGuid(&hid))
    return;
  RefreshHidList(list);
  RegisterInterfaceNotify(window, hid);
}

void RefreshHidList(clDeviceList* list) {
  GUID hid;
  if (!LoadHidLibrary() || !GetHidInterfaceGuid(&hid))
    return;
  RetireVanished(list);
  FillListFromInterface(list, hid, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, CreateHidObject);
}

// Each call takes a new number, so a failed registration still uses one up.
UINT NextShellNotifyMessage() { return g_registry.nextShellMessage++; }

bool RegisterShellChangeNotify(HWND window) {
  // One registration for the run: a second would never be removed and doubles every notification.
  if (g_registry.shellId)
    return true;
  LPITEMIDLIST desktop = nullptr;
  if (OsSHGetSpecialFolderLocation(window, CSIDL_DESKTOP, &desktop) != S_OK || !desktop)
    return false;
  UINT message = NextShellNotifyMessage();
  SHChangeNotifyEntry entry = {desktop, TRUE};
  // Watches the desktop and its subtree. Each change arrives as the window message taken above,
  // and HandleDeviceMessage routes it to OnShellMediaChange.
  ULONG id = OsSHChangeNotifyRegister(window, 0xFF, 0x7FFFFFFF, message, 1, &entry);
  // Freed whether or not the registration succeeded.
  CoTaskMemFree(desktop);
  if (!id)
    return false;
  g_registry.shellId = id;
  g_registry.shellMessage = message;
  return true;
}

// Checking shellId keeps an unregistered state from matching message 0.
bool IsShellChangeMessage(UINT message) { return g_registry.shellId != 0 && message == g_registry.shellMessage; }

// A full fill replaces any queued refresh, so the pending flag and countdown are cleared first.
void FillDeviceLists(HWND window) {
  if (!g_registry.lists)
    return;
  g_registry.refreshPending = false;
  g_registry.countdown = 0;
  for (int i = 0; i < g_registry.count; ++i) {
    clDeviceList* list = g_registry.lists[i];
    switch (list->Kind) {
      case kDeviceListDriveLetters:
        FillDriveLetterList(list);
        RegisterShellChangeNotify(window);
        break;
      case kDeviceListDisks: FillDiskList(list, window); break;
      case kDeviceListOptical: FillOpticalList(list, window); break;
      case kDeviceListHid: FillHidList(list, window); break;
      case kDeviceListUsb: FillUsbList(list, window); break;
      case kDeviceListVolumes: FillVolumeList(list, window); break;
      default: break;
    }
  }
}

// wParam points at the event's two item lists, and the first names the drive. Insertion and
// removal both mark the letter changed.
void OnShellMediaChange(WPARAM itemListPair, LPARAM event) {
  if (event != SHCNE_MEDIAINSERTED && event != SHCNE_MEDIAREMOVED)
    return;
  auto* pair = reinterpret_cast<LPCITEMIDLIST*>(itemListPair);
  zerk::HeapBlock<char> owned(pair ? GetPathFromIdListA(pair[0]) : nullptr);
  char* path = owned.get();
  if (!path)
    return;
  // Terminated at MAX_PATH - 1 before any string call.
  path[MAX_PATH - 1] = '\0';
  // Any path of the form "X:\..." is taken, e.g. "e:\" gives letter E; other paths are ignored.
  bool root = strlen(path) > 2 && path[1] == ':' && path[2] == '\\';
  char first = path[0];
  if (!root)
    return;
  uint8_t letter = static_cast<uint8_t>(first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first);
  if (clDevice* d = FindLetter(GetDeviceList(kDeviceListDriveLetters), letter)) {
    d->State = kDeviceChanged;
    d->DropDisplayName();
  }
}

// Reads the broadcast by offsets with memcpy, so no alignment is assumed. The device type is at 4.
// For volumes the unit mask is at 12 and the flags at 16; for device nodes the DevInst is at 12;
// for interfaces *value points at the name at 28. DBTF_MEDIA separates media changes from volume
// arrivals.
BroadcastCategory DecodeDeviceBroadcast(const void* header, uintptr_t* value) {
  *value = 0;
  if (!header)
    return kBroadcastNone;
  const auto* bytes = static_cast<const uint8_t*>(header);
  DWORD type;
  memcpy(&type, bytes + 4, 4);
  switch (type) {
    case DBT_DEVTYP_VOLUME: {
      DWORD mask;
      WORD flags;
      memcpy(&mask, bytes + 12, 4);
      memcpy(&flags, bytes + 16, 2);
      *value = mask;
      return (flags & DBTF_MEDIA) ? kBroadcastMedia : kBroadcastVolume;
    }
    case DBT_DEVTYP_DEVICEINTERFACE:
      *value = reinterpret_cast<uintptr_t>(bytes + 28);
      return kBroadcastInterface;
    case DBT_DEVTYP_DEVNODE: {
      DWORD devInst;
      memcpy(&devInst, bytes + 12, 4);
      *value = devInst;
      return kBroadcastDevNode;
    }
    default:
      return kBroadcastNone;
  }
}

// DBT_DEVNODES_CHANGED only queues a refresh. Volume and media arrivals update the letter list at
// once, while interface and node arrivals queue a refresh. Removals mark members removed right
// away without deleting them.
void OnDeviceChange(WPARAM event, LPARAM broadcast) {
  if (event == DBT_DEVNODES_CHANGED) {
    RequestDeviceRefresh();
    return;
  }
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
    return;
  uintptr_t value;
  BroadcastCategory category = DecodeDeviceBroadcast(reinterpret_cast<const void*>(broadcast), &value);
  clDeviceList* letters = GetDeviceList(kDeviceListDriveLetters);
  uint32_t mask = static_cast<uint32_t>(value);
  if (event == DBT_DEVICEARRIVAL) {
    switch (category) {
      case kBroadcastVolume: AddDriveLetters(letters, mask); break;
      case kBroadcastMedia: MarkMediaArrived(letters, mask); break;
      case kBroadcastInterface:
      case kBroadcastDevNode: RequestDeviceRefresh(); break;
      default: break;
    }
    return;
  }
  switch (category) {
    case kBroadcastVolume: MarkDriveLettersRemoved(letters, mask); break;
    case kBroadcastMedia: MarkMediaRemoved(letters, mask); break;
    case kBroadcastInterface: {
      const char* name = reinterpret_cast<const char*>(value);
      clDevice* d = FindAnyDeviceByPrefixedPath(name);
      // A wide name has a zero second byte; a narrow one is never read as wide.
      if (!d && name[0] && name[1] == '\0')
        d = FindAnyDeviceByPrefixedPathW(reinterpret_cast<const wchar_t*>(value));
      if (d)
        d->State = kDeviceRemoved;
      break;
    }
    case kBroadcastDevNode:
      if (clDevice* d = FindAnyDeviceByDevInst(mask))
        d->State = kDeviceRemoved;
      break;
    default: break;
  }
}

// The shell message number is assigned at run time, so it is compared before the fixed messages;
// power broadcasts are ignored.
void HandleDeviceMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsShellChangeMessage(message))
    OnShellMediaChange(wParam, lParam);
  else if (message == WM_POWERBROADCAST)
    return;
  else if (message == WM_DEVICECHANGE)
    OnDeviceChange(wParam, lParam);
}

// Each request restarts the countdown, so a burst of broadcasts yields a single refresh, counted
// from the last request.
void RequestDeviceRefresh() {
  g_registry.refreshPending = true;
  g_registry.countdown = kRefreshTicks;
}

// Counts down first. With countdown 10, ten calls return early, and the eleventh clears the
// pending flag and enumerates every list except drive letters.
void RefreshDeviceLists() {
  if (g_registry.countdown > 0) {
    --g_registry.countdown;
    return;
  }
  g_registry.refreshPending = false;
  for (int i = 0; i < g_registry.count; ++i) {
    clDeviceList* list = g_registry.lists[i];
    switch (list->Kind) {
      case kDeviceListDisks: RefreshDiskList(list); break;
      case kDeviceListOptical: RefreshOpticalList(list); break;
      case kDeviceListHid: RefreshHidList(list); break;
      case kDeviceListUsb: RefreshUsbList(list); break;
      case kDeviceListVolumes: RefreshVolumeList(list); break;
      default: break;  // drive letters are never re-enumerated
    }
  }
}

// Created and settled members don't count; added, changed and removed members do, and so does a
// queued refresh.
bool DeviceListChangesWaiting() {
  if (!g_registry.lists)
    return false;
  if (g_registry.refreshPending)
    return true;
  for (int i = 0; i < g_registry.count; ++i)
    for (clDevice* d = FirstDevice(g_registry.lists[i]); d; d = NextDevice(d))
      if (d->State == kDeviceAdded || d->State == kDeviceChanged || d->State == kDeviceRemoved)
        return true;
  return false;
}

// While a refresh is queued, ticks only drive it and no callback runs. Otherwise every member of
// every list is passed to the callback, which may remove and delete it.
void DeviceListsTick(DeviceCallback callback) {
  if (!g_registry.lists)
    return;
  if (g_registry.refreshPending) {
    RefreshDeviceLists();
    return;
  }
  if (callback)
    for (int i = 0; i < g_registry.count; ++i)
      ForEachDevice(g_registry.lists[i], callback);
}
