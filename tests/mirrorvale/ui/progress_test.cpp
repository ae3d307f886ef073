// The progress panel driven by a stand-in clone: phases every eighth tick, the shortened current
// path, times across midnight and past 255 hours, a completion time never before now, and the
// Cancel question.
#include "uitest.h"

#include <string>

#include "clone/core/clonecontext.h"
#include "clone/core/sectorbuffer.h"
#include "mirrorvale/app/kernel/clonekernelsteps.h"
#include "mirrorvale/app/kernel/clonekernelworker.h"
#include "mirrorvale/ui/panelprogressutil.h"

using namespace uitest;

namespace {

class StandInClone : public clCustomCloneInterface {
public:
  bool Init() override { return true; }
};

uint32_t g_tick = 0;
SYSTEMTIME g_now = {};
uint32_t FakeTick() { return g_tick; }
void FakeNow(SYSTEMTIME* t) { *t = g_now; }

class ProgressPanelTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureUi();
    form = new fw::TForm(fw::Application);
    form->SetBorderStyle(fw::bsNone);
    form->SetClientSize(750, 550);
    form->Show();
    ResetProgressPanelGlobals();
    ASSERT_TRUE(CreateProgressPanel(form));
    ApplyProgressPanelLanguage();
    ASSERT_TRUE(AllocPathBuffers());
    ActiveCloneInterface = &clone;
    clone.running = true;
    clone.rootStep = &root;
    SetProgressClock({FakeTick, FakeNow});
    ShowProgressPanel();
    ResetProgressTicks();
  }
  void TearDown() override {
    ActiveCloneInterface = nullptr;
    SetProgressClock({});
    delete form;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) OnProgressTick();
  }
  const ProgressPanelControls& p = ProgressPanel();
  fw::TForm* form = nullptr;
  StandInClone clone;
  clStep root;
};

TEST(ShortenPathTest, Cases) {
  const std::wstring deep = L"C:\\Windows\\System32\\drivers\\x.sys";
  const std::wstring long1 = L"C:\\" + std::wstring(33000, L'a') + L"\\b\\c";
  const struct {
    std::wstring path;
    size_t keep;
    const wchar_t* expected;  // null: cannot be built
  } rows[] = {
      {deep, 3, L"C:\\Windows\\...\\x.sys"},
      {deep, 2, L"C:\\...\\x.sys"},
      {L"C:\\x.sys", 3, nullptr},  // one backslash after the drive
      {L"C:\\x.sys", 2, nullptr},
      {L"C:\\Windows\\x.sys", 3, nullptr},  // first folder is the last
      {L"C:\\Windows\\x.sys", 2, L"C:\\...\\x.sys"},
      {L"no backslash", 2, nullptr},
      {long1, 3, nullptr},  // more than 32,768 characters
  };
  for (const auto& r : rows) {
    auto got = ShortenPath(r.path, r.keep);
    SCOPED_TRACE(r.path.substr(0, 40));
    if (!r.expected)
      EXPECT_FALSE(got.has_value());
    else
      EXPECT_EQ(got.value_or(L"(none)"), r.expected);
  }
  EXPECT_EQ(FormatSpan(300 * 3600 + 61), L"300:01:01");  // hours are not cut at 255
  EXPECT_EQ(FormatSpan(59), L"00:00:59");
}

TEST_F(ProgressPanelTest, PhaseChangesEveryEighthTick) {
  const struct {
    int32_t phase;
    const wchar_t* text;
  } rows[] = {{ClonePhasePrepare, L"Prepare"}, {ClonePhaseSnapshot, L"Create snapshot"},
              {ClonePhaseMetadataImage, L"Making details file"}};
  std::wstring before = p.phase->Caption();
  for (const auto& r : rows) {
    clone.phase = r.phase;
    Ticks(7);
    EXPECT_EQ(p.phase->Caption(), before) << r.text;
    Ticks(1);
    EXPECT_EQ(p.phase->Caption(), r.text);
    before = r.text;
  }
  // The busy picture turns every tick through its three frames: tick n shows 21450 + n mod 3 + 1.
  std::string frames;
  for (int i = 0; i < 4; ++i) {
    Ticks(1);
    frames += std::to_string(p.busy->ProbePicture()) + " ";
  }
  EXPECT_EQ(frames, "21452 21453 21451 21452 ");  // ticks 25 to 28
}

TEST_F(ProgressPanelTest, CurrentPathIsShortenedToFit) {
  clone.phase = ClonePhaseCopying;
  const std::wstring wide(60, L'W');
  const struct {
    std::wstring path, shown;
  } rows[] = {
      {L"C:\\Windows\\System32\\drivers\\x.sys", L"C:\\Windows\\System32\\drivers\\x.sys"},
      {L"C:\\Windows\\" + wide + L"\\" + wide + L"\\x.sys", L"C:\\Windows\\...\\x.sys"},
      {L"C:\\" + wide + wide + L"\\" + wide + L"\\x.sys", L"C:\\...\\x.sys"},
      {L"C:\\" + wide + wide + wide + L".sys", L"C:\\" + wide + wide + wide + L".sys"},  // cannot be shortened
  };
  for (const auto& r : rows) {
    wcscpy(CloneSectorBuffer.currentPath, r.path.c_str());
    Ticks(8);
    EXPECT_EQ(p.currentFile->Caption(), r.shown);
    EXPECT_EQ(p.phase->Caption(), L"");
  }
}

TEST_F(ProgressPanelTest, TimesAcrossMidnightAndPastAday) {
  g_now = {2026, 12, 6, 12, 23, 50, 0, 0};  // 23:50:00
  g_tick = 1000;
  StartProgressClock();
  EXPECT_EQ(p.values[0]->Caption(), L"23:50:00");
  // Half done after ten minutes of copying: ten minutes remain, done at 00:10:00 the next day.
  root.bytesToRead = 1000, root.bytesRead = 500;
  root.startTick = GetTickCount() - 600000;
  g_tick += 600000;
  clone.phase = ClonePhaseCopying;
  Ticks(8);
  EXPECT_EQ(p.bar->PercentLabel()->Caption(), L"50.00 %");
  EXPECT_EQ(p.bar->Fill()->Width(), p.bar->Width() / 2);
  EXPECT_EQ(p.values[1]->Caption(), L"00:10:00");
  EXPECT_EQ(p.values[3]->Caption(), L"00:10:00");
  EXPECT_EQ(p.values[2]->Caption(), L"00:10:00");
  // 300 hours later the elapsed time still counts them all.
  g_tick += 300u * 3600 * 1000;
  clone.phase = ClonePhasePrepare;
  Ticks(8);
  EXPECT_EQ(p.values[1]->Caption(), L"300:10:00");
  // The value columns start 8 pixels right of the wider caption of each column.
  for (int column = 0; column < 2; ++column) {
    int wider = std::max(p.captions[2 * column]->Width(), p.captions[2 * column + 1]->Width());
    EXPECT_EQ(p.values[2 * column]->Left(), p.captions[2 * column]->Left() + wider + 8);
  }
}

// The copy took ten minutes and the clone went on for five more: the completion time is now, never
// before it.
TEST_F(ProgressPanelTest, CompletionIsNeverBeforeNow) {
  g_now = {2026, 12, 6, 12, 10, 0, 0, 0};  // 10:00:00
  g_tick = 1000;
  StartProgressClock();
  root.bytesToRead = 1000, root.bytesRead = 1000;
  root.startTick = GetTickCount() - 600000;
  g_tick += 900000;
  clone.phase = ClonePhaseCopying;
  Ticks(8);
  EXPECT_EQ(p.values[1]->Caption(), L"00:15:00");
  EXPECT_EQ(p.values[3]->Caption(), L"00:00:00");
  EXPECT_EQ(p.values[2]->Caption(), L"10:15:00");
}

// While a confirmed cancel takes effect the panel says so, shows no file and no estimates, and keeps
// the bar where it stood.
TEST_F(ProgressPanelTest, CancellingIsShown) {
  g_now = {2026, 12, 6, 12, 10, 0, 0, 0};
  g_tick = 1000;
  StartProgressClock();
  root.bytesToRead = 1000, root.bytesRead = 400;
  root.startTick = GetTickCount() - 60000;
  g_tick += 60000;
  wcscpy(CloneSectorBuffer.currentPath, L"C:\\Windows\\x.sys");
  clone.phase = ClonePhaseCopying;
  Ticks(8);
  EXPECT_EQ(p.currentFile->Caption(), L"C:\\Windows\\x.sys");
  EXPECT_FALSE(p.values[3]->Caption().empty());
  const std::wstring bar = p.bar->PercentLabel()->Caption();
  clone.aborted = true;
  root.bytesRead = 900;
  Ticks(8);
  EXPECT_EQ(p.phase->Caption(), L"Clone aborted!");
  EXPECT_EQ(p.currentFile->Caption(), L"");
  EXPECT_EQ(p.values[2]->Caption(), L"");
  EXPECT_EQ(p.values[3]->Caption(), L"");
  EXPECT_EQ(p.values[1]->Caption(), L"00:01:00");
  EXPECT_EQ(p.bar->PercentLabel()->Caption(), bar);
  clone.aborted = false;
}

// A stand-in for the clone worker: it runs until the clone stops, polls the abort flag as the
// engine does at every chunk, and on an abort records it and ends the clone.
volatile LONG g_workerSawAbort = 0;
HANDLE g_worker = nullptr;

DWORD WINAPI FakeCloneWorker(void*) {
  while (IsCloneRunning()) {
    if (IsCloneAborted()) {
      InterlockedExchange(&g_workerSawAbort, 1);
      MarkCloneStopped();
      break;
    }
    Sleep(5);
  }
  return 0;
}

HANDLE StartFakeWorker(LPTHREAD_START_ROUTINE) {
  HANDLE thread = CreateThread(nullptr, 0, FakeCloneWorker, nullptr, 0, nullptr);
  if (thread)
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &g_worker, 0, FALSE, DUPLICATE_SAME_ACCESS);
  return thread;
}

TEST_F(ProgressPanelTest, CancelQuestion) {
  const MessageFormRecord& f = MessageForm();
  const struct {
    const char* how;
    bool endsMeanwhile;
    int answer;  // 0 Yes, 1 No, 2 the box closed
    bool enabledAfter, workerAborted;
  } rows[] = {
      {"No: Cancel works again", false, 1, true, false},
      {"the box closed otherwise counts as No", false, 2, true, false},
      {"Yes after the clone ended changes nothing", true, 0, false, false},
      // Last: the abort stays on the stand-in's root step.
      {"Yes: the worker sees the abort, Cancel stays disabled", false, 0, false, true},
  };
  SetCloneThreadCreatorForTest(StartFakeWorker);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.how);
    g_workerSawAbort = 0;
    PrepareCloneWorker();  // running, not aborted, the cancel let through
    ASSERT_TRUE(StartCloneWorker());
    p.cancel->SetEnabled(true);
    bool disabledMeanwhile = false;
    TimerScript script({[&]() {
                          disabledMeanwhile = !p.cancel->GetEnabled();
                          if (r.endsMeanwhile) clone.running = false;
                        },
                        [&]() {
                          if (r.answer == 2)
                            PostMessageW(f.form->Handle(), WM_CLOSE, 0, 0);
                          else
                            (r.answer == 0 ? f.left : f.right)->DoClick();
                        }});
    ConfirmCancelClone();
    bool abortedByQuestion = clone.aborted;
    // The worker runs on after No; the clone then ends by itself.
    if (!r.workerAborted) clone.running = false;
    EXPECT_EQ(WaitForSingleObject(g_worker, 10000), WAIT_OBJECT_0);
    CloseHandle(g_worker);
    g_worker = nullptr;
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_EQ(p.cancel->GetEnabled(), r.enabledAfter);
    EXPECT_EQ(abortedByQuestion, r.workerAborted);
    EXPECT_EQ(g_workerSawAbort != 0, r.workerAborted);
    EXPECT_FALSE(IsCloneRunning());
  }
  SetCloneThreadCreatorForTest(nullptr);
}

}  // namespace

namespace {

TEST(WaitingPanelTest, SpinnerPercentAndHiding) {
  EnsureUi();
  fw::TForm form(fw::Application);
  form.SetClientSize(750, 550);
  ASSERT_TRUE(CreateWaitingPanel(&form));
  const WaitingPanelControls& w = WaitingPanel();
  EXPECT_FALSE(w.background->Visible() || w.spinner->Visible() || w.percent->Visible());
  ShowWaitingPanel();
  EXPECT_TRUE(w.background->Visible() && w.spinner->Visible() && w.percent->Visible());
  EXPECT_EQ(w.background->Width(), 750);
  EXPECT_EQ(w.spinner->ProbePicture(), 21501);
  EXPECT_TRUE(w.timer->Enabled());
  std::string frames;
  for (int i = 0; i < 13; ++i) {
    w.timer->OnTimer(w.timer);
    frames += std::to_string(w.spinner->ProbePicture() - 21500) + " ";
  }
  EXPECT_EQ(frames, "1 2 3 4 5 6 7 8 9 10 11 12 1 ");
  SetWaitingPercent(45);
  EXPECT_EQ(w.percent->Caption(), L"45");  // digits only
  EXPECT_EQ(form.Controls().back(), w.percent);  // on top of everything
  HideWaitingPanel();
  EXPECT_FALSE(w.background->Visible() || w.spinner->Visible() || w.percent->Visible());
  EXPECT_FALSE(w.timer->Enabled());
  EXPECT_FALSE(w.timer->OnTimer.Bound());
}

}  // namespace
