#include "bayrunner/ui/bayskin.h"

using namespace fw;

HINSTANCE g_bayInstance = nullptr;

TclCaptionButton::TclCaptionButton(TComponent* owner) : TControl(owner) {
  width_ = 100, height_ = 32;
  cursor_ = crHandPoint;
}

void TclCaptionButton::Paint(TCanvas& c) {
  const TColor face = !enabled_ ? FaceDisabled : hot_ ? FaceHot : FaceNormal;
  const TColor text = !enabled_ ? CaptionDisabled : hot_ ? CaptionHot : CaptionNormal;
  c.Brush.Style = bsSolid;
  c.Brush.Color = face;
  c.FillRect({0, 0, width_, height_});
  if (FrameWidth > 0) {
    c.Brush.Color = text;
    for (int i = 0; i < FrameWidth; ++i) c.FrameRect({i, i, width_ - i, height_ - i});
  }
  c.Font.Assign(Font);
  c.Font.SetColor(text);
  c.Brush.Style = bsClear;
  const SIZE e = c.TextExtent(caption_);
  c.TextOut((width_ - e.cx) / 2, (height_ - e.cy) / 2, caption_);
  c.Brush.Style = bsSolid;
}

void TclCaptionButton::Click() {
  if (enabled_) TControl::Click();
}

void TclCaptionButton::MouseEnter() {
  hot_ = true;
  Invalidate();
  TControl::MouseEnter();
}

void TclCaptionButton::MouseLeave() {
  hot_ = false;
  Invalidate();
  TControl::MouseLeave();
}

TclImageButton::TclImageButton(TComponent* owner, int pngId) : TImage(owner) {
  SetAutoSize(true);
  SetTransparent(true);
  Picture.LoadPngResource(g_bayInstance, pngId);
  cursor_ = crHandPoint;
  ShowHint = true;
}

void TclImageButton::SetCaption(const std::wstring& text) { Hint = text; }

TclCheckBox::TclCheckBox(TComponent* owner, int firstId) : TImage(owner), firstId_(firstId) {
  SetAutoSize(true);
  SetTransparent(true);
  cursor_ = crHandPoint;
  ShowState();
}

void TclCheckBox::SetChecked(bool v) {
  checked_ = v;
  ShowState();
}

void TclCheckBox::Click() {
  if (!enabled_) return;
  SetChecked(!checked_);
  TImage::Click();
}

void TclCheckBox::ShowState() {
  Picture.LoadBitmapResource(g_bayInstance, firstId_ + (checked_ ? 0 : 2) + (enabled_ ? 0 : 1));
}

TclFormMove::TclFormMove(TComponent* owner, int edge) : TControl(owner) { SetEdge(edge); }

void TclFormMove::SetEdge(int edge) {
  edge_ = edge;
  static const struct { int edge; TCursor cursor; } kCursors[] = {
      {0, crDefault}, {1, crSizeWE}, {2, crSizeWE}, {8, crSizeNS}, {9, crSizeNESW}, {10, crSizeNWSE}};
  for (auto& k : kCursors)
    if (k.edge == edge) cursor_ = k.cursor;
}

void TclFormMove::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
  TControl::MouseDown(b, s, x, y);
  if (b != mbLeft) return;
  TWinControl* p = parent_;
  while (p && p->Parent()) p = p->Parent();
  auto* form = dynamic_cast<TForm*>(p);
  if (!form || form->WindowState() == wsMaximized) return;
  static const struct { int edge; WPARAM hit; } kHits[] = {
      {0, HTCAPTION}, {1, HTLEFT}, {2, HTRIGHT}, {8, HTBOTTOM}, {9, HTBOTTOMLEFT}, {10, HTBOTTOMRIGHT}};
  WPARAM hit = HTCAPTION;
  for (auto& k : kHits)
    if (k.edge == edge_) hit = k.hit;
  ReleaseCapture();
  SendMessageW(form->Handle(), WM_NCLBUTTONDOWN, hit, 0);
}

bool BuildResizeFrame(ResizeFrame& f) {
  TForm* form = f.form;
  const int w = form->ClientWidth(), h = form->ClientHeight();
  f.grip = CreatePng(form, L"ResizeGrip", f.gripLtr);
  const int gw = f.grip->Width(), gh = f.grip->Height();
  f.grip->SetBounds(w - gw - f.margin, h - gh - f.margin, gw, gh);
  f.grip->SetAnchors(akRight | akBottom);
  f.side = new TclFormMove(form, 2);
  f.side->Name = L"ResizeSide";
  f.side->SetParent(form);
  f.side->SetBounds(w - gw, 0, gw, h);
  f.side->SetAnchors(akTop | akRight | akBottom);
  f.bottom = new TclFormMove(form, 8);
  f.bottom->Name = L"ResizeBottom";
  f.bottom->SetParent(form);
  f.bottom->SetBounds(0, h - gh, w, gh);
  f.bottom->SetAnchors(akLeft | akRight | akBottom);
  f.corner = new TclFormMove(form, 10);
  f.corner->Name = L"ResizeCorner";
  f.corner->SetParent(form);
  f.corner->SetBounds(f.grip->Left(), f.grip->Top(), gw, gh);
  f.corner->SetAnchors(akRight | akBottom);
  return true;
}

void ShowResizeFrame(ResizeFrame& f, bool show) {
  for (TControl* c : {static_cast<TControl*>(f.grip), static_cast<TControl*>(f.side), static_cast<TControl*>(f.bottom),
                      static_cast<TControl*>(f.corner)})
    if (c) c->SetVisible(show);
}

void LayoutResizeFrame(ResizeFrame& f, bool rtl) {
  if (!f.grip) return;
  const int w = f.form->ClientWidth(), h = f.form->ClientHeight();
  f.grip->Picture.LoadPngResource(g_bayInstance, rtl ? f.gripRtl : f.gripLtr);
  const int gw = f.grip->Width(), gh = f.grip->Height();
  if (rtl) {
    f.grip->SetAnchors(akLeft | akBottom);
    f.grip->SetBounds(f.margin, h - gh - f.margin, gw, gh);
    f.side->SetAnchors(akLeft | akTop | akBottom);
    f.side->SetBounds(0, 0, f.side->Width(), h);
    f.side->SetEdge(1);
    f.corner->SetAnchors(akLeft | akBottom);
    f.corner->SetEdge(9);
  } else {
    f.grip->SetAnchors(akRight | akBottom);
    f.grip->SetBounds(w - gw - f.margin, h - gh - f.margin, gw, gh);
    f.side->SetAnchors(akTop | akRight | akBottom);
    f.side->SetBounds(w - f.side->Width(), 0, f.side->Width(), h);
    f.side->SetEdge(2);
    f.corner->SetAnchors(akRight | akBottom);
    f.corner->SetEdge(10);
  }
  f.corner->SetBounds(f.grip->Left(), f.grip->Top(), gw, gh);
}

TLabel* CreateWideLabel(TForm* owner, const wchar_t* name, int fontHeight) {
  auto* l = new TLabel(owner);
  l->Name = name;
  l->SetParent(owner);
  l->SetTransparent(true);
  l->SetWordWrap(false);
  l->SetParentFont(false);
  l->Font.Assign(owner->Font);
  l->Font.SetHeight(fontHeight);
  l->Font.SetColor(clBlack);
  l->Hide();
  return l;
}

TImage* CreatePng(TForm* owner, const wchar_t* name, int id) {
  auto* i = new TImage(owner);
  i->Name = name;
  i->SetParent(owner);
  i->SetAutoSize(true);
  i->SetTransparent(true);
  i->Picture.LoadPngResource(g_bayInstance, id);
  return i;
}

TShape* CreateRect(TForm* owner, int left, int top, int width, int height, TColor colour) {
  auto* s = new TShape(owner);
  s->SetParent(owner);
  s->SetBounds(left, top, width, height);
  s->Brush.Color = colour;
  s->Pen.Color = colour;
  return s;
}

TShape* CreateFrameBox(TForm* owner) {
  auto* s = new TShape(owner);
  s->Name = L"FrameBox";
  s->SetParent(owner);
  s->SetBounds(0, 0, owner->ClientWidth(), owner->ClientHeight());
  s->SetAnchors(akLeft | akTop | akRight | akBottom);
  s->Brush.Style = bsClear;
  s->Pen.Width = 1;
  return s;
}

namespace {

TclCaptionButton* NewButton(TForm* owner, const wchar_t* name, int width, int height) {
  auto* b = new TclCaptionButton(owner);
  b->Name = name;
  b->SetParent(owner);
  b->SetBounds(0, 0, width, height);
  b->SetParentFont(false);
  b->Font.Assign(owner->Font);
  b->BringToFront();
  return b;
}

}  // namespace

TclCaptionButton* CreatePanelButton(TForm* owner, const wchar_t* name) {
  auto* b = NewButton(owner, name, 100, 32);
  b->SetTop(owner->ClientHeight() - 40);
  b->FrameWidth = 0;
  b->CaptionNormal = b->CaptionDisabled = b->CaptionHot = clWhite;
  b->FaceNormal = b->FaceHot = RGB(51, 153, 204);
  b->FaceDisabled = RGB(153, 153, 153);
  b->Font.SetHeight(16);
  return b;
}

TclCaptionButton* CreateMessageButton(TForm* owner, const wchar_t* name) { return NewButton(owner, name, 100, 24); }

TImage* CreateDialogTitleBand(TForm* form) {
  auto* band = CreateRect(form, 1, 1, form->ClientWidth() - 2, 18, RGB(51, 153, 204));
  band->Name = L"TitleBand";
  band->SetAnchors(akLeft | akTop | akRight);
  TImage* title = CreatePng(form, L"TitleImage", 21300);
  title->SetTop(3);
  return title;
}

void PlaceByReadingOrder(TForm* form, TControl* control) {
  if (form->BiDiMode() == bdRightToLeft) {
    control->SetLeft(form->ClientWidth() - control->Width() - 8);
    control->SetAnchors(akTop | akRight);
  } else {
    control->SetLeft(8);
    control->SetAnchors(akLeft | akTop);
  }
}

void CenterOnMainForm(TForm* form) {
  TForm* main = Application->MainForm();
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  int x = (work.left + work.right - form->Width()) / 2, y = (work.top + work.bottom - form->Height()) / 2;
  if (main && main->HandleAllocated() && main != form && IsWindowVisible(main->Handle())) {
    RECT r;
    GetWindowRect(main->Handle(), &r);
    x = (r.left + r.right - form->Width()) / 2;
    y = (r.top + r.bottom - form->Height()) / 2;
  }
  form->SetBounds(x, y, form->Width(), form->Height());
}
