// The skinned message box: its layout for each kind of box, the answers of a question, and a result
// box that stays open on "View detail", and a box shown while another is up.
#include "uitest.h"

#include <memory>

#include "lib/os/langtable.h"
#include "mirrorvale/ui/winmsgdialogfun.h"

using namespace uitest;

namespace {

class MessageBoxTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    EnsureUi();
    EXPECT_FALSE(CreateMessageDialog());  // once only
  }
  const MessageFormRecord& f = MessageForm();
};

TEST_F(MessageBoxTest, LayoutByKind) {
  const struct {
    MessageKind kind;
    const wchar_t* text;
    int icon;
    const wchar_t *left, *right;  // right null: one button
  } rows[] = {
      {kMsgInfo, L"OK", 21210, L"OK", nullptr},
      {kMsgError, L"A rather longer message that makes the box wider than its minimum", 21212, L"OK", nullptr},
      {kMsgWarning, L"Two\nlines", 21211, L"OK", nullptr},
      {kMsgQuestion, L"Do you want to cancel clone ?", 21213, L"Yes", L"No"},
      {kMsgOkCancel, L"first line\nsecond line\nthird line", 21213, L"OK", L"Cancel"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    PrepareMessageForm(r.kind, r.text);
    fw::TLabel* label = f.label;
    int cw = f.form->ClientWidth(), ch = f.form->ClientHeight();
    int iconW = f.icon->Width(), iconH = f.icon->Height();
    EXPECT_EQ(f.icon->ProbePicture(), r.icon);
    EXPECT_EQ(iconW, 32);
    EXPECT_EQ(f.icon->Left(), 16);
    EXPECT_EQ(f.icon->Top(), 54);
    EXPECT_EQ(label->Left(), 16 + iconW + 8);
    EXPECT_EQ(label->Caption(), r.text);
    // The label keeps its natural size: only the text's own line breaks start lines.
    int lines = 1;
    for (const wchar_t* p = r.text; *p; ++p) lines += *p == L'\n';
    EXPECT_GE(label->Height(), lines * 14);
    EXPECT_LT(label->Height(), (lines + 1) * 16 + 4);
    int buttonsTop = iconH < label->Height() ? 54 + label->Height() + 16 : 54 + iconH + 16;
    EXPECT_EQ(label->Top(), iconH < label->Height() ? 54 : 54 + (iconH - label->Height()) / 2);
    EXPECT_EQ(f.left->GetTop(), buttonsTop);
    EXPECT_EQ(ch, buttonsTop + 31 + 16);
    EXPECT_EQ(f.left->ProbeText(), r.left);
    int buttons = r.right ? 101 + 101 + 60 : 101 + 40;
    EXPECT_EQ(cw, std::max({162, 16 + iconW + label->Width() + 38, buttons}));
    if (r.right) {
      EXPECT_TRUE(f.right->GetVisible());
      EXPECT_EQ(f.right->ProbeText(), r.right);
      EXPECT_EQ(f.right->GetLeft(), cw - 101 - 20);
      EXPECT_EQ(f.left->GetLeft(), cw - 101 - 20 - 101 - 20);
    } else {
      EXPECT_FALSE(f.right->GetVisible());
      EXPECT_EQ(f.left->GetLeft(), (cw - 101) / 2);
    }
  }
  // A short message: the minimum width, the one button in the middle.
  PrepareMessageForm(kMsgInfo, L"OK");
  EXPECT_EQ(f.form->ClientWidth(), 162);
}

TEST_F(MessageBoxTest, QuestionAnswersYesOnlyByItsLeftButton) {
  const struct {
    const char* how;
    std::function<void()> close;
    bool answer;
  } rows[] = {
      {"Yes", [this]() { f.left->DoClick(); }, true},
      {"No", [this]() { f.right->DoClick(); }, false},
      {"window closed", [this]() { PostMessageW(f.form->Handle(), WM_CLOSE, 0, 0); }, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.how);
    bool visible = false;
    TimerScript script({[&]() { visible = f.form->Visible(); }, r.close});
    EXPECT_EQ(AskQuestion(L"Are you sure you want to quit?"), r.answer);
    EXPECT_TRUE(visible);
    EXPECT_FALSE(f.form->Visible());
    EXPECT_FALSE(MessageDialog()->shown);
  }
  EXPECT_FALSE(AskQuestion(nullptr));  // no text: no box, No
}

// The skinned buttons take no focus: the box answers Enter with its default button (No in a
// question) and Escape with No or Close; a key held from before the box (a repeat) answers nothing.
TEST_F(MessageBoxTest, KeysAnswerTheBox) {
  const LPARAM kFirst = 1, kRepeat = 1 | (1 << 30);
  const struct {
    const char* how;
    int box;  // 0 question, 1 information, 2 result
    WPARAM key;
    bool answer;
  } rows[] = {
      {"question, Enter", 0, VK_RETURN, false}, {"question, Escape", 0, VK_ESCAPE, false},
      {"OK box, Enter", 1, VK_RETURN, false},   {"OK box, Escape", 1, VK_ESCAPE, false},
      {"result box, Enter", 2, VK_RETURN, false}, {"result box, Escape", 2, VK_ESCAPE, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.how);
    bool openAfterRepeat = false;
    int keysSeen = 0;
    TimerScript script({[&]() { SendMessageW(f.form->Handle(), WM_KEYDOWN, r.key, kRepeat); },
                        [&]() { openAfterRepeat = f.form->Visible() && MessageDialog()->shown; },
                        [&]() {
                          ++keysSeen;
                          PostMessageW(f.form->Handle(), WM_KEYDOWN, r.key, kFirst);
                        },
                        [&]() { MessageDialog()->Reject(); }});  // reached only when the key did nothing
    bool answer = false;
    switch (r.box) {
      case 0: answer = AskQuestion(L"Do you want to cancel clone ?"); break;
      case 1: ShowInfoMessage(L"Done"); break;
      default: ShowResultWarning(L"Clone finished with errors"); break;
    }
    EXPECT_EQ(script.Done(), 3u) << "the key left the box open";
    EXPECT_EQ(keysSeen, 1);
    EXPECT_TRUE(openAfterRepeat);
    EXPECT_EQ(answer, r.answer);
    EXPECT_FALSE(f.form->Visible());
    EXPECT_FALSE(MessageDialog()->shown);
  }
  // Yes stays a click away; the box's keys do not change what the buttons do.
  TimerScript yes({[&]() { f.left->DoClick(); }});
  EXPECT_TRUE(AskQuestion(L"Again?"));
}

TEST_F(MessageBoxTest, ResultBoxStaysOpenOnViewDetail) {
  bool openAfterDetail = false;
  std::wstring left, right;
  TimerScript script({[&]() {
                        left = f.left->ProbeText();
                        right = f.right->ProbeText();
                      },
                      [&]() { f.left->DoClick(); },  // View detail: opens the log, the box stays
                      [&]() { openAfterDetail = f.form->Visible() && MessageDialog()->shown; },
                      [&]() { f.right->DoClick(); }});
  ShowResultWarning(L"Clone finished with errors");
  EXPECT_EQ(script.Done(), 4u);
  EXPECT_EQ(left, L"View detail");
  EXPECT_EQ(right, L"Close");
  EXPECT_TRUE(openAfterDetail);
  EXPECT_FALSE(f.form->Visible());
  // The left button accepts again in the next box.
  TimerScript yes({[&]() { f.left->DoClick(); }});
  EXPECT_TRUE(AskQuestion(L"Again?"));
}

// A warning that comes while a question is up (its loop runs the program's timers) is a box of its
// own: its OK neither answers nor closes the question, whose own button answers it afterwards.
TEST_F(MessageBoxTest, BoxInsideAnotherKeepsItsOwnAnswer) {
  const struct {
    const char* how;
    bool outerYes;
  } rows[] = {{"No after the inner OK", false}, {"Yes after the inner OK", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.how);
    fw::TForm* outerForm = f.form;
    bool innerOwnForm = false, outerVisibleAfterInner = false, outerTextKept = false;
    std::unique_ptr<TimerScript> inner;
    TimerScript outer({[&]() {
                         inner.reset(new TimerScript({[&]() {
                           innerOwnForm = f.form != outerForm && f.form->Visible();
                           f.left->DoClick();
                         }}));
                         ShowWarningMessage(L"Log-off is coming");
                         outerVisibleAfterInner = f.form == outerForm && f.form->Visible() && MessageDialog()->shown;
                         outerTextKept = f.label->Caption() == L"Cancel the clone?";
                       },
                       [&]() { (r.outerYes ? f.left : f.right)->DoClick(); }});
    EXPECT_EQ(AskQuestion(L"Cancel the clone?"), r.outerYes);
    EXPECT_EQ(outer.Done(), 2u);
    EXPECT_TRUE(innerOwnForm);
    EXPECT_TRUE(outerVisibleAfterInner);
    EXPECT_TRUE(outerTextKept);
    EXPECT_EQ(f.form, outerForm);
    EXPECT_FALSE(f.form->Visible());
  }
}

}  // namespace
