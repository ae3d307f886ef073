// The disk list dialog: a small borderless window that lists the usable disks, on a reusable
// dialog frame (title bar, OK and Cancel), and the whole "Select source" flow.
#pragma once

#include <string>

#include "framework/forms.h"
#include "framework/stdctrls.h"
#include "framework/winctrls.h"
#include "mirrorvale/ui/appcontrols.h"
#include "mirrorvale/ui/dialogparts.h"

class clFunDisk;

namespace mvdlg {

class TChildDialogForm : public fw::TForm {
 public:
  using fw::TForm::TForm;
  const wchar_t* ClassName() const override { return L"TChildDialogForm"; }
};

// The list of disks; the automation hook reads every item, the selected one marked with "*".
class TDiskListBox : public fw::TListBox {
 public:
  using fw::TListBox::TListBox;
  const wchar_t* ClassName() const override { return L"TDiskListBox"; }
  std::wstring ProbeText() const override;
};

struct clChildDialogFrame {
  TChildDialogForm* form = nullptr;
  fw::TLabel* title = nullptr;
  TclBmpCaptionButton* ok = nullptr;
  TclBmpCaptionButton* cancel = nullptr;
  bool accepted = false;
};

bool CreateChildDialogFrame(clChildDialogFrame& frame);
void ApplyChildDialogLanguage(clChildDialogFrame& frame);
void ShowChildDialogModal(clChildDialogFrame& frame);

// "Disk %i - %s / %s" (number, size, name), with " (%s)" of the drive letters when it has any.
std::string DiskListItemText(clFunDisk* disk);

class clDiskListDialog {
 public:
  bool CreateDiskListDialog();
  void ListUsableDisks();
  // Shows the list; a different disk chosen becomes the source and is saved. Called when the
  // program is quiet (PressSourceList, dialogs.h).
  void RunSourceSelector();
  clChildDialogFrame& Frame() { return frame_; }
  TDiskListBox* List() const { return list_; }
  clFunDisk* SelectedDisk() const { return selected_; }

 private:
  void BindDiskListDialog();
  void AcceptDiskListSelection();
  void CancelDiskList();

  clChildDialogFrame frame_;
  TDiskListBox* list_ = nullptr;
  clFunDisk* selected_ = nullptr;
};

clDiskListDialog& DiskListDialog();

}  // namespace mvdlg
