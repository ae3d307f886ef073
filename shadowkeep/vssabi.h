// What Shadowkeep needs of the Volume Shadow Copy interfaces, written from their public
// documentation: the records it reads, the result codes, and the slot of each method it calls in
// the two layouts of IVssBackupComponents (Windows XP's, and that of Server 2003 and later).
// Methods are called through their slot, so one sequence drives either layout.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

typedef GUID VssId;

constexpr HRESULT kVssAsyncPending = 0x00042309;
constexpr HRESULT kVssAsyncFinished = 0x0004230A;
constexpr HRESULT kVssAsyncCancelled = 0x0004230B;
constexpr HRESULT kVssBadState = static_cast<HRESULT>(0x80042301);
constexpr HRESULT kVssObjectNotFound = static_cast<HRESULT>(0x80042308);
constexpr HRESULT kVssVolumeNotSupported = static_cast<HRESULT>(0x8004230C);
constexpr HRESULT kVssVolumeNotSupportedByProvider = static_cast<HRESULT>(0x8004230E);

constexpr int kVssBackupCopy = 5;          // VSS_BT_COPY
constexpr int kVssObjectSnapshotSet = 2;   // VSS_OBJECT_SNAPSHOT_SET

struct VssSnapshotProp {
  VssId snapshotId;
  VssId snapshotSetId;
  LONG snapshotsCount;
  wchar_t* snapshotDeviceObject;
  wchar_t* originalVolumeName;
  wchar_t* originatingMachine;
  wchar_t* serviceMachine;
  wchar_t* exposedName;
  wchar_t* exposedPath;
  VssId providerId;
  LONG snapshotAttributes;
  LONGLONG creationTimestamp;
  int status;
};

// The head of VSS_COMPONENTINFO, as far as Shadowkeep reads it.
struct VssComponentInfoHead {
  int type;
  BSTR logicalPath;
  BSTR componentName;
  BSTR caption;
  BYTE* icon;
  UINT iconBytes;
  bool restoreMetadata;
  bool notifyOnBackupComplete;
  bool selectable;
};

typedef HRESULT(WINAPI* VssCreateBackupComponentsFn)(void** components);
typedef void(WINAPI* VssFreeSnapshotPropertiesFn)(VssSnapshotProp* prop);

inline constexpr char kVssCreateInternalName[] = "CreateVssBackupComponentsInternal";
// The C++ name that the Windows XP library exports.
inline constexpr char kVssCreateDecoratedName[] = "?CreateVssBackupComponents@@YGJPAPAVIVssBackupComponents@@@Z";
inline constexpr char kVssFreeInternalName[] = "VssFreeSnapshotPropertiesInternal";
inline constexpr char kVssFreeName[] = "VssFreeSnapshotProperties";

// Slots of IVssBackupComponents, counting the three of IUnknown.
struct VssBackupSlots {
  int initializeForBackup, setBackupState, gatherWriterMetadata, getWriterMetadataCount,
      getWriterMetadata, prepareForBackup, abortBackup, backupComplete, startSnapshotSet,
      addToSnapshotSet, doSnapshotSet, deleteSnapshots, getSnapshotProperties;
};
constexpr VssBackupSlots kVssLaterSlots = {5, 6, 9, 10, 11, 14, 15, 27, 36, 37, 38, 39, 42};
constexpr VssBackupSlots kVssXpSlots = {5, 6, 8, 9, 10, 13, 14, 26, 33, 34, 35, 36, 40};

// Slots shared by both layouts.
constexpr int kSlotRelease = 2;
constexpr int kSlotGetIdentity = 3, kSlotGetFileCounts = 4, kSlotGetComponent = 7;  // examine metadata
constexpr int kSlotGetComponentInfo = 3, kSlotFreeComponentInfo = 4;                // WM component
constexpr int kSlotAsyncCancel = 3, kSlotAsyncWait = 4, kSlotAsyncQueryStatus = 5;  // IVssAsync;
// Wait takes a time-out in the later layout and nothing in Windows XP's.

// Calls the method in `slot` of a COM object's table.
template <typename... Args>
HRESULT VssCall(void* object, int slot, Args... args) {
  typedef HRESULT(STDMETHODCALLTYPE * Method)(void*, Args...);
  Method method = reinterpret_cast<Method>((*static_cast<void***>(object))[slot]);
  return method(object, args...);
}

inline void VssRelease(void** object) {
  if (*object) {
    typedef ULONG(STDMETHODCALLTYPE * ReleaseFn)(void*);
    reinterpret_cast<ReleaseFn>((*static_cast<void***>(*object))[kSlotRelease])(*object);
    *object = nullptr;
  }
}
