// What the user chose for the next clone: one source disk, two target slots, copy-machine mode and
// the current dock; and how the slots fill from the bays of a two-bay dock.
//
// In normal mode the disk in bay 1 goes to slot 0 and the disk in bay 2 to slot 1. In copy-machine
// mode the disk in bay 1 is the source and only slot 1 counts as a target.
#pragma once

#include <cstdint>
#include <string>

class clDevice;
class clFunDisk;
class clWinDiskObject;

// Selection.
void InitCloneGroup();
void SetSourceDisk(clFunDisk* disk);
void ForgetSourceDisk();
bool HasSourceDisk();
clFunDisk* GetSourceDisk();
int GetSourceDiskNumber();
clWinDiskObject* GetSourceDiskObject();
bool IsSourceSystemDisk();
std::wstring GetSourceCaption();  // empty without a source

clFunDisk* GetTargetSlot(int slot);
void SetTargetSlot(int slot, clFunDisk* disk);
void ClearTargetSlot(int slot);
void ClearTargetSlots();
int FindTargetSlot(clFunDisk* disk);
bool AnyTargetSlotUsed();
bool HasTargetDisk();
uint64_t GetTargetSize();
void ResetRunFlags();

bool IsCopyMachineMode();
void SetCopyMachineMode(bool on);  // not saved
clDevice* GetCurrentDock();
void SetCurrentDock(clDevice* dock);

// Dock and mode.
int SmallestTargetSlot();
void UpdateDockModeFromSource();
void ShowModeImages();
void RebuildTargets();
void OnTargetDiskArrived(clFunDisk* disk);
void OnTargetDiskRemoved(clFunDisk* disk);
bool TryAutoSelectSource(clFunDisk* disk);
void SwitchToNormalMode();
void SwitchToCopyMachineMode();
clFunDisk* FindDockDiskInBay(uint8_t bay);

// The configuration panel's source operations, on the models and the selection view.
void ChooseSourceDisk(clFunDisk* disk);
void ClearSourceSelection();

// The main window's disk handlers: an arrival becomes the source or a target; a removal clears the
// source or its slot. While a clone runs an arrival is ignored, and a removal only drops the
// references, so the clone's own disk objects stay untouched until it ends.
void OnFunDiskArrived(clFunDisk* disk);
void OnFunDiskLeaving(clFunDisk* disk);
// Every reference to a disk that is being deleted.
void ForgetFunDisk(clFunDisk* disk);
void ForgetAllFunDisks();
void ForgetDockDevice(clDevice* usbDevice);
