// Device-change registrations, the events that a test triggers (plug, unplug, media change), and the
// shell's media notifications with item lists that only this emulator's SHGetPathFromIDListA/W resolve.
#include "emu/calls.h"
#include "emu/usb.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace emu {
namespace {

// One RegisterDeviceNotificationA/W call. Its address is the HDEVNOTIFY handed back, and
// Unregister deletes it.
struct Registration {
  HWND window = nullptr;
  bool wide = false;
  // Set only for a DBT_DEVTYP_DEVICEINTERFACE filter. Handle registrations never receive interface
  // messages; they only see the broadcasts queued for every window.
  bool interfaceFilter = false;
  bool allInterfaces = false;
  GUID guid = {};
};

// One SHChangeNotifyRegister call. The id is this emulator's own number, which is separate from
// the system's shellId.
struct ShellRegistration {
  ULONG id;
  HWND window;
  UINT message;
  LONG events;
  ULONG shellId;  // the same registration with the system's shell, 0 when it refused
};

// An item list of ours: one item naming a drive root, then the terminating zero size.
#pragma pack(push, 1)
struct DrivePidl {
  // Size of the single item: offsetof(end) = 2 + 4 + 1 + 1 = 8 bytes. The zero `end` that follows
  // terminates the list.
  USHORT cb;
  char magic[4];
  char letter;
  char pad;
  USHORT end;
};
#pragma pack(pop)

// Owns its Registration objects. Every read and change happens under Locked.
std::vector<Registration*> g_registrations;
std::vector<ShellRegistration> g_shell;
ULONG g_nextShellId = 1;
// Every item list PostShell has handed out, so PathFromIdList can tell them apart from the
// system's lists.
std::set<const void*> g_pidls;

HDEVNOTIFY Register(HANDLE recipient, LPVOID filter, DWORD flags, bool wide) {
  auto* header = static_cast<DEV_BROADCAST_HDR*>(filter);
  auto* r = new Registration;
  r->window = static_cast<HWND>(recipient);
  r->wide = wide;
  if (header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
    // The filter must hold the fixed fields plus one name character. With the usual 32-byte
    // structures that is 29 bytes narrow and 30 bytes wide.
    DWORD least = wide ? sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) - sizeof(wchar_t) : sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) - 3;
    if (header->dbch_size < least) {
      delete r;
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    r->interfaceFilter = true;
    r->allInterfaces = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
    // The A layout is used for both variants because the fields before the name are the same, so
    // the GUID sits at the same offset.
    r->guid = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(header)->dbcc_classguid;
  }
  Locked lock;
  g_registrations.push_back(r);
  Trace("notify register %s %s", r->interfaceFilter ? GuidText(r->guid).c_str() : "handle", wide ? "wide" : "narrow");
  // Unregister only compares this value against the stored pointers, so an unknown handle is never
  // dereferenced.
  return reinterpret_cast<HDEVNOTIFY>(r);
}

HDEVNOTIFY WINAPI RegisterA(HANDLE recipient, LPVOID filter, DWORD flags) { return Register(recipient, filter, flags, false); }
HDEVNOTIFY WINAPI RegisterW(HANDLE recipient, LPVOID filter, DWORD flags) { return Register(recipient, filter, flags, true); }

BOOL WINAPI Unregister(HDEVNOTIFY handle) {
  Locked lock;
  for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it)
    if (reinterpret_cast<HDEVNOTIFY>(*it) == handle) {
      delete *it;
      g_registrations.erase(it);
      Trace("notify unregister -> 0");
      return TRUE;
    }
  Trace("notify unregister -> %d", ERROR_INVALID_HANDLE);
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

// The system's shell gets the registration too, so that the shell's own notifications of files
// (SHChangeNotify in the program) still reach the window beside the emulator's media messages.
ULONG WINAPI ShellRegister(HWND window, int sources, LONG events, UINT message, int count, const SHChangeNotifyEntry* entries) {
  // The system call is made outside the lock. shellId stays 0 when no entries are given or when
  // the system returns 0, and ShellDeregister then skips the system side.
  const ULONG shellId = entries && count > 0 ? ::SHChangeNotifyRegister(window, sources, events, message, count, entries) : 0;
  Locked lock;
  // Ids start at 1 and only grow, so they are never reused after deregistration.
  ULONG id = g_nextShellId++;
  g_shell.push_back({id, window, message, events, shellId});
  Trace("shell register message=%u", message);
  return id;
}

BOOL WINAPI ShellDeregister(ULONG id) {
  Locked lock;
  for (auto it = g_shell.begin(); it != g_shell.end(); ++it)
    if (it->id == id) {
      if (it->shellId) ::SHChangeNotifyDeregister(it->shellId);
      g_shell.erase(it);
      Trace("shell deregister %lu -> 1", id);
      return TRUE;
    }
  Trace("shell deregister %lu -> 0", id);
  return FALSE;
}

BOOL WINAPI PathFromIdList(PCIDLIST_ABSOLUTE list, LPSTR path) {
  {
    Locked lock;
    // Only lists made by PostShell are answered here, for example letter 'E' gives "E:\". The
    // caller's buffer must hold four characters. Every other list goes to the system after the
    // lock is released.
    if (g_pidls.count(list)) {
      const auto* p = reinterpret_cast<const DrivePidl*>(list);
      path[0] = p->letter;
      path[1] = ':';
      path[2] = '\\';
      path[3] = '\0';
      return TRUE;
    }
  }
  return ::SHGetPathFromIDListA(list, path);
}

BOOL WINAPI PathFromIdListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  {
    Locked lock;
    if (g_pidls.count(list)) {
      const auto* p = reinterpret_cast<const DrivePidl*>(list);
      path[0] = wchar_t(p->letter);
      path[1] = L':';
      path[2] = L'\\';
      path[3] = 0;
      return TRUE;
    }
  }
  return ::SHGetPathFromIDListW(list, path);
}

// Every window registered through the seam gets the broadcasts Windows sends to all top-level windows.
std::vector<HWND> AllWindows() {
  std::vector<HWND> out;
  auto add = [&](HWND w) {
    if (w && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  };
  for (Registration* r : g_registrations) add(r->window);
  for (const ShellRegistration& s : g_shell) add(s.window);
  return out;
}

void Send(HWND window, WPARAM event, const void* broadcast) {
  DWORD_PTR result;
  // Waits up to 10 seconds for each window and ignores the reply. `broadcast` must stay alive
  // until the call returns.
  SendMessageTimeoutW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast), SMTO_NORMAL, 10000, &result);
}

// ByRegistration gives each registration the A or W form it registered with. Narrow and Wide force
// one form on all of them.
enum class Names { ByRegistration, Narrow, Wide };

struct Message {
  HWND window;
  WPARAM event;
  std::vector<BYTE> broadcast;  // empty for DBT_DEVNODES_CHANGED
};

std::vector<BYTE> InterfaceBroadcast(const GUID& guid, const std::string& path, bool wide) {
  size_t nameAt = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  // For example, an 8-character path gives 28 + 9 = 37 bytes narrow and 28 + 18 = 46 bytes wide.
  // The zero fill provides the terminator.
  size_t size = nameAt + (path.size() + 1) * (wide ? 2 : 1);
  std::vector<BYTE> b(size, 0);
  auto* h = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(b.data());
  h->dbcc_size = static_cast<DWORD>(size);
  h->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  h->dbcc_classguid = guid;
  for (size_t i = 0; i < path.size(); ++i) {
    // Each char becomes one UTF-16 unit whose high byte stays zero.
    if (wide) b[nameAt + 2 * i] = static_cast<BYTE>(path[i]);
    else b[nameAt + i] = static_cast<BYTE>(path[i]);
  }
  return b;
}

std::vector<BYTE> VolumeBroadcast(DWORD mask, bool media) {
  std::vector<BYTE> b(sizeof(DEV_BROADCAST_VOLUME), 0);
  auto* v = reinterpret_cast<DEV_BROADCAST_VOLUME*>(b.data());
  v->dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
  v->dbcv_devicetype = DBT_DEVTYP_VOLUME;
  v->dbcv_unitmask = mask;
  v->dbcv_flags = media ? DBTF_MEDIA : 0;
  return b;
}

void QueueInterface(std::vector<Message>& out, WPARAM event, const GUID& guid, const std::string& path, Names names) {
  for (Registration* r : g_registrations) {
    // A registration matches when it asked for all classes or when its GUID equals the event's
    // class.
    if (!r->interfaceFilter || !(r->allInterfaces || memcmp(&r->guid, &guid, sizeof guid) == 0)) continue;
    bool wide = names == Names::Wide || (names == Names::ByRegistration && r->wide);
    out.push_back({r->window, event, InterfaceBroadcast(guid, path, wide)});
  }
}

void QueueAll(std::vector<Message>& out, WPARAM event, const std::vector<BYTE>& broadcast) {
  for (HWND w : AllWindows()) out.push_back({w, event, broadcast});
}

void QueueVolume(std::vector<Message>& out, WPARAM event, Volume& v, Names names) {
  QueueInterface(out, event, kVolumeInterface, v.InterfacePath(), names);
  // One bit per drive letter, so 'E' gives 1 << 4 = 0x10. A volume without a letter produces only
  // the interface message.
  if (v.letter) QueueAll(out, event, VolumeBroadcast(1u << (v.letter - 'A'), false));
}

void Deliver(const std::vector<Message>& messages) {
  // An empty broadcast is sent as LPARAM 0, which is what DBT_DEVNODES_CHANGED carries.
  for (const Message& m : messages) Send(m.window, m.event, m.broadcast.empty() ? nullptr : m.broadcast.data());
}

void PostShell(char letter, LONG event) {
  Locked lock;
  auto* pidl = new DrivePidl{static_cast<USHORT>(offsetof(DrivePidl, end)), {'Z', 'E', 'M', 'U'}, letter, 0, 0};
  // Recording the list lets PathFromIdList resolve it when the window later asks for the path.
  g_pidls.insert(pidl);
  // Windows passes a pair of item lists; the second is unused for media events.
  auto* pair = new LPCITEMIDLIST[2]{reinterpret_cast<LPCITEMIDLIST>(pidl), nullptr};
  for (const ShellRegistration& s : g_shell)
    if (s.events & event) PostMessageW(s.window, s.message, reinterpret_cast<WPARAM>(pair), event);
}

DWORD SetDiskPresent(const std::string& name, bool present, Names names) {
  std::vector<Message> messages;
  {
    Locked lock;
    Disk* d = FindDisk(name);
    if (!d) return ERROR_FILE_NOT_FOUND;
    // A disk already in the requested state gives 0 and sends nothing.
    if (d->present == present) return 0;
    std::vector<Volume*> volumes;
    for (auto& v : Machine().volumes)
      for (const Extent& e : v->extents)
        if (e.disk == d && v->present) volumes.push_back(v.get());
    d->present = present;
    // On plug the disk interface arrives before its volumes, and only volumes whose Present() is
    // now true are announced. On unplug the volumes go before the disk.
    if (present) {
      QueueInterface(messages, DBT_DEVICEARRIVAL, d->InterfaceClass(), d->InterfacePath(), names);
      for (Volume* v : volumes)
        if (v->Present()) QueueVolume(messages, DBT_DEVICEARRIVAL, *v, names);
    } else {
      for (Volume* v : volumes) QueueVolume(messages, DBT_DEVICEREMOVECOMPLETE, *v, names);
      QueueInterface(messages, DBT_DEVICEREMOVECOMPLETE, d->InterfaceClass(), d->InterfacePath(), names);
    }
    // DBT_DEVNODES_CHANGED goes to every window after the specific messages, in both directions.
    QueueAll(messages, DBT_DEVNODES_CHANGED, {});
  }
  // Messages are built under the lock and sent after it is released, so no SendMessageTimeoutW
  // wait happens while holding it.
  Deliver(messages);
  return 0;
}

DWORD SetVolumePresent(const std::string& name, bool present, Names names) {
  std::vector<Message> messages;
  {
    Locked lock;
    Volume* v = FindVolume(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (v->present == present) return 0;
    v->present = present;
    // Arrival is announced only when Present() says the volume is now usable. Removal is always
    // announced.
    if (v->Present() || !present) QueueVolume(messages, present ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, *v, names);
    QueueAll(messages, DBT_DEVNODES_CHANGED, {});
  }
  Deliver(messages);
  return 0;
}

DWORD SetMedia(const std::string& name, bool media) {
  std::vector<Message> messages;
  char letter;
  {
    Locked lock;
    Volume* v = FindVolume(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (v->media == media) return 0;
    v->media = media;
    letter = v->letter;
    // Only the volume broadcast is sent, with DBTF_MEDIA set, and there is no interface message. A
    // volume without a letter changes state silently.
    if (letter) QueueAll(messages, media ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, VolumeBroadcast(1u << (letter - 'A'), true));
  }
  Deliver(messages);
  // Runs after delivery and outside this lock, because PostShell takes the lock itself.
  if (letter) PostShell(letter, media ? SHCNE_MEDIAINSERTED : SHCNE_MEDIAREMOVED);
  return 0;
}

}  // namespace

// A command is "verb name option" separated by whitespace, for example "plug usb1 wide". Only the
// verb is case-insensitive. A failure returns a Win32 code and leaves its text in `error`.
DWORD RunControl(const std::string& command, std::string& error) {
  std::istringstream in(command);
  std::string verb, name, option;
  in >> verb >> name >> option;
  verb = Lower(verb);
  // hcd and write-rate are handled before the wide/narrow check, so their third word is their own
  // argument.
  if (verb == "hcd") {
    DWORD result = SetUsbHcd(name, option, error);
    Trace("control %s -> %lu", command.c_str(), result);
    return result;
  }
  if (verb == "write-rate") {
    uint64_t rate = 0;
    DWORD result = ParseBenchNumber(option, rate) ? SetWriteRate(name, rate) : ERROR_INVALID_PARAMETER;
    if (result == ERROR_INVALID_PARAMETER) error = "bad rate " + option;
    else if (result == ERROR_FILE_NOT_FOUND) error = "no disk named " + name;
    Trace("control %s -> %lu", command.c_str(), result);
    return result;
  }
  Names names = Names::ByRegistration;
  if (option == "wide") names = Names::Wide;
  else if (option == "narrow") names = Names::Narrow;
  else if (!option.empty()) {
    error = "unknown option " + option;
    return ERROR_INVALID_PARAMETER;
  }
  DWORD result;
  if (verb == "plug") result = SetDiskPresent(name, true, names);
  else if (verb == "unplug") result = SetDiskPresent(name, false, names);
  else if (verb == "plug-volume") result = SetVolumePresent(name, true, names);
  else if (verb == "unplug-volume") result = SetVolumePresent(name, false, names);
  else if (verb == "insert") result = SetMedia(name, true);
  else if (verb == "eject") result = SetMedia(name, false);
  else if (verb == "devnodes-changed") {
    std::vector<Message> messages;
    {
      Locked lock;
      QueueAll(messages, DBT_DEVNODES_CHANGED, {});
    }
    Deliver(messages);
    result = 0;
  } else {
    error = "unknown command " + verb;
    return ERROR_INVALID_PARAMETER;
  }
  // SetDiskPresent, SetVolumePresent and SetMedia all report an unknown name this way.
  if (result == ERROR_FILE_NOT_FOUND) error = "no device named " + name;
  Trace("control %s -> %lu", command.c_str(), result);
  return result;
}

namespace {

DWORD WINAPI WatchControlFile(LPVOID) {
  std::wstring path = Machine().controlPath;
  // The byte offset already consumed. Each poll reopens the file and reads only what was appended,
  // so each line runs once.
  uint64_t done = 0;
  std::string pending;
  for (;;) {
    Sleep(50);
    // The wide sharing flags let a test keep writing the file, or delete it, while it is being
    // read.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // A missing file is not an error; the loop simply tries again on the next poll.
    if (f == INVALID_HANDLE_VALUE) continue;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(done);
    SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
    char chunk[1024];
    DWORD got;
    while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got) {
      pending.append(chunk, got);
      done += got;
    }
    CloseHandle(f);
    size_t eol;
    // A trailing partial line stays in `pending` until its newline arrives. CRLF endings are
    // accepted, blank lines are skipped, and command errors are dropped.
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      std::string error;
      RunControl(line, error);
    }
  }
}

}  // namespace

void StartControlFileWatch() {
  // Without a configured control path, no thread is started.
  if (Machine().controlPath.empty()) return;
  // The thread loops forever, and its handle is closed at once because nothing waits on it.
  HANDLE thread = CreateThread(nullptr, 0, WatchControlFile, nullptr, 0, nullptr);
  if (thread) CloseHandle(thread);
}

// Installs this file's replacements into the call table the emulated program uses.
void FillNotifyCalls(DeviceCalls& c) {
  c.RegisterDeviceNotificationA = RegisterA;
  c.RegisterDeviceNotificationW = RegisterW;
  c.UnregisterDeviceNotification = Unregister;
  c.SHChangeNotifyRegister = ShellRegister;
  c.SHChangeNotifyDeregister = ShellDeregister;
  c.SHGetPathFromIDListA = PathFromIdList;
  c.SHGetPathFromIDListW = PathFromIdListW;
}

}  // namespace emu
