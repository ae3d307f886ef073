// Target slots from the bays of a two-bay dock, normal and copy-machine mode, and the source picked
// when a disk arrives.
#include "clone/core/clonecontext.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/appview.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/fundisk.h"

namespace {

// Only dock disks other than the chosen source may become targets.
bool IsDockTargetCandidate(clFunDisk* disk) { return disk && disk->IsDock && disk != GetSourceDisk(); }

void AssignTargetFromBay(clFunDisk* disk) {
  clDeviceChangeHold hold;
  SelectionView().ProcessMessages();
  // Bay 1 fills slot 0 and bay 2 slot 1; a disk with no bay, or a slot already taken, is left
  // alone.
  int slot = disk->Bay - 1;
  if (disk->Bay && !GetTargetSlot(slot)) {
    SetTargetSlot(slot, disk);
    SelectionView().ShowTargetItem(slot, disk);
  }
}

}  // namespace

namespace {

// On success the disk's USB device becomes the current dock before its bay is assigned.
bool TryAdoptDock(clFunDisk* disk) {
  if (!IsDockTargetCandidate(disk))
    return false;
  SetCurrentDock(disk->DockDevice);
  AssignTargetFromBay(disk);
  return true;
}

// Walks every disk, filling free slots from each dock candidate; does nothing until the view is
// ready.
void FillTargetsFromDock() {
  if (!SelectionView().IsUiReady())
    return;
  clDeviceChangeHold hold;
  for (clFunDisk* d = FirstFunDisk(); d; d = NextFunDisk(d)) {
    SelectionView().ProcessMessages();
    if (IsDockTargetCandidate(d))
      AssignTargetFromBay(d);
  }
}

// Adopts the dock of the first candidate found; true when one was.
bool FindDockForTargets() {
  if (!SelectionView().IsUiReady())
    return false;
  clDeviceChangeHold hold;
  for (clFunDisk* d = FirstFunDisk(); d; d = NextFunDisk(d)) {
    SelectionView().ProcessMessages();
    if (TryAdoptDock(d))
      return true;
  }
  return false;
}

}  // namespace

void ShowModeImages() { SelectionView().ShowModePictures(IsCopyMachineMode()); }

// Both slots and their items are emptied first, then filled again only when a dock is current or
// one can be found.
void RebuildTargets() {
  if (!SelectionView().IsUiReady())
    return;
  ShowModeImages();
  ClearTargetSlots();
  SelectionView().ShowTargetItem(0, nullptr);
  SelectionView().ShowTargetItem(1, nullptr);
  if (GetCurrentDock() || FindDockForTargets())
    FillTargetsFromDock();
}

// With a current dock only this candidate is placed; without one, a dock disk becomes the dock and
// all disks are placed from it. The view refreshes only when the disk was taken.
void OnTargetDiskArrived(clFunDisk* disk) {
  if (!disk)
    return;
  if (GetCurrentDock()) {
    if (!IsDockTargetCandidate(disk))
      return;
    AssignTargetFromBay(disk);
  } else {
    if (!TryAdoptDock(disk))
      return;
    FillTargetsFromDock();
  }
  SelectionView().Refresh();
}

void OnTargetDiskRemoved(clFunDisk* disk) {
  int slot = FindTargetSlot(disk);
  if (slot < 0)
    return;
  ClearTargetSlot(slot);
  SelectionView().ShowTargetItem(slot, nullptr);
  SelectionView().Refresh();
}

// Only while no source is chosen and for a usable disk. Copy-machine mode takes the bay-1 dock
// disk, no saved key takes the system disk, otherwise the disk whose driver key matches the saved
// one; true only when a source now exists.
bool TryAutoSelectSource(clFunDisk* disk) {
  if (!disk || HasSourceDisk() || !disk->Usable)
    return false;
  if (IsCopyMachineMode()) {
    if (disk->DockDevice && disk->Bay == 1)
      ChooseSourceDisk(disk);
  } else if (SavedSourceKey.empty()) {
    if (disk->Device && disk->Device == SystemDiskDevice)
      ChooseSourceDisk(disk);
  } else if (disk->DriverKey == SavedSourceKey) {
    ChooseSourceDisk(disk);
  }
  if (!HasSourceDisk())
    return false;
  SelectionView().Refresh();
  return true;
}

clFunDisk* FindDockDiskInBay(uint8_t bay) {
  for (clFunDisk* d = FirstFunDisk(); d; d = NextFunDisk(d))
    if (d->Device && d->DockDevice && d->Bay == bay)
      return d;
  return nullptr;
}

// The system disk becomes the source and is saved; without it the selection is cleared and the
// view is not refreshed.
void SwitchToNormalMode() {
  SetCopyMachineMode(false);
  SaveCopyMachineSetting(false);
  if (clFunDisk* system = FunDiskOfDevice(SystemDiskDevice)) {
    ChooseSourceDisk(system);
    SaveSourceModel(system);
    SelectionView().Refresh();
  } else {
    ClearSourceSelection();
  }
}

// The bay-1 dock disk becomes the source, else the selection is cleared; the view refreshes either
// way.
void SwitchToCopyMachineMode() {
  SetCopyMachineMode(true);
  SaveCopyMachineSetting(true);
  if (clFunDisk* bay1 = FindDockDiskInBay(1)) {
    ChooseSourceDisk(bay1);
    SaveSourceModel(bay1);
  } else {
    ClearSourceSelection();
  }
  SelectionView().Refresh();
}
