// What the models ask of the main window. The window installs its own views; without one the models
// run alone (console tests), and every call below does nothing.
#pragma once

class clFunDisk;
namespace mvfilter {
struct FolderItem;
}
using FolderItemPtr = mvfilter::FolderItem*;

// The configuration panel's side of the selection and the disk list.
class clSelectionView {
public:
  virtual ~clSelectionView() = default;
  // Start-up has reached its last steps: targets are filled only from then on.
  virtual bool IsUiReady() { return true; }
  // The application's pending window messages.
  virtual void ProcessMessages() {}
  // The source caption and picture after a new source was chosen.
  virtual void ShowSource() {}
  // The source caption, hint and data size emptied.
  virtual void ClearSourceDisplay() {}
  virtual void Refresh() {}
  // Target item of a slot: the disk's caption, or cleared for null.
  virtual void ShowTargetItem(int slot, clFunDisk* disk) {}
  // The two mode pictures, the copy-machine marker and target item 0.
  virtual void ShowModePictures(bool copyMachineMode) {}
  // A drive letter came or went and the source partitions were rebound.
  virtual void VolumesChanged() {}
};

// The filter window's folder tree: one node per item that it shows.
class clFolderTreeView {
public:
  virtual ~clFolderTreeView() = default;
  virtual void ShowNewItemNode(FolderItemPtr item) {}
  virtual void RemoveItemNode(FolderItemPtr item) {}
  virtual void RedrawItemState(FolderItemPtr item) {}
  virtual void ProcessMessages() {}
};

// What the clone kernel asks of the main window. Every call comes on the GUI thread: the worker only sets
// state, which the kernel's wait loop applies here.
class clCloneView {
public:
  virtual ~clCloneView() = default;
  virtual void LockConfigPanel() {}
  virtual void UnlockConfigPanel() {}
  virtual void ShowProgressPanel() {}
  virtual void HideProgressPanel() {}
  virtual void ResetProgressTicks() {}
  // Applied when the worker started, entered the copy phase, and finished.
  virtual void StartProgressClock() {}
  virtual void MarkCopyStart() {}
  virtual void HideCancelButton() {}
  virtual void ShowFinalProgress() {}
  // End boxes; the result boxes carry "View detail".
  virtual void ShowInfoMessage(const wchar_t* text) {}
  virtual void ShowErrorMessage(const wchar_t* text) {}
  virtual void ShowResultWarning(const wchar_t* text) {}
  virtual void ShowResultError(const wchar_t* text) {}
  // The application's pending window messages (the wait loop's pump).
  virtual void ProcessMessages() {}
};

// Null restores the silent default.
void SetSelectionView(clSelectionView* view);
clSelectionView& SelectionView();
void SetFolderTreeView(clFolderTreeView* view);
clFolderTreeView& FolderTreeView();
void SetCloneView(clCloneView* view);
clCloneView& CloneView();
