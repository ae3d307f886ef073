/*
 * Builds the parts of skinned borderless forms: resource pictures in transparent auto-sized
 * images, frame, rectangle and line shapes, a title with a drag strip, a resize grip with edge
 * strips, and Win32 changes to a window's region, style and position. The dialog mask lives in a
 * file-level pointer, so ShowDialogMask does nothing until CreateDialogMask has run, and after
 * that it acts on the mask made last.
 */
#include "skin/formhelpers.h"

using namespace fw;

namespace {

TImage* g_mask = nullptr;

}  // namespace

TImage* CreateResourceImage(TWinControl* owner, int id, int kind) {
  auto* image = new TImage(owner);
  image->SetParent(owner);
  image->SetVisible(true);
  image->SetAutoSize(true);
  image->SetTransparent(true);
  // A failed load deletes the image and returns null, so callers must check the result.
  if (!LoadResourceImage(image, id, kind)) {
    delete image;
    return nullptr;
  }
  return image;
}

TImage* CreatePngImage(TWinControl* owner, int id) { return CreateResourceImage(owner, id, kPicturePng); }

TShape* InitFrameShape(TShape* s, TForm* form, int penWidth) {
  s->SetParent(form);
  s->SetBounds(0, 0, form->ClientWidth(), form->ClientHeight());
  s->Brush.Style = bsClear;
  s->Pen.Width = penWidth;
  s->SetAnchors(akLeft | akTop | akRight | akBottom);
  return s;
}

TShape* CreateFrameShape(TForm* form, int penWidth, TColor colour) {
  TShape* s = InitFrameShape(new TShape(form), form, penWidth);
  s->Pen.Color = colour;
  return s;
}

TShape* CreateRectShape(TWinControl* owner, int top, int left, int height, int width, TColor colour) {
  auto* s = new TShape(owner);
  s->SetParent(owner);
  // Arguments arrive as top, left, height, width; pen and brush share the colour, so the rectangle
  // is filled solid.
  s->SetBounds(left, top, width, height);
  s->Pen.Color = colour;
  s->Brush.Color = colour;
  return s;
}

TShape* CreateLineShape(TWinControl* owner, int top, int left, int width, TColor colour) {
  // CreateLineShape(owner, 40, 10, 200, c) gives left 10, top 40, width 200, height 1.
  return CreateRectShape(owner, top, left, 1, width, colour);
}

// Both programs draw their check boxes from the bitmaps 21201 to 21206.
TclCheckBox* CreateCheckBox(TWinControl* owner) {
  auto* box = new TclCheckBox(owner);
  box->CheckedId = 21201, box->CheckedDisabledId = 21202, box->UncheckedId = 21203;
  box->UncheckedDisabledId = 21204, box->ThirdId = 21205, box->ThirdDisabledId = 21206;
  box->SetParent(owner);
  return box;
}

TclFormMove* AddFormMoveStrip(TForm* form, int width, int height) {
  auto* strip = new TclFormMove(form);
  strip->SetParent(form);
  strip->SetBounds(0, 0, width, height);
  return strip;
}

TLabel* CreateNamedLabel(TWinControl* owner, const wchar_t* name) {
  auto* label = new TLabel(owner);
  label->Name = name;
  label->SetParent(owner);
  label->SetTransparent(true);
  label->SetWordWrap(false);
  return label;
}

TLabel* AddFormTitle(TForm* form, const wchar_t* name, int width, int height) {
  TLabel* title = CreateNamedLabel(form, name);
  title->SetAutoSize(false);
  title->Font.SetColor(clWhite);
  title->SetBounds(0, 0, width, height);
  title->SetAlignment(taCenter);
  title->SetLayout(tlCenter);
  title->SetAnchors(akLeft | akTop | akRight);
  AddFormMoveStrip(form, width, height);
  return title;
}

bool AddFormResizeGrip(TForm* form, int id, int kind) {
  TImage* grip = CreateResourceImage(form, id, kind);
  if (!grip) return false;
  int gw = grip->Width(), gh = grip->Height(), cw = form->ClientWidth(), ch = form->ClientHeight();
  // The natural size is read while auto-size is still on, then fixed so that the anchors decide
  // the size from here on.
  grip->SetAutoSize(false);
  grip->SetStretch(true);
  grip->SetBounds(cw - gw, ch - gh, gw, gh);
  grip->SetAnchors(akRight | akBottom);
  struct Strip {
    int code, left, top, width, height;
  };
  // With a 400x300 client and a 16x16 grip: right strip (392,0,8,300), bottom strip (0,292,400,8),
  // corner (384,284,16,16).
  const Strip strips[] = {
      {2, cw - gw / 2, 0, gw / 2, ch},
      {8, 0, ch - gh / 2, cw, gh / 2},
      {10, cw - gw, ch - gh, gw, gh},
  };
  for (const Strip& s : strips) {
    auto* r = new TclFormResize(form);
    r->SetParent(form);
    r->SetBounds(s.left, s.top, s.width, s.height);
    r->SetEdge(s.code);
  }
  return true;
}

void SetRoundedRegion(TForm* form, int radius) {
  // The region is two pixels larger than the client area each way; if it cannot be created, the
  // form keeps its shape.
  HRGN region = CreateRoundRectRgn(0, 0, form->ClientWidth() + 2, form->ClientHeight() + 2, radius, radius);
  if (region) form->SetRegion(region);
}

void StripCaptionStyle(TForm* form) {
  HWND h = form->Handle();
  int cw = form->ClientWidth(), ch = form->ClientHeight();
  // Only the bits the mask clears leave the style; SWP_FRAMECHANGED makes the window recompute its
  // frame at the client size measured before.
  SetWindowLongW(h, GWL_STYLE, GetWindowLongW(h, GWL_STYLE) & static_cast<LONG>(0xFF3FFFFF));
  SetWindowPos(h, nullptr, 0, 0, cw, ch, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void CenterOnWorkArea(TForm* form) {
  RECT work;
  // If the query fails the primary screen is used; a work area of 0,0,1920,1040 and a 400x300 form
  // give left 760, top 370.
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  form->SetBounds(work.left + (work.right - work.left - form->Width()) / 2,
                  work.top + (work.bottom - work.top - form->Height()) / 2, form->Width(), form->Height());
}

void CenterOnForm(TForm* form, TForm* other) {
  RECT r;
  // The checks run in order, so the handle is read only once it is allocated; any failing check
  // falls back to the screen.
  if (!other || !other->HandleAllocated() || !IsWindowVisible(other->Handle()) || !GetWindowRect(other->Handle(), &r))
    r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  form->SetBounds(r.left + (r.right - r.left - form->Width()) / 2, r.top + (r.bottom - r.top - form->Height()) / 2,
                  form->Width(), form->Height());
}

void CenterOnMainForm(TForm* form) {
  TForm* main = Application->MainForm();
  // A main form is centred on the screen, not over itself.
  CenterOnForm(form, main == form ? nullptr : main);
}

TImage* CreateDialogMask(TForm* form) {
  auto* mask = new TImage(form);
  mask->Name = L"DialogMask";
  mask->SetParent(form);
  mask->SetVisible(false);
  mask->SetTransparent(true);
  mask->SetAutoSize(false);
  mask->SetBounds(0, 0, 0, 0);
  g_mask = mask;
  return mask;
}

void ShowDialogMask(bool show) {
  if (!g_mask) return;
  g_mask->SetVisible(show);
  // Raised only when shown, so the mask lies over the form's other controls.
  if (show) g_mask->BringToFront();
}
