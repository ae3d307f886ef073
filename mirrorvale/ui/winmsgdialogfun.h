// The skinned message box: one form built once at start-up and reused for every question, error,
// warning, notice and clone result. Before it exists every box is the system's message box titled
// with the application title.
#pragma once

#include "mirrorvale/ui/mainuifun.h"

class tclMsgDialog {
public:
  virtual ~tclMsgDialog() = default;
  // Left button: result 1; right button or any other close: 0.
  virtual void Accept();
  virtual void Reject();
  void Close();
  void Show();
  uint8_t result = 0;
  bool shown = false;
};

class tclMainMsgDialog : public tclMsgDialog {
public:
  ~tclMainMsgDialog() override = default;
  // "View detail" of a result box: opens the clone's Log.TXT and leaves the box open.
  static void OnViewDetail(void* self, fw::TObject* sender);
};

enum MessageKind { kMsgQuestion, kMsgOkCancel, kMsgError, kMsgInfo, kMsgWarning };

// The form and its parts, for the tests.
struct MessageFormRecord {
  fw::TForm* form = nullptr;
  fw::TShape* titleStrip = nullptr;
  fw::TImage* icon = nullptr;
  fw::TLabel* label = nullptr;
  TclBmpCaptionButton* left = nullptr;
  TclBmpCaptionButton* right = nullptr;
  // The buttons that Enter and Escape press in the box now shown.
  TclBmpCaptionButton* enterButton = nullptr;
  TclBmpCaptionButton* escapeButton = nullptr;
};

// False when a dialog exists already or the form cannot be completed (the boxes then stay the
// system's).
bool CreateMessageDialog();
void DeleteMessageDialog();
const MessageFormRecord& MessageForm();
tclMainMsgDialog* MessageDialog();
// Lays the form out for one box of the kind (language, text, icon, buttons, size), without showing it.
void PrepareMessageForm(MessageKind kind, const wchar_t* text);
// The widest box: the main window's width less 20 px on each side. A text line that would make the
// box wider wraps at its word breaks.
constexpr int kMessageBoxMaxWidth = 710;

// A null text shows nothing; a question then answers No.
bool AskQuestion(const wchar_t* text);
void ShowErrorMessage(const wchar_t* text);
void ShowInfoMessage(const wchar_t* text);
void ShowWarningMessage(const wchar_t* text);
void ShowResultWarning(const wchar_t* text);
void ShowResultError(const wchar_t* text);
