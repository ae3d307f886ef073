// The main window's geometry in every language: the progress panel's captions, values and
// percentage inside the window and off the bar, the rule between the columns ending above the bar,
// the result box of a cancelled clone no wider than the window, and no estimate left on the panel
// after a cancelled clone.
#include "uitest.h"

#include <iterator>
#include <string>

#include "clone/core/clonecontext.h"
#include "clone/core/sectorbuffer.h"
#include "mirrorvale/ui/configpanel.h"
#include "mirrorvale/ui/mainlayout.h"
#include "mirrorvale/ui/panelprogressutil.h"

using namespace uitest;

namespace {

const char* const kLanguages[] = {"ENG", "CHT", "CHS", "JPN", "DEU"};

int Right(const fw::TControl* c) { return c->Left() + c->Width(); }
int Bottom(const fw::TControl* c) { return c->Top() + c->Height(); }

class StandInClone : public clCustomCloneInterface {
public:
  bool Init() override { return true; }
};

class MainLayoutTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureUi();
    form = new fw::TForm(fw::Application);
    form->SetBorderStyle(fw::bsNone);
    form->SetClientSize(kMainWidth, kMainHeight);
    form->Show();
    ResetMainLayoutGlobals();
    ResetConfigPanelGlobals();
    ResetProgressPanelGlobals();
    ASSERT_TRUE(BuildMainLayout(form));
  }
  void TearDown() override {
    SelectLangByCode("ENG");
    ActiveCloneInterface = nullptr;
    delete form;
  }
  fw::TForm* form = nullptr;
  const ProgressPanelControls& p = ProgressPanel();
};

TEST_F(MainLayoutTest, ProgressPanelStaysInsideTheWindow) {
  const fw::TImage* rule = MainLayout().ruleMiddle;
  EXPECT_TRUE(rule);
  if (rule) {
    EXPECT_LE(Bottom(rule), p.bar->Top() - 4) << "the rule between the columns runs into the bar";
  }
  const fw::TLabel* percent = p.bar->PercentLabel();
  for (const char* code : kLanguages) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(SelectLangByCode(code));
    ApplyProgressPanelLanguage();
    ShowProgressPanel();
    for (float at : {0.0f, 55.2f, 99.99f, 100.0f}) {
      p.bar->SetPosition(at);
      EXPECT_GE(percent->Left(), Right(p.bar) + 4) << at << " %: the percentage runs over the bar";
      EXPECT_LE(Right(percent), kProgressRight) << at << " %: the percentage runs to the window's edge";
    }
    // The longest times the rows show, in both columns, with room to the window's edge.
    for (int i = 0; i < 4; ++i) {
      p.values[i]->SetCaption(L"255:59:59");
      EXPECT_LE(Right(p.values[i]), kMainWidth - 16) << "row " << i;
      EXPECT_GT(p.values[i]->Left(), Right(p.captions[i])) << "row " << i;
    }
    for (int left : {0, 1})
      EXPECT_LT(Right(p.values[left]), p.captions[left + 2]->Left()) << "the left column runs into the right";
  }
}

// The box of a cancelled clone names its folder: a line too long for the window wraps, and the box
// stays inside the main window with nothing of its text cut.
TEST_F(MainLayoutTest, ResultBoxFitsTheWindow) {
  const MessageFormRecord& f = MessageForm();
  // The folder as the clone names it: on the user's desktop (Wine's, XP's).
  const wchar_t* const folders[] = {L"C:\\users\\tester\\Desktop\\Mirrorvale2_result 12-14-01-35 (2)",
                                    L"C:\\Documents and Settings\\Administrator\\Desktop\\Mirrorvale2_result 12-14-01-35"};
  for (int i = 0; i < int(std::size(kLanguages) * std::size(folders)); ++i) {
    const char* code = kLanguages[i / std::size(folders)];
    const wchar_t* folder = folders[i % std::size(folders)];
    SCOPED_TRACE(std::string(code) + " " + fw::Narrow(folder));
    ASSERT_TRUE(SelectLangByCode(code));
    std::wstring text = LangText(20046);
    size_t slot = text.find(L"%s");
    ASSERT_NE(slot, std::wstring::npos);
    text.replace(slot, 2, folder);
    PrepareMessageForm(kMsgOkCancel, text.c_str());
    EXPECT_LE(f.form->ClientWidth(), kMessageBoxMaxWidth);
    EXPECT_LE(kMessageBoxMaxWidth, kMainWidth - 40);
    SIZE need = f.label->MeasureText();
    EXPECT_LE(need.cx, f.label->Width()) << "a word is cut";
    EXPECT_LE(need.cy, f.label->Height()) << "a line is cut";
    EXPECT_LE(Right(f.label), f.form->ClientWidth() - 16);
    EXPECT_GE(f.left->GetTop(), Bottom(f.label) + 16);
    EXPECT_EQ(f.form->ClientHeight(), f.left->GetTop() + f.left->GetHeight() + 16);
  }
}

// A box takes the width of its own text, also when it repeats the box before (the question asked
// again after a No was as wide as the window).
TEST_F(MainLayoutTest, BoxWidthFollowsItsText) {
  const MessageFormRecord& f = MessageForm();
  const std::wstring question = LangText(20042);
  PrepareMessageForm(kMsgQuestion, question.c_str());
  const int first = f.form->ClientWidth();
  EXPECT_LT(first, kMessageBoxMaxWidth / 2 + 100);
  PrepareMessageForm(kMsgQuestion, question.c_str());
  EXPECT_EQ(f.form->ClientWidth(), first);
  EXPECT_EQ(f.label->Width(), f.label->MeasureText().cx);
}

// After a cancelled clone the panel keeps the times that were, and shows no estimate of a completion
// that will not come; a clone that ended by itself keeps both.
TEST_F(MainLayoutTest, NoEstimateAfterACancel) {
  ASSERT_TRUE(AllocPathBuffers());
  StandInClone clone;
  clStep root;
  root.bytesToRead = 1000, root.bytesRead = 400;
  root.startTick = GetTickCount() - 60000;
  clone.rootStep = &root;
  clone.phase = ClonePhaseCopying;
  ActiveCloneInterface = &clone;
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "ended");
    clone.aborted = cancelled;
    ShowProgressPanel();
    StartProgressClock();
    ShowFinalProgress();
    EXPECT_FALSE(p.values[0]->Caption().empty());  // start
    EXPECT_EQ(p.values[2]->Caption().empty(), cancelled);  // completion
    EXPECT_EQ(p.values[3]->Caption().empty(), cancelled);  // remaining
  }
  ActiveCloneInterface = nullptr;
}

}  // namespace
