/*
 * Drives two panels on the main form from module-level state: `g` holds the progress panel shown
 * during a clone, and `w` holds the waiting panel shown during start-up. CreateProgressPanel and
 * CreateWaitingPanel build the controls; the Show and Hide functions only toggle visibility and
 * reset captions. Each call of OnProgressTick animates the busy picture, and every eighth call
 * reads the clone's phase and root step to refresh the captions. Times come from `g_clock`, which
 * SetProgressClock can replace. StartProgressClock records the start tick and local time, and
 * MarkCopyStart records how far into the clone the copy began. The completion time is the start
 * time plus that offset plus the step's estimated total.
 */
#include "mirrorvale/ui/panelprogressutil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/sectorbuffer.h"
#include "clone/core/targetitem.h"
#include "lib/base/textutil.h"
#include "lib/os/langtable.h"
#include "mirrorvale/app/kernel/clonekernelutil.h"
#include "mirrorvale/ui/winmsgdialogfun.h"

using namespace fw;

namespace {

// HideProgressPanel, RaiseProgressPanel and ApplyProgressPanelLanguage treat a null `cancel` as a
// panel that was never built, and do nothing.
ProgressPanelControls g;
WaitingPanelControls w;
// OnWaitingTimer pumps messages, which can deliver the next timer tick while the handler is still
// running; this flag makes such a nested call return at once.
bool g_inWaitingTimer = false;

// Indices into `g.captions` and `g.values`. They must follow the order of `rows` in
// CreateProgressPanel.
enum { kStart, kElapsed, kCompletion, kRemaining };

uint32_t SystemTick() { return GetTickCount(); }
void SystemNow(SYSTEMTIME* t) { GetLocalTime(t); }
// Starts on the system functions; SetProgressClock swaps them, and a null member falls back to the
// system's.
ProgressClock g_clock{SystemTick, SystemNow};

// The clone's start: the tick for spans, the local date and time for the completion time.
uint32_t g_startTick = 0;
SYSTEMTIME g_startTime = {};
// Seconds from StartProgressClock to MarkCopyStart. It is added to the step's total because the
// step's own times count only from the copy.
int64_t g_copyOffset = 0;
// Stays false until StartProgressClock runs, and ResetProgressPanelGlobals clears it; while false,
// elapsed time reads 0.
bool g_clockStarted = false;

int64_t ElapsedSeconds() {
  if (!g_clockStarted) return 0;
  // The subtraction is done in uint32_t, so it stays right across a tick wrap. For example, a
  // start of 0xFFFFFC18 and a now of 1000 give 2000 ms, which is 2 s.
  return static_cast<uint32_t>(g_clock.tick() - g_startTick) / 1000;
}

// Returns the time of day `seconds` after `start` as "hh:mm:ss". The date is dropped, so 23:59:30
// plus 45 s gives "00:00:15". Returns an empty string if either conversion fails, and treats
// negative seconds as 0.
std::wstring TimeOfDayAfter(const SYSTEMTIME& start, int64_t seconds) {
  FILETIME ft;
  SYSTEMTIME t = start;
  if (!SystemTimeToFileTime(&t, &ft)) return std::wstring();
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime, v.HighPart = ft.dwHighDateTime;
  // FILETIME counts 100 ns units, so each second adds 10,000,000.
  v.QuadPart += static_cast<uint64_t>(seconds < 0 ? 0 : seconds) * 10000000ull;
  ft.dwLowDateTime = v.LowPart, ft.dwHighDateTime = v.HighPart;
  if (!FileTimeToSystemTime(&ft, &t)) return std::wstring();
  wchar_t text[16];
  // At most 15 characters are written, and the last slot is terminated by hand because _snwprintf
  // leaves no terminator when it truncates.
  _snwprintf(text, 15, L"%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
  text[15] = 0;
  return text;
}

void SetValue(int row, const std::wstring& text) {
  // Skips a row whose label does not exist, which covers a panel that was never built or has been
  // reset.
  if (g.values[row]) g.values[row]->SetCaption(text);
}

void ShowElapsedTime() {
  int64_t e = ElapsedSeconds();
  // Zero seconds, which includes the time before the clock starts, shows as a blank rather than
  // "00:00:00".
  SetValue(kElapsed, e == 0 ? std::wstring() : FormatSpan(e));
}

void RefreshProgressValues() {
  clStep* step = GetCloneRootStep();
  // Nothing is refreshed when there is no root step or when StampTick returns false.
  if (!step || !step->StampTick()) return;
  ShowElapsedTime();
  float p = step->GetPercent();
  g.bar->SetPosition(p);
  float elapsed = 0, total = 0;
  GetTimes(step, p, &elapsed, &total);
  // The remaining time is truncated toward zero and clamped at 0. For example, a total of 125.7
  // and an elapsed of 40.2 give 85, shown as "00:01:25".
  int64_t remaining = static_cast<int64_t>(std::trunc(total - elapsed));
  SetValue(kRemaining, FormatSpan(remaining < 0 ? 0 : remaining));
  // The copy's own clock stops with the copy while the clone goes on (boot area, tables, reports):
  // an estimate never lies before now.
  int64_t done = std::max<int64_t>(g_copyOffset + static_cast<int64_t>(std::trunc(total)), ElapsedSeconds());
  // For example, an offset of 30 and a total of 600 give 630. If 700 s have already elapsed, 700
  // is used instead, so the completion time shown is the start time plus 700 s.
  SetValue(kCompletion, TimeOfDayAfter(g_startTime, done));
}

// Measures text on the hidden auto-size label, which has the same font height as `currentFile`,
// and reads back the resulting width.
int MeasuredWidth(const std::wstring& text) {
  g.measure->SetCaption(text);
  return g.measure->Width();
}

// Tries the full path, then the path shortened from index 3, then from index 2. If nothing fits,
// it falls back to the full path even when that is too wide.
void ShowCurrentFile() {
  // The item the targets are taking, which the item being read runs ahead of.
  std::wstring path = ShownClonePath();
  if (MeasuredWidth(path) <= kCurrentFileWidth) {
    g.currentFile->SetCaption(path);
    return;
  }
  // For "C:\A\B\C\f.txt", keep 3 gives "C:\A\...\f.txt" and keep 2 gives "C:\...\f.txt".
  if (auto shortPath = ShortenPath(path, 3); shortPath && MeasuredWidth(*shortPath) <= kCurrentFileWidth) {
    g.currentFile->SetCaption(*shortPath);
    return;
  }
  auto shortest = ShortenPath(path, 2);
  g.currentFile->SetCaption(shortest ? *shortest : path);
}

// A confirmed cancel takes a moment to end the clone: meanwhile the panel says so with the first
// line of the end box's text (20046, "Clone aborted!"), the bar stands and the estimates go.
void ShowCancelling() {
  std::wstring text = LangText(20046);
  // Keeps the text up to the first CR or LF; when there is neither, the whole text is kept.
  text = text.substr(0, text.find_first_of(L"\r\n"));
  g.currentFile->SetCaption(L"");
  g.phase->SetCaption(text);
  ShowElapsedTime();
  SetValue(kRemaining, L"");
  SetValue(kCompletion, L"");
}

// Picks the captions by clone phase. A clone that is running but aborted shows the cancelling
// state whatever its phase.
void UpdateProgressPhase() {
  if (IsCloneRunning() && IsCloneAborted()) {
    ShowCancelling();
    return;
  }
  switch (GetClonePhase()) {
    case ClonePhasePrepare:
      g.currentFile->SetCaption(L"");
      g.phase->SetCaption(LangText(20073));
      ShowElapsedTime();
      break;
    case ClonePhaseSnapshot:
      g.currentFile->SetCaption(L"");
      g.phase->SetCaption(LangText(20074));
      ShowElapsedTime();
      break;
    case ClonePhaseCopying:
      g.phase->SetCaption(L"");
      RefreshProgressValues();
      ShowCurrentFile();
      break;
    case ClonePhaseMetadataImage: {
      g.currentFile->SetCaption(L"");
      const WideChar* text = GetLangText(20075);
      // With no language text, the phase caption keeps whatever it showed before.
      if (!text) break;
      std::wstring phase = text;
      // The byte count is appended in parentheses only when it is nonzero.
      if (uint64_t n = GetMetadataImageBytes()) {
        WideChar digits[32] = {};
        FormatThousandsW(digits, n);
        phase += std::wstring(L" (") + digits + L")";
      }
      g.phase->SetCaption(phase);
      break;
    }
    // In any other phase, all captions stay as they are.
    default:
      break;
  }
}

// Column 0 holds Start and Elapsed, and column 1 holds Completion and Remaining. The values of a
// column start 8 px right of its wider caption, so captions 60 and 72 px wide at left 36 put the
// values at 116. It runs again after each language change because caption widths change with it.
void PlaceValueColumns() {
  for (int column = 0; column < 2; ++column) {
    TLabel* a = g.captions[column * 2];
    TLabel* b = g.captions[column * 2 + 1];
    if (!a || !b) continue;
    int left = a->Left() + std::max(a->Width(), b->Width()) + 8;
    g.values[column * 2]->SetLeft(left);
    g.values[column * 2 + 1]->SetLeft(left);
  }
}

void CancelClick(void*, TObject*) { ConfirmCancelClone(); }

void OnWaitingTimer(void*, TObject*) {
  if (g_inWaitingTimer) return;
  g_inWaitingTimer = true;
  Application->ProcessMessages();
  // `k` runs 1 to 11 and then 0. Frames 1 to 11 load 21500 + k, and frame 0 loads 21512.
  int k = ++w.frames % 12;
  if (w.spinner) LoadBinresPng(w.spinner, k == 0 ? 21512 : 21500 + k);
  g_inWaitingTimer = false;
}

}  // namespace

// Returns nothing when there is no backslash, when the last one sits at `keep`, when no backslash
// follows `keep`, when the first backslash from `keep` is also the last, or when the result would
// exceed 32768 characters.
std::optional<std::wstring> ShortenPath(const std::wstring& path, size_t keep) {
  size_t last = path.rfind(L'\\');
  if (last == std::wstring::npos || last == keep) return std::nullopt;
  size_t first = path.find(L'\\', keep);
  if (first == std::wstring::npos || first == last) return std::nullopt;
  if ((first + 1) + 3 + (path.size() - last) > 32768) return std::nullopt;
  return path.substr(0, first + 1) + L"..." + path.substr(last);
}

// Negative spans show as zero, and hours never wrap: 90061 s gives "25:01:01".
std::wstring FormatSpan(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  wchar_t text[32];
  _snwprintf(text, 31, L"%02I64d:%02d:%02d", static_cast<long long>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
             static_cast<int>(seconds % 60));
  text[31] = 0;
  return text;
}

void SetProgressClock(const ProgressClock& clock) {
  g_clock.tick = clock.tick ? clock.tick : SystemTick;
  g_clock.now = clock.now ? clock.now : SystemNow;
}

// Forgets every control pointer, including the tick count, and stops the clock, so elapsed time
// reads 0 until the next StartProgressClock.
void ResetProgressPanelGlobals() {
  g = ProgressPanelControls();
  g_clockStarted = false;
}

const ProgressPanelControls& ProgressPanel() { return g; }

// Returns false at the first control that cannot be created, leaving the controls made before it
// in `g`.
bool CreateProgressPanel(TForm* owner) {
  g.busy = CreateCloneBusyImage(owner);
  if (!g.busy) return false;
  g.busy->Name = L"BusyPicture";
  g.busy->SetLeft(350), g.busy->SetTop(100);
  g.cancel = CreateMainButton(owner);
  if (!g.cancel) return false;
  g.cancel->Name = L"CancelButton";
  g.cancel->SetBounds(620, 500, 101, 31);
  g.cancel->SetVisible(false);
  g.cancel->SetOnClick(CancelClick, nullptr);

  auto* bar = new TclCloneProgressBar(owner);
  bar->FrameColour = 0x8D8D8D, bar->FillColour = 0x8D8D8D, bar->LabelColour = clWhite;
  if (!bar->CreateInnerControls()) {
    delete bar;
    return false;
  }
  g.bar = bar;
  bar->Name = L"ProgressBar";
  bar->SetParent(owner);
  TLabel* percent = bar->PercentLabel();
  percent->Name = L"ProgressPercent";
  percent->Font.SetHeight(32);
  percent->Font.SetStyle(fsBold);
  // The widest percentage ends where the Cancel button below it ends, and the bar 8 px before the
  // percentage starts: at 100 % the text would otherwise run over the bar or to the window's edge.
  bar->SetPosition(100);
  int percentLeft = std::min(kProgressPercentLeft, kProgressRight - percent->Width());
  percent->SetLeft(percentLeft), percent->SetTop(396);
  bar->SetBounds(36, 414, std::min(580, percentLeft - 8 - 36), 10);
  bar->SetPosition(0);
  bar->SetVisible(false);

  // Hidden auto-size label used only by MeasuredWidth. Its height of 16 and, after a language
  // change, its font name match `currentFile`, so its widths hold for that label.
  g.measure = new TLabel(owner);
  g.measure->SetParent(owner);
  g.measure->SetAutoSize(true);
  g.measure->Font.SetHeight(16);
  g.measure->SetVisible(false);
  for (TLabel** slot : {&g.currentFile, &g.phase}) {
    auto* l = new TLabel(owner);
    l->SetParent(owner);
    l->SetAutoSize(false);
    l->SetBounds(36, 428, kCurrentFileWidth, 20);
    l->SetTransparent(true);
    l->Font.SetColor(clWhite);
    l->Font.SetHeight(16);
    l->SetVisible(false);
    *slot = l;
  }
  g.currentFile->Name = L"CurrentFile";
  g.phase->Name = L"Phase";

  struct Row {
    const wchar_t* name;
    int top, left;
  };
  // Must stay in the order of the kStart, kElapsed, kCompletion, kRemaining indices.
  static const Row rows[4] = {{L"Start", 448, 36}, {L"Elapsed", 468, 36}, {L"Completion", 448, 375}, {L"Remaining", 468, 375}};
  for (int i = 0; i < 4; ++i) {
    g.captions[i] = CreateTimeCaptionLabel(owner);
    g.values[i] = CreateTimeValueLabel(owner);
    g.captions[i]->Name = std::wstring(rows[i].name) + L"Caption";
    g.values[i]->Name = std::wstring(rows[i].name) + L"Value";
    g.captions[i]->SetLeft(rows[i].left), g.captions[i]->SetTop(rows[i].top);
    g.values[i]->SetTop(rows[i].top);
  }
  PlaceValueColumns();
  return true;
}

// Captions take texts 20030 to 20033 in index order. The font name is changed only when the
// language has one, and the columns are placed again because caption widths change.
void ApplyProgressPanelLanguage() {
  if (!g.cancel) return;
  ApplyLangFont(g.cancel);
  g.cancel->SetCaption(LangText(20005));
  const WideChar* fontName = GetCurrentLangFontName();
  if (fontName && *fontName) {
    g.measure->Font.SetName(fontName);
    g.currentFile->Font.SetName(fontName);
  }
  ApplyLangFont(g.phase->Font);
  for (int i = 0; i < 4; ++i) {
    ApplyLangFont(g.captions[i]->Font);
    g.captions[i]->SetCaption(LangText(20030 + i));
  }
  PlaceValueColumns();
}

// Clears the values left from an earlier clone, and enables Cancel again after ConfirmCancelClone
// disabled it.
void ShowProgressPanel() {
  g.bar->SetPosition(0);
  g.bar->SetVisible(true);
  g.measure->SetCaption(L"");
  g.currentFile->SetCaption(L"");
  g.currentFile->SetVisible(true);
  g.phase->SetVisible(true);
  for (int i = 0; i < 4; ++i) {
    g.values[i]->SetCaption(L"");
    g.captions[i]->SetVisible(true);
    g.values[i]->SetVisible(true);
  }
  g.cancel->SetEnabled(true);
  g.cancel->SetVisible(true);
}

void HideProgressPanel() {
  if (!g.cancel) return;
  g.cancel->SetVisible(false);
  g.bar->SetVisible(false);
  g.currentFile->SetVisible(false);
  g.phase->SetVisible(false);
  for (int i = 0; i < 4; ++i) {
    g.captions[i]->SetVisible(false);
    g.values[i]->SetVisible(false);
  }
}

void ResetProgressTicks() { g.ticks = 0; }

// The start time shows at once; the other values stay blank until the progress refreshes fill
// them.
void StartProgressClock() {
  g_startTick = g_clock.tick();
  g_clock.now(&g_startTime);
  g_copyOffset = 0;
  g_clockStarted = true;
  SetValue(kStart, TimeOfDayAfter(g_startTime, 0));
  SetValue(kElapsed, L"");
  SetValue(kCompletion, L"");
  SetValue(kRemaining, L"");
}

// Records the elapsed seconds so far as the offset of the copy within the clone.
void MarkCopyStart() { g_copyOffset = ElapsedSeconds(); }

// The refresh does nothing when there is no root step or StampTick returns false, so the last
// shown values then remain.
void ShowFinalProgress() {
  g.phase->SetCaption(L"");
  g.currentFile->SetCaption(L"");
  RefreshProgressValues();
  // A cancelled clone will not complete: its estimates would only mislead.
  if (IsCloneAborted()) {
    SetValue(kCompletion, L"");
    SetValue(kRemaining, L"");
  }
}

// Each BringToFront puts its control on top, so the busy picture ends lowest and Cancel highest.
void RaiseProgressPanel() {
  if (!g.cancel) return;
  g.busy->BringToFront();
  g.bar->BringToFront();
  for (fw::TLabel* l : {g.currentFile, g.phase}) l->BringToFront();
  for (int i = 0; i < 4; ++i) g.captions[i]->BringToFront(), g.values[i]->BringToFront();
  g.cancel->BringToFront();
}

void HideCancelButton() {
  if (g.cancel) g.cancel->SetVisible(false);
}

// The busy picture cycles through 21451, 21452 and 21453, and the phase and values refresh on
// every eighth tick.
void OnProgressTick() {
  ++g.ticks;
  LoadBinresPng(g.busy, 21450 + g.ticks % 3 + 1);
  if (g.ticks % 8 == 0) UpdateProgressPhase();
}

// Cancel stays disabled while the question is up so that it cannot be pressed twice. It is enabled
// again only after a No or a failed cancel, and only while the clone still runs.
void ConfirmCancelClone() {
  g.cancel->SetEnabled(false);
  bool yes = AskQuestion(GetLangText(20043));
  // A Yes that comes after the copy has ended (also while the question was up) cannot cancel any
  // more; the kernel tells it in the end box.
  if (yes && CancelClone()) {
    if (IsCloneRunning() && IsCloneAborted()) ShowCancelling();
    return;
  }
  if (IsCloneRunning()) g.cancel->SetEnabled(true);
}

void SetCloneBusyFrame(int n) { ::SetCloneBusyFrame(g.busy, n); }

// Waiting panel.

void ResetWaitingPanelGlobals() { w = WaitingPanelControls(); }

// The timer is created disabled and unbound. Only ShowWaitingPanel binds it, and HideWaitingPanel
// unbinds it again.
const WaitingPanelControls& WaitingPanel() { return w; }

// Resets `w` first, so a second call forgets the controls of the first. Returns false when either
// image fails, after the timer and any image already made exist.
bool CreateWaitingPanel(TForm* owner) {
  ResetWaitingPanelGlobals();
  w.timer = new TTimer(owner);
  w.timer->OnTimer.Unbind();
  w.timer->SetEnabled(false);
  w.timer->SetInterval(100);
  w.background = CreatePngImage(owner, 21500);
  w.spinner = CreateThemeImage(owner, 21501);
  if (!w.background || !w.spinner) return false;
  w.background->Name = L"WaitingBackground";
  w.background->SetAutoSize(false);
  w.background->SetStretch(true);
  w.background->SetBounds(0, 0, 750, 550);
  w.background->SetVisible(false);
  w.spinner->Name = L"WaitingSpinner";
  w.spinner->SetLeft(345), w.spinner->SetTop(245);
  w.spinner->SetVisible(false);
  w.percent = new TLabel(owner);
  w.percent->Name = L"WaitingPercent";
  w.percent->SetParent(owner);
  w.percent->SetAutoSize(false);
  w.percent->SetBounds(345, 245, 60, 60);
  w.percent->SetTransparent(true);
  w.percent->SetCaption(L"");
  w.percent->SetAlignment(taCenter);
  w.percent->SetLayout(tlCenter);
  w.percent->Font.SetColor(clWhite);
  w.percent->Font.SetHeight(24);
  w.percent->Font.SetStyle(fsBold);
  w.percent->SetVisible(false);
  return true;
}

// Background, spinner and percent are raised in that order, leaving the percent on top. Setting
// `frames` to 0 restarts the spinner at 21501.
void ShowWaitingPanel() {
  for (TControl* c : {static_cast<TControl*>(w.background), static_cast<TControl*>(w.spinner), static_cast<TControl*>(w.percent)}) {
    c->SetVisible(true);
    c->BringToFront();
  }
  w.percent->SetCaption(L"");
  w.frames = 0;
  w.timer->OnTimer.Bind(OnWaitingTimer);
  w.timer->SetEnabled(true);
}

// Raises the three controls again and pumps messages so that the new number paints even while
// start-up work keeps the loop busy.
void SetWaitingPercent(int n) {
  if (!w.percent) return;
  w.background->BringToFront();
  w.spinner->BringToFront();
  w.percent->BringToFront();
  w.percent->SetCaption(std::to_wstring(n));
  Application->ProcessMessages();
}

// A null timer means the panel was never built.
void HideWaitingPanel() {
  if (!w.timer) return;
  w.timer->OnTimer.Unbind();
  w.timer->SetEnabled(false);
  w.background->SetVisible(false);
  w.spinner->SetVisible(false);
  w.percent->SetVisible(false);
}
