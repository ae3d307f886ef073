// The main program's widget factories: each skinned control with its pictures, size and colours (the
// picture, shape and borderless-form helpers are in skin/formhelpers.h).
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "mirrorvale/ui/appcontrols.h"
#include "skin/formhelpers.h"

// Images of the main program's pictures, as CreatePngImage with auto-size and visible set again.
fw::TImage* CreateThemeImage(fw::TWinControl* owner, int id);

// Widget factories: the control, or null when it or one of its parts cannot be built.
TclBmpCaptionButton* CreateMainButton(fw::TWinControl* owner);
TclBmpCaptionButton* CreateDialogButton(fw::TWinControl* owner);
TclBmpCaptionButton* CreateFilterButton(fw::TWinControl* owner);
TclImageButton* CreateImageButton(fw::TWinControl* owner, int normalId, int hotId);
TclDiskButton* CreateDiskButton(fw::TWinControl* owner);
TclTargetItem* CreateTargetItem(fw::TWinControl* owner, int bay);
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
