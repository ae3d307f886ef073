// The progress panel, shown while a clone runs (phase, current file, percentage bar, four times,
// Cancel, the busy picture between source and targets), and the waiting panel that covers the
// window during start-up with a spinner and the start-up percentage.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "mirrorvale/ui/mainuifun.h"

struct ProgressPanelControls {
  fw::TImage* busy = nullptr;
  TclBmpCaptionButton* cancel = nullptr;
  TclCloneProgressBar* bar = nullptr;
  fw::TLabel* measure = nullptr;
  fw::TLabel* currentFile = nullptr;
  fw::TLabel* phase = nullptr;
  // start, elapsed, completion, remaining
  fw::TLabel* captions[4] = {};
  fw::TLabel* values[4] = {};
  int ticks = 0;
};

struct WaitingPanelControls {
  fw::TImage* background = nullptr;
  fw::TImage* spinner = nullptr;
  fw::TLabel* percent = nullptr;
  fw::TTimer* timer = nullptr;
  int frames = 0;
};

constexpr int kCurrentFileWidth = 678;
// The percentage's left, and the right edge it never passes (the Cancel button's, 620 + 101).
constexpr int kProgressPercentLeft = 624;
constexpr int kProgressRight = 721;

void ResetProgressPanelGlobals();
bool CreateProgressPanel(fw::TForm* owner);
const ProgressPanelControls& ProgressPanel();
void ApplyProgressPanelLanguage();
void ShowProgressPanel();
void HideProgressPanel();
// Puts the panel's controls above every other control of the form.
void RaiseProgressPanel();
void ResetProgressTicks();
void StartProgressClock();
void MarkCopyStart();
void ShowFinalProgress();
void HideCancelButton();
void OnProgressTick();
void ConfirmCancelClone();
void SetCloneBusyFrame(int n);

// The path with the folders between the one at `keep` and the last cut out as "..."; nothing when
// it cannot be built.
std::optional<std::wstring> ShortenPath(const std::wstring& path, size_t keep);
// "hh:mm:ss" of a span of seconds; hours are not cut.
std::wstring FormatSpan(int64_t seconds);

// The clocks of the panel: elapsed time on the monotonic tick, the completion time from the local
// date and time. Tests fix them; null restores the system's.
struct ProgressClock {
  uint32_t (*tick)() = nullptr;               // milliseconds
  void (*now)(SYSTEMTIME* local) = nullptr;
};
void SetProgressClock(const ProgressClock& clock);

void ResetWaitingPanelGlobals();
bool CreateWaitingPanel(fw::TForm* owner);
const WaitingPanelControls& WaitingPanel();
void ShowWaitingPanel();
void SetWaitingPercent(int n);
void HideWaitingPanel();
