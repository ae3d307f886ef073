// Bayrunner's skinned controls on the shared family (skin/): the caption button (a coloured face with
// a centred caption), the three-piece picture button of the title bar, the frame box and the resize
// frame of a borderless form.
#pragma once

#include <string>

#include "framework/forms.h"
#include "framework/stdctrls.h"
#include "skin/formhelpers.h"

extern HINSTANCE g_bayInstance;

// A face of one colour per state with a centred, word-wrapped caption; frame width 0 draws the face
// without a border of the caption's colour. Colours and frame width are set before SetParent.
class TclCaptionButton : public TclShapeCaptionButton {
 public:
  using TclShapeCaptionButton::TclShapeCaptionButton;
  const wchar_t* ClassName() const override { return L"TclCaptionButton"; }
  void SetupInnerControls() override;
  void ShowNormal() override { ShowFace(CaptionNormal, FaceNormal); }
  void ShowDisabled() override { ShowFace(CaptionDisabled, FaceDisabled); }
  void ShowHot() override { ShowFace(CaptionHot, FaceHot); }

  fw::TColor CaptionNormal = fw::clBlack, CaptionDisabled = RGB(128, 128, 128), CaptionHot = RGB(128, 0, 128);
  fw::TColor FaceNormal = fw::clWhite, FaceDisabled = fw::clWhite, FaceHot = fw::clWhite;
  int FrameWidth = 1;

 private:
  void ShowFace(fw::TColor caption, fw::TColor face) { ShowColours(caption, FrameWidth ? caption : face, face); }
};

// A picture button of up to three pieces side by side (left, middle, right) from resources, with
// pictures for the normal, disabled and hot states; its caption is only its hint.
class TclCustomResourceImageButton : public TclCustomButton {
 public:
  using TclCustomButton::TclCustomButton;
  const wchar_t* ClassName() const override { return L"TclCustomResourceImageButton"; }
  bool CreateInnerControls() override;
  void SetupInnerControls() override;
  // Top moves every piece; the width stretches the middle piece only with Stretch set; the height is
  // the middle picture's.
  void SetBounds(int left, int top, int width, int height) override;
  void ShowNormal() override { LoadPictures(kNormal); }
  void ShowDisabled() override { LoadPictures(Ids[kDisabled + kMiddle] != -1 ? kDisabled : kNormal); }
  void ShowHot() override { LoadPictures(Ids[kHot + kMiddle] != -1 ? kHot : kNormal); }
  void SetCaption(const std::wstring& text) override { SetCaptionAsHint(text); }
  int ProbePicture() const override { return pieces_[kMiddle] ? pieces_[kMiddle]->ProbePicture() : -1; }

  // Picture ids: left, right and middle for the normal state, then the disabled, then the hot state.
  static constexpr int kLeft = 0, kRight = 1, kMiddle = 2, kNormal = 0, kDisabled = 3, kHot = 6;
  int Ids[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  bool Stretch = true;
  int ImageKind = kPictureBitmap;

 private:
  void LoadPictures(int state);
  void PlacePieces();
  fw::TImage* pieces_[3] = {nullptr, nullptr, nullptr};  // left, right, middle
  int loaded_[3] = {-1, -1, -1};
};

// A box on a shape: the frame of a form.
class TclCustomBox : public fw::TShape {
 public:
  using fw::TShape::TShape;
  const wchar_t* ClassName() const override { return L"TclCustomBox"; }
};

struct ResizeFrame {
  fw::TForm* form = nullptr;
  int gripLtr = -1, gripRtl = -1, margin = 0;
  fw::TImage* grip = nullptr;
  TclFormResize* side = nullptr;
  TclFormResize* bottom = nullptr;
  TclFormResize* corner = nullptr;
};
bool BuildResizeFrame(ResizeFrame& frame);
void ShowResizeFrame(ResizeFrame& frame, bool show);
void LayoutResizeFrame(ResizeFrame& frame, bool rightToLeft);

// Helpers shared by the panels and dialogs.
fw::TLabel* CreateWideLabel(fw::TForm* owner, const wchar_t* name, int fontHeight);
fw::TImage* CreatePng(fw::TForm* owner, const wchar_t* name, int id);
fw::TShape* CreateFrameBox(fw::TForm* owner);
// Caption buttons (null when one cannot be built): a white caption on a face without a frame, 34 x 34
// at the owner's top left; the blue button of the panels; the framed white button of the message boxes.
TclCaptionButton* CreateFlatButton(fw::TForm* owner, const wchar_t* name, fw::TColor face, fw::TColor faceDisabled);
TclCaptionButton* CreatePanelButton(fw::TForm* owner, const wchar_t* name);
TclCaptionButton* CreateMessageButton(fw::TForm* owner, const wchar_t* name);
fw::TImage* CreateDialogTitleBand(fw::TForm* form);
void PlaceByReadingOrder(fw::TForm* form, fw::TControl* control);
