// Bayrunner's skinned controls: the caption button (a coloured face with a centred caption), the
// picture button of the title bar, the picture check box, the drag strip and the resize frame of a
// borderless form.
#pragma once

#include <string>

#include "framework/forms.h"
#include "framework/stdctrls.h"

extern HINSTANCE g_bayInstance;

// A face of one colour per state with a centred, word-wrapped caption.
class TclCaptionButton : public fw::TControl {
 public:
  explicit TclCaptionButton(fw::TComponent* owner);
  const wchar_t* ClassName() const override { return L"TclCaptionButton"; }
  fw::TColor CaptionNormal = fw::clBlack, CaptionDisabled = RGB(128, 128, 128), CaptionHot = RGB(128, 0, 128);
  fw::TColor FaceNormal = fw::clWhite, FaceDisabled = fw::clWhite, FaceHot = fw::clWhite;
  int FrameWidth = 1;
  void Paint(fw::TCanvas& canvas) override;
  void Click() override;
  void MouseEnter() override;
  void MouseLeave() override;

 protected:
  void EnabledChanged() override { Invalidate(); }

 private:
  bool hot_ = false;
};

// A button drawn by one PNG of the program's resources; its caption is only its hint.
class TclImageButton : public fw::TImage {
 public:
  TclImageButton(fw::TComponent* owner, int pngId);
  const wchar_t* ClassName() const override { return L"TclCustomResourceImageButton"; }
  void SetCaption(const std::wstring& text) override;
};

// A check box of six bitmaps (checked, checked disabled, unchecked, unchecked disabled, third,
// third disabled) from its first id on.
class TclCheckBox : public fw::TImage {
 public:
  TclCheckBox(fw::TComponent* owner, int firstId);
  const wchar_t* ClassName() const override { return L"TclCheckBox"; }
  bool Checked() const { return checked_; }
  void SetChecked(bool v);
  int ProbeCheck() const override { return checked_ ? 1 : 0; }
  void Click() override;

 protected:
  void EnabledChanged() override { ShowState(); }

 private:
  void ShowState();
  int firstId_;
  bool checked_ = false;
};

// A strip that moves (edge 0) or sizes its form by one edge: 1 left, 2 right, 8 bottom, 9 bottom
// left, 10 bottom right.
class TclFormMove : public fw::TControl {
 public:
  TclFormMove(fw::TComponent* owner, int edge);
  const wchar_t* ClassName() const override { return edge_ ? L"TclFormResize" : L"TclFormMove"; }
  void SetEdge(int edge);
  void MouseDown(fw::TMouseButton b, fw::TShiftState s, int x, int y) override;

 private:
  int edge_;
};

struct ResizeFrame {
  fw::TForm* form = nullptr;
  int gripLtr = -1, gripRtl = -1, margin = 0;
  fw::TImage* grip = nullptr;
  TclFormMove* side = nullptr;
  TclFormMove* bottom = nullptr;
  TclFormMove* corner = nullptr;
};
bool BuildResizeFrame(ResizeFrame& frame);
void ShowResizeFrame(ResizeFrame& frame, bool show);
void LayoutResizeFrame(ResizeFrame& frame, bool rightToLeft);

// Helpers shared by the panels and dialogs.
fw::TLabel* CreateWideLabel(fw::TForm* owner, const wchar_t* name, int fontHeight);
fw::TImage* CreatePng(fw::TForm* owner, const wchar_t* name, int id);
fw::TShape* CreateRect(fw::TForm* owner, int left, int top, int width, int height, fw::TColor colour);
fw::TShape* CreateFrameBox(fw::TForm* owner);
TclCaptionButton* CreatePanelButton(fw::TForm* owner, const wchar_t* name);
TclCaptionButton* CreateMessageButton(fw::TForm* owner, const wchar_t* name);
fw::TImage* CreateDialogTitleBand(fw::TForm* form);
void PlaceByReadingOrder(fw::TForm* form, fw::TControl* control);
void CenterOnMainForm(fw::TForm* form);
