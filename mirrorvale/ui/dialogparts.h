// What the dialogs take from the main window (its form, the modal mask, the panels it refreshes
// and relabels) and the small skinned parts they are built from.
#pragma once

#include <string>

#include "framework/forms.h"
#include "framework/stdctrls.h"
#include "framework/winctrls.h"

#include <commctrl.h>

namespace mvdlg {

// The program installs the main window's side; without one the dialogs centre on the screen and
// relabel only themselves.
class clDialogHost {
 public:
  virtual ~clDialogHost() = default;
  virtual fw::TForm* MainForm() { return fw::Application->MainForm(); }
  virtual void ShowDialogMask(bool) {}
  // The main window and its panels in the current language.
  virtual void ApplyLanguage() {}
  virtual void RefreshConfigPanel() {}
  virtual void ShowSourceDisk() {}
  // The pump of long runs on the GUI thread (the Filter window's counts).
  virtual void ProcessMessages() { fw::Application->ProcessMessages(); }
};

void SetDialogHost(clDialogHost* host);  // null restores the silent default
clDialogHost& DialogHost();

// The main form's font name ("Arial" without a main form).
std::wstring MainFontName();
// The current language's character set and the main form's font name.
void ApplyLanguageFont(fw::TFont& font);
// The text of an id in the current language; empty when no table has it.
std::wstring LangText(int id);

// A button of 101 x 31 drawn from the dialog button pictures, caption centred.
class TclDialogButton : public fw::TControl {
 public:
  explicit TclDialogButton(fw::TComponent* owner);
  const wchar_t* ClassName() const override { return L"TclDialogButton"; }
  void Paint(fw::TCanvas& canvas) override;
  int ProbePicture() const override;
  void MouseEnter() override;
  void MouseLeave() override;

 protected:
  void EnabledChanged() override { Invalidate(); }

 private:
  bool hot_ = false;
};

// A flat caption button of 80 x 20 with a border (the Source disk button).
class TclDiskButton : public fw::TControl {
 public:
  explicit TclDiskButton(fw::TComponent* owner);
  const wchar_t* ClassName() const override { return L"TclDiskButton"; }
  void Paint(fw::TCanvas& canvas) override;
  fw::TColor BorderColour = fw::clBlack;
};

// A check box drawn from the 16 x 16 check pictures.
class TclCheckBox : public fw::TControl {
 public:
  explicit TclCheckBox(fw::TComponent* owner);
  const wchar_t* ClassName() const override { return L"TclCheckBox"; }
  bool GetChecked() const { return checked_; }
  void SetChecked(bool v);
  void Paint(fw::TCanvas& canvas) override;
  void Click() override;
  int ProbeCheck() const override { return checked_ ? 1 : 0; }
  int ProbePicture() const override;

 private:
  bool checked_ = false;
};

// Drags its form by the mouse's movement.
class TclFormMove : public fw::TControl {
 public:
  explicit TclFormMove(fw::TComponent* owner) : fw::TControl(owner) {}
  const wchar_t* ClassName() const override { return L"TclFormMove"; }
  void MouseDown(fw::TMouseButton b, fw::TShiftState s, int x, int y) override;
  void MouseMove(fw::TShiftState s, int x, int y) override;
  void MouseUp(fw::TMouseButton b, fw::TShiftState s, int x, int y) override;

 private:
  bool dragging_ = false;
  POINT start_ = {};
  RECT startBounds_ = {};
};

// Resizes its form by the right edge (2), the bottom edge (8) or both (10), within the form's
// minimum size.
class TclFormResize : public fw::TControl {
 public:
  TclFormResize(fw::TComponent* owner, int edges);
  const wchar_t* ClassName() const override { return L"TclFormResize"; }
  void MouseDown(fw::TMouseButton b, fw::TShiftState s, int x, int y) override;
  void MouseMove(fw::TShiftState s, int x, int y) override;
  void MouseUp(fw::TMouseButton b, fw::TShiftState s, int x, int y) override;

 private:
  int edges_;
  bool dragging_ = false;
  POINT start_ = {};
  int startW_ = 0, startH_ = 0;
};

fw::TShape* CreateFrameShape(fw::TForm* form, int penWidth, fw::TColor colour);
fw::TShape* CreateRectShape(fw::TWinControl* owner, int top, int left, int height, int width, fw::TColor colour);
fw::TShape* CreateLineShape(fw::TWinControl* owner, int top, int left, int width, fw::TColor colour);
// A transparent, auto-sized image of a "BINRES" PNG (kind 2) or a bitmap resource (other kinds).
fw::TImage* CreateResourceImage(fw::TWinControl* owner, int id, int kind);
bool LoadResourceImage(fw::TImage* image, int id, int kind);
fw::TLabel* CreateBoldLabel(fw::TWinControl* owner);
TclDialogButton* CreateDialogButton(fw::TWinControl* owner);
TclFormMove* AddFormMoveStrip(fw::TForm* form, int width, int height);
bool AddFormResizeGrip(fw::TForm* form, int id, int kind);
void CenterOnMainForm(fw::TForm* form);
// The folder tree's state list: unchecked, unchecked, checked, mixed (the caller destroys it).
HIMAGELIST CreateFolderTreeStates();
// Frame n of the filter's busy picture: 21440 + n mod 8 (frame 0 for a negative remainder).
int FilterBusyFrameId(int n);

}  // namespace mvdlg
