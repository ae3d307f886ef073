// A form with the framework's controls, driven from outside by gui-test.sh through the
// automation hook and the real mouse. Argument: the application title (one per test).
#include "framework/forms.h"
#include "framework/stdctrls.h"

#include <shellapi.h>

namespace {

using namespace fw;

class TTestForm : public TForm {
 public:
  explicit TTestForm(TComponent* owner);
  const wchar_t* ClassName() const override { return L"TTestForm"; }

 private:
  TLabel* AddLabel(const wchar_t* name, const wchar_t* text, int left, int top);
  int enters_ = 0, leaves_ = 0, underClicks_ = 0;
  std::wstring captureLog_;
  TLabel *hover_, *capture_, *under_;
};

TLabel* TTestForm::AddLabel(const wchar_t* name, const wchar_t* text, int left, int top) {
  auto* l = new TLabel(this);
  l->Name = name;
  l->SetParent(this);
  l->SetTransparent(true);
  l->SetLeft(left), l->SetTop(top);
  l->SetCaption(text);
  return l;
}

TTestForm::TTestForm(TComponent* owner) : TForm(owner) {
  Name = L"TestForm";
  SetBorderStyle(bsNone);
  SetCaption(Application->Title());
  SetColor(clWhite);
  SetBounds(40, 40, 0, 0);
  SetClientSize(640, 420);
  Font.SetName(L"Arial");
  Font.SetHeight(-16);

  auto* band = new TShape(this);
  band->Name = L"band";
  band->SetParent(this);
  band->SetBounds(0, 0, 640, 30);
  band->SetAnchors(akLeft | akTop | akRight);
  band->Brush.Color = RGB(51, 153, 204);
  band->Pen.Width = 0;
  auto* title = AddLabel(L"title", L"Framework test form", 10, 6);
  title->Font.SetColor(clWhite);
  title->Font.SetStyle(fsBold);

  hover_ = AddLabel(L"hover", L"hover me", 20, 50);
  hover_->SetAutoSize(false);
  hover_->SetBounds(20, 50, 160, 40);
  hover_->SetTransparent(false);
  hover_->SetColor(RGB(230, 230, 230));
  hover_->OnMouseEnter.Bind([](void* self, TObject*) {
    auto* f = static_cast<TTestForm*>(self);
    f->hover_->SetCaption(L"enter " + std::to_wstring(++f->enters_) + L" leave " + std::to_wstring(f->leaves_));
  }, this);
  hover_->OnMouseLeave.Bind([](void* self, TObject*) {
    auto* f = static_cast<TTestForm*>(self);
    f->hover_->SetCaption(L"enter " + std::to_wstring(f->enters_) + L" leave " + std::to_wstring(++f->leaves_));
  }, this);

  capture_ = AddLabel(L"capture", L"press here", 20, 110);
  capture_->SetAutoSize(false);
  capture_->SetBounds(20, 110, 160, 40);
  capture_->SetTransparent(false);
  capture_->SetColor(RGB(230, 230, 230));
  capture_->OnMouseDown.Bind([](void* self, TObject*, TMouseButton, TShiftState, int, int) {
    auto* f = static_cast<TTestForm*>(self);
    f->captureLog_ = L"down";
    f->capture_->SetCaption(f->captureLog_);
  }, this);
  capture_->OnMouseUp.Bind([](void* self, TObject*, TMouseButton, TShiftState, int x, int y) {
    auto* f = static_cast<TTestForm*>(self);
    bool inside = x >= 0 && y >= 0 && x < f->capture_->Width() && y < f->capture_->Height();
    f->captureLog_ += inside ? L" up-inside" : L" up-outside";
    f->capture_->SetCaption(f->captureLog_);
  }, this);
  capture_->OnClick.Bind([](void* self, TObject*) {
    auto* f = static_cast<TTestForm*>(self);
    f->captureLog_ += L" click";
    f->capture_->SetCaption(f->captureLog_);
  }, this);

  under_ = AddLabel(L"under", L"under", 20, 170);
  under_->SetAutoSize(false);
  under_->SetBounds(20, 170, 160, 40);
  under_->SetTransparent(false);
  under_->SetColor(RGB(200, 230, 200));
  under_->OnClick.Bind([](void* self, TObject*) {
    auto* f = static_cast<TTestForm*>(self);
    f->under_->SetCaption(L"under clicked " + std::to_wstring(++f->underClicks_));
  }, this);
  auto* cover = AddLabel(L"cover", L"disabled cover", 30, 180);
  cover->SetEnabled(false);
  cover->OnClick.Bind([](void* self, TObject*) { static_cast<TTestForm*>(self)->under_->SetCaption(L"cover clicked"); },
                      this);

  auto* hand = AddLabel(L"hand", L"hand cursor", 20, 230);
  hand->SetCursor(crHandPoint);
  hand->Hint = L"a hint";
  hand->ShowHint = true;

  auto* png = new TImage(this);
  png->Name = L"png";
  png->SetParent(this);
  png->SetAutoSize(true);
  png->SetBounds(220, 50, 10, 10);
  png->Picture.LoadPngResource(GetModuleHandleW(nullptr), 21462);
  auto* stretched = new TImage(this);
  stretched->Name = L"stretched";
  stretched->SetParent(this);
  stretched->SetBounds(290, 50, 100, 53);
  stretched->SetStretch(true);
  stretched->Picture.LoadPngResource(GetModuleHandleW(nullptr), 21415);
  auto* bmp = new TImage(this);
  bmp->Name = L"bmp";
  bmp->SetParent(this);
  bmp->SetAutoSize(true);
  bmp->SetTransparent(true);
  bmp->SetBounds(400, 50, 10, 10);
  bmp->Picture.LoadBitmapResource(GetModuleHandleW(nullptr), 21201);
  auto* icon = new TImage(this);
  icon->Name = L"icon";
  icon->SetParent(this);
  icon->SetAutoSize(true);
  icon->SetTransparent(true);
  icon->SetBounds(430, 50, 10, 10);
  icon->Picture.LoadBitmapResource(GetModuleHandleW(nullptr), 21211);

  struct Cjk {
    const wchar_t *name, *text;
    BYTE charset;
    int top;
  };
  const Cjk cjk[] = {{L"cjk128a", L"日本語のテキスト", 128, 120}, {L"cjk128b", L"漢字とかな", 128, 150},
                     {L"cjk134a", L"简体中文文字", 134, 190}, {L"cjk134b", L"汉字显示", 134, 220},
                     {L"cjk136a", L"繁體中文文字", 136, 260}, {L"cjk136b", L"正體顯示", 136, 290}};
  for (const Cjk& c : cjk) {
    TLabel* l = AddLabel(c.name, c.text, 220, c.top);
    l->Font.SetName(L"Arial");
    l->Font.SetHeight(-22);
    l->Font.SetCharset(c.charset);
  }

  auto* grow = AddLabel(L"grow", L"[grow]", 20, 270);
  grow->OnClick.Bind([](void* self, TObject*) {
    auto* f = static_cast<TTestForm*>(self);
    f->SetClientSize(f->ClientWidth() + 100, f->ClientHeight() + 50);
  }, this);
  auto* minimize = AddLabel(L"minimize", L"[minimize]", 20, 300);
  minimize->OnClick.Bind([](void*, TObject*) { Application->Minimize(); }, nullptr);

  auto* anchored = new TShape(this);
  anchored->Name = L"anchored";
  anchored->SetParent(this);
  anchored->SetBounds(580, 360, 40, 40);
  anchored->SetAnchors(akRight | akBottom);
  anchored->Brush.Color = RGB(163, 0, 0);
  anchored->Pen.Width = 0;
  auto* frame = new TShape(this);
  frame->Name = L"frame";
  frame->SetParent(this);
  frame->SetBounds(0, 0, 640, 420);
  frame->SetAnchors(akLeft | akTop | akRight | akBottom);
  frame->Brush.Style = bsClear;
  frame->SetEnabled(false);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring title = argc > 1 ? argv[1] : L"Framework Test Form";
  // A second start restores the first and ends.
  if (HWND first = FindWindowW(L"TApplication", title.c_str())) {
    SendMessageW(first, WM_SYSCOMMAND, SC_RESTORE, 0);
    SetForegroundWindow(first);
    SetForegroundWindow(first);
    return 3;
  }
  try {
    Application->SetTitle(title);
    Application->Initialize();
    TTestForm* form = nullptr;
    Application->CreateForm(form);
    Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(e);
  } catch (...) {
    Application->ShowException(Exception());
  }
  return 0;
}
