/*
 * Builds Bayrunner's skinned controls: a resize grip with three resize strips for a borderless
 * form, and factories for labels, pictures, the frame box, caption buttons and a dialog title
 * band. A ResizeFrame is reset by InitResizeFrame and filled in by the caller. BuildResizeFrame
 * then creates the grip and strips, LayoutResizeFrame mirrors them for the reading order, and
 * ShowResizeFrame shows or hides all four together. The button factories share one path: NewButton
 * builds and names a button, the caller adjusts its frame and colours, and Placed parents and
 * positions it last.
 */
#include "bayrunner/ui/bayskin.h"

using namespace fw;

HINSTANCE g_bayInstance = nullptr;

void InitResizeFrame(ResizeFrame& f) { f = ResizeFrame(); }

// Puts the grip picture margin pixels inside the bottom right corner, then sizes three strips from
// it: a right strip as wide as the grip, a bottom strip as tall as it, and one over the grip
// itself. Example: client 800x600, grip 16x16, margin 2 gives the grip at (782,582), the side
// strip at x 784 (16 wide, 600 tall), the bottom strip at y 584 and the corner strip at (782,582).
bool BuildResizeFrame(ResizeFrame& f) {
  TForm* form = f.form;
  const int w = form->ClientWidth(), h = form->ClientHeight();
  f.grip = CreateResourceImage(form, f.gripLtr, f.kind);
  // Returning here adds no strip, and the side, bottom and corner fields keep whatever they held
  // before.
  if (!f.grip) return false;
  f.grip->Name = L"ResizeGrip";
  const int gw = f.grip->Width(), gh = f.grip->Height();
  f.grip->SetBounds(w - gw - f.margin, h - gh - f.margin, gw, gh);
  f.grip->SetAnchors(akRight | akBottom);
  struct Strip {
    TclFormResize** strip;
    const wchar_t* name;
    int edge, left, top, width, height;
  };
  // The edge codes go to SetEdge unchanged; LayoutResizeFrame swaps the side and corner codes for
  // right-to-left.
  const Strip strips[] = {
      {&f.side, L"ResizeSide", 2, w - gw, 0, gw, h},
      {&f.bottom, L"ResizeBottom", 8, 0, h - gh, w, gh},
      {&f.corner, L"ResizeCorner", 10, f.grip->Left(), f.grip->Top(), gw, gh},
  };
  for (const Strip& s : strips) {
    // Each strip is created with the form as owner, so the frame only keeps pointers to it.
    auto* r = new TclFormResize(form);
    r->Name = s.name;
    r->SetParent(form);
    r->SetBounds(s.left, s.top, s.width, s.height);
    r->SetEdge(s.edge);
    *s.strip = r;
  }
  return true;
}

// Null members are skipped, so this can be called before BuildResizeFrame or after a failed build.
void ShowResizeFrame(ResizeFrame& f, bool show) {
  for (TControl* c : {static_cast<TControl*>(f.grip), static_cast<TControl*>(f.side), static_cast<TControl*>(f.bottom),
                      static_cast<TControl*>(f.corner)})
    if (c) c->SetVisible(show);
}

// Does nothing until the grip exists. For right-to-left the grip moves to margin pixels from the
// left and the side strip to x 0; otherwise they go back to the right. The corner strip always
// follows the grip's new position, and the bottom strip keeps its built bounds.
void LayoutResizeFrame(ResizeFrame& f, bool rtl) {
  if (!f.grip) return;
  const int w = f.form->ClientWidth(), h = f.form->ClientHeight();
  // The grip size is read only after this reload, because the two pictures need not be the same
  // size.
  LoadResourceImage(f.grip, rtl ? f.gripRtl : f.gripLtr, f.kind);
  const int gw = f.grip->Width(), gh = f.grip->Height();
  if (rtl) {
    f.grip->SetAnchors(akLeft | akBottom);
    f.grip->SetBounds(f.margin, h - gh - f.margin, gw, gh);
    f.side->SetEdge(1);
    f.side->SetBounds(0, 0, f.side->Width(), h);
    f.corner->SetEdge(9);
  } else {
    f.grip->SetAnchors(akRight | akBottom);
    f.grip->SetBounds(w - gw - f.margin, h - gh - f.margin, gw, gh);
    f.side->SetEdge(2);
    f.side->SetBounds(w - f.side->Width(), 0, f.side->Width(), h);
    f.corner->SetEdge(10);
  }
  f.corner->SetBounds(f.grip->Left(), f.grip->Top(), gw, gh);
}

// ParentFont is turned off before the owner's font is copied, so the height and black colour set
// here stay on the label. The label starts hidden.
TLabel* CreateWideLabel(TForm* owner, const wchar_t* name, int fontHeight) {
  TLabel* l = CreateNamedLabel(owner, name);
  l->SetParentFont(false);
  l->Font.Assign(owner->Font);
  l->Font.SetHeight(fontHeight);
  l->Font.SetColor(clBlack);
  l->Hide();
  return l;
}

// The name is set only when the picture loads; a null result is passed straight back to the
// caller.
TImage* CreatePng(TForm* owner, const wchar_t* name, int id) {
  TImage* i = CreatePngImage(owner, id);
  if (i) i->Name = name;
  return i;
}

TShape* CreateFrameBox(TForm* owner) {
  TShape* s = InitFrameShape(new TclCustomBox(owner), owner, 1);
  s->Name = L"FrameBox";
  return s;
}

namespace {

// A built and named button, not yet parented: its frame width can still change.
TclCaptionButton* NewButton(TForm* owner, const wchar_t* name) {
  // When Built returns null, nothing is named and null is returned.
  auto* b = Built(new TclCaptionButton(owner));
  if (b) b->Name = name;
  return b;
}

// Parenting comes last, after the caller's frame and colour settings. The button goes to x 0 at
// the given top and size, is enabled, and is brought in front of earlier siblings.
TclCaptionButton* Placed(TclCaptionButton* b, TForm* owner, int top, int width, int height) {
  b->SetParent(owner);
  b->SetBounds(0, top, width, height);
  b->SetEnabled(true);
  b->BringToFront();
  return b;
}

}  // namespace

TclCaptionButton* CreateFlatButton(TForm* owner, const wchar_t* name, TColor face, TColor faceDisabled) {
  TclCaptionButton* b = NewButton(owner, name);
  if (!b) return nullptr;
  b->FrameWidth = 0;
  b->CaptionNormal = b->CaptionDisabled = b->CaptionHot = clWhite;
  b->FaceNormal = b->FaceHot = face;
  b->FaceDisabled = faceDisabled;
  return Placed(b, owner, 0, 34, 34);
}

TclCaptionButton* CreatePanelButton(TForm* owner, const wchar_t* name) {
  TclCaptionButton* b = CreateFlatButton(owner, name, RGB(51, 153, 204), RGB(153, 153, 153));
  if (!b) return nullptr;
  // Moves the button to x 0, 40 pixels above the owner's bottom edge, at 100x32. For example, an
  // owner 600 high puts its top at 560.
  b->SetBounds(0, owner->ClientHeight() - 40, 100, 32);
  b->SetFontHeight(16);
  return b;
}

TclCaptionButton* CreateMessageButton(TForm* owner, const wchar_t* name) {
  TclCaptionButton* b = NewButton(owner, name);
  // Unlike the flat buttons, this one keeps the frame width and colours it had when built.
  return b ? Placed(b, owner, 0, 100, 24) : nullptr;
}

TImage* CreateDialogTitleBand(TForm* form) {
  auto* band = CreateRectShape(form, 1, 1, 18, form->ClientWidth() - 2, RGB(51, 153, 204));
  band->Name = L"TitleBand";
  // Anchored left, top and right, so the band stretches with the form. A null title picture is
  // returned while the band stays on the form.
  band->SetAnchors(akLeft | akTop | akRight);
  TImage* title = CreatePng(form, L"TitleImage", 21300);
  if (title) title->SetTop(3);
  return title;
}

// Keeps the control 8 pixels from the edge where reading starts and anchors it there. Example:
// with a form 400 wide, a right-to-left form and a 100-wide control, left is 292.
void PlaceByReadingOrder(TForm* form, TControl* control) {
  if (form->BiDiMode() == bdRightToLeft) {
    control->SetLeft(form->ClientWidth() - control->Width() - 8);
    control->SetAnchors(akTop | akRight);
  } else {
    control->SetLeft(8);
    control->SetAnchors(akLeft | akTop);
  }
}
