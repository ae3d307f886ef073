// SetupAPI enumeration and Configuration Manager answers for the bench's devices. Record sizes are
// checked against this DLL's own bitness, which is the caller's: a 32-bit size from a 64-bit program
// is refused as Windows refuses it.
#include "emu/calls.h"
#include "emu/usb.h"

#include <cstring>

namespace emu {
namespace {

// Device-instance number of the root node. Volumes report it as their parent, Locate returns it
// for a null or empty id, and GetDevNodeStatus reports it present and started.
const DWORD kRootDevInst = 1;

// The object behind an HDEVINFO: the pointer itself is the handle. A handle is accepted only while
// its set is recorded in Sets().
struct DeviceSet {
  DWORD magic = 0x5345544Du;
  GUID guid = {};
  // True when the set was built with DIGCF_DEVICEINTERFACE, so the class GUID was matched against
  // interface classes rather than setup classes.
  bool interfaces = false;
  // Device-instance numbers in enumeration order: disks, then volumes, then USB nodes.
  // EnumDeviceInfo's index counts into this list.
  std::vector<DWORD> devInsts;
};

// Registry of live sets, a function-local static built on first use. Its callers touch it under
// Locked.
std::set<DeviceSet*>& Sets() {
  static std::set<DeviceSet*> sets;
  return sets;
}

// Validates a handle by membership rather than by reading through it, so a destroyed or foreign
// handle yields null and its memory is never dereferenced.
DeviceSet* FindSet(HDEVINFO h) {
  auto* set = reinterpret_cast<DeviceSet*>(h);
  return Sets().count(set) ? set : nullptr;
}

bool SameGuid(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof a) == 0; }

// A node that is neither a disk nor a USB node falls through to the volume class, including an
// unknown number.
const GUID& SetupClassOf(DWORD devInst) {
  if (Disk* d = DiskOfDevInst(devInst)) return d->SetupClass();
  if (UsbNodeOfDevInst(devInst)) return kUsbSetupClass;
  return kVolumeSetupClass;
}

// The interface class of a device node, null when it has none.
const GUID* InterfaceClassOf(DWORD devInst) {
  if (Disk* d = DiskOfDevInst(devInst)) return &d->InterfaceClass();
  if (UsbNode* n = UsbNodeOfDevInst(devInst)) return n->InterfaceClass();
  return &kVolumeInterface;
}

// Present devices of a class, in bench order; started or not (the caller asks CM about that).
HDEVINFO GetClassDevs(const GUID* guid, DWORD flags) {
  Locked lock;
  auto* set = new DeviceSet;
  set->interfaces = (flags & DIGCF_DEVICEINTERFACE) != 0;
  bool all = (flags & DIGCF_ALLCLASSES) != 0;
  if (guid) set->guid = *guid;
  bool presentOnly = (flags & DIGCF_PRESENT) != 0;
  for (auto& d : Machine().disks) {
    const GUID& cls = set->interfaces ? d->InterfaceClass() : d->SetupClass();
    if ((all || (guid && SameGuid(cls, *guid))) && (d->present || !presentOnly)) set->devInsts.push_back(d->devInst);
  }
  for (auto& v : Machine().volumes) {
    const GUID& cls = set->interfaces ? kVolumeInterface : kVolumeSetupClass;
    if ((all || (guid && SameGuid(cls, *guid))) && (v->Present() || !presentOnly)) set->devInsts.push_back(v->devInst);
  }
  for (auto& n : Machine().usbNodes) {
    const GUID* cls = set->interfaces ? n->InterfaceClass() : &kUsbSetupClass;
    if (cls && (all || (guid && SameGuid(*cls, *guid)))) set->devInsts.push_back(n->devInst);
  }
  Sets().insert(set);
  Trace("setupdi class=%s flags=0x%lX -> %u devices", guid ? GuidText(*guid).c_str() : "all", flags,
        static_cast<unsigned>(set->devInsts.size()));
  return reinterpret_cast<HDEVINFO>(set);
}

// The ANSI and wide entry points ignore the enumerator and window arguments; only the GUID and
// flags choose the devices.
HDEVINFO WINAPI GetClassDevsA(const GUID* guid, PCSTR, HWND, DWORD flags) { return GetClassDevs(guid, flags); }
HDEVINFO WINAPI GetClassDevsW(const GUID* guid, PCWSTR, HWND, DWORD flags) { return GetClassDevs(guid, flags); }

// Sets the thread's last error and returns FALSE, the SetupAPI failure convention.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// cbSize must equal this build's SP_DEVINFO_DATA exactly. An index at or past the end gives
// ERROR_NO_MORE_ITEMS, which ends the caller's loop. Reserved gets index + 1, so it is never zero
// for a returned entry.
BOOL WINAPI EnumDeviceInfo(HDEVINFO h, DWORD index, PSP_DEVINFO_DATA data) {
  Locked lock;
  DeviceSet* set = FindSet(h);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (index >= set->devInsts.size()) return Fail(ERROR_NO_MORE_ITEMS);
  DWORD devInst = set->devInsts[index];
  data->ClassGuid = SetupClassOf(devInst);
  data->DevInst = devInst;
  data->Reserved = index + 1;
  return TRUE;
}

// The interface path of a device instance, or empty.
std::string InterfacePathOf(DWORD devInst) {
  if (Disk* d = DiskOfDevInst(devInst)) return d->InterfacePath();
  if (Volume* v = VolumeOfDevInst(devInst)) return v->InterfacePath();
  if (UsbNode* n = UsbNodeOfDevInst(devInst)) return n->InterfacePath();
  return std::string();
}

// The guid argument is matched on its own and need not equal the set's class. Example: a set
// holding disk 5 and volume 9, asked for the volume interface, gives Reserved = 9 at index 0 and
// ERROR_NO_MORE_ITEMS at index 1. Reserved carries the device-instance number on to
// InterfaceDetail.
BOOL WINAPI EnumDeviceInterfaces(HDEVINFO h, PSP_DEVINFO_DATA info, const GUID* guid, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
  Locked lock;
  DeviceSet* set = FindSet(h);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (!guid) return Fail(ERROR_INVALID_PARAMETER);
  // Each device of ours has one interface; with a device given, index counts that device's interfaces.
  std::vector<DWORD> matching;
  for (DWORD devInst : set->devInsts) {
    if (info && info->DevInst != devInst) continue;
    const GUID* cls = InterfaceClassOf(devInst);
    if (cls && SameGuid(*cls, *guid)) matching.push_back(devInst);
  }
  if (index >= matching.size()) return Fail(ERROR_NO_MORE_ITEMS);
  data->InterfaceClassGuid = *guid;
  data->Flags = SPINT_ACTIVE;
  data->Reserved = matching[index];
  return TRUE;
}

// Supports the two-call sizing pattern. required and info are filled before the detail checks, so
// they are valid even on the sizing call. A null detail with size 0 fails with
// ERROR_INSUFFICIENT_BUFFER; a null detail with a nonzero size fails with ERROR_INVALID_PARAMETER.
// Example: a 40-character path in the wide form needs the offset of DevicePath plus 41 × 2 bytes.
template <typename Detail, typename Char>
BOOL InterfaceDetail(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data, Detail* detail, DWORD size, DWORD* required,
                     PSP_DEVINFO_DATA info) {
  Locked lock;
  DeviceSet* set = FindSet(h);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  // The device comes from the Reserved value EnumDeviceInterfaces stored. The set is consulted
  // only to validate the handle.
  DWORD devInst = static_cast<DWORD>(data->Reserved);
  std::string path = InterfacePathOf(devInst);
  if (path.empty()) return Fail(ERROR_INVALID_PARAMETER);
  std::basic_string<Char> text;
  // Each byte, read as unsigned, becomes one code unit of the output string.
  for (char c : path) text.push_back(static_cast<Char>(static_cast<unsigned char>(c)));
  DWORD need = static_cast<DWORD>(offsetof(Detail, DevicePath) + (text.size() + 1) * sizeof(Char));
  if (required) *required = need;
  if (info) {
    if (info->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    info->ClassGuid = SetupClassOf(devInst);
    info->DevInst = devInst;
  }
  if (!detail) return Fail(size ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
  if (detail->cbSize != sizeof(Detail)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The copy includes the terminating null counted in need.
  memcpy(detail->DevicePath, text.c_str(), (text.size() + 1) * sizeof(Char));
  return TRUE;
}

BOOL WINAPI InterfaceDetailA(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                             DWORD size, PDWORD required, PSP_DEVINFO_DATA info) {
  return InterfaceDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_A, char>(h, data, detail, size, required, info);
}

BOOL WINAPI InterfaceDetailW(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                             DWORD size, PDWORD required, PSP_DEVINFO_DATA info) {
  return InterfaceDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_W, wchar_t>(h, data, detail, size, required, info);
}

// The set is unregistered before it is freed, so destroying the same handle twice fails the second
// time with ERROR_INVALID_HANDLE.
BOOL WINAPI DestroyDeviceInfoList(HDEVINFO h) {
  Locked lock;
  DeviceSet* set = FindSet(h);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  Sets().erase(set);
  delete set;
  return TRUE;
}

// Registry properties of a device node, as (type, bytes).
bool Property(DWORD devInst, ULONG property, DWORD& type, std::string& bytes) {
  std::string text;
  type = REG_SZ;
  if (Disk* d = DiskOfDevInst(devInst)) {
    switch (property) {
      case CM_DRP_DEVICEDESC: text = d->deviceClass == DeviceClass::Cdrom ? "CD-ROM Drive" : "Disk drive"; break;
      case CM_DRP_FRIENDLYNAME: text = d->friendlyName; break;
      case CM_DRP_DRIVER: text = d->driverKey; break;
      case CM_DRP_SERVICE: text = d->deviceClass == DeviceClass::Cdrom ? "cdrom" : "disk"; break;
      case CM_DRP_CLASSGUID: text = GuidText(d->SetupClass()); break;
      case CM_DRP_HARDWAREID: {
        // The hardware ID is the instance ID cut at its last backslash. Example: "A\\B\\C" gives
        // "A\\B". With no backslash, rfind yields npos and substr keeps the whole ID.
        std::string id = d->instanceId.substr(0, d->instanceId.rfind('\\'));
        type = REG_MULTI_SZ;
        bytes = id + '\0' + '\0';
        return true;
      }
      default: return false;
    }
  } else if (Volume* v = VolumeOfDevInst(devInst)) {
    switch (property) {
      case CM_DRP_DEVICEDESC: text = "Generic volume"; break;
      case CM_DRP_CLASSGUID: text = GuidText(kVolumeSetupClass); break;
      case CM_DRP_SERVICE: text = "volume"; break;
      default: (void)v; return false;
    }
  } else if (UsbNode* n = UsbNodeOfDevInst(devInst)) {
    switch (property) {
      case CM_DRP_DEVICEDESC: text = UsbDeviceDescription(*n); break;
      case CM_DRP_DRIVER: text = n->driverKey; break;
      // Controllers and hubs have fixed service names; every other USB kind reports the USB
      // storage service.
      case CM_DRP_SERVICE: text = n->kind == UsbKind::Controller ? "usbehci" : n->kind == UsbKind::Hub ? "usbhub" : "USBSTOR"; break;
      case CM_DRP_CLASSGUID: text = GuidText(kUsbSetupClass); break;
      case CM_DRP_HARDWAREID: {
        type = REG_MULTI_SZ;
        bytes = n->instanceId.substr(0, n->instanceId.rfind('\\')) + '\0' + '\0';
        return true;
      }
      default: return false;
    }
  } else {
    return false;
  }
  bytes = text + '\0';
  return true;
}

// Wide output puts a zero byte after every byte, giving UTF-16LE text for ASCII. Example: "Disk
// drive" is 11 bytes narrow and 22 wide. On entry *length is the buffer's room; after the lookups
// succeed it holds the bytes needed, even when the buffer is null or too small (CR_BUFFER_SMALL).
CONFIGRET GetProperty(DWORD devInst, ULONG property, PULONG type, PVOID buffer, PULONG length, bool wide) {
  Locked lock;
  if (!length) return CR_INVALID_POINTER;
  // An unknown node is told apart from a known node lacking the property. The root is none of
  // these kinds, so it gets CR_NO_SUCH_DEVNODE.
  if (!DiskOfDevInst(devInst) && !VolumeOfDevInst(devInst) && !UsbNodeOfDevInst(devInst)) return CR_NO_SUCH_DEVNODE;
  DWORD t;
  std::string bytes;
  if (!Property(devInst, property, t, bytes)) return CR_NO_SUCH_VALUE;
  std::string out = bytes;
  if (wide) {
    out.clear();
    for (char c : bytes) {
      out.push_back(c);
      out.push_back('\0');
    }
  }
  if (type) *type = t;
  ULONG room = *length;
  *length = static_cast<ULONG>(out.size());
  if (!buffer || room < out.size()) return CR_BUFFER_SMALL;
  memcpy(buffer, out.data(), out.size());
  return CR_SUCCESS;
}

CONFIGRET WINAPI GetPropertyA(DEVINST devInst, ULONG property, PULONG type, PVOID buffer, PULONG length, ULONG) {
  return GetProperty(devInst, property, type, buffer, length, false);
}

CONFIGRET WINAPI GetPropertyW(DEVINST devInst, ULONG property, PULONG type, PVOID buffer, PULONG length, ULONG) {
  return GetProperty(devInst, property, type, buffer, length, true);
}

// The set handle is not checked; the node comes from info alone. required receives what
// GetProperty left in length, which stays the caller's size when the node or property is unknown.
// Every failure other than a small buffer becomes ERROR_INVALID_DATA.
BOOL WINAPI DeviceRegistryPropertyA(HDEVINFO h, PSP_DEVINFO_DATA info, DWORD property, PDWORD type, PBYTE buffer,
                                    DWORD size, PDWORD required) {
  if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  ULONG length = size;
  CONFIGRET r = GetProperty(info->DevInst, property, type, buffer, &length, false);
  if (required) *required = length;
  if (r == CR_SUCCESS) return TRUE;
  return Fail(r == CR_BUFFER_SMALL ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_DATA);
}

// Same as the ANSI form, with wide text and byte counts doubled.
BOOL WINAPI DeviceRegistryPropertyW(HDEVINFO h, PSP_DEVINFO_DATA info, DWORD property, PDWORD type, PBYTE buffer,
                                    DWORD size, PDWORD required) {
  if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  ULONG length = size;
  CONFIGRET r = GetProperty(info->DevInst, property, type, buffer, &length, true);
  if (required) *required = length;
  if (r == CR_SUCCESS) return TRUE;
  return Fail(r == CR_BUFFER_SMALL ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_DATA);
}

// Class keys live under the current user's key, one per process, filled from the bench.
HKEY WINAPI OpenClassRegKey(const GUID* guid, REGSAM access) {
  if (!guid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  }
  std::string cls;
  if (SameGuid(*guid, kDiskSetupClass)) cls = "disk";
  else if (SameGuid(*guid, kCdromSetupClass)) cls = "cdrom";
  else if (SameGuid(*guid, kVolumeSetupClass)) cls = "volume";
  // A subkey per process ID keeps the class keys of separate processes apart. The key is created
  // volatile.
  std::wstring path = L"Software\\ZerkDeviceEmulator\\" + std::to_wstring(GetCurrentProcessId()) + L"\\" + Widen(GuidText(*guid));
  HKEY key;
  // The key is created with full access, then closed and reopened below with the caller's access,
  // so the returned handle has just the rights asked for.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    SetLastError(ERROR_INVALID_CLASS);
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  }
  {
    Locked lock;
    auto it = Machine().classKeys.find(cls);
    if (it != Machine().classKeys.end()) {
      // Turns a space-separated list into REG_MULTI_SZ. Empty runs from repeated spaces are
      // skipped, and the byte count is code units × 2. Example: "a  b" becomes L"a\0b\0\0", 5
      // units or 10 bytes. An empty list writes nothing and leaves any existing value.
      auto put = [&](const wchar_t* name, const std::string& names) {
        if (names.empty()) return;
        std::wstring multi;
        size_t at = 0;
        while (at < names.size()) {
          size_t end = names.find(' ', at);
          if (end == std::string::npos) end = names.size();
          if (end > at) multi += Widen(names.substr(at, end - at)) + L'\0';
          at = end + 1;
        }
        multi += L'\0';
        RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                       static_cast<DWORD>(multi.size() * 2));
      };
      put(L"UpperFilters", it->second.upperFilters);
      put(L"LowerFilters", it->second.lowerFilters);
    }
  }
  RegCloseKey(key);
  HKEY opened;
  LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, &opened);
  if (r != ERROR_SUCCESS) {
    SetLastError(r);
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  }
  return opened;
}

// The root and USB nodes are reported present and started. An absent disk or volume gives the same
// CR_NO_SUCH_DEVINST as an unknown number. A present but unstarted node reports DN_HAS_PROBLEM
// with CM_PROB_FAILED_START. The outputs are written only on success.
CONFIGRET WINAPI GetDevNodeStatus(PULONG status, PULONG problem, DEVINST devInst, ULONG) {
  Locked lock;
  if (!status || !problem) return CR_INVALID_POINTER;
  bool present, started;
  if (devInst == kRootDevInst || UsbNodeOfDevInst(devInst)) {
    present = started = true;
  } else if (Disk* d = DiskOfDevInst(devInst)) {
    present = d->present;
    started = d->started;
  } else if (Volume* v = VolumeOfDevInst(devInst)) {
    present = v->Present();
    started = v->started;
  } else {
    return CR_NO_SUCH_DEVINST;
  }
  if (!present) return CR_NO_SUCH_DEVINST;
  *status = started ? (DN_STARTED | DN_DRIVER_LOADED) : DN_HAS_PROBLEM;
  *problem = started ? 0 : CM_PROB_FAILED_START;
  return CR_SUCCESS;
}

// Children in the order disks, volumes, USB nodes. Volumes hang only under the root, absent disks
// and volumes are skipped, and USB nodes are listed whatever their state. The function takes no
// lock; its callers hold one.
std::vector<DWORD> Children(DWORD parent) {
  std::vector<DWORD> out;
  for (auto& d : Machine().disks)
    if (d->present && d->parentDevInst == parent) out.push_back(d->devInst);
  if (parent == kRootDevInst)
    for (auto& v : Machine().volumes)
      if (v->Present()) out.push_back(v->devInst);
  for (auto& n : Machine().usbNodes)
    if (n->ParentDevInst() == parent) out.push_back(n->devInst);
  return out;
}

// The root has no parent and gets CR_NO_SUCH_DEVNODE; an unknown number gets CR_NO_SUCH_DEVINST.
CONFIGRET WINAPI GetParent(PDEVINST parent, DEVINST devInst, ULONG) {
  Locked lock;
  if (!parent) return CR_INVALID_POINTER;
  if (Disk* d = DiskOfDevInst(devInst)) {
    if (!d->present) return CR_NO_SUCH_DEVINST;
    *parent = d->parentDevInst;
    return CR_SUCCESS;
  }
  if (Volume* v = VolumeOfDevInst(devInst)) {
    if (!v->Present()) return CR_NO_SUCH_DEVINST;
    *parent = kRootDevInst;
    return CR_SUCCESS;
  }
  if (UsbNode* n = UsbNodeOfDevInst(devInst)) {
    *parent = n->ParentDevInst();
    return CR_SUCCESS;
  }
  return devInst == kRootDevInst ? CR_NO_SUCH_DEVNODE : CR_NO_SUCH_DEVINST;
}

// An unknown number simply has no children, so it also gets CR_NO_SUCH_DEVNODE.
CONFIGRET WINAPI GetChild(PDEVINST child, DEVINST devInst, ULONG) {
  Locked lock;
  if (!child) return CR_INVALID_POINTER;
  std::vector<DWORD> kids = Children(devInst);
  if (kids.empty()) return CR_NO_SUCH_DEVNODE;
  *child = kids[0];
  return CR_SUCCESS;
}

// The parent is the disk's or USB node's parent, and the root for volumes and anything else.
// Example: root children [5, 9] give 9 as the sibling of 5, and none for 9. The root itself is not
// among its own children, so it has no sibling.
CONFIGRET WINAPI GetSibling(PDEVINST sibling, DEVINST devInst, ULONG) {
  Locked lock;
  if (!sibling) return CR_INVALID_POINTER;
  DWORD parent = kRootDevInst;
  if (Disk* d = DiskOfDevInst(devInst)) parent = d->parentDevInst;
  if (UsbNode* n = UsbNodeOfDevInst(devInst)) parent = n->ParentDevInst();
  std::vector<DWORD> kids = Children(parent);
  for (size_t i = 0; i + 1 < kids.size(); ++i)
    if (kids[i] == devInst) {
      *sibling = kids[i + 1];
      return CR_SUCCESS;
    }
  return CR_NO_SUCH_DEVNODE;
}

// An empty result means unknown or absent, which the callers turn into CR_NO_SUCH_DEVINST.
std::string InstanceId(DWORD devInst) {
  if (devInst == kRootDevInst) return "HTREE\\ROOT\\0";
  if (Disk* d = DiskOfDevInst(devInst)) return d->present ? d->instanceId : std::string();
  if (Volume* v = VolumeOfDevInst(devInst)) return v->Present() ? v->instanceId : std::string();
  if (UsbNode* n = UsbNodeOfDevInst(devInst)) return n->instanceId;
  return std::string();
}

// Disks, volumes and USB nodes are searched in that order, and the first SameText match wins.
// Absent disks and volumes are never found.
CONFIGRET Locate(PDEVINST devInst, const std::string* id) {
  Locked lock;
  if (!devInst) return CR_INVALID_POINTER;
  if (!id || id->empty()) {
    *devInst = kRootDevInst;
    return CR_SUCCESS;
  }
  for (auto& d : Machine().disks)
    if (d->present && SameText(d->instanceId, *id)) {
      *devInst = d->devInst;
      return CR_SUCCESS;
    }
  for (auto& v : Machine().volumes)
    if (v->Present() && SameText(v->instanceId, *id)) {
      *devInst = v->devInst;
      return CR_SUCCESS;
    }
  for (auto& n : Machine().usbNodes)
    if (SameText(n->instanceId, *id)) {
      *devInst = n->devInst;
      return CR_SUCCESS;
    }
  return CR_NO_SUCH_DEVNODE;
}

// A null pointer and an empty string both locate the root.
CONFIGRET WINAPI LocateA(PDEVINST devInst, DEVINSTID_A id, ULONG) {
  std::string text = id ? id : "";
  return Locate(devInst, id ? &text : nullptr);
}

CONFIGRET WINAPI LocateW(PDEVINST devInst, DEVINSTID_W id, ULONG) {
  std::string text = id ? Narrow(id) : "";
  return Locate(devInst, id ? &text : nullptr);
}

// length counts characters. The node is checked before the buffer, so an unknown node reports
// CR_NO_SUCH_DEVINST even when the buffer is null.
CONFIGRET WINAPI GetDeviceIdA(DEVINST devInst, PSTR buffer, ULONG length, ULONG) {
  Locked lock;
  std::string id = InstanceId(devInst);
  if (id.empty()) return CR_NO_SUCH_DEVINST;
  if (!buffer) return CR_INVALID_POINTER;
  if (length < id.size()) return CR_BUFFER_SMALL;
  memcpy(buffer, id.c_str(), id.size());
  if (length > id.size()) buffer[id.size()] = '\0';  // Windows adds the terminator only when it fits
  return CR_SUCCESS;
}

// The size excludes the terminator, so a buffer of exactly this length gets none from
// GetDeviceIdA.
CONFIGRET WINAPI GetDeviceIdSize(PULONG length, DEVINST devInst, ULONG) {
  Locked lock;
  if (!length) return CR_INVALID_POINTER;
  std::string id = InstanceId(devInst);
  if (id.empty()) return CR_NO_SUCH_DEVINST;
  *length = static_cast<ULONG>(id.size());
  return CR_SUCCESS;
}

// The removal, eject, property-write and enable calls change nothing on a bench.
CONFIGRET WINAPI EjectA(DEVINST devInst, PPNP_VETO_TYPE, LPSTR, ULONG, ULONG) {
  Trace("cm eject devinst=0x%lX -> refused", devInst);
  return CR_FAILURE;
}
CONFIGRET WINAPI QueryAndRemoveA(DEVINST devInst, PPNP_VETO_TYPE, LPSTR, ULONG, ULONG) {
  Trace("cm remove devinst=0x%lX -> refused", devInst);
  return CR_FAILURE;
}
// These fail without a trace line, unlike eject and remove above.
CONFIGRET WINAPI QueryRemove(DEVINST, ULONG) { return CR_FAILURE; }
CONFIGRET WINAPI RemoveSubTree(DEVINST, ULONG) { return CR_FAILURE; }
CONFIGRET WINAPI SetPropertyA(DEVINST, ULONG, PCVOID, ULONG, ULONG) { return CR_FAILURE; }
CONFIGRET WINAPI SetPropertyW(DEVINST, ULONG, PCVOID, ULONG, ULONG) { return CR_FAILURE; }
CONFIGRET WINAPI EnableDevNode(DEVINST, ULONG) { return CR_FAILURE; }
CONFIGRET WINAPI DisableDevNode(DEVINST, ULONG) { return CR_FAILURE; }

}  // namespace

// The handlers sit in an anonymous namespace, so other translation units reach them only through
// this table. Each field is named after the Windows call it answers.
void FillSetupCalls(DeviceCalls& c) {
  c.SetupDiGetClassDevsA = GetClassDevsA;
  c.SetupDiGetClassDevsW = GetClassDevsW;
  c.SetupDiEnumDeviceInfo = EnumDeviceInfo;
  c.SetupDiEnumDeviceInterfaces = EnumDeviceInterfaces;
  c.SetupDiGetDeviceInterfaceDetailA = InterfaceDetailA;
  c.SetupDiGetDeviceInterfaceDetailW = InterfaceDetailW;
  c.SetupDiGetDeviceRegistryPropertyA = DeviceRegistryPropertyA;
  c.SetupDiGetDeviceRegistryPropertyW = DeviceRegistryPropertyW;
  c.SetupDiDestroyDeviceInfoList = DestroyDeviceInfoList;
  c.SetupDiOpenClassRegKey = OpenClassRegKey;
  c.CM_Get_DevNode_Status = GetDevNodeStatus;
  c.CM_Get_Child = GetChild;
  c.CM_Get_Sibling = GetSibling;
  c.CM_Get_Parent = GetParent;
  c.CM_Locate_DevNodeA = LocateA;
  c.CM_Locate_DevNodeW = LocateW;
  c.CM_Get_Device_IDA = GetDeviceIdA;
  c.CM_Get_Device_ID_Size = GetDeviceIdSize;
  c.CM_Request_Device_EjectA = EjectA;
  c.CM_Query_And_Remove_SubTreeA = QueryAndRemoveA;
  c.CM_Query_Remove_SubTree = QueryRemove;
  c.CM_Remove_SubTree = RemoveSubTree;
  c.CM_Get_DevNode_Registry_PropertyA = GetPropertyA;
  c.CM_Get_DevNode_Registry_PropertyW = GetPropertyW;
  c.CM_Set_DevNode_Registry_PropertyA = SetPropertyA;
  c.CM_Set_DevNode_Registry_PropertyW = SetPropertyW;
  c.CM_Enable_DevNode = EnableDevNode;
  c.CM_Disable_DevNode = DisableDevNode;
}

}  // namespace emu
