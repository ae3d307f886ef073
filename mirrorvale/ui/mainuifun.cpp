/*
 * Factories for the main program's skinned controls: each makes the control on its owner, loads
 * its pictures, and sets size, fonts, colours and enabled state, returning null and deleting the
 * control when a part fails. The three caption button kinds share one builder and differ only in
 * picture ids, size, colours and font height. The rest are the folder tree's state image list, the
 * busy animation frames, and applying the current language's font and texts.
 */
#include "mirrorvale/ui/mainuifun.h"

#include <commctrl.h>

#include <algorithm>

#include "lib/os/langtable.h"

using namespace fw;

namespace {

// The ids and colours run normal, disabled, hot; any picture that fails to load deletes the
// button.
TclBmpCaptionButton* CaptionButton(TWinControl* owner, const int ids[3], int width, int height,
                                   const TColor colours[3], int fontHeight) {
  auto* b = Built(new TclBmpCaptionButton(owner));
  if (!b) return nullptr;
  for (int i = 0; i < 3; ++i)
    if (!LoadBinresPng(b->Picture(i), ids[i])) {
      delete b;
      return nullptr;
    }
  b->NormalColour = colours[0], b->DisabledColour = colours[1], b->HotColour = colours[2];
  b->SetParent(owner);
  b->SetBounds(0, 0, width, height);
  b->SetFontHeight(fontHeight);
  b->SetEnabled(true);
  b->BringToFront();
  return b;
}

}  // namespace

TImage* CreateThemeImage(TWinControl* owner, int id) {
  TImage* image = CreatePngImage(owner, id);
  if (image) {
    image->SetAutoSize(true);
    image->SetVisible(true);
  }
  return image;
}

// Factories.

TclBmpCaptionButton* CreateMainButton(TWinControl* owner) {
  // The normal and hot pictures share one id; only the text colour changes on hover.
  static const int ids[3] = {21426, 21427, 21426};
  static const TColor colours[3] = {clWhite, clWhite, 0x3FC68C};
  return CaptionButton(owner, ids, 101, 31, colours, -14);
}

TclBmpCaptionButton* CreateDialogButton(TWinControl* owner) {
  static const int ids[3] = {21428, 21427, 21428};
  static const TColor colours[3] = {clBlack, clBlack, 0x008000};
  return CaptionButton(owner, ids, 101, 31, colours, -14);
}

TclBmpCaptionButton* CreateFilterButton(TWinControl* owner) {
  static const int ids[3] = {21429, 21430, 21429};
  static const TColor colours[3] = {clWhite, clWhite, 0x3FC68C};
  return CaptionButton(owner, ids, 68, 21, colours, 16);
}

TclImageButton* CreateImageButton(TWinControl* owner, int normalId, int hotId) {
  auto* b = new TclImageButton(owner);
  b->NormalId = normalId, b->HotId = hotId;
  b->ResourceKind = kPicturePng;
  b->Stretch = true;
  if (!Built(b)) return nullptr;
  b->SetParent(owner);
  // A picture of width 0 counts as a failed load, and the button is deleted.
  if (b->Image()->Picture.Width() == 0) {
    delete b;
    return nullptr;
  }
  // Every image button is 15 by 15 at top 16; callers set only the left edge.
  b->SetBounds(0, 16, 15, 15);
  b->SetEnabled(true);
  b->BringToFront();
  return b;
}

TclDiskButton* CreateDiskButton(TWinControl* owner) {
  auto* b = Built(new TclDiskButton(owner));
  if (!b) return nullptr;
  b->SetParent(owner);
  b->SetBounds(0, 0, 80, 20);
  b->SetFontHeight(-14);
  b->SetEnabled(true);
  b->BringToFront();
  return b;
}

TclTargetItem* CreateTargetItem(TWinControl* owner, int bay) {
  auto* item = Built(new TclTargetItem(owner));
  if (!item) return nullptr;
  // The bay number rides in the item's Tag.
  item->Tag = bay;
  item->SetParent(owner);
  item->SetBounds(381, 0, 361, 30);
  TLabel* caption = item->CaptionLabel();
  caption->SetParentFont(false);
  caption->Font.SetName(L"Arial");
  caption->Font.SetHeight(16);
  caption->Font.SetStyle(fsBold);
  caption->Font.SetColor(clWhite);
  caption->SetAutoSize(true);
  caption->SetTransparent(true);
  item->SetEnabled(false);
  item->BringToFront();
  return item;
}

TLabel* CreateBoldLabel(TWinControl* owner) {
  auto* l = new TLabel(owner);
  l->SetParent(owner);
  l->SetParentFont(false);
  l->Font.SetName(L"Arial");
  l->Font.SetHeight(16);
  l->Font.SetStyle(fsBold);
  l->SetAutoSize(true);
  l->SetTransparent(true);
  return l;
}

TLabel* CreateTimeCaptionLabel(TWinControl* owner) {
  auto* l = new TLabel(owner);
  l->SetParent(owner);
  l->SetAutoSize(true);
  l->SetTransparent(true);
  l->Font.SetColor(clWhite);
  l->Font.SetHeight(16);
  l->SetVisible(false);
  return l;
}

TLabel* CreateTimeValueLabel(TWinControl* owner) {
  auto* l = new TLabel(owner);
  l->SetParent(owner);
  l->SetParentFont(false);
  l->Font.SetName(L"Arial");
  l->Font.SetColor(clWhite);
  l->Font.SetHeight(16);
  l->SetAutoSize(true);
  l->SetTransparent(true);
  l->SetVisible(false);
  return l;
}

TShape* CreateTitleStrip(TForm* form, TImage** picture) {
  auto* strip = new TShape(form);
  strip->SetParent(form);
  // The strip is never narrower than 146: a client width of 100 gives max(98, 146) = 146; the
  // right anchor lets it grow with the form.
  strip->SetBounds(1, 1, std::max(form->ClientWidth() - 2, kTitleStripMinWidth), kTitleStripHeight);
  strip->Pen.Color = 0x4D4D4D;
  strip->Brush.Color = 0x4D4D4D;
  strip->SetAnchors(akLeft | akTop | akRight);
  TImage* title = CreatePngImage(form, 21300);
  if (!title) return nullptr;
  title->SetAutoSize(false);
  title->SetStretch(true);
  title->SetBounds(8, 6, 138, 18);
  if (picture) *picture = title;
  return strip;
}

HIMAGELIST CreateFolderTreeStates() {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 0);
  if (!list) return nullptr;
  // Four states from four loads; states 0 and 1 share one picture.
  for (int id : {21203, 21203, 21201, 21205}) {
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!bitmap) {
      ImageList_Destroy(list);
      return nullptr;
    }
    // Magenta pixels become transparent; the list keeps its own copy, so the bitmap is deleted
    // right after.
    ImageList_AddMasked(list, bitmap, RGB(255, 0, 255));
    DeleteObject(bitmap);
  }
  return list;
}

TImage* CreateFilterBusyImage(TWinControl* owner) { return CreateResourceImage(owner, 21440, kPicturePng); }
TImage* CreateCloneBusyImage(TWinControl* owner) { return CreateThemeImage(owner, 21450); }

void SetFilterBusyFrame(TImage* image, int n) {
  // C++ keeps the sign of n in the remainder: n = 11 gives 3, frame 21443; n = -3 gives -3, shown
  // as frame 0.
  int k = n % 8;
  LoadBinresPng(image, 21440 + (k < 0 ? 0 : k));
}

void SetCloneBusyFrame(TImage* image, int n) {
  int k = n % 4;
  LoadBinresPng(image, 21450 + (k < 0 ? 0 : k));
}

void ApplyLangFont(TFont& font) {
  // The charset is always set; the name only when the language has a non-empty one, else the font
  // keeps its own.
  font.SetCharset(static_cast<BYTE>(GetCurrentLangCharset()));
  const WideChar* name = GetCurrentLangFontName();
  if (name && *name) font.SetName(name);
}

void ApplyLangFont(TclCustomButton* button) {
  if (!button) return;
  button->SetFontCharset(static_cast<BYTE>(GetCurrentLangCharset()));
  const WideChar* name = GetCurrentLangFontName();
  // The button takes a narrow name, so the wide one is converted.
  if (name && *name) button->SetFontName(Narrow(name).c_str());
}

std::wstring LangText(int id) {
  const WideChar* text = GetLangText(id);
  // A missing text becomes an empty string instead of a string built from null.
  return text ? std::wstring(text) : std::wstring();
}
