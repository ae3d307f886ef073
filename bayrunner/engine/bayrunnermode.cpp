/*
 * Puts the drives of a copy run into a raw-access state and takes them out again.
 * EnterBayrunnerMode first opens the dock channel. Then, for each bay whose disk handle is open,
 * it locks and dismounts every drive letter on that bay through LockDriveVolume. Before locking,
 * LockDriveVolume asks visible windows of programs started from that drive to close, and it
 * broadcasts a volume removal before each lock attempt. Each locked handle stays in the drive's
 * volume field until CloseDriveVolumes closes it. ExitBayrunnerMode and LeaveBayrunnerMode both
 * close the dock channel and those handles; LeaveBayrunnerMode does it bay by bay, with one
 * progress step per bay.
 */
#include "bayrunner/engine/bayrunnermode.h"

#include <windows.h>
#include <dbt.h>
#include <winioctl.h>

#include "bayrunner/engine/copystatusutil.h"
#include "bayrunner/engine/harrowindwinvendorfun.h"
#include "lib/devices/deviceregistry.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/storage/storageioctl.h"

namespace {

// Number of lock attempts in LockDriveVolume and the milliseconds slept between them; with the
// defaults a busy volume is retried for about 100 × 50 ms = 5 s, plus the time each attempt takes.
int g_tries = 100;
uint32_t g_pause = 50;
// Per-window timeout in milliseconds for the volume broadcasts and the WM_CLOSE messages.
constexpr UINT kMessageTimeout = 2000;

typedef DWORD(WINAPI* ModuleNameA)(HANDLE, HMODULE, LPSTR, DWORD);

// Loads psapi.dll once and caches GetModuleFileNameExA; a failed load is tried again on the next
// call, and a null result makes CloseProgramsOnDrive do nothing.
ModuleNameA PsapiModuleName() {
  static HMODULE psapi = nullptr;
  static ModuleNameA entry = nullptr;
  if (!psapi) {
    psapi = LoadLibraryA("psapi.dll");
    if (psapi) entry = reinterpret_cast<ModuleNameA>(reinterpret_cast<void*>(GetProcAddress(psapi, "GetModuleFileNameExA")));
  }
  return entry;
}

// Lowercase letters are folded to uppercase, and zero or anything outside A–Z sends nothing; the
// unit mask has one bit per letter, e.g. 'd' becomes 'D' and mask 1 << 3 = 8.
void SendVolumeBroadcast(uint8_t letter, WPARAM event) {
  if (!letter) return;
  DEV_BROADCAST_VOLUME b = {};
  b.dbcv_size = sizeof b;
  b.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  const uint8_t upper = letter >= 'a' && letter <= 'z' ? uint8_t(letter - 32) : letter;
  if (upper < 'A' || upper > 'Z') return;
  b.dbcv_unitmask = 1u << (upper - 'A');
  // A hung window must not stop the copy: every window gets its turn with a timeout.
  DWORD_PTR result;
  SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&b),
                      SMTO_ABORTIFHUNG | SMTO_NORMAL, kMessageTimeout, &result);
}

// Closes the locked volume handles of lettered drives, either all of them (bay < 0) or only those
// on one bay, and marks them invalid so a later call skips them.
void CloseDriveVolumes(int bay) {
  for (int i = 0; i < 26; ++i) {
    CopyDrive* d = CopyDriveAt(i);
    if (d && d->letter && (bay < 0 || d->bay == bay) && d->volume != INVALID_HANDLE_VALUE) {
      OsCloseHandle(d->volume);
      d->volume = INVALID_HANDLE_VALUE;
    }
  }
}

}  // namespace

void SetLockRetry(int tries, uint32_t pauseMs) {
  g_tries = tries;
  g_pause = pauseMs;
}

void BroadcastVolumeArrival(uint8_t letter) { SendVolumeBroadcast(letter, DBT_DEVICEARRIVAL); }
void BroadcastVolumeRemoval(uint8_t letter) { SendVolumeBroadcast(letter, DBT_DEVICEREMOVECOMPLETE); }

// Sends WM_CLOSE to each visible top-level window of another process whose executable path starts
// with the letter, e.g. "d:\app.exe" for 'D'; the next window is fetched before the message, so
// the walk goes on even if the window is destroyed.
void CloseProgramsOnDrive(uint8_t letter) {
  ModuleNameA moduleName = PsapiModuleName();
  if (!moduleName) return;
  const char upper = char(letter >= 'a' && letter <= 'z' ? letter - 32 : letter);
  const DWORD self = GetCurrentProcessId();
  for (HWND w = GetTopWindow(nullptr); w;) {
    HWND next = GetWindow(w, GW_HWNDNEXT);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    // Our own windows stay, and so do hidden ones (no user is looking at them).
    if (pid && pid != self && IsWindowVisible(w)) {
      zerk::KernelHandle p(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
      if (p) {
        char path[2048] = {};
        if (moduleName(p.Get(), nullptr, path, sizeof path)) {
          char c = path[0] >= 'a' && path[0] <= 'z' ? char(path[0] - 32) : path[0];
          if (c == upper && path[1] == ':' && path[2] == '\\') {
            DWORD_PTR result;
            SendMessageTimeoutA(w, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG | SMTO_NORMAL, kMessageTimeout, &result);
          }
        }
      }
    }
    w = next;
  }
}

// Returns 0 with the open handle kept in drive->volume. Otherwise it returns ERROR_CANCELLED on a
// polled cancel, the open error, the dismount error, or the last lock error after all tries. With
// zero tries it returns ERROR_CANCELLED.
int LockDriveVolume(CopyDrive* drive) {
  CloseProgramsOnDrive(drive->letter);
  int error = ERROR_CANCELLED;
  for (int attempt = 0; attempt < g_tries; ++attempt) {
    if (PollCopyCancel()) return ERROR_CANCELLED;
    // Every attempt announces the volume as removed before the lock is tried.
    BroadcastVolumeRemoval(drive->letter);
    zerk::FileHandle h(OpenDriveLetter(drive->letter));
    if (!h) return int(GetLastError());
    error = LockVolume(h.Get());
    if (!error) {
      // Locked is not enough: the file system must let go of the volume before we write under it.
      error = DismountVolume(h.Get());
      if (error) return error;
      // Detach hands the handle to the drive record, so the FileHandle destructor leaves it open.
      drive->volume = h.Detach();
      return 0;
    }
    // Closed before the pause, so that the retry starts from a volume nobody of ours holds.
    h.Close();
    Sleep(g_pause);
  }
  return error;
}

// One progress step per bay. The first error stops the loops, closes any volumes locked so far and
// exits the mode, so a false return leaves no drive locked.
bool EnterBayrunnerMode() {
  SetCopyStep(kStepEnterMode, kBayCount);
  if (OpenDockChannel()) {
    SetCopyError(ERROR_NO_SYSTEM_RESOURCES);
    return false;
  }
  int error = 0;
  for (int bay = 0; bay < kBayCount && !error; ++bay) {
    if (PollCopyCancel()) {
      error = ERROR_CANCELLED;
      break;
    }
    CopyBay* b = CopyBayAt(bay);
    if (b && b->disk != INVALID_HANDLE_VALUE)
      for (int i = 0; i < 26 && !error; ++i) {
        CopyDrive* d = CopyDriveAt(i);
        if (!d || !d->letter || d->bay != bay) continue;
        error = LockDriveVolume(d);
        // An arrival is broadcast after every lock attempt, failed or not, following the removal
        // broadcasts sent while locking.
        BroadcastVolumeArrival(d->letter);
      }
    CopyStepDone();
  }
  if (error) {
    SetCopyError(error);
    CloseDriveVolumes(-1);
    ExitBayrunnerMode();
    return false;
  }
  return true;
}

void ExitBayrunnerMode() {
  CloseDockChannel();
  CloseDriveVolumes(-1);
}

// Unlike ExitBayrunnerMode, counts one progress step per bay as that bay's volumes are closed.
void LeaveBayrunnerMode() {
  SetCopyStep(kStepLeaveMode, kBayCount);
  CloseDockChannel();
  for (int bay = 0; bay < kBayCount; ++bay) {
    CloseDriveVolumes(bay);
    CopyStepDone();
  }
}
