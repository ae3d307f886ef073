#include "mirrorvale/ui/quietactions.h"

#include <deque>

#include "clone/core/clonecontext.h"
#include "framework/forms.h"
#include "mirrorvale/app/model/functiondevices.h"

using namespace fw;

namespace {

struct Waiting {
  QuietKind kind;
  QuietAction action;
};

std::deque<Waiting> g_waiting;
fw::TTimer* g_timer = nullptr;
// A press of ours runs (its window, its clone): nothing else starts until it has returned.
bool g_running = false;

bool Applies(const QuietAction& action) { return !action.applies || action.applies(); }

bool AnyWindowOfOursUp() {
  for (TComponent* c : Application->Components())
    if (auto* form = dynamic_cast<TForm*>(c); form && form->Modal()) return true;
  return false;
}

void Run(const QuietAction& action) {
  struct RunningScope {
    RunningScope() { g_running = true; }
    ~RunningScope() { g_running = false; }
  } scope;
  action.run();
}

void StopTimerWhenIdle() {
  if (g_waiting.empty() && g_timer) g_timer->SetEnabled(false);
}

// The disks are as they will be: no poll is applying changes and none waits. A device change that is
// half applied passes through states that say nothing of what a press will meet (a target that goes
// and comes back), so presses are judged only outside them, and at once while a clone runs.
bool DisksSettled() { return (!DevicePollRunning() && !DeviceChangesWaiting()) || IsCloneRunning(); }

void OnQuietTick(void*, TObject*) {
  // What no longer applies goes at once, also while a window is up (a press made before the clone
  // started is not kept for after its end).
  if (DisksSettled())
    for (auto it = g_waiting.begin(); it != g_waiting.end();)
      it = Applies(it->action) ? it + 1 : g_waiting.erase(it);
  if (!g_waiting.empty() && ProgramIsQuiet()) {
    QuietAction action = g_waiting.front().action;
    g_waiting.pop_front();
    Run(action);
  }
  StopTimerWhenIdle();
}

void StartTimer() {
  if (!g_timer) {
    g_timer = new TTimer(nullptr);
    g_timer->SetEnabled(false);
    g_timer->SetInterval(50);
    g_timer->OnTimer.Bind(OnQuietTick);
  }
  g_timer->SetEnabled(true);
}

}  // namespace

bool ProgramIsQuiet() {
  return !DevicePollRunning() && !DeviceChangesHeld() && !DeviceChangesWaiting() && !g_running && !AnyWindowOfOursUp();
}

bool QuietActionDue() { return !g_waiting.empty() && ProgramIsQuiet(); }

bool QuietActionWaiting(QuietKind kind) {
  for (const Waiting& w : g_waiting)
    if (w.kind == kind) return true;
  return false;
}

void RunWhenQuiet(QuietKind kind, QuietAction action) {
  if (!action.run || QuietActionWaiting(kind)) return;
  if (g_waiting.empty() && ProgramIsQuiet()) {
    if (Applies(action)) Run(action);
    return;
  }
  g_waiting.push_back({kind, action});
  StartTimer();
}

void ClearQuietActions() {
  g_waiting.clear();
  delete g_timer;
  g_timer = nullptr;
}
