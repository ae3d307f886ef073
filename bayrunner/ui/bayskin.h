// Bayrunner's skinned controls on the shared family (skin/): the frame box, the resize frame of a
// borderless form, and the factories of the caption buttons and of the panels' labels and pictures.
#pragma once

#include <string>

#include "framework/forms.h"
#include "framework/stdctrls.h"
#include "skin/formhelpers.h"

extern HINSTANCE g_bayInstance;

// A box on a shape: the frame of a form.
class TclCustomBox : public fw::TShape {
 public:
  using fw::TShape::TShape;
  const wchar_t* ClassName() const override { return L"TclCustomBox"; }
};

// Grips and strips that resize a borderless form; the caller sets form, ids, kind and margin.
struct ResizeFrame {
  fw::TForm* form = nullptr;
  int gripLtr = -1, gripRtl = -1;
  int kind = kPictureBitmap;  // of both grip pictures (LoadResourceImage)
  int margin = 0;
  fw::TImage* grip = nullptr;
  TclFormResize* side = nullptr;
  TclFormResize* bottom = nullptr;
  TclFormResize* corner = nullptr;
};
// Back to no form, no pictures (ids -1, bitmap kind), no margin and no controls; the controls
// themselves stay with the form that owns them.
void InitResizeFrame(ResizeFrame& frame);
// False, with nothing added to the form, when the grip picture cannot be loaded.
bool BuildResizeFrame(ResizeFrame& frame);
void ShowResizeFrame(ResizeFrame& frame, bool show);
void LayoutResizeFrame(ResizeFrame& frame, bool rightToLeft);

// Helpers shared by the panels and dialogs.
fw::TLabel* CreateWideLabel(fw::TForm* owner, const wchar_t* name, int fontHeight);
// Null when the picture is missing or damaged: the caller's window is then not built.
fw::TImage* CreatePng(fw::TForm* owner, const wchar_t* name, int id);
fw::TShape* CreateFrameBox(fw::TForm* owner);
// Caption buttons (null when one cannot be built): a white caption on a face without a frame, 34 x 34
// at the owner's top left; the blue button of the panels; the framed white button of the message boxes.
TclCaptionButton* CreateFlatButton(fw::TForm* owner, const wchar_t* name, fw::TColor face, fw::TColor faceDisabled);
TclCaptionButton* CreatePanelButton(fw::TForm* owner, const wchar_t* name);
TclCaptionButton* CreateMessageButton(fw::TForm* owner, const wchar_t* name);
// The band and its title picture, or null when the picture cannot be loaded.
fw::TImage* CreateDialogTitleBand(fw::TForm* form);
void PlaceByReadingOrder(fw::TForm* form, fw::TControl* control);
