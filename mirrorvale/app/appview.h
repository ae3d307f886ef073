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

// Null restores the silent default.
void SetSelectionView(clSelectionView* view);
clSelectionView& SelectionView();
void SetFolderTreeView(clFolderTreeView* view);
clFolderTreeView& FolderTreeView();
