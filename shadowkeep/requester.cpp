/*
 * Runs a Volume Shadow Copy requester through a library loaded at run time. LoadVssLibrary
 * resolves the create and free entries. CreateSnapshotSession resets the single global session and
 * picks the Windows XP or the later interface layout. CreateSnapshotSet then runs the whole
 * sequence, from creating the backup components to reading each snapshot's device name. Every
 * interface call goes through VssCall at a slot chosen by that layout, and each result is checked
 * under a step name for the log. Callers look up device names or unsupported flags by volume
 * index, and finish with EndSnapshotSession, which ends the backup and then releases through
 * AbortSnapshotSet.
 */
#include "shadowkeep/requester.h"

#include <cstdio>
#include <cstring>

#include "lib/os/handles.h"
#include "shadowkeep/session.h"
#include "shadowkeep/steps.h"
#include "shadowkeep/vssabi.h"

namespace {

// Entry points resolved from the loaded library; FreeVssLibrary resets them all together.
struct VssEntries {
  HMODULE library = nullptr;
  VssCreateBackupComponentsFn create = nullptr;
  VssFreeSnapshotPropertiesFn freeProperties = nullptr;
};
VssEntries g_vss;

// State of the one snapshot set; the three vectors are indexed like the caller's volume list, as
// AddVolumes sizes them.
struct SnapshotSession {
  bool xp = false;
  std::vector<VssId> snapshotIds;
  VssId setId = GUID_NULL;
  std::vector<std::wstring> deviceNames;
  std::vector<bool> unsupported;  // left out: the provider does not take the volume
  void* components = nullptr;  // IVssBackupComponents in the chosen layout
  // Set once the DoSnapshotSet wait has returned, so cleanup deletes the snapshots even when the
  // status then reports a failure.
  bool setCreated = false;
  // Cleared by EndSnapshotSession after BackupComplete, so the closing AbortSnapshotSet only
  // releases the components.
  bool abortAllowed = true;
  bool exists = false;
};
SnapshotSession g_session;

// The two layouts put the same methods at different slots; every call on the components takes its
// slot from here.
const VssBackupSlots& Slots() { return g_session.xp ? kVssXpSlots : kVssLaterSlots; }

const char* Name(VssStep step) { return VssStepName(step, g_session.xp); }

bool Check(HRESULT code, VssStep step) { return CheckVssResult(code, Name(step)); }

// Failures that need no cancel test: the line only; true when there was one.
bool LogIfFailed(HRESULT code, VssStep step) {
  if (FAILED(code))
    LogVssError(Name(step), code);
  return FAILED(code);
}

// The XP Wait takes no timeout argument; later versions are passed INFINITE.
HRESULT Wait(void* async) {
  if (g_session.xp)
    return VssCall(async, kSlotAsyncWait);
  return VssCall(async, kSlotAsyncWait, static_cast<DWORD>(INFINITE));
}

// Wait and status of an asynchronous step, each checked; the status comes back in status.
bool WaitAndQuery(void* async, VssStep waitStep, VssStep statusStep, HRESULT* status) {
  if (!Check(Wait(async), waitStep))
    return false;
  *status = kVssAsyncPending;
  return Check(VssCall(async, kSlotAsyncQueryStatus, status, static_cast<INT*>(nullptr)), statusStep);
}

bool GatherWriterMetadata() {
  void* async = nullptr;
  if (!Check(VssCall(g_session.components, Slots().gatherWriterMetadata, &async),
             VssStep::GatherWriterMetadata))
    return false;
  HRESULT status = kVssAsyncPending;
  bool ok = async != nullptr &&
            WaitAndQuery(async, VssStep::GatherWriterMetadataWait,
                         VssStep::GatherWriterMetadataQueryStatus, &status);
  // A cancelled gathering fails under its own step name.
  if (ok && status == kVssAsyncCancelled)
    ok = Check(E_FAIL, VssStep::GatherWriterMetadataCancelled);
  VssRelease(&async);
  return ok;
}

// Reads every writer's identity and components; the copy backup selects none of them.
bool ReadWriterMetadata() {
  UINT writers = 0;
  if (!Check(VssCall(g_session.components, Slots().getWriterMetadataCount, &writers),
             VssStep::GetWriterMetadataCount))
    return false;
  // For each writer, its identity and file counts are read, then each component's info is fetched
  // and freed at once; nothing is kept.
  for (UINT w = 0; w < writers; w++) {
    VssId instance = GUID_NULL;
    void* metadata = nullptr;
    if (!Check(VssCall(g_session.components, Slots().getWriterMetadata, w, &instance, &metadata),
               VssStep::GetWriterMetadata) || !metadata)
      return false;
    bool ok = true;
    VssId instanceId = GUID_NULL, writerId = GUID_NULL;
    BSTR writerName = nullptr;
    int usage = 0, source = 0;
    ok = Check(VssCall(metadata, kSlotGetIdentity, &instanceId, &writerId, &writerName, &usage, &source),
               VssStep::GetIdentity);
    SysFreeString(writerName);
    UINT includes = 0, excludes = 0, components = 0;
    if (ok)
      ok = Check(VssCall(metadata, kSlotGetFileCounts, &includes, &excludes, &components),
                 VssStep::GetFileCounts);
    if (ok && g_session.xp)
      ok = Check(VssCall(metadata, kSlotGetFileCounts, &includes, &excludes, &components),
                 VssStep::GetFileCounts);
    for (UINT c = 0; ok && c < components; c++) {
      void* component = nullptr;
      ok = Check(VssCall(metadata, kSlotGetComponent, c, &component), VssStep::GetComponent) &&
           component != nullptr;
      if (!ok)
        break;
      VssComponentInfoHead* info = nullptr;
      ok = Check(VssCall(component, kSlotGetComponentInfo, &info), VssStep::GetComponentInfo);
      if (ok && info)
        ok = Check(VssCall(component, kSlotFreeComponentInfo, info), VssStep::FreeComponentInfo);
      VssRelease(&component);
    }
    VssRelease(&metadata);
    if (!ok)
      return false;
  }
  return true;
}

bool IsUnsupportedVolume(HRESULT code) {
  return code == kVssVolumeNotSupported || code == kVssVolumeNotSupportedByProvider;
}

// Adds each volume; one that the provider cannot snapshot is logged and left out. False when a
// step failed, a cancel came, or no volume could be added.
bool AddVolumes(const std::vector<std::wstring>& volumes) {
  // All three vectors are sized before any call, so later lookups by index line up with the
  // caller's volumes even when the loop stops early.
  g_session.snapshotIds.assign(volumes.size(), GUID_NULL);
  g_session.deviceNames.assign(volumes.size(), std::wstring());
  g_session.unsupported.assign(volumes.size(), false);
  size_t added = 0;
  for (size_t i = 0; i < volumes.size(); i++) {
    // Windows XP's method takes a writable name.
    wchar_t xpName[264];
    wchar_t* name = const_cast<wchar_t*>(volumes[i].c_str());
    HRESULT hr;
    // The 264-character buffer must also hold the terminator, so a name of 264 characters or more
    // is treated as unsupported instead of being copied.
    if (g_session.xp && volumes[i].size() >= 264) {
      hr = kVssVolumeNotSupported;  // no volume name of ours is that long
    } else {
      if (g_session.xp) {
        std::memcpy(xpName, volumes[i].c_str(), (volumes[i].size() + 1) * sizeof(wchar_t));
        name = xpName;
      }
      hr = VssCall(g_session.components, Slots().addToSnapshotSet, name, GUID_NULL,
                   &g_session.snapshotIds[i]);
    }
    if (IsUnsupportedVolume(hr)) {
      // Not a failure: the volume is read live, as Mirrorvale2 is told by the empty name.
      g_session.snapshotIds[i] = GUID_NULL;
      g_session.unsupported[i] = true;
      wchar_t line[1024];
      _snwprintf(line, 1023, L" * VssSkip : %hs [%ls] not supported, code=[%i]", Name(VssStep::AddToSnapshotSet),
                 volumes[i].c_str(), static_cast<int>(hr));
      line[1023] = 0;
      WriteSessionLogLine(line);
      // After logging, hr becomes S_OK so the Check below passes and the loop goes on.
      hr = S_OK;
    } else if (SUCCEEDED(hr)) {
      added++;
    }
    if (!Check(hr, VssStep::AddToSnapshotSet))
      return false;
  }
  // For example, three volumes with two unsupported still succeed, with added = 1; if every volume
  // is unsupported the result is false.
  return added > 0;
}

// An asynchronous step that must finish: call, wait, status.
bool RunAsyncStep(int slot, VssStep call, VssStep wait, VssStep query, VssStep notFinished,
                  bool* waited) {
  void* async = nullptr;
  if (!Check(VssCall(g_session.components, slot, &async), call))
    return false;
  if (!async)
    return Check(E_POINTER, call);
  bool ok = Check(Wait(async), wait);
  // Reported as soon as Wait returns, whatever it returned, because the operation may already have
  // taken effect.
  if (waited)
    *waited = true;
  HRESULT status = kVssAsyncPending;
  if (ok)
    ok = Check(VssCall(async, kSlotAsyncQueryStatus, &status, static_cast<INT*>(nullptr)), query);
  // A failure status is logged as it is; any other status that is not finished, such as pending or
  // cancelled, is logged as E_FAIL.
  if (ok && status != kVssAsyncFinished)
    ok = Check(FAILED(status) ? status : E_FAIL, notFinished);
  VssRelease(&async);
  return ok;
}

void FreeProperties(VssSnapshotProp* prop) {
  if (g_vss.freeProperties) {
    g_vss.freeProperties(prop);
    return;
  }
  // Without the library's function the strings go back to the COM allocator they came from.
  wchar_t** texts[] = {&prop->snapshotDeviceObject, &prop->originalVolumeName,
                       &prop->originatingMachine, &prop->serviceMachine, &prop->exposedName,
                       &prop->exposedPath};
  for (wchar_t** text : texts) {
    // CoTaskMemFree accepts null, so strings the call left empty need no test.
    CoTaskMemFree(*text);
    *text = nullptr;
  }
}

bool ReadDeviceNames() {
  for (size_t i = 0; i < g_session.snapshotIds.size(); i++) {
    // An unsupported volume has a null id and keeps an empty device name.
    if (IsEqualGUID(g_session.snapshotIds[i], GUID_NULL))
      continue;
    VssSnapshotProp prop;
    std::memset(&prop, 0, sizeof prop);
    HRESULT hr = VssCall(g_session.components, Slots().getSnapshotProperties,
                         g_session.snapshotIds[i], &prop);
    if (SUCCEEDED(hr)) {
      if (prop.snapshotDeviceObject)
        g_session.deviceNames[i] = prop.snapshotDeviceObject;
      FreeProperties(&prop);
    }
    // The properties are freed only on success; on an error this Check fails the sequence.
    if (!Check(hr, VssStep::GetSnapshotProperties))
      return false;
  }
  return true;
}

bool RunSequence(const std::vector<std::wstring>& volumes) {
  // E_NOTIMPL when the library has no create entry, so the missing function is logged like a
  // failed call.
  HRESULT hr = g_vss.create ? g_vss.create(&g_session.components) : E_NOTIMPL;
  if (!Check(hr, VssStep::Create) || !g_session.components)
    return false;
  const VssBackupSlots& slots = Slots();
  if (!Check(VssCall(g_session.components, slots.initializeForBackup, static_cast<BSTR>(nullptr)),
             VssStep::InitializeForBackup))
    return false;
  if (!GatherWriterMetadata() || !ReadWriterMetadata())
    return false;
  if (!Check(VssCall(g_session.components, slots.startSnapshotSet, &g_session.setId),
             VssStep::StartSnapshotSet))
    return false;
  if (!AddVolumes(volumes))
    return false;
  // A copy backup with no components selected, which matches ReadWriterMetadata selecting none.
  if (!Check(VssCall(g_session.components, slots.setBackupState, false, true, kVssBackupCopy, false),
             VssStep::SetBackupState))
    return false;
  if (!RunAsyncStep(slots.prepareForBackup, VssStep::PrepareForBackup, VssStep::PrepareForBackupWait,
                    VssStep::PrepareForBackupQueryStatus, VssStep::PrepareForBackupFailed, nullptr))
    return false;
  bool waited = false;
  bool ok = RunAsyncStep(slots.doSnapshotSet, VssStep::DoSnapshotSet, VssStep::DoSnapshotSetWait,
                         VssStep::DoSnapshotSetQueryStatus, VssStep::DoSnapshotSetFailed, &waited);
  // Snapshots may exist even when DoSnapshotSet reports a failure, so setCreated follows the wait
  // rather than the result.
  if (waited)
    g_session.setCreated = true;
  return ok && ReadDeviceNames();
}

void ReleaseComponents() { VssRelease(&g_session.components); }

}  // namespace

namespace {
bool g_systemLibrariesOnly = false;
}  // namespace

bool LimitLibrarySearch() {
  // The program's own folder is where a library planted beside it would be found first.
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD flags);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto setDefault = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                 reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                           : nullptr;
  // SetDefaultDllDirectories is looked up at run time, not imported, because older systems lack
  // it.
  g_systemLibrariesOnly = setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!g_systemLibrariesOnly)
    SetDllDirectoryW(L"");  // at least not the current folder
  return g_systemLibrariesOnly;
}

bool LoadVssLibrary() {
  if (g_vss.library)
    return true;
  char path[MAX_PATH + 16];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  // A result of MAX_PATH or more is the size the buffer would have needed; the extra 16 characters
  // of path leave room for the file name appended below.
  if (n == 0 || n >= MAX_PATH)
    return false;
  std::strcat(path, "\\VSSAPI.DLL");
  // Without the system-folder-only search (XP, and Vista and 7 without their loader update) the
  // library's own folder is searched for what it needs in place of the program's; the program's
  // folder, which only SYSTEM and the Administrators may write, is then the guard of the
  // program's own imports.
  g_vss.library = g_systemLibrariesOnly ? LoadLibraryA(path) : LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!g_vss.library)
    return false;
  ResolveVssEntries();
  return true;
}

void ResolveVssEntries() {
  if (!g_vss.library)
    return;
  // Each entry is tried under two export names and the first one found is used; a missing free
  // entry is handled by FreeProperties.
  FARPROC create = GetProcAddress(g_vss.library, kVssCreateInternalName);
  if (!create)
    create = GetProcAddress(g_vss.library, kVssCreateDecoratedName);
  FARPROC free = GetProcAddress(g_vss.library, kVssFreeInternalName);
  if (!free)
    free = GetProcAddress(g_vss.library, kVssFreeName);
  g_vss.create = reinterpret_cast<VssCreateBackupComponentsFn>(reinterpret_cast<void*>(create));
  g_vss.freeProperties = reinterpret_cast<VssFreeSnapshotPropertiesFn>(reinterpret_cast<void*>(free));
}

void FreeVssLibrary() {
  if (g_vss.library)
    FreeLibrary(g_vss.library);
  // Clears the handle and both pointers, so a later LoadVssLibrary loads the library again.
  g_vss = VssEntries();
}

bool IsVssUsable() {
  zerk::RegKey key;
  // The MiniNT key marks a preinstallation environment, where the shadow copy path is refused.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0, KEY_READ,
                    key.Receive()) == ERROR_SUCCESS)
    return false;
  OSVERSIONINFOW version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version))
    return false;
  // Refuses Windows 2000 (version 5.0) and earlier; XP is 5.1.
  if (version.dwMajorVersion < 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion == 0))
    return false;
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, BOOL*);
  HMODULE kernel = GetModuleHandleA("kernel32");
  IsWow64ProcessFn isWow64 =
      kernel ? reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process"))) : nullptr;
  BOOL wow64 = FALSE;
  // A 32-bit process running under WOW64 is refused; systems without IsWow64Process pass this
  // test.
  if (isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64)
    return false;
  return true;
}

bool CreateSnapshotSession() {
  if (!IsVssUsable())
    return false;
  OSVERSIONINFOW version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(&version);
  // Any earlier session state is discarded; only version 5.1 uses the XP layout.
  g_session = SnapshotSession();
  g_session.xp = version.dwMajorVersion == 5 && version.dwMinorVersion == 1;
  g_session.exists = true;
  return true;
}

void DeleteSnapshotSession() { g_session = SnapshotSession(); }

bool IsXpLayout() { return g_session.xp; }

bool CreateSnapshotSet(const std::vector<std::wstring>& volumes) {
  // One set per run: a second request while one exists would replace live snapshots.
  if (g_session.components)
    return false;
  // Cleared before each set, so an earlier cancel does not stop this one.
  SessionCancelFlag = false;
  bool ok = false;
  // An exception from the sequence counts as a failure, so the abort below still runs.
  try {
    ok = RunSequence(volumes);
  } catch (...) {
    ok = false;
  }
  if (!ok)
    AbortSnapshotSet();
  return ok;
}

bool IsSnapshotVolumeUnsupported(uint32_t index) {
  // An index out of range reads as supported, and GetSnapshotDeviceName returns an empty name for
  // it.
  return index < g_session.unsupported.size() && g_session.unsupported[index];
}

std::wstring GetSnapshotDeviceName(uint32_t index) {
  if (index >= g_session.deviceNames.size())
    return std::wstring();
  return g_session.deviceNames[index];
}

void AbortSnapshotSet() {
  try {
    // Once EndSnapshotSession has cleared abortAllowed, neither AbortBackup nor DeleteSnapshots
    // runs here; only the release below does.
    if (g_session.components && g_session.abortAllowed) {
      VssCall(g_session.components, Slots().abortBackup);
      if (g_session.setCreated) {
        LONG deleted = 0;
        VssId notDeleted = GUID_NULL;
        // Deletes the whole set by its id, with deletion forced; a failure is only logged, since
        // cleanup goes on regardless.
        LogIfFailed(VssCall(g_session.components, Slots().deleteSnapshots, g_session.setId,
                            kVssObjectSnapshotSet, TRUE, &deleted, &notDeleted),
                    VssStep::DeleteSnapshots);
      }
    }
  } catch (...) {
  }
  // Reset after the catch, so even a call that threw leaves the session ready for another set.
  g_session.setCreated = false;
  g_session.abortAllowed = true;
  ReleaseComponents();
}

bool EndSnapshotSession() {
  bool failed = false;
  try {
    if (g_session.components) {
      HRESULT status = kVssAsyncPending;
      void* async = nullptr;
      if (g_session.setCreated) {
        // Each step here is logged without stopping the next one; failed collects them all.
        failed |= LogIfFailed(VssCall(g_session.components, Slots().backupComplete, &async),
                              VssStep::BackupComplete);
        if (async) {
          failed |= LogIfFailed(VssCall(async, kSlotAsyncCancel), VssStep::BackupCompleteCancel);
          failed |= LogIfFailed(Wait(async), VssStep::BackupCompleteWait);
          failed |= LogIfFailed(VssCall(async, kSlotAsyncQueryStatus, &status, static_cast<INT*>(nullptr)),
                                VssStep::BackupCompleteQueryStatus);
        }
        // Without an async object the status stays pending, so that case is also logged as a
        // failure.
        if (status != kVssAsyncFinished)
          failed |= LogIfFailed(status, VssStep::BackupCompleteFailed);
      }
      g_session.abortAllowed = false;
      VssRelease(&async);
    }
  } catch (...) {
  }
  AbortSnapshotSet();
  // True only when every logged step succeeded; the components are released either way.
  return !failed;
}
