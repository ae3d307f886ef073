// The Filter window: a check-box tree of the source's partitions in which the user excludes
// folders and files from the clone, with the selected data size next to the target size.
// Checking or unchecking a folder first lists its whole subtree with a running count; Cancel stops
// such a count, and Cancel otherwise restores the state the window opened with.
#pragma once

#include <cstdint>

#include "framework/forms.h"
#include "framework/stdctrls.h"
#include "framework/winctrls.h"
#include "mirrorvale/ui/appcontrols.h"
#include "mirrorvale/ui/dialogparts.h"
#include "mirrorvale/ui/filtercount.h"
#include "mirrorvale/ui/foldertreeview.h"

namespace mvdlg {

class TFilterForm : public fw::TForm {
 public:
  using fw::TForm::TForm;
  const wchar_t* ClassName() const override { return L"TFilterForm"; }
};

class clFilterWindow : public clFolderTreeOwner {
 public:
  clFilterWindow() = default;
  ~clFilterWindow() override;

  bool CreateFilterWindow();
  void ApplyFilterWindowLanguage();
  // Modal; then the configuration panel is refreshed. Called when the program is quiet
  // (PressFilter, dialogs.h): a window opened from a poll's message pump would keep that poll, and
  // every device change, waiting until it closes.
  void ShowFilterWindow();
  void ShowFilterSizes();
  bool Visible() const;
  // A volume of the source arrived while the window is up: its partition's root joins the tree.
  void AddArrivedRoots();

  void FilterBusyOn() override;
  void FilterBusyOff() override;
  void SetFolderItemCheckState(mvfilter::FolderItem* item, uint8_t state) override;

  fw::TForm* Form() const { return form_; }
  TclFolderTreeView* Tree() const { return tree_; }
  bool Counting() const { return counting_; }

 private:
  bool CreateFilterPanel();
  void ApplyFilterPanelLanguage();
  void StartFilterBusy();
  void StopFilterBusy();
  void FillFilterTree();
  void RestoreFilterTree();
  void FreeFilterTreeSaves();
  void OnFilterOk();
  void OnFilterCancel();
  void OnFilterBusyTick();
  void OnCloseQuery(bool& canClose);
  static void PumpMessages(void* self);

  TFilterForm* form_ = nullptr;
  TclDiskButton* diskButton_ = nullptr;
  fw::TLabel* sourceCaption_ = nullptr;
  fw::TImage* sizePicture_ = nullptr;
  TclBmpCaptionButton* ok_ = nullptr;
  TclBmpCaptionButton* cancel_ = nullptr;
  // The panel.
  TclFolderTreeView* tree_ = nullptr;
  fw::TLabel* targetCaption_ = nullptr;
  fw::TLabel* targetValue_ = nullptr;
  fw::TLabel* selectedCaption_ = nullptr;
  fw::TLabel* selectedValue_ = nullptr;
  fw::TImage* busyPicture_ = nullptr;
  fw::TTimer* busyTimer_ = nullptr;
  int busyFrame_ = 0;
  int busyDepth_ = 0;
  bool counting_ = false;
  bool closingByButton_ = false;
  clFolderCount count_;
};

// The one Filter window of the program.
clFilterWindow& FilterWindow();

}  // namespace mvdlg
