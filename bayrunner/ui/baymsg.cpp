/*
 * Supplies language texts by id, a small always-on-top wait form with an eight-frame busy
 * animation and a number, and a skinned modal message box. CreateWaitForm and CreateMessageBox
 * each build their form once and keep it in a file-level state record. Until the box exists, or
 * after DestroyMessageForms, messages go to the system message box. The wait animation runs on a
 * 100 ms timer, and the first tick after EndWaitBusy clears the busy flag hides the form.
 */
#include "bayrunner/ui/baymsg.h"

#include "bayrunner/engine/copyreportutil.h"
#include "bayrunner/ui/bayskin.h"
#include "lib/os/langtable.h"

using namespace fw;

// Null when no language tables are loaded.
const wchar_t* GetText(int id) { return GetLangTables() ? GetLangText(id) : nullptr; }

std::wstring TextOf(int id) {
  const wchar_t* t = GetText(id);
  return t ? t : L"";
}

BYTE LangCharset() { return BYTE(GetCurrentLangCharset()); }

std::wstring LangFontName() {
  const wchar_t* n = GetCurrentLangFontName();
  return n ? n : L"";
}

namespace {

bool RightToLeft() {
  TForm* main = Application->MainForm();
  return main && main->BiDiMode() == bdRightToLeft;
}

// ---- wait form ----

struct WaitState {
  TForm* form = nullptr;
  TImage* title = nullptr;
  TImage* busy = nullptr;
  TLabel* number = nullptr;
  TTimer* timer = nullptr;
  bool busyFlag = false;
  int frame = 0;
} g_wait;

// Frames cycle through eight resources: n 0 and every multiple of 8 load 21430, n 9 loads 21431
// and n 15 loads 21437.
void ShowBusyFrame(TImage* image, int n) {
  const int f = n % 8;
  image->Picture.LoadPngResource(g_bayInstance, f >= 1 && f <= 7 ? 21430 + f : 21430);
}

// Each tick pumps messages, advances the frame and re-arms the timer only while the busy flag is
// set. Once EndWaitBusy has cleared the flag, the tick unbinds itself and hides the form.
void WaitTick(void*, TObject*) {
  Application->ProcessMessages();
  if (!g_wait.form) return;
  ShowBusyFrame(g_wait.busy, ++g_wait.frame);
  g_wait.timer->SetEnabled(false);
  if (g_wait.busyFlag) {
    g_wait.timer->SetEnabled(true);
  } else {
    g_wait.timer->OnTimer.Unbind();
    g_wait.form->Hide();
  }
}

// Restarts at frame 0 and unbinds itself from OnActivate, so later activations of the shown form
// do not restart the timer.
void StartWaitAnimation(void*, TObject*) {
  g_wait.frame = 0;
  g_wait.timer->OnTimer.Bind(WaitTick);
  g_wait.timer->SetEnabled(true);
  g_wait.form->OnActivate.Unbind();
}

// ---- message box ----

enum Kind { kQuestion, kError, kInformation, kWarning };

class TBayMessageForm : public TForm {
 public:
  explicit TBayMessageForm(TComponent* owner) : TForm(owner) {}
  const wchar_t* ClassName() const override { return L"TBayMessageForm"; }
};

struct MessageState {
  TForm* form = nullptr;
  TImage* title = nullptr;
  TImage* icon = nullptr;
  TLabel* text = nullptr;
  TclCaptionButton* left = nullptr;
  TclCaptionButton* right = nullptr;
  bool result = false;
} g_msg;

// Height of the title band, and the padding added to the title's width.
const int kBandHeight = 18, kExtraWidth = 8;

void Accept(void*, TObject*) {
  g_msg.result = true;
  g_msg.form->SetModalResult(mrOk);
}

void Reject(void*, TObject*) {
  g_msg.result = false;
  g_msg.form->SetModalResult(mrCancel);
}

// Used only by the system fallback; the question box there defaults to its second button.
UINT SystemIcon(Kind k) {
  switch (k) {
    case kQuestion: return MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2;
    case kError: return MB_ICONERROR;
    case kInformation: return MB_ICONINFORMATION;
    default: return MB_ICONWARNING;
  }
}

// Returns true only when a question is accepted. The system fallback counts only IDYES, and the
// skinned box starts with result false that only Accept sets.
bool ShowBox(Kind kind, const wchar_t* text) {
  if (!text) return false;
  if (!g_msg.form) {
    TForm* main = Application->MainForm();
    HWND owner = main && main->HandleAllocated() ? main->Handle() : Application->Handle();
    return MessageBoxW(owner, text, nullptr, SystemIcon(kind)) == IDYES;
  }
  TForm* f = g_msg.form;
  const BYTE charset = LangCharset();
  const std::wstring font = LangFontName();
  for (TControl* c : {static_cast<TControl*>(f), static_cast<TControl*>(g_msg.left->CaptionLabel()),
                      static_cast<TControl*>(g_msg.right->CaptionLabel()), static_cast<TControl*>(g_msg.text)}) {
    c->Font.SetCharset(charset);
    if (!font.empty()) c->Font.SetName(font);
  }
  const bool rtl = RightToLeft();
  f->SetBiDiMode(rtl ? bdRightToLeft : bdLeftToRight);
  TLabel* label = g_msg.text;
  // The label is first measured on one line to get its width, then fixed at that width with
  // wrapping on, so MeasureText gives the height.
  label->SetWordWrap(false);
  label->SetAutoSize(true);
  label->SetCaption(text);
  const int labelWidth = label->Width();
  label->SetAutoSize(false);
  label->SetWordWrap(true);
  label->SetWidth(labelWidth);
  label->SetHeight(label->MeasureText().cy);

  static const int kIcons[4] = {21213, 21212, 21210, 21211};
  g_msg.icon->Picture.LoadBitmapResource(g_bayInstance, kIcons[kind]);
  g_msg.result = false;
  const bool two = kind == kQuestion;
  g_msg.left->SetCaption(TextOf(two ? 20002 : 20004));
  g_msg.left->SetEnabled(true);
  g_msg.right->SetCaption(TextOf(20003));
  g_msg.right->SetVisible(two);
  g_msg.left->SetVisible(true);

  // The width is the largest of title + 8, label + 86 and the buttons plus margins. Text under 32
  // px is centred on the 32 px icon row: a 20 px label at iconTop 42 gets top 48 and buttons at
  // 90, while a 50 px label gets top 42 and buttons at 108.
  int w = g_msg.title->Width() + kExtraWidth;
  w = std::max(w, label->Width() + 86);
  w = std::max(w, two ? g_msg.left->Width() + g_msg.right->Width() + 60 : g_msg.left->Width() + 40);
  const int iconTop = kBandHeight + 24;
  const int lh = label->Height();
  label->SetTop(lh <= 32 ? iconTop + (32 - lh) / 2 : iconTop);
  const int buttonsTop = iconTop + (lh <= 32 ? 32 : lh) + 16;
  f->SetClientSize(w, buttonsTop + g_msg.left->Height() + 16);
  g_msg.icon->SetTop(iconTop);
  g_msg.left->SetTop(buttonsTop);
  g_msg.right->SetTop(buttonsTop);
  PlaceByReadingOrder(f, g_msg.title);
  // Left to right, the icon is at 16, the text at 56 and the buttons right-aligned with the right
  // button last; right to left mirrors these offsets. A lone button is centred.
  if (!rtl) {
    g_msg.icon->SetLeft(16);
    label->SetLeft(56);
    if (two) {
      g_msg.right->SetLeft(w - g_msg.right->Width() - 20);
      g_msg.left->SetLeft(g_msg.right->Left() - 20 - g_msg.left->Width());
    } else {
      g_msg.left->SetLeft((w - g_msg.left->Width()) / 2);
    }
  } else {
    g_msg.icon->SetLeft(w - 48);
    label->SetLeft(w - label->Width() - 56);
    if (two) {
      g_msg.right->SetLeft(20);
      g_msg.left->SetLeft(g_msg.right->Left() + g_msg.right->Width() + 20);
    } else {
      g_msg.left->SetLeft((w - g_msg.left->Width()) / 2);
    }
  }
  CenterOnMainForm(f);
  f->ShowModal();
  return g_msg.result;
}

}  // namespace

// Builds a 140 x 77 borderless form with a title band, a drag strip, the first busy frame centred
// at y 30 and a bold centred number label over it. The timer starts disabled. g_wait.form is set
// only when the title band and the picture were created; ShowWaitForm does nothing before that.
bool CreateWaitForm() {
  TForm* main = Application->MainForm();
  auto* f = new TBayMessageForm(Application);
  f->Name = L"WaitForm";
  f->SetBorderStyle(bsNone);
  f->SetFormStyle(fsStayOnTop);
  f->SetColor(clWhite);
  if (main) f->Font.SetName(main->Font.Name());
  f->Font.SetHeight(-12);
  f->SetClientSize(140, 77);
  CreateFrameBox(f);
  g_wait.title = CreateDialogTitleBand(f);
  if (!g_wait.title) return false;
  AddFormMoveStrip(f, 140, 18);
  g_wait.timer = new TTimer(f);
  g_wait.timer->SetEnabled(false);
  g_wait.timer->SetInterval(100);
  g_wait.busy = CreatePng(f, L"Busy", 21430);
  if (!g_wait.busy) return false;
  g_wait.busy->SetBounds((140 - g_wait.busy->Width()) / 2, 30, g_wait.busy->Width(), g_wait.busy->Height());
  g_wait.number = new TLabel(f);
  g_wait.number->Name = L"WaitNumber";
  g_wait.number->SetParent(f);
  g_wait.number->SetAutoSize(false);
  g_wait.number->SetBounds(g_wait.busy->Left(), g_wait.busy->Top(), g_wait.busy->Width(), g_wait.busy->Height());
  g_wait.number->SetTransparent(true);
  g_wait.number->SetAlignment(taCenter);
  g_wait.number->SetLayout(tlCenter);
  g_wait.number->SetParentFont(false);
  g_wait.number->Font.SetHeight(-12);
  g_wait.number->Font.SetStyle(1);  // bold
  g_wait.form = f;
  return true;
}

void ShowWaitForm() {
  if (!g_wait.form) return;
  g_wait.form->SetBiDiMode(RightToLeft() ? bdRightToLeft : bdLeftToRight);
  PlaceByReadingOrder(g_wait.form, g_wait.title);
  CenterOnMainForm(g_wait.form);
  // The flag is set before the form shows, so the first tick keeps the timer running.
  g_wait.busyFlag = true;
  g_wait.number->SetCaption(L"");
  g_wait.timer->SetEnabled(false);
  g_wait.form->OnActivate.Bind(StartWaitAnimation);
  g_wait.form->Show();
  // A form shown without activation never gets its activation event: start at once.
  if (!g_wait.timer->OnTimer) StartWaitAnimation(nullptr, nullptr);
}

// Pumps messages so the new number is painted while the caller keeps working.
void SetWaitNumber(int n) {
  if (g_wait.number) g_wait.number->SetCaption(std::to_wstring(n));
  Application->ProcessMessages();
}

// The form hides on the next timer tick, not here.
void EndWaitBusy() {
  g_wait.busyFlag = false;
  Application->ProcessMessages();
}

bool CreateMessageBox() {
  // The box is built at most once; a second call returns false.
  if (g_msg.form) return false;
  auto* f = new TBayMessageForm(Application);
  f->Name = L"MessageBox";
  f->SetBorderStyle(bsNone);
  f->SetFormStyle(fsStayOnTop);
  f->SetColor(RGB(230, 230, 230));
  f->Font.SetName(L"Arial");
  f->Font.SetHeight(-12);
  f->SetCaption(Application->Title());
  f->SetClientSize(300, 120);
  CreateFrameBox(f);
  g_msg.title = CreateDialogTitleBand(f);
  if (!g_msg.title) return false;
  AddFormMoveStrip(f, 300, kBandHeight);
  g_msg.icon = new TImage(f);
  g_msg.icon->Name = L"MessageIcon";
  g_msg.icon->SetParent(f);
  g_msg.icon->SetAutoSize(true);
  g_msg.icon->SetTransparent(true);
  g_msg.text = new TLabel(f);
  g_msg.text->Name = L"MessageText";
  g_msg.text->SetParent(f);
  g_msg.text->SetTransparent(true);
  g_msg.left = CreateMessageButton(f, L"MessageLeft");
  g_msg.right = CreateMessageButton(f, L"MessageRight");
  if (!g_msg.left || !g_msg.right) return false;
  g_msg.left->SetOnClick(Accept, nullptr);
  g_msg.right->SetOnClick(Reject, nullptr);
  g_msg.form = f;
  return true;
}

bool AskQuestion(const wchar_t* text) { return ShowBox(kQuestion, text); }
void ShowErrorMessage(const wchar_t* text) { ShowBox(kError, text); }
void ShowInfoMessage(const wchar_t* text) { ShowBox(kInformation, text); }
void ShowWarningMessage(const wchar_t* text) { ShowBox(kWarning, text); }

void ShowSystemError(int code) {
  std::wstring text = SystemErrorText(code);
  if (text.empty()) text = L"Error " + std::to_wstring(code);
  ShowErrorMessage(text.c_str());
}

// Only forgets the forms. Later messages use the system box and ShowWaitForm returns at once,
// until the forms are built again.
void DestroyMessageForms() {
  g_msg = MessageState();
  g_wait = WaitState();
}
