// The quiet queue of the presses that open windows or start the clone: what runs at once, what
// waits (a hold, a window of ours, another press running), in which order, once per kind, and what
// is dropped when it no longer applies.
#include "uitest.h"

#include <string>

#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/ui/quietactions.h"

using namespace uitest;

namespace {

std::string g_log;
bool g_applies = true;
// A window of ours that the second action's run opens (a dialog), closed by a timer script.
fw::TForm* g_window = nullptr;
// What the program's quiet state was while each action ran.
bool g_quietInside = true;

void RunA() {
  g_log += "A";
  g_quietInside = g_quietInside && !ProgramIsQuiet();
}
void RunB() { g_log += "B"; }
void RunWindow() {
  g_log += "W(";
  g_window->ShowModal();
  g_log += ")";
}
bool Applies() { return g_applies; }

constexpr QuietAction kA{RunA, nullptr}, kB{RunB, nullptr}, kBIfApplies{RunB, Applies}, kWindow{RunWindow, nullptr};

// Pumps messages until the log reads `want` or two seconds have passed.
bool PumpUntil(const std::string& want) {
  for (int i = 0; i < 200 && g_log != want; ++i) {
    fw::Application->ProcessMessages();
    Sleep(10);
  }
  return g_log == want;
}

class QuietActionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureUi();
    ClearQuietActions();
    g_log.clear();
    g_applies = true;
    g_quietInside = true;
    if (!g_window) {
      g_window = new fw::TForm(fw::Application);
      g_window->SetClientSize(100, 50);
    }
  }
  void TearDown() override { ClearQuietActions(); }
};

TEST_F(QuietActionsTest, QuietRunsAtOnceAndNotQuietInsideItsOwnRun) {
  ASSERT_TRUE(ProgramIsQuiet());
  RunWhenQuiet(QuietKind::kStart, kA);
  EXPECT_EQ(g_log, "A");
  EXPECT_TRUE(g_quietInside) << "the queue counted itself quiet while a press of its own ran";
  EXPECT_TRUE(ProgramIsQuiet());
}

// Presses made while a hold is on (a box, a dialog, a count) wait, run in the order pressed once it
// is released, once per kind; one that no longer applies by then is dropped.
TEST_F(QuietActionsTest, HeldPressesWaitInOrderOncePerKind) {
  const struct {
    const char* what;
    bool appliesAtRelease;
    std::string want;
  } cases[] = {{"both apply", true, "AB"}, {"the second lapsed", false, "A"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.clear();
    g_applies = true;
    HoldDeviceChanges();
    EXPECT_FALSE(ProgramIsQuiet());
    RunWhenQuiet(QuietKind::kSourceList, kA);
    RunWhenQuiet(QuietKind::kFilter, kBIfApplies);
    RunWhenQuiet(QuietKind::kSourceList, kB);  // its kind waits already: dropped
    EXPECT_TRUE(QuietActionWaiting(QuietKind::kSourceList));
    EXPECT_FALSE(QuietActionDue());
    for (int i = 0; i < 10; ++i) fw::Application->ProcessMessages(), Sleep(10);
    EXPECT_EQ(g_log, "") << "a press ran while the hold was on";
    g_applies = c.appliesAtRelease;
    ReleaseDeviceChanges();
    EXPECT_TRUE(QuietActionDue());
    EXPECT_TRUE(PumpUntil(c.want)) << g_log;
    for (int i = 0; i < 10; ++i) fw::Application->ProcessMessages(), Sleep(10);
    EXPECT_EQ(g_log, c.want);
    EXPECT_FALSE(QuietActionWaiting(QuietKind::kSourceList));
    EXPECT_FALSE(QuietActionWaiting(QuietKind::kFilter));
  }
}

// A press made while a window of ours is up (here one that a press opened) waits until the window
// has closed and that press has returned: it never runs inside the window's modal loop.
TEST_F(QuietActionsTest, PressWaitsForTheWindowUp) {
  std::string seenInside;
  TimerScript script({[]() { RunWhenQuiet(QuietKind::kStart, kA); },
                      [&seenInside]() {
                        seenInside = g_log;
                        EXPECT_TRUE(QuietActionWaiting(QuietKind::kStart));
                        g_window->Close();
                      }});
  RunWhenQuiet(QuietKind::kFilter, kWindow);
  EXPECT_EQ(seenInside, "W(");
  EXPECT_TRUE(PumpUntil("W()A")) << g_log;
}

// A waiting press that lapses while the window is up goes at once, not when the window has closed.
TEST_F(QuietActionsTest, LapsedPressIsDroppedWhileItWaits) {
  TimerScript script({[]() { RunWhenQuiet(QuietKind::kSourceList, kBIfApplies); },
                      []() { g_applies = false; },
                      []() {},  // a tick of the queue (50 ms) comes meanwhile
                      []() {},
                      []() { EXPECT_FALSE(QuietActionWaiting(QuietKind::kSourceList)); },
                      []() { g_window->Close(); }});
  RunWhenQuiet(QuietKind::kStart, kWindow);
  for (int i = 0; i < 20; ++i) fw::Application->ProcessMessages(), Sleep(10);
  EXPECT_EQ(g_log, "W()");
}

}  // namespace
