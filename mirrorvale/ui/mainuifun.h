// Building blocks of the main program's windows: picture images, shapes, the helpers that make a
// borderless form behave like a window (rounded region, drag strip, resize grip, centring, the modal
// mask) and the factories that give each skinned control its pictures, size and colours.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "mirrorvale/ui/appcontrols.h"

// Images: parent = owner, visible, auto-size, transparent; null when the picture cannot be loaded.
fw::TImage* CreatePngImage(fw::TWinControl* owner, int id);
fw::TImage* CreateResourceImage(fw::TWinControl* owner, int id, int kind);
fw::TImage* CreateThemeImage(fw::TWinControl* owner, int id);

// Shapes with parent = owner.
fw::TShape* CreateFrameShape(fw::TForm* form, int penWidth, fw::TColor colour);
fw::TShape* CreateRectShape(fw::TWinControl* owner, int top, int left, int height, int width, fw::TColor colour);
fw::TShape* CreateLineShape(fw::TWinControl* owner, int top, int left, int width, fw::TColor colour);

// Borderless forms.
TclFormMove* AddFormMoveStrip(fw::TForm* form, int width, int height);
bool AddFormResizeGrip(fw::TForm* form, int id, int kind);
void SetRoundedRegion(fw::TForm* form, int radius);
void StripCaptionStyle(fw::TForm* form);
void CenterOnWorkArea(fw::TForm* form);
void CenterOnForm(fw::TForm* form, fw::TForm* other);
void CenterOnMainForm(fw::TForm* form);
fw::TImage* CreateDialogMask(fw::TForm* form);
void ShowDialogMask(bool show);

// Widget factories: the control, or null when it or one of its parts cannot be built.
TclBmpCaptionButton* CreateMainButton(fw::TWinControl* owner);
TclBmpCaptionButton* CreateDialogButton(fw::TWinControl* owner);
TclBmpCaptionButton* CreateFilterButton(fw::TWinControl* owner);
TclImageButton* CreateImageButton(fw::TWinControl* owner, int normalId, int hotId);
TclDiskButton* CreateDiskButton(fw::TWinControl* owner);
TclTargetItem* CreateTargetItem(fw::TWinControl* owner, int bay);
TclCheckBox* CreateCheckBox(fw::TWinControl* owner);
fw::TLabel* CreateBoldLabel(fw::TWinControl* owner);
fw::TLabel* CreateTimeCaptionLabel(fw::TWinControl* owner);
fw::TLabel* CreateTimeValueLabel(fw::TWinControl* owner);
// The grey strip with the title picture at the top of a dialog; the picture is returned through
// `picture` when asked.
fw::TShape* CreateTitleStrip(fw::TForm* form, fw::TImage** picture = nullptr);
constexpr int kTitleStripHeight = 30, kTitleStripMinWidth = 146;
HIMAGELIST CreateFolderTreeStates();
fw::TImage* CreateFilterBusyImage(fw::TWinControl* owner);
fw::TImage* CreateCloneBusyImage(fw::TWinControl* owner);
// 21440 + n mod 8 and 21450 + n mod 4; a negative remainder shows frame 0.
void SetFilterBusyFrame(fw::TImage* image, int n);
void SetCloneBusyFrame(fw::TImage* image, int n);

// The font of the current language on a caption button or label.
void ApplyLangFont(TclCustomButton* button);
void ApplyLangFont(fw::TFont& font);
// The text of an id in the current language; empty when the tables lack it.
std::wstring LangText(int id);
