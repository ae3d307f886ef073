/*
 * Builds a reusable borderless dialog frame (title bar, OK and Cancel) and, on it, the disk list
 * dialog that runs the "Select source" flow. CreateDiskListDialog must run once before
 * RunSourceSelector: it creates the frame, adds the list and binds OK, double-click and Cancel.
 * RunSourceSelector fills the list with the usable disks and preselects the current source. It
 * then shows the frame modally through ShowChildDialogModal. On return it reads the accepted flag
 * and selected disk that the button handlers set, and only a different, still present disk becomes
 * the new source.
 */
#include "mirrorvale/ui/disklistdialog.h"

#include <cstdio>

#include "clone/core/clonecontext.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/model/fundisk.h"

using namespace fw;

namespace mvdlg {

// Creates the frame at 300x400 with a dark title bar. The OK and Cancel buttons are placed for the
// 500-wide list dialog, which widens the form afterwards. The buttons stay hidden until the dialog
// is shown, and the function returns false only when either button cannot be created.
bool CreateChildDialogFrame(clChildDialogFrame& frame) {
  auto* form = new TChildDialogForm(Application);
  frame.form = form;
  form->Name = L"DiskListDialog";
  form->SetCaption(L"Select source");
  form->Font.SetName(MainFontName());
  form->Font.SetHeight(16);
  form->Font.SetColor(clWhite);
  form->SetFormStyle(fsStayOnTop);
  form->SetBorderStyle(bsNone);
  form->DoubleBuffered = true;
  form->SetClientSize(300, 400);
  CreateFrameShape(form, 1, clBlack);
  TShape* bar = CreateRectShape(form, 1, 1, 30, 298, 0x333333);
  bar->SetAnchors(akLeft | akTop | akRight);
  frame.title = AddFormTitle(form, L"Title", 300, 30);
  frame.ok = CreateDialogButton(form);
  frame.cancel = CreateDialogButton(form);
  if (!frame.ok || !frame.cancel) return false;
  frame.ok->Name = L"OkButton";
  frame.ok->SetBounds(260, 360, 101, 31);
  frame.cancel->Name = L"CancelButton";
  frame.cancel->SetBounds(380, 360, 101, 31);
  frame.ok->SetAnchors(akLeft | akBottom);
  frame.cancel->SetAnchors(akLeft | akBottom);
  frame.ok->SetVisible(false);
  frame.cancel->SetVisible(false);
  form->SetVisible(false);
  return true;
}

// Language ids 20004 and 20005 are the OK and Cancel captions, the same ids the Filter window uses
// for its buttons.
void ApplyChildDialogLanguage(clChildDialogFrame& frame) {
  ApplyLanguageFont(frame.title->Font);
  ApplyLanguageFont(frame.ok);
  frame.ok->SetCaption(LangText(20004));
  ApplyLanguageFont(frame.cancel);
  frame.cancel->SetCaption(LangText(20005));
}

// Resets accepted before showing, so a close by any way other than OK (Alt+F4, Cancel) reads as
// not accepted. The dialog mask covers the main window only while the modal loop runs.
void ShowChildDialogModal(clChildDialogFrame& frame) {
  // The list holds disk objects: a disk unplugged meanwhile goes when the dialog has ended.
  clDeviceChangeHold hold;
  DialogHost().ShowDialogMask(true);
  frame.accepted = false;
  frame.ok->SetVisible(true);
  frame.cancel->SetVisible(true);
  CenterOnMainForm(frame.form);
  frame.form->ShowModal();
  frame.ok->SetVisible(false);
  frame.cancel->SetVisible(false);
  DialogHost().ShowDialogMask(false);
}

// Traced: a disk numbered 2 with drive letters gives "Disk 2 - " + size + " / " + name + " (" +
// letters + ")". With no letters the bracket part is left off, and with no device the name stays
// empty. A null disk gives an empty string.
std::string DiskListItemText(clFunDisk* disk) {
  if (!disk) return std::string();
  std::string size = FormatSizeText(disk->Size);
  std::string name;
  if (disk->Device) {
    // The display name is fetched first; the field is read only when it is non-null after that.
    disk->Device->GetDisplayName();
    if (disk->Device->DisplayName) name = disk->Device->DisplayName;
  }
  std::string letters = DriveLettersText(DriveLettersOfDisk(disk->Device));
  std::string text = "Disk " + std::to_string(disk->Number) + " - " + size + " / " + name;
  if (!letters.empty()) text += " (" + letters + ")";
  return text;
}

// One line per item, the selected one prefixed with "*": items A and B with B selected give
// "A\n*B\n".
std::wstring TDiskListBox::ProbeText() const {
  std::wstring out;
  int selected = ItemIndex();
  for (int i = 0; i < Count(); ++i) out += (i == selected ? L"*" : L"") + Item(i).text + L'\n';
  return out;
}

clDiskListDialog& DiskListDialog() {
  static clDiskListDialog dialog;
  return dialog;
}

bool clDiskListDialog::CreateDiskListDialog() {
  // Resetting all three members lets a repeated call start from an empty state; a failed frame
  // leaves list_ null.
  frame_ = clChildDialogFrame();
  list_ = nullptr;
  selected_ = nullptr;
  if (!CreateChildDialogFrame(frame_)) return false;
  frame_.form->SetClientSize(500, 400);
  list_ = new TDiskListBox(frame_.form);
  list_->Name = L"DiskList";
  list_->SetParent(frame_.form);
  list_->BorderNone = true;
  list_->SetBiDiMode(bdLeftToRight);
  list_->SetColor(0xDCDCDC);
  list_->SetParentFont(false);
  list_->Font.SetHeight(16);
  list_->Font.SetColor(clBlack);
  // The list fills the width inside the 1-pixel frame, from below the 30-pixel title bar to 4
  // pixels above OK: 360 - 30 - 4 = 326 pixels high.
  list_->SetBounds(1, 30, 498, frame_.ok->Top() - 30 - 4);
  BindDiskListDialog();
  return true;
}

void clDiskListDialog::BindDiskListDialog() {
  // One handler serves both OK and a double-click on an item, so both accept the same way.
  auto accept = [](void* self, TObject*) { static_cast<clDiskListDialog*>(self)->AcceptDiskListSelection(); };
  frame_.ok->SetOnClick(accept, this);
  list_->OnDblClick.Bind(accept, this);
  frame_.cancel->SetOnClick([](void* self, TObject*) { static_cast<clDiskListDialog*>(self)->CancelDiskList(); },
                            this);
}

void clDiskListDialog::AcceptDiskListSelection() {
  // With no item selected the dialog still closes, but accepted stays false, so the result is the
  // same as Cancel.
  int index = list_->ItemIndex();
  if (index >= 0) {
    selected_ = static_cast<clFunDisk*>(list_->Item(index).object);
    frame_.accepted = true;
  }
  frame_.form->Close();
}

void clDiskListDialog::CancelDiskList() {
  selected_ = nullptr;
  frame_.accepted = false;
  frame_.form->Close();
}

// Walks the disks in ascending number order by asking for the next one after each number; disks
// that are not usable are skipped. Each item carries the disk pointer, which
// AcceptDiskListSelection reads back.
void clDiskListDialog::ListUsableDisks() {
  for (clFunDisk* disk = LowestNumberedFunDisk(); disk; disk = NextFunDiskAfter(disk->Number))
    if (disk->Usable) list_->AddItem(Widen(DiskListItemText(disk).c_str()), disk);
}

void clDiskListDialog::RunSourceSelector() {
  // The press comes through the quiet queue (dialogs.h): no poll runs here.
  if (frame_.form->HandleAllocated() && IsWindowVisible(frame_.form->Handle())) return;
  // Changes that waited for a hold (a disk unplugged while a box or this list was up) are applied
  // first, so that the list shows the disks as they are.
  PollDeviceLists();
  // A clone started while the program waited for quiet, or during the poll above, ends the flow
  // before anything is shown.
  if (IsCloneRunning()) return;
  frame_.title->SetCaption(LangText(20036));
  selected_ = nullptr;
  list_->Clear();
  ListUsableDisks();
  // The current source is kept so that choosing it again changes nothing after the dialog.
  clFunDisk* current = GetSourceDisk();
  selected_ = current;
  ApplyChildDialogLanguage(frame_);
  int index = -1;
  for (int i = 0; i < list_->Count(); ++i)
    if (list_->Item(i).object == selected_) {
      index = i;
      break;
    }
  // When the current source is not in the list, the first disk is preselected; an empty list keeps
  // index -1 and shows no selection.
  if (index < 0 && list_->Count() > 0) index = 0;
  list_->SetItemIndex(index);
  ShowChildDialogModal(frame_);
  // Nothing changes when the dialog was not accepted, when nothing was chosen, or when the source
  // disk was chosen again.
  if (!frame_.accepted || !selected_ || selected_ == current) return;
  // Unplugged while the list was up: its removal waits for the next poll, and it is no choice.
  if (selected_->Device && selected_->Device->State == kDeviceRemoved) return;
  // The new source is saved, shown, and its targets are rebuilt, and only then is the
  // configuration panel refreshed to read them.
  SetSourceDisk(selected_);
  SaveSourceModel(selected_);
  DialogHost().ShowSourceDisk();
  RebuildTargets();
  DialogHost().RefreshConfigPanel();
}

}  // namespace mvdlg
