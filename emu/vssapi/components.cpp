// The stand-in's backup-components object and the objects it hands out, with a method table in
// the layout the caller's Windows has: Windows XP's for version 5.1, the later one otherwise.
// Every call is traced ("vss ..." lines in the bench's trace) and may be failed or delayed.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emu/vssapi/standin.h"
#include "shadowkeep/vssabi.h"

namespace {

using vssemu::Trace;

// The result of a step: its configured failure, else ok; the step's delay comes first.
HRESULT Outcome(const char* step, HRESULT ok = S_OK) {
  // The delay runs before the failure lookup, so a step configured to fail is still delayed.
  // FindFailure may replace code; otherwise ok is returned.
  vssemu::DelayStep(step);
  HRESULT code = ok;
  vssemu::FindFailure(step, &code);
  return code;
}

// Only version 5.1 counts as XP; if GetVersionExW fails, the later layout is used.
bool CallerIsXp() {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExW(&version) && version.dwMajorVersion == 5 && version.dwMinorVersion == 1;
}

// The method table comes first, as COM lays objects out, so nothing here is polymorphic: each
// kind brings the function that deletes it.
struct Object {
  // The table pointer must stay the first member: callers find the methods through the object's
  // first pointer.
  void** table = nullptr;
  // A new object starts with one reference, held by whoever receives it.
  LONG references = 1;
  // NewObject sets this to DestroyAs<T>, so Release deletes the full derived type without a
  // virtual destructor.
  void (*destroy)(Object*) = nullptr;
};

template <typename T>
void DestroyAs(Object* object) { delete static_cast<T*>(object); }

template <typename T>
T* NewObject(void** table) {
  T* object = new T();
  object->table = table;
  object->destroy = DestroyAs<T>;
  return object;
}

// Every object refuses every interface, IUnknown included, and sets out to null.
HRESULT STDMETHODCALLTYPE QueryInterfaceNo(void*, REFIID, void** out) {
  if (out) *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE AddRef(void* self) { return InterlockedIncrement(&static_cast<Object*>(self)->references); }
ULONG STDMETHODCALLTYPE Release(void* self) {
  Object* object = static_cast<Object*>(self);
  LONG left = InterlockedDecrement(&object->references);
  // Once the count reaches zero the object is deleted, so the count is returned from the local
  // left, not read from the object.
  if (left == 0) object->destroy(object);
  return left;
}
HRESULT STDMETHODCALLTYPE NotImplemented(void*) { return E_NOTIMPL; }

// ---- IVssAsync: the work is done when the operation is started; Wait may be delayed.
struct Async : Object {
  std::string operation;
  // The status QueryStatus reports; a "<operation>.Status" failure entry can override it.
  HRESULT status = kVssAsyncFinished;
};

HRESULT STDMETHODCALLTYPE AsyncCancel(void* self) {
  Async* a = static_cast<Async*>(self);
  // Step names join the operation and the method, such as "DoSnapshotSet.Wait", so a failure or
  // delay can target one operation's call.
  HRESULT hr = Outcome((a->operation + ".Cancel").c_str(), kVssAsyncFinished);
  Trace("Cancel %s -> 0x%08lx", a->operation.c_str(), hr);
  return hr;
}
// The later layout's Wait takes a timeout. It is only traced: the call returns once the step's
// delay has run.
HRESULT STDMETHODCALLTYPE AsyncWaitInfinite(void* self, DWORD ms) {
  Async* a = static_cast<Async*>(self);
  HRESULT hr = Outcome((a->operation + ".Wait").c_str());
  if (ms == INFINITE) Trace("Wait(INFINITE) %s -> 0x%08lx", a->operation.c_str(), hr);
  else Trace("Wait(%lu) %s -> 0x%08lx", ms, a->operation.c_str(), hr);
  return hr;
}
// XP's Wait takes no timeout.
HRESULT STDMETHODCALLTYPE AsyncWaitXp(void* self) {
  Async* a = static_cast<Async*>(self);
  HRESULT hr = Outcome((a->operation + ".Wait").c_str());
  Trace("Wait() %s -> 0x%08lx", a->operation.c_str(), hr);
  return hr;
}
// Two lookups: "<op>.QueryStatus" fails the call itself, while "<op>.Status" changes only the
// reported status of a call that succeeds. The third argument is left untouched.
HRESULT STDMETHODCALLTYPE AsyncQueryStatus(void* self, HRESULT* status, INT*) {
  Async* a = static_cast<Async*>(self);
  HRESULT hr = Outcome((a->operation + ".QueryStatus").c_str());
  HRESULT reported = a->status;
  vssemu::FindFailure((a->operation + ".Status").c_str(), &reported);
  if (status) *status = reported;
  Trace("QueryStatus %s -> 0x%08lx status=0x%08lx", a->operation.c_str(), hr, reported);
  return hr;
}

// Slot order: the three IUnknown methods, then Cancel, Wait and QueryStatus; the two tables differ
// only in Wait.
void* g_asyncLater[] = {reinterpret_cast<void*>(QueryInterfaceNo), reinterpret_cast<void*>(AddRef),
                        reinterpret_cast<void*>(Release), reinterpret_cast<void*>(AsyncCancel),
                        reinterpret_cast<void*>(AsyncWaitInfinite), reinterpret_cast<void*>(AsyncQueryStatus)};
void* g_asyncXp[] = {reinterpret_cast<void*>(QueryInterfaceNo), reinterpret_cast<void*>(AddRef),
                     reinterpret_cast<void*>(Release), reinterpret_cast<void*>(AsyncCancel),
                     reinterpret_cast<void*>(AsyncWaitXp), reinterpret_cast<void*>(AsyncQueryStatus)};

// ---- writer metadata: one writer with two components.
const UINT kWriters = 1, kComponents = 2;

struct Component : Object {
  // The index as passed to GetComponent; it is used only in the trace and the component's name.
  UINT index = 0;
};
// head is the first member, so the pointer handed out is also the block's address;
// FreeComponentInfo deletes the whole block through it.
struct ComponentInfo {
  VssComponentInfoHead head;
  wchar_t path[32];
  wchar_t name[32];
};

HRESULT STDMETHODCALLTYPE GetComponentInfo(void* self, VssComponentInfoHead** out) {
  HRESULT hr = Outcome("GetComponentInfo");
  Trace("GetComponentInfo(%u) -> 0x%08lx", static_cast<Component*>(self)->index, hr);
  if (FAILED(hr)) return hr;
  ComponentInfo* info = new ComponentInfo();
  info->head.type = 1;
  // The name lives in the block; componentName is a BSTR made from it.
  swprintf(info->name, 32, L"Component%u", static_cast<Component*>(self)->index);
  info->head.logicalPath = SysAllocString(L"Stand-in");
  info->head.componentName = SysAllocString(info->name);
  info->head.selectable = true;
  *out = &info->head;
  return hr;
}
// The strings and the block are freed even when the step is configured to fail.
HRESULT STDMETHODCALLTYPE FreeComponentInfo(void*, VssComponentInfoHead* head) {
  HRESULT hr = Outcome("FreeComponentInfo");
  Trace("FreeComponentInfo -> 0x%08lx", hr);
  if (head) {
    SysFreeString(head->logicalPath);
    SysFreeString(head->componentName);
    delete reinterpret_cast<ComponentInfo*>(head);
  }
  return hr;
}
void* g_component[] = {reinterpret_cast<void*>(QueryInterfaceNo), reinterpret_cast<void*>(AddRef),
                       reinterpret_cast<void*>(Release), reinterpret_cast<void*>(GetComponentInfo),
                       reinterpret_cast<void*>(FreeComponentInfo)};

// Both ids are GUID_NULL; name is a new BSTR.
HRESULT STDMETHODCALLTYPE GetIdentity(void*, VssId* instance, VssId* writer, BSTR* name, int* usage, int* source) {
  HRESULT hr = Outcome("GetIdentity");
  Trace("GetIdentity -> 0x%08lx", hr);
  if (FAILED(hr)) return hr;
  *instance = GUID_NULL;
  *writer = GUID_NULL;
  *name = SysAllocString(L"Stand-in Writer");
  *usage = 1;
  *source = 1;
  return hr;
}
// The counts are written even when the step fails.
HRESULT STDMETHODCALLTYPE GetFileCounts(void*, UINT* includes, UINT* excludes, UINT* components) {
  HRESULT hr = Outcome("GetFileCounts");
  Trace("GetFileCounts -> 0x%08lx", hr);
  *includes = 0;
  *excludes = 0;
  *components = kComponents;
  return hr;
}
// Each call makes a new component holding one reference, which belongs to the caller.
HRESULT STDMETHODCALLTYPE GetComponent(void*, UINT index, void** out) {
  HRESULT hr = Outcome("GetComponent");
  Trace("GetComponent(%u) -> 0x%08lx", index, hr);
  if (FAILED(hr)) return hr;
  Component* c = NewObject<Component>(g_component);
  c->index = index;
  *out = c;
  return hr;
}
// Slots 5 and 6 answer E_NOTIMPL; GetComponent is slot 7.
void* g_metadata[] = {reinterpret_cast<void*>(QueryInterfaceNo), reinterpret_cast<void*>(AddRef),
                      reinterpret_cast<void*>(Release), reinterpret_cast<void*>(GetIdentity),
                      reinterpret_cast<void*>(GetFileCounts), reinterpret_cast<void*>(NotImplemented),
                      reinterpret_cast<void*>(NotImplemented), reinterpret_cast<void*>(GetComponent)};

// ---- IVssBackupComponents
struct Snapshot {
  std::wstring volume;
  VssId id;
  vssemu::FrozenSource source;
  // Zero while the volume is not frozen and again once its copy is released.
  unsigned copy = 0;  // shadowcopyN once frozen
};

struct Backup : Object {
  bool xp = false;
  VssId setId = GUID_NULL;
  bool setStarted = false;
  std::vector<Snapshot> snapshots;
  // Copies still frozen are released when the last reference goes.
  ~Backup() {
    for (Snapshot& s : snapshots)
      if (s.copy) vssemu::ReleaseFrozenCopy(s.copy);
    Trace("Release components");
  }
};

// Data1 holds 0x55 in its top byte, kind in the next byte and number in the low 16 bits; the rest
// stays zero. Example: kind 2, number 3 gives Data1 0x55020003.
VssId MakeId(unsigned kind, unsigned number) {
  VssId id = GUID_NULL;
  id.Data1 = 0x55000000u | (kind << 16) | number;
  return id;
}

// The async table follows the backup's layout, so Wait has the signature the caller expects.
void* NewAsync(Backup* b, const char* operation, HRESULT status = kVssAsyncFinished) {
  Async* a = NewObject<Async>(b->xp ? g_asyncXp : g_asyncLater);
  a->operation = operation;
  a->status = status;
  return a;
}

// The XML is only traced as present or absent.
HRESULT STDMETHODCALLTYPE InitializeForBackup(void*, BSTR xml) {
  HRESULT hr = Outcome("InitializeForBackup");
  Trace("InitializeForBackup(%s) -> 0x%08lx", xml ? "xml" : "null", hr);
  return hr;
}
HRESULT STDMETHODCALLTYPE SetBackupState(void*, bool select, bool bootable, int type, bool partial) {
  HRESULT hr = Outcome("SetBackupState");
  Trace("SetBackupState(%d, %d, %d, %d) -> 0x%08lx", select, bootable, type, partial, hr);
  return hr;
}
HRESULT STDMETHODCALLTYPE GatherWriterMetadata(void* self, void** async) {
  HRESULT hr = Outcome("GatherWriterMetadata");
  Trace("GatherWriterMetadata -> 0x%08lx", hr);
  // async is written only on success.
  if (SUCCEEDED(hr)) *async = NewAsync(static_cast<Backup*>(self), "GatherWriterMetadata");
  return hr;
}
HRESULT STDMETHODCALLTYPE GetWriterMetadataCount(void*, UINT* count) {
  HRESULT hr = Outcome("GetWriterMetadataCount");
  Trace("GetWriterMetadataCount -> 0x%08lx", hr);
  *count = kWriters;
  return hr;
}
// index is not checked: each call returns a new metadata object describing the same single writer.
HRESULT STDMETHODCALLTYPE GetWriterMetadata(void*, UINT index, VssId* instance, void** out) {
  HRESULT hr = Outcome("GetWriterMetadata");
  Trace("GetWriterMetadata(%u) -> 0x%08lx", index, hr);
  if (FAILED(hr)) return hr;
  *instance = GUID_NULL;
  // A plain Object is enough because the metadata keeps no state of its own.
  Object* m = NewObject<Object>(g_metadata);
  *out = m;
  return hr;
}
HRESULT STDMETHODCALLTYPE PrepareForBackup(void* self, void** async) {
  HRESULT hr = Outcome("PrepareForBackup");
  Trace("PrepareForBackup -> 0x%08lx", hr);
  if (SUCCEEDED(hr)) *async = NewAsync(static_cast<Backup*>(self), "PrepareForBackup");
  return hr;
}
HRESULT STDMETHODCALLTYPE AbortBackup(void*) {
  HRESULT hr = Outcome("AbortBackup");
  Trace("AbortBackup -> 0x%08lx", hr);
  return hr;
}
HRESULT STDMETHODCALLTYPE BackupComplete(void* self, void** async) {
  HRESULT hr = Outcome("BackupComplete");
  Trace("BackupComplete -> 0x%08lx", hr);
  if (SUCCEEDED(hr)) *async = NewAsync(static_cast<Backup*>(self), "BackupComplete");
  return hr;
}
// The set id is always the same (Data1 0x55010001); starting again keeps snapshots already added.
HRESULT STDMETHODCALLTYPE StartSnapshotSet(void* self, VssId* id) {
  Backup* b = static_cast<Backup*>(self);
  HRESULT hr = Outcome("StartSnapshotSet");
  Trace("StartSnapshotSet -> 0x%08lx", hr);
  if (SUCCEEDED(hr)) {
    b->setId = MakeId(1, 1);
    b->setStarted = true;
    *id = b->setId;
  }
  return hr;
}
// Checks run in order: configured failure, a started set, a volume the bench knows, then NTFS
// only. Each outcome is traced, and a snapshot is kept only when all checks pass.
HRESULT STDMETHODCALLTYPE AddToSnapshotSet(void* self, wchar_t* volume, VssId provider, VssId* id) {
  Backup* b = static_cast<Backup*>(self);
  HRESULT hr = Outcome("AddToSnapshotSet");
  Snapshot s;
  s.volume = volume ? volume : L"";
  if (SUCCEEDED(hr)) {
    if (!b->setStarted) hr = kVssBadState;
    else if (!vssemu::FindBenchVolume(s.volume, &s.source)) hr = kVssObjectNotFound;
    else if (s.source.fileSystem != "NTFS") hr = kVssVolumeNotSupported;
  }
  char name[300];
  // The volume name is converted to UTF-8 for the trace.
  WideCharToMultiByte(CP_UTF8, 0, s.volume.c_str(), -1, name, sizeof name, nullptr, nullptr);
  Trace("AddToSnapshotSet(%s) -> 0x%08lx", name, hr);
  if (FAILED(hr)) return hr;
  // Snapshot ids count up from 1 in order of addition: Data1 0x55020001, 0x55020002 and so on.
  s.id = MakeId(2, static_cast<unsigned>(b->snapshots.size() + 1));
  *id = s.id;
  b->snapshots.push_back(s);
  return hr;
}
HRESULT STDMETHODCALLTYPE DoSnapshotSet(void* self, void** async) {
  Backup* b = static_cast<Backup*>(self);
  HRESULT hr = Outcome("DoSnapshotSet");
  // Volumes are frozen in order. After the first FreezeVolume that returns 0, the rest are
  // skipped, and copies already frozen stay held until DeleteSnapshots or the final Release.
  for (Snapshot& s : b->snapshots)
    if (SUCCEEDED(hr) && !(s.copy = vssemu::FreezeVolume(s.source))) hr = E_UNEXPECTED;
  Trace("DoSnapshotSet -> 0x%08lx", hr);
  if (SUCCEEDED(hr)) *async = NewAsync(b, "DoSnapshotSet");
  return hr;
}
// Only the current set's id deletes anything. Each frozen copy is released once and counted; any
// other id succeeds with zero deleted. type and force are only traced.
HRESULT STDMETHODCALLTYPE DeleteSnapshots(void* self, VssId set, int type, BOOL force, LONG* deleted, VssId* notDeleted) {
  Backup* b = static_cast<Backup*>(self);
  HRESULT hr = Outcome("DeleteSnapshots");
  Trace("DeleteSnapshots(type=%d, force=%d) -> 0x%08lx", type, force, hr);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (IsEqualGUID(set, b->setId))
    for (Snapshot& s : b->snapshots)
      if (s.copy) {
        vssemu::ReleaseFrozenCopy(s.copy);
        s.copy = 0;
        count++;
      }
  if (deleted) *deleted = count;
  if (notDeleted) *notDeleted = GUID_NULL;
  return hr;
}
// A CoTaskMemAlloc copy with its terminator, freed in StandInFreeProperties; it is null if the
// allocation fails.
wchar_t* CoText(const std::wstring& text) {
  wchar_t* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}
// Only a snapshot that is frozen and not yet deleted is found.
HRESULT STDMETHODCALLTYPE GetSnapshotProperties(void* self, VssId id, VssSnapshotProp* prop) {
  Backup* b = static_cast<Backup*>(self);
  HRESULT hr = Outcome("GetSnapshotProperties");
  const Snapshot* found = nullptr;
  for (const Snapshot& s : b->snapshots)
    if (IsEqualGUID(s.id, id) && s.copy) found = &s;
  if (SUCCEEDED(hr) && !found) hr = kVssObjectNotFound;
  Trace("GetSnapshotProperties -> 0x%08lx", hr);
  if (FAILED(hr)) return hr;
  // Fields not set below stay zero.
  memset(prop, 0, sizeof *prop);
  prop->snapshotId = found->id;
  prop->snapshotSetId = b->setId;
  // Counts every snapshot added to the set, frozen or not.
  prop->snapshotsCount = static_cast<LONG>(b->snapshots.size());
  // The device path ends with the frozen copy's number, as in "...HarddiskVolumeShadowCopy3".
  prop->snapshotDeviceObject =
      CoText(L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" + std::to_wstring(found->copy));
  prop->originalVolumeName = CoText(found->volume);
  return hr;
}

// The two layouts: slot -> method; unlisted slots answer E_NOTIMPL.
struct SlotEntry {
  int slot;
  void* method;
};
// Slot numbers come from the layout's VssBackupSlots. The table has 48 entries, and every slot not
// listed answers E_NOTIMPL.
void FillTable(std::vector<void*>& table, const VssBackupSlots& s) {
  const SlotEntry entries[] = {
      {0, reinterpret_cast<void*>(QueryInterfaceNo)},
      {1, reinterpret_cast<void*>(AddRef)},
      {2, reinterpret_cast<void*>(Release)},
      {s.initializeForBackup, reinterpret_cast<void*>(InitializeForBackup)},
      {s.setBackupState, reinterpret_cast<void*>(SetBackupState)},
      {s.gatherWriterMetadata, reinterpret_cast<void*>(GatherWriterMetadata)},
      {s.getWriterMetadataCount, reinterpret_cast<void*>(GetWriterMetadataCount)},
      {s.getWriterMetadata, reinterpret_cast<void*>(GetWriterMetadata)},
      {s.prepareForBackup, reinterpret_cast<void*>(PrepareForBackup)},
      {s.abortBackup, reinterpret_cast<void*>(AbortBackup)},
      {s.backupComplete, reinterpret_cast<void*>(BackupComplete)},
      {s.startSnapshotSet, reinterpret_cast<void*>(StartSnapshotSet)},
      {s.addToSnapshotSet, reinterpret_cast<void*>(AddToSnapshotSet)},
      {s.doSnapshotSet, reinterpret_cast<void*>(DoSnapshotSet)},
      {s.deleteSnapshots, reinterpret_cast<void*>(DeleteSnapshots)},
      {s.getSnapshotProperties, reinterpret_cast<void*>(GetSnapshotProperties)},
  };
  table.assign(48, reinterpret_cast<void*>(NotImplemented));
  for (const SlotEntry& e : entries) table[e.slot] = e.method;
}

// The layout is chosen on each call. A configured "CreateVssBackupComponents" failure is returned
// with out set to null; a null out is traced, then answered with E_INVALIDARG.
HRESULT Create(void** out, const char* how) {
  bool xp = CallerIsXp();
  HRESULT hr = Outcome("CreateVssBackupComponents");
  Trace("CreateVssBackupComponents %s layout=%s -> 0x%08lx", how, xp ? "xp" : "later", hr);
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (FAILED(hr)) return hr;
  // Both tables are built on the first call and kept for the life of the process, since every
  // backup object points into one of them.
  static std::vector<void*> later, xpTable;
  if (later.empty()) {
    FillTable(later, kVssLaterSlots);
    FillTable(xpTable, kVssXpSlots);
  }
  Backup* b = NewObject<Backup>(xp ? xpTable.data() : later.data());
  b->xp = xp;
  *out = b;
  return hr;
}

}  // namespace

// The two exported creators differ only in the label they trace.
extern "C" HRESULT WINAPI StandInCreateInternal(void** out) { return Create(out, "internal"); }
extern "C" HRESULT WINAPI StandInCreateDecorated(void** out) { return Create(out, "decorated"); }
// Only the two strings from CoText are freed. They are then set to null, so a second call frees
// nothing.
extern "C" void WINAPI StandInFreeProperties(VssSnapshotProp* prop) {
  Trace("VssFreeSnapshotProperties");
  if (!prop) return;
  CoTaskMemFree(prop->snapshotDeviceObject);
  CoTaskMemFree(prop->originalVolumeName);
  prop->snapshotDeviceObject = nullptr;
  prop->originalVolumeName = nullptr;
}

// The "load" step's delay runs while the DLL is attached to the process.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) vssemu::DelayStep("load");
  return TRUE;
}
