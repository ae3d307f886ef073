#include "mirrorvale/ui/winmsgdialogfun.h"

#include <algorithm>

#include "lib/os/langtable.h"
#include "mirrorvale/app/kernel/logfile.h"
#include "mirrorvale/app/model/functiondevices.h"

using namespace fw;

namespace {

tclMainMsgDialog* g_dialog = nullptr;
MessageFormRecord g_form;
bool g_formComplete = false;

class TFormMessageBox : public TForm {
public:
  explicit TFormMessageBox(TComponent* owner) : TForm(owner) {}
  const wchar_t* ClassName() const override { return L"TFormMessageBox"; }

  // The skinned buttons take no focus, so the box answers the keys itself. A repeated key-down
  // (a key held since before the box came up) answers nothing: it was meant for what came before.
  void Dispatch(fw::TMessage& m) override {
    if (m.Msg == WM_KEYDOWN && (m.WParam == VK_RETURN || m.WParam == VK_ESCAPE)) {
      if (!(m.LParam & (1 << 30))) PressKeyButton(m.WParam == VK_RETURN ? g_form.enterButton : g_form.escapeButton);
      m.Result = 0;
      return;
    }
    TForm::Dispatch(m);
  }

private:
  static void PressKeyButton(TclBmpCaptionButton* button) {
    if (button && button->GetVisible() && button->GetEnabled()) button->DoClick();
  }
};

void OnAcceptClick(void*, TObject*) {
  if (g_dialog) g_dialog->Accept();
}

void OnRejectClick(void*, TObject*) {
  if (g_dialog) g_dialog->Reject();
}

void BindLeft(TNotifyEvent::Code code) {
  if (g_form.left) g_form.left->SetOnClick(code, g_dialog);
}

bool BuildForm() {
  auto* form = new TFormMessageBox(Application);
  g_form.form = form;
  form->Name = L"MessageBox";
  form->SetBorderStyle(bsNone);
  form->SetFormStyle(fsStayOnTop);
  form->DoubleBuffered = true;
  form->SetVisible(false);
  form->SetBiDiMode(bdLeftToRight);
  form->SetCaption(Application->Title());
  form->Font.SetHeight(16);
  form->SetColor(0xE6E6E6);
  form->SetClientSize(kTitleStripMinWidth + 16, 150);
  g_form.titleStrip = CreateTitleStrip(form);
  if (!g_form.titleStrip) return false;
  CreateFrameShape(form, 1, clBlack);
  AddFormMoveStrip(form, form->ClientWidth(), kTitleStripHeight);
  g_form.icon = new TImage(form);
  g_form.icon->Name = L"Icon";
  g_form.icon->SetParent(form);
  g_form.icon->SetTransparent(true);
  g_form.icon->SetAutoSize(true);
  g_form.icon->SetTop(kTitleStripHeight + 24);
  g_form.label = new TLabel(form);
  g_form.label->Name = L"Message";
  g_form.label->SetParent(form);
  g_form.label->SetTransparent(true);
  g_form.left = CreateDialogButton(form);
  g_form.right = CreateDialogButton(form);
  if (!g_form.left || !g_form.right) return false;
  g_form.left->Name = L"LeftButton";
  g_form.right->Name = L"RightButton";
  BindLeft(OnAcceptClick);
  g_form.right->SetOnClick(OnRejectClick, g_dialog);
  // Closing the form by any other way than a button is a Reject.
  form->OnClose.Bind([](void*, TObject*, TCloseAction&) {
    if (g_dialog) g_dialog->shown = false;
  });
  return true;
}

const wchar_t* Title() { return Application->Title().c_str(); }

int SystemBox(const wchar_t* text, UINT flags) {
  return MessageBoxW(Application->Handle(), text, Title(), flags);
}

// A box asked for while another is up (a message loop runs inside every box) gets a dialog and a
// form of its own for its time, so that its answer and its closing never reach the box below it;
// the outer box's come back when it ends. Only the outermost box shows and hides the mask.
class BoxScope {
public:
  BoxScope() {
    if (!g_dialog || !g_formComplete) {
      usable_ = false;
      return;
    }
    if (!g_dialog->shown) {
      ShowDialogMask(true);
      return;
    }
    outerDialog_ = g_dialog;
    outerForm_ = g_form;
    g_dialog = new tclMainMsgDialog();
    g_form = MessageFormRecord();
    usable_ = BuildForm();
  }
  ~BoxScope() {
    if (outerDialog_) {
      delete g_form.form;
      delete g_dialog;
      g_dialog = outerDialog_;
      g_form = outerForm_;
    } else if (usable_) {
      ShowDialogMask(false);
    }
  }
  BoxScope(const BoxScope&) = delete;
  BoxScope& operator=(const BoxScope&) = delete;
  // False: the skinned box cannot be shown, the system's stands in.
  bool Usable() const { return usable_; }

private:
  clDeviceChangeHold hold_;
  tclMainMsgDialog* outerDialog_ = nullptr;
  MessageFormRecord outerForm_;
  bool usable_ = true;
};

void ShowBox(MessageKind kind, const wchar_t* text, UINT systemIcon) {
  if (!text) return;
  BoxScope scope;
  if (!scope.Usable()) {
    SystemBox(text, MB_OK | systemIcon);
    return;
  }
  PrepareMessageForm(kind, text);
  g_dialog->Show();
}

void ShowResult(const wchar_t* text, int icon, UINT systemIcon) {
  if (!text) return;
  BoxScope scope;
  if (!scope.Usable()) {
    ShowDialogMask(true);
    SystemBox(text, MB_OK | systemIcon);
    ShowDialogMask(false);
    return;
  }
  PrepareMessageForm(kMsgOkCancel, text);
  g_form.left->SetCaption(LangText(20047));
  BindLeft(tclMainMsgDialog::OnViewDetail);
  g_form.right->SetCaption(LangText(20006));
  // Only Close ends a result box: both keys press it.
  g_form.enterButton = g_form.escapeButton = g_form.right;
  LoadResourceImage(g_form.icon, icon, kPictureBitmap);
  g_dialog->Show();
  BindLeft(OnAcceptClick);
}

}  // namespace

void tclMsgDialog::Accept() {
  result = 1;
  Close();
}

void tclMsgDialog::Reject() {
  result = 0;
  Close();
}

void tclMsgDialog::Close() {
  if (g_form.form) g_form.form->Close();
  shown = false;
}

void tclMsgDialog::Show() {
  shown = true;
  CenterOnMainForm(g_form.form);
  g_form.form->ShowModal();
  shown = false;
}

void tclMainMsgDialog::OnViewDetail(void*, TObject*) { OpenLogInShell(); }

bool CreateMessageDialog() {
  if (g_dialog) return false;
  g_dialog = new tclMainMsgDialog();
  g_dialog->result = 0;
  g_formComplete = BuildForm();
  return g_formComplete;
}

void DeleteMessageDialog() {
  delete g_form.form;
  g_form = MessageFormRecord();
  delete g_dialog;
  g_dialog = nullptr;
  g_formComplete = false;
}

const MessageFormRecord& MessageForm() { return g_form; }
tclMainMsgDialog* MessageDialog() { return g_dialog; }

void PrepareMessageForm(MessageKind kind, const wchar_t* text) {
  TForm* form = g_form.form;
  ApplyLangFont(form->Font);
  form->SetBiDiMode(bdLeftToRight);
  ApplyLangFont(g_form.left);
  ApplyLangFont(g_form.right);
  ApplyLangFont(g_form.label->Font);
  TLabel* label = g_form.label;
  label->SetAutoSize(true);
  label->SetWordWrap(false);
  label->SetBounds(label->Left(), label->Top(), 640, 480);
  // The same text as the box before would not be measured again (the label keeps the 640 px above).
  label->SetCaption(L"");
  label->SetCaption(text ? text : L"");
  int w = label->Width();
  label->SetAutoSize(false);
  label->SetWordWrap(true);
  label->SetWidth(w);

  struct Row {
    MessageKind kind;
    int icon, leftText, rightText;  // rightText 0: one button
  };
  static const Row rows[] = {
      {kMsgQuestion, 21213, 20002, 20003}, {kMsgOkCancel, 21213, 20004, 20005}, {kMsgError, 21212, 20004, 0},
      {kMsgInfo, 21210, 20004, 0},         {kMsgWarning, 21211, 20004, 0},
  };
  const Row* row = &rows[0];
  for (const Row& r : rows)
    if (r.kind == kind) row = &r;
  LoadResourceImage(g_form.icon, row->icon, kPictureBitmap);
  bool two = row->rightText != 0;
  g_form.left->SetCaption(LangText(row->leftText));
  g_form.left->SetEnabled(true);
  g_form.left->SetVisible(true);
  if (two) {
    g_form.right->SetCaption(LangText(row->rightText));
    g_form.right->SetVisible(true);
  } else {
    g_form.right->SetVisible(false);
  }
  if (kind == kMsgQuestion || kind == kMsgOkCancel) g_dialog->result = 0;
  // A question's default is No; a box with one button takes both keys on it.
  g_form.enterButton = kind == kMsgQuestion ? g_form.right : g_form.left;
  g_form.escapeButton = two ? g_form.right : g_form.left;

  int iconW = g_form.icon->Width(), iconH = g_form.icon->Height();
  // A line so long that the box would stick out of the main window (a result box naming its folder
  // in English or German) wraps instead; the label then takes the height of its lines.
  int widest = kMessageBoxMaxWidth - 16 - iconW - 38;
  if (label->Width() > widest) {
    label->SetWidth(widest);
    label->SetHeight(label->MeasureText().cy);
  }
  int lw = g_form.left->GetWidth(), rw = g_form.right->GetWidth(), bh = g_form.left->GetHeight();
  int width = std::max({kTitleStripMinWidth + 16, 16 + iconW + label->Width() + 38, two ? lw + rw + 60 : lw + 40});
  int T = kTitleStripHeight + 24, h = label->Height();
  int labelTop, buttonsTop;
  if (iconH < h) {
    labelTop = T;
    buttonsTop = T + h + 16;
  } else {
    labelTop = T + (iconH - h) / 2;
    buttonsTop = T + iconH + 16;
  }
  form->SetClientSize(width, buttonsTop + bh + 16);
  g_form.icon->SetLeft(16);
  g_form.icon->SetTop(T);
  label->SetBounds(16 + iconW + 8, labelTop, label->Width(), h);
  if (two) {
    int rightLeft = width - rw - 20;
    g_form.right->SetBounds(rightLeft, buttonsTop, rw, bh);
    g_form.left->SetBounds(rightLeft - lw - 20, buttonsTop, lw, bh);
  } else {
    g_form.left->SetBounds((width - lw) / 2, buttonsTop, lw, bh);
  }
}

bool AskQuestion(const wchar_t* text) {
  if (!text) return false;
  BoxScope scope;
  if (!scope.Usable()) return SystemBox(text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
  PrepareMessageForm(kMsgQuestion, text);
  g_dialog->Show();
  return g_dialog->result == 1;
}

void ShowErrorMessage(const wchar_t* text) { ShowBox(kMsgError, text, MB_ICONERROR); }
void ShowInfoMessage(const wchar_t* text) { ShowBox(kMsgInfo, text, MB_ICONINFORMATION); }
void ShowWarningMessage(const wchar_t* text) { ShowBox(kMsgWarning, text, MB_ICONWARNING); }
void ShowResultWarning(const wchar_t* text) { ShowResult(text, 21211, MB_ICONWARNING); }
void ShowResultError(const wchar_t* text) { ShowResult(text, 21212, MB_ICONERROR); }
