#include "mirrorvale/ui/dialogparts.h"

#include "lib/os/langtable.h"

using namespace fw;

namespace mvdlg {
namespace {

clDialogHost g_silentHost;
clDialogHost* g_host = &g_silentHost;

HINSTANCE Module() { return GetModuleHandleW(nullptr); }

void DrawResource(TCanvas& canvas, int x, int y, int id, bool png) {
  TPicture picture;
  bool loaded = png ? picture.LoadPngResource(Module(), id) : picture.LoadBitmapResource(Module(), id);
  if (loaded && picture.Graphic()) {
    picture.Graphic()->Transparent = true;
    canvas.Draw(x, y, *picture.Graphic());
  }
}

void DrawCentredCaption(TCanvas& canvas, const TControl& c, TColor colour) {
  canvas.Font.Assign(c.Font);
  canvas.Font.SetColor(colour);
  RECT r = {0, 0, c.Width(), c.Height()};
  SetBkMode(canvas.Handle(), TRANSPARENT);
  SetTextColor(canvas.Handle(), colour);
  HGDIOBJ old = SelectObject(canvas.Handle(), canvas.Font.Handle());
  DrawTextW(canvas.Handle(), c.Caption().c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(canvas.Handle(), old);
}

}  // namespace

void SetDialogHost(clDialogHost* host) { g_host = host ? host : &g_silentHost; }
clDialogHost& DialogHost() { return *g_host; }

std::wstring MainFontName() {
  TForm* main = g_host->MainForm();
  return main ? main->Font.Name() : std::wstring(L"Arial");
}

void ApplyLanguageFont(TFont& font) {
  font.SetCharset(static_cast<BYTE>(GetCurrentLangCharset()));
  font.SetName(MainFontName());
}

std::wstring LangText(int id) {
  const WideChar* text = GetLangText(id);
  return text ? std::wstring(reinterpret_cast<const wchar_t*>(text)) : std::wstring();
}

// ---- buttons and check box ----

TclDialogButton::TclDialogButton(TComponent* owner) : TControl(owner) {
  width_ = 101, height_ = 31;
  cursor_ = crHandPoint;
  Font.SetHeight(-14);
}

int TclDialogButton::ProbePicture() const { return hot_ && enabled_ ? 21427 : 21428; }

void TclDialogButton::Paint(TCanvas& canvas) {
  DrawResource(canvas, 0, 0, ProbePicture(), true);
  DrawCentredCaption(canvas, *this, hot_ && enabled_ ? 0x008000 : clBlack);
}

void TclDialogButton::MouseEnter() {
  hot_ = true;
  Invalidate();
  TControl::MouseEnter();
}

void TclDialogButton::MouseLeave() {
  hot_ = false;
  Invalidate();
  TControl::MouseLeave();
}

TclDiskButton::TclDiskButton(TComponent* owner) : TControl(owner) {
  width_ = 80, height_ = 20;
  Font.SetHeight(-14);
}

void TclDiskButton::Paint(TCanvas& canvas) {
  canvas.Pen = TPen{BorderColour, 1, psSolid};
  canvas.Brush = TBrush{clWhite, fw::bsClear};
  canvas.Rectangle(0, 0, width_, height_);
  DrawCentredCaption(canvas, *this, Font.Color());
}

TclCheckBox::TclCheckBox(TComponent* owner) : TControl(owner) {
  width_ = height_ = 16;
  cursor_ = crHandPoint;
}

void TclCheckBox::SetChecked(bool v) {
  checked_ = v;
  Invalidate();
}

int TclCheckBox::ProbePicture() const {
  int id = checked_ ? 21201 : 21203;
  return enabled_ ? id : id + 1;
}

void TclCheckBox::Paint(TCanvas& canvas) { DrawResource(canvas, 0, 0, ProbePicture(), false); }

void TclCheckBox::Click() {
  SetChecked(!checked_);
  TControl::Click();
}

// ---- move and resize ----

void TclFormMove::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
  TControl::MouseDown(b, s, x, y);
  if (b != mbLeft) return;
  auto* form = dynamic_cast<TForm*>(Parent());
  if (!form) return;
  dragging_ = GetCursorPos(&start_) != FALSE;
  GetWindowRect(form->Handle(), &startBounds_);
}

void TclFormMove::MouseMove(TShiftState s, int x, int y) {
  TControl::MouseMove(s, x, y);
  POINT p;
  auto* form = dynamic_cast<TForm*>(Parent());
  if (!dragging_ || !form || !GetCursorPos(&p)) return;
  SetWindowPos(form->Handle(), nullptr, startBounds_.left + p.x - start_.x, startBounds_.top + p.y - start_.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TclFormMove::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
  dragging_ = false;
  TControl::MouseUp(b, s, x, y);
}

TclFormResize::TclFormResize(TComponent* owner, int edges) : TControl(owner), edges_(edges) {
  cursor_ = edges == 2 ? crSizeWE : edges == 8 ? crSizeNS : crSizeNWSE;
}

void TclFormResize::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
  TControl::MouseDown(b, s, x, y);
  auto* form = dynamic_cast<TForm*>(Parent());
  if (b != mbLeft || !form) return;
  dragging_ = GetCursorPos(&start_) != FALSE;
  startW_ = form->ClientWidth(), startH_ = form->ClientHeight();
}

void TclFormResize::MouseMove(TShiftState s, int x, int y) {
  TControl::MouseMove(s, x, y);
  POINT p;
  auto* form = dynamic_cast<TForm*>(Parent());
  if (!dragging_ || !form || !GetCursorPos(&p)) return;
  int w = startW_, h = startH_;
  if (edges_ & 2) w += p.x - start_.x;
  if (edges_ & 8) h += p.y - start_.y;
  if (w < form->Constraints.MinWidth) w = form->Constraints.MinWidth;
  if (h < form->Constraints.MinHeight) h = form->Constraints.MinHeight;
  if (w != form->ClientWidth() || h != form->ClientHeight()) form->SetClientSize(w, h);
}

void TclFormResize::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
  dragging_ = false;
  TControl::MouseUp(b, s, x, y);
}

// ---- factories ----

TShape* CreateFrameShape(TForm* form, int penWidth, TColor colour) {
  auto* s = new TShape(form);
  s->SetParent(form);
  s->SetBounds(0, 0, form->ClientWidth(), form->ClientHeight());
  s->Brush.Style = fw::bsClear;
  s->Pen = TPen{colour, penWidth, psSolid};
  s->SetAnchors(akLeft | akTop | akRight | akBottom);
  return s;
}

TShape* CreateRectShape(TWinControl* owner, int top, int left, int height, int width, TColor colour) {
  auto* s = new TShape(owner);
  s->SetParent(owner);
  s->SetBounds(left, top, width, height);
  s->Pen = TPen{colour, 1, psSolid};
  s->Brush = TBrush{colour, fw::bsSolid};
  return s;
}

TShape* CreateLineShape(TWinControl* owner, int top, int left, int width, TColor colour) {
  return CreateRectShape(owner, top, left, 1, width, colour);
}

bool LoadResourceImage(TImage* image, int id, int kind) {
  if (!image || id == -1) return false;
  return kind == 2 ? image->Picture.LoadPngResource(Module(), id) : image->Picture.LoadBitmapResource(Module(), id);
}

TImage* CreateResourceImage(TWinControl* owner, int id, int kind) {
  auto* image = new TImage(owner);
  image->SetParent(owner);
  image->SetAutoSize(true);
  image->SetTransparent(true);
  if (!LoadResourceImage(image, id, kind)) {
    delete image;
    return nullptr;
  }
  return image;
}

TLabel* CreateBoldLabel(TWinControl* owner) {
  auto* label = new TLabel(owner);
  label->SetParent(owner);
  label->SetParentFont(false);
  label->Font.SetName(L"Arial");
  label->Font.SetHeight(16);
  label->Font.SetStyle(fsBold);
  label->SetTransparent(true);
  return label;
}

TclDialogButton* CreateDialogButton(TWinControl* owner) {
  auto* b = new TclDialogButton(owner);
  b->SetParent(owner);
  b->SetParentFont(false);
  b->Font.SetHeight(-14);
  return b;
}

TclFormMove* AddFormMoveStrip(TForm* form, int width, int height) {
  auto* strip = new TclFormMove(form);
  strip->SetParent(form);
  strip->SetBounds(0, 0, width, height);
  return strip;
}

bool AddFormResizeGrip(TForm* form, int id, int kind) {
  TImage* grip = CreateResourceImage(form, id, kind);
  if (!grip) return false;
  grip->Name = L"ResizeGrip";
  int gw = grip->Width(), gh = grip->Height();
  int cw = form->ClientWidth(), ch = form->ClientHeight();
  grip->SetAutoSize(false);
  grip->SetStretch(true);
  grip->SetBounds(cw - gw, ch - gh, gw, gh);
  grip->SetAnchors(akRight | akBottom);
  struct Strip {
    int edges;
    RECT r;
    TAnchors anchors;
    const wchar_t* name;
  } strips[] = {
      {2, {cw - gw / 2, 0, cw, ch}, akTop | akRight | akBottom, L"ResizeRight"},
      {8, {0, ch - gh / 2, cw, ch}, akLeft | akRight | akBottom, L"ResizeBottom"},
      {10, {cw - gw, ch - gh, cw, ch}, akRight | akBottom, L"ResizeGrip2"},
  };
  for (const Strip& s : strips) {
    auto* strip = new TclFormResize(form, s.edges);
    strip->Name = s.name;
    strip->SetParent(form);
    strip->SetBounds(s.r.left, s.r.top, s.r.right - s.r.left, s.r.bottom - s.r.top);
    strip->SetAnchors(s.anchors);
  }
  return true;
}

void CenterOnMainForm(TForm* form) {
  TForm* main = g_host->MainForm();
  RECT outer;
  if (main && main != form && main->HandleAllocated() && GetWindowRect(main->Handle(), &outer)) {
  } else {
    outer = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  int left = outer.left + (outer.right - outer.left - form->Width()) / 2;
  int top = outer.top + (outer.bottom - outer.top - form->Height()) / 2;
  form->SetBounds(left, top, form->Width(), form->Height());
}

HIMAGELIST CreateFolderTreeStates() {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 0);
  if (!list) return nullptr;
  for (int id : {21203, 21203, 21201, 21205}) {
    HBITMAP bitmap = static_cast<HBITMAP>(LoadImageW(Module(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!bitmap) {
      ImageList_Destroy(list);
      return nullptr;
    }
    // The key colour is the bottom-left pixel, as in every check picture.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    COLORREF key = GetPixel(dc, 0, 15);
    SelectObject(dc, old);
    DeleteDC(dc);
    int added = ImageList_AddMasked(list, bitmap, key);
    DeleteObject(bitmap);
    if (added < 0) {
      ImageList_Destroy(list);
      return nullptr;
    }
  }
  return list;
}

int FilterBusyFrameId(int n) {
  int r = n % 8;
  return 21440 + (r < 0 ? 0 : r);
}

}  // namespace mvdlg
