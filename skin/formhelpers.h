// Building blocks of borderless, picture-drawn windows: images loaded from the program's resources,
// shapes, the strips that move and resize a form, rounded corners, centring and the modal mask.
#pragma once

#include "skin/skincontrols.h"

// Images: parent = owner, visible, auto-size, transparent; null when the picture cannot be loaded.
fw::TImage* CreatePngImage(fw::TWinControl* owner, int id);
fw::TImage* CreateResourceImage(fw::TWinControl* owner, int id, int kind);

// A transparent label of one line, named, with parent = owner.
fw::TLabel* CreateNamedLabel(fw::TWinControl* owner, const wchar_t* name);

// Shapes with parent = owner. InitFrameShape makes a given shape (of any shape class) the frame.
fw::TShape* InitFrameShape(fw::TShape* shape, fw::TForm* form, int penWidth);
fw::TShape* CreateFrameShape(fw::TForm* form, int penWidth, fw::TColor colour);
fw::TShape* CreateRectShape(fw::TWinControl* owner, int top, int left, int height, int width, fw::TColor colour);
fw::TShape* CreateLineShape(fw::TWinControl* owner, int top, int left, int width, fw::TColor colour);

// A check box on the owner with the six pictures 21201 to 21206 in field order.
TclCheckBox* CreateCheckBox(fw::TWinControl* owner);

// Borderless forms.
TclFormMove* AddFormMoveStrip(fw::TForm* form, int width, int height);
// A title of one line, centred in white in the form's font, at top 0, left 0 with that size, anchored
// left, top and right, with a move strip over it.
fw::TLabel* AddFormTitle(fw::TForm* form, const wchar_t* name, int width, int height);
bool AddFormResizeGrip(fw::TForm* form, int id, int kind);
void SetRoundedRegion(fw::TForm* form, int radius);
void StripCaptionStyle(fw::TForm* form);
void CenterOnWorkArea(fw::TForm* form);
// Over the other form's outer rectangle; on the screen when there is no other form or it is hidden.
void CenterOnForm(fw::TForm* form, fw::TForm* other);
void CenterOnMainForm(fw::TForm* form);
fw::TImage* CreateDialogMask(fw::TForm* form);
void ShowDialogMask(bool show);
