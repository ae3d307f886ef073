// The selection: source, its opened disk object, target slots, mode and current dock.
#include "mirrorvale/app/model/clonegroup.h"

#include <cstdio>

#include "clone/core/clonecontext.h"
#include "clone/core/partitionread.h"
#include "clone/core/windiskobject.h"
#include "lib/os/fileutil.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/appview.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"

namespace {

// Never deleted here; ForgetFunDisk drops it when the disk itself goes away.
clFunDisk* g_source = nullptr;
// Owned here: made by SetSourceDisk and deleted only by ForgetSourceDisk, so the next source,
// InitCloneGroup or ForgetAllFunDisks frees the last one.
clWinDiskObject* g_sourceObject = nullptr;
// Slot 0 and slot 1; any other index reads as null and writes to it are ignored.
clFunDisk* g_slots[2] = {nullptr, nullptr};
bool g_copyMachine = false;
clDevice* g_dock = nullptr;

// In copy-machine mode slot 0 is skipped whenever targets are counted.
int FirstCountingSlot() { return g_copyMachine ? 1 : 0; }

}  // namespace

void InitCloneGroup() {
  ForgetSourceDisk();
  g_slots[0] = g_slots[1] = nullptr;
  // The mode comes from the ini once source and slots are empty; the dock is set again when a
  // source is chosen.
  g_copyMachine = ReadCopyMachineSetting();
  g_dock = nullptr;
}

void ForgetSourceDisk() {
  delete g_sourceObject;
  g_sourceObject = nullptr;
  g_source = nullptr;
}

void SetSourceDisk(clFunDisk* disk) {
  if (!disk)
    return;
  // The old object is deleted before the new one opens, so even a failed open leaves no source
  // behind.
  ForgetSourceDisk();
  clWinDiskObject* object = OpenFunDiskObject(disk);
  if (!object) {
    // Without a disk object there is nothing to read: no source rather than half of one.
    ClearFunDriveList();
    return;
  }
  g_source = disk;
  g_sourceObject = object;
  // The signature and partition table are read into the object before the drive list is built;
  // systemDisk is set last, once g_source is assigned, because IsSourceSystemDisk returns false
  // without it.
  object->diskSignature = ReadDiskSignature(object);
  ReadPartitionTable(object);
  BuildFunDriveList();
  object->systemDisk = IsSourceSystemDisk();
}

bool HasSourceDisk() { return g_source != nullptr; }
clFunDisk* GetSourceDisk() { return g_source; }
int GetSourceDiskNumber() { return g_source ? g_source->Number : -1; }
clWinDiskObject* GetSourceDiskObject() { return g_sourceObject; }

bool IsSourceSystemDisk() {
  if (!g_source)
    return false;
  if (g_source->Device && g_source->Device == SystemDiskDevice)
    return true;
  return IsWindowsOnSourcePartitions();
}

std::wstring GetSourceCaption() {
  if (!g_source)
    return std::wstring();
  std::string caption = FunDiskCaption(g_source);
  int n = MultiByteToWideChar(CP_ACP, 0, caption.c_str(), -1, nullptr, 0);
  // At least one character, so &wide[0] is valid even when the conversion fails; the resize drops
  // the terminator, or everything after a failure.
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, caption.c_str(), -1, &wide[0], n);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

clFunDisk* GetTargetSlot(int slot) { return slot == 0 || slot == 1 ? g_slots[slot] : nullptr; }

void SetTargetSlot(int slot, clFunDisk* disk) {
  // A null disk is ignored here; ClearTargetSlot is what empties a slot.
  if ((slot == 0 || slot == 1) && disk)
    g_slots[slot] = disk;
}

void ClearTargetSlot(int slot) {
  if (slot == 0 || slot == 1)
    g_slots[slot] = nullptr;
}

void ClearTargetSlots() { g_slots[0] = g_slots[1] = nullptr; }

int FindTargetSlot(clFunDisk* disk) {
  if (!disk)
    return -1;
  for (int slot = 0; slot < 2; ++slot)
    if (g_slots[slot] == disk)
      return slot;
  return -1;
}

// Example: slot 0 holds 500 GB and slot 1 holds 250 GB, so both modes pick slot 1; with slot 1
// empty, copy-machine mode gives -1 although slot 0 is filled.
int SmallestTargetSlot() {
  int best = -1;
  for (int slot = FirstCountingSlot(); slot < 2; ++slot)
    if (g_slots[slot] && (best < 0 || g_slots[slot]->Size < g_slots[best]->Size))
      best = slot;
  return best;
}

// So in copy-machine mode a disk left alone in slot 0 does not count as a target.
bool AnyTargetSlotUsed() { return SmallestTargetSlot() >= 0; }
bool HasTargetDisk() { return AnyTargetSlotUsed(); }

// The size of the smallest counted target; 0 when none counts.
uint64_t GetTargetSize() {
  int slot = SmallestTargetSlot();
  return slot >= 0 ? g_slots[slot]->Size : 0;
}

void ResetRunFlags() { MarkCloneRunning(); }

bool IsCopyMachineMode() { return g_copyMachine; }
void SetCopyMachineMode(bool on) { g_copyMachine = on; }
void SetCurrentDock(clDevice* dock) { g_dock = dock; }
clDevice* GetCurrentDock() { return g_dock; }

void UpdateDockModeFromSource() {
  if (!g_source) {
    g_dock = nullptr;
    return;
  }
  // A source sitting in a dock switches to copy-machine mode with that dock; any other source
  // switches back to normal mode.
  if (g_source->DockDevice) {
    g_copyMachine = true;
    g_dock = g_source->DockDevice;
  } else {
    g_copyMachine = false;
    g_dock = nullptr;
  }
}

void ChooseSourceDisk(clFunDisk* disk) {
  // A disk without a device or not usable is ignored and leaves the current selection as it is.
  if (!disk || !disk->Device || !disk->Usable)
    return;
  SetSourceDisk(disk);
  // The view shows the new source before mode and targets are brought in line with it.
  SelectionView().ShowSource();
  UpdateDockModeFromSource();
  RebuildTargets();
}

void ClearSourceSelection() {
  ForgetSourceDisk();
  ClearFunDriveList();
  SelectionView().ClearSourceDisplay();
  UpdateDockModeFromSource();
  ShowModeImages();
  SelectionView().Refresh();
}

void OnFunDiskArrived(clFunDisk* disk) {
  if (!disk || IsCloneRunning())
    return;
  // A disk that does not become the source is offered as a target instead.
  if (!TryAutoSelectSource(disk))
    OnTargetDiskArrived(disk);
}

void OnFunDiskLeaving(clFunDisk* disk) {
  if (!disk)
    return;
  // During a clone only the references go; the selection view is left untouched.
  if (IsCloneRunning()) {
    ForgetFunDisk(disk);
    return;
  }
  // Clearing the source also updates mode and pictures before the disk's slot is cleared.
  if (disk == g_source)
    ClearSourceSelection();
  OnTargetDiskRemoved(disk);
}

void ForgetFunDisk(clFunDisk* disk) {
  if (!disk)
    return;
  for (int slot = 0; slot < 2; ++slot)
    if (g_slots[slot] == disk)
      g_slots[slot] = nullptr;
  // The disk object has its own handle: a running clone keeps reading through it, and the next
  // choice of source deletes it.
  if (g_source == disk)
    g_source = nullptr;
}

void ForgetAllFunDisks() {
  ForgetSourceDisk();
  ClearTargetSlots();
  g_dock = nullptr;
}

void ForgetDockDevice(clDevice* usbDevice) {
  // Only the current dock is cleared; a source whose DockDevice names it is left as it is.
  if (usbDevice && g_dock == usbDevice)
    g_dock = nullptr;
}
