// The progress page (the copy run, its figures and the speed chart), the result page and the copy
// report's list view.
#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/copyreportutil.h"
#include "bayrunner/engine/copystatusutil.h"
#include "bayrunner/engine/resultfilesaveutil.h"
#include "bayrunner/ui/baymsg.h"
#include "bayrunner/ui/baytexts.h"
#include "bayrunner/ui/bayui.h"
#include "framework/menus.h"
#include "lib/os/osinfo.h"

using namespace fw;

namespace {

// ---- speed chart ----

struct SpeedChart {
  // The chart picture and its speed caption, with the model that turns byte positions and speeds
  // into pixels; RedrawChart paints with the colours below.
  TImage* image = nullptr;
  TLabel* label = nullptr;
  SpeedChartModel model;
  const TColor background = 0xFFFFFF, frame = 0, grid = 0x99CC33, line = 0, done = 0xCCFFCC, curve = 0x999900;
} g_chart;

// Repaints the whole bitmap on each call, resizing it to the image first; an image 2 px or smaller
// keeps its old picture. Without a scale, only the frame and grid are drawn and the speed caption
// stays hidden. Otherwise the done area, the curve polygon, the grid over it and a line at the
// current speed are drawn, with the caption above that line. With h 200 the grid steps by 198 / 5
// = 39, giving lines at 39, 78, 117 and 156.
void RedrawChart() {
  TImage* im = g_chart.image;
  const int w = im->Width(), h = im->Height();
  if (w <= 2 || h <= 2) return;
  TBitmap& bmp = im->Picture.Bitmap();
  if (bmp.Width() != w || bmp.Height() != h) bmp.SetSize(w, h);
  TCanvas& c = bmp.Canvas();
  const SpeedChartModel& m = g_chart.model;
  g_chart.label->Hide();
  c.Brush.Style = bsSolid;
  c.Brush.Color = g_chart.background;
  c.FillRect({0, 0, w, h});
  c.Brush.Color = g_chart.frame;
  c.FrameRect({0, 0, w, h});
  auto drawGrid = [&] {
    c.Pen.Color = g_chart.grid;
    for (int k = 1; k <= 4; ++k) {
      const int y = k * ((h - 2) / 5);
      c.MoveTo(1, y), c.LineTo(w - 1, y);
    }
    for (int k = 1; k <= 9; ++k) {
      const int x = k * ((w - 2) / 10);
      c.MoveTo(x, 1), c.LineTo(x, h - 1);
    }
  };
  if (!m.HasScale()) {
    drawGrid();
    im->Picture.Changed();
    return;
  }
  const int x = m.BytesToX(m.Position(), w);
  // At x 1 nothing is done yet, so no fill is drawn.
  if (x != 1) {
    c.Brush.Color = g_chart.done;
    c.FillRect({1, 1, x, h - 1});
  }
  std::vector<POINT> points;
  for (auto& p : m.CurvePoints(w, h)) points.push_back({p.first, p.second});
  c.Brush.Color = g_chart.curve;
  c.Pen.Color = g_chart.curve;
  c.Polygon(points.data(), int(points.size()));
  drawGrid();
  const int y = m.SpeedToY(m.CurrentSpeed(), h);
  c.Pen.Color = g_chart.line;
  c.MoveTo(1, y), c.LineTo(w - 1, y);
  im->Picture.Changed();
  g_chart.label->SetCaption(SpeedText(m.CurrentSpeed()));
  // Places the caption's bottom 2 px above the speed line, in form coordinates.
  g_chart.label->SetTop(y + im->Top() - g_chart.label->Height() - 2);
  g_chart.label->Show();
}

// The image spans the client width less 16 px on each side, at y 227 and 200 px high. The caption
// is 8 px narrower, so its right-aligned text ends 8 px inside the chart.
void LayoutSpeedChart() {
  TForm* f = MainForm();
  g_chart.image->SetBounds(16, 227, f->ClientWidth() - 32, 200);
  g_chart.label->SetBounds(16, g_chart.label->Top(), f->ClientWidth() - 32 - 8, g_chart.label->Height());
}

// Resetting the model removes the scale, so the redraw shows only the grid.
void ShowEmptySpeedChart() {
  g_chart.model.Reset();
  LayoutSpeedChart();
  g_chart.image->Show();
  RedrawChart();
}

void HideSpeedChart() {
  g_chart.image->Hide();
  g_chart.label->Hide();
}

// ---- copy report view ----

TListView* g_report = nullptr;
// Last report row added to the view; the next update continues from its successor. Null means the
// view is rebuilt from the first row.
const ReportRow* g_lastShown = nullptr;

void ClearCopyReportView() {
  if (g_report) g_report->Clear();
  g_lastShown = nullptr;
}

// Fills the columns time, event and error text, the last empty for rows without an error. The row
// pointer is stored with the item.
void AddReportItem(const ReportRow* row) {
  g_report->AddItem(RowTimeText(row), {RowEventText(row), row->error ? SystemErrorText(row->error) : L""},
                    const_cast<ReportRow*>(row));
}

// ---- progress panel ----

struct Progress {
  TLabel* title = nullptr;
  TLabel* percent = nullptr;
  TLabel* count = nullptr;
  TLabel* captions[5] = {};
  TLabel* values[5] = {};  // From, To, Bytes, About, Remaining
  TclCaptionButton* cancel = nullptr;
  TclCheckBox* powerOff = nullptr;
  TLabel* powerOffLabel = nullptr;
  // True only while RunCopy is executing; RefreshProgress defers end-of-run handling until it is
  // false.
  bool running = false;
  // Step whose failure titles the result page; 0 means success.
  uint32_t resultStep = 0;
} g_p;

struct Result {
  TLabel* title = nullptr;
  TLabel* captions[2] = {};
  TLabel* values[2] = {};
  TclCaptionButton* close = nullptr;
  TclCaptionButton* save = nullptr;
  TSaveDialog* dialog = nullptr;
} g_r;

enum { kFrom, kTo, kBytes, kAbout, kRemaining };

// The range is inclusive: kFrom to kTo covers two rows.
void ShowRows(int first, int last, bool show) {
  for (int i = first; i <= last; ++i) {
    g_p.captions[i]->SetVisible(show);
    g_p.values[i]->SetVisible(show);
  }
}

std::wstring ItemPathText(const FileItem* item) {
  if (!item) return L"";
  wchar_t path[kItemPathCapacity + 1];
  // Only the returned length is used, not a terminator.
  const uint32_t n = BuildFileItemPath(item, path, kItemPathCapacity);
  return std::wstring(path, n);
}

void ShowItemCount() {
  const CopyStatus& s = GetCopyStatus();
  wchar_t text[64];
  // _snwprintf leaves the buffer unterminated on truncation, hence the limit of 63 and the
  // explicit zero.
  _snwprintf(text, 63, L"%I64d / %I64d", (long long)s.stepDone, (long long)s.stepTotal);
  text[63] = 0;
  g_p.count->SetCaption(text);
}

// Acts only when the engine marked the record as changed, and clears that mark so the next change
// is seen. Without a current record both paths are blanked.
void ShowFromTo() {
  const CopyStatus& s = GetCopyStatus();
  if (!s.recordChanged) return;
  const_cast<CopyStatus&>(s).recordChanged = 0;
  const CopyRecord* r = s.currentRecord;
  g_p.values[kFrom]->SetCaption(r ? ItemPathText(r->sourceItem) : L"");
  g_p.values[kTo]->SetCaption(r ? ItemPathText(r->targetItem) : L"");
}

DurationWords Words() {
  return {TextOf(20073), TextOf(20072), TextOf(20075), TextOf(20074), TextOf(20077), TextOf(20076)};
}

void ShowTimes(double elapsed, double percent) {
  double about, remaining;
  EstimateTimes(elapsed, percent, &about, &remaining);
  g_p.values[kAbout]->SetCaption(FormatDurationText(about, Words()));
  g_p.values[kRemaining]->SetCaption(FormatDurationText(remaining, Words()));
}

// Keeps the percent 32 px right of the title's end; it must be rerun whenever the title's caption
// changes.
void PlacePercent() { g_p.percent->SetLeft(g_p.title->Left() + g_p.title->Width() + 32); }

// On the first call without a scale, lays out and starts the chart with the total byte count. A
// speed sample is added only when bytes are done and time has passed, which keeps the division
// defined: 500 MB after 10 s gives a 50 MB/s sample. The percent is truncated, so 42.9 shows "42
// %".
void RefreshCopyFigures(uint32_t step) {
  uint64_t total, done, done2;
  SumCopyBytes(step, &total, &done, &done2);
  const float elapsed = CopyElapsedSeconds();
  if (!g_chart.model.HasScale()) {
    LayoutSpeedChart();
    g_chart.model.Start(total);
    g_chart.image->Show();
  }
  if (done > 0 && elapsed > 0) g_chart.model.AddSample(done, float(done / elapsed));
  RedrawChart();
  ShowItemCount();
  ShowFromTo();
  g_p.values[kBytes]->SetCaption(ProgressByteText(done) + L" / " + ProgressByteText(total));
  const float p = ProgressPercent(done, total);
  ShowTimes(elapsed, p);
  g_p.percent->SetCaption(std::to_wstring(int(p)) + L" %");
  PlacePercent();
}

// Step 0 shows the success text; any other step shows its failure text and marks the outcome as
// failed.
void SetResultTitle(uint32_t step) {
  g_p.resultStep = step;
  g_r.title->SetCaption(step == 0 ? TextOf(20063) : CopyStepFailureText(step));
  SetResultOutcome(step, step != 0);
}

// Prefers the common desktop on NT and falls back to the user's desktop when it is missing or
// empty; returns an empty path when neither is found.
std::wstring DefaultResultFolder() {
  const wchar_t* f = IsWindowsNt() ? GetSpecialFolderW(CSIDL_COMMON_DESKTOPDIRECTORY) : nullptr;
  if (!f || !*f) f = GetSpecialFolderW(CSIDL_DESKTOP);
  return f ? f : L"";
}

std::wstring ResultCountText(uint64_t count, uint64_t bytes) {
  return ProgressByteText(count) + L" Files (" + ProgressByteText(bytes) + L" Bytes)";
}

// Only a run without an error gets the final chart sample and the success title here; a failed run
// had its title set in RefreshProgress. The counts are filled and the result page is shown before
// the copy status is reset and the copy is finished. Close and Save become usable only after that.
// With power-off chosen, the result is written to the default folder first. A successful power-off
// frees the state, unbinds the close query so it cannot block, and closes the main form. Otherwise
// sleep is allowed again.
void EndSequence() {
  const CopyStatus& s = GetCopyStatus();
  if (!s.error) {
    uint64_t total, done, done2;
    SumCopyBytes(kStepCopyFiles, &total, &done, &done2);
    const float elapsed = CopyElapsedSeconds();
    // A run shorter than one poll tick still leaves its chart.
    if (!g_chart.model.HasScale() && total) {
      LayoutSpeedChart();
      g_chart.model.Start(total);
      g_chart.image->Show();
    }
    if (g_chart.model.HasScale()) {
      // Without a hardware copy the copy clock never started: no speed to show.
      const bool timed = GetCopyStatus().startTick != 0 && elapsed > 0;
      g_chart.model.AddSample(done, timed ? float(done / elapsed) : 0.0f);
      RedrawChart();
    }
    SetResultTitle(0);
  }
  uint64_t records, bytes, copied, copiedBytes;
  SumCopyResult(&records, &bytes, &copied, &copiedBytes);
  g_r.values[0]->SetCaption(ResultCountText(records, bytes));
  g_r.values[1]->SetCaption(ResultCountText(copied, copiedBytes));
  ShowResultPage();
  Application->ProcessMessages();
  // The reset below clears the cancel request and the error: decide on the power-off first.
  const bool powerOff = PowerOffAllowed(g_p.powerOff->GetChecked());
  ResetCopyStatus();
  // Cleared after the reset, so the next refresh does not see a step change.
  const_cast<CopyStatus&>(GetCopyStatus()).stepChanged = 0;
  FinishCopy();
  g_r.close->SetEnabled(true);
  g_r.save->SetEnabled(true);
  if (powerOff) {
    const std::wstring path = DefaultResultFolder() + L"\\" + DefaultResultName() + L".txt";
    WriteResultFile(path.c_str());
    // The copy state is freed only once the machine is going down: the result page stays usable
    // (Save reads the records) when the system refuses.
    if (PowerOffNow()) {
      FreeCopyState();
      MainForm()->OnCloseQuery.Unbind();
      MainForm()->Close();
      return;
    }
  }
  AllowSleep();
}

// Sets the title from the current step and then moves the percent to follow the new width.
void StepTitle() {
  g_p.title->SetCaption(CopyStepText(GetCopyStatus().step));
  PlacePercent();
}

// The cancel request is sent only when the question is answered yes.
void OnCancelClick(void*, TObject*) {
  if (AskQuestion(GetText(20061))) RequestCopyCancel();
}

// The view is cleared before the report rows are freed, because its items hold pointers to those
// rows. The shell changes and drive mapping return before the selector page is used again.
void OnCloseResultClick(void*, TObject*) {
  ShowEmptySpeedChart();
  HideSpeedChart();
  ClearCopyReportView();
  ClearReportRows();
  EnableShellChanges(true);
  ShowSelectorPage();
  MapAllDrivesToBays();
  // The unfinished files are taken from the records and the old trees before both go.
  ReselectUnfinished();
  FreeCopyState();
  FreeOldTrees();
  RefreshStartButton();
}

// A cancelled dialog returns silently. An empty file name or a failed write shows the error
// message.
void OnSaveResultClick(void*, TObject*) {
  g_r.dialog->InitialDir = DefaultResultFolder();
  g_r.dialog->FileName = DefaultResultName();
  if (!g_r.dialog->Execute(MainForm()->Handle())) return;
  if (!g_r.dialog->FileName.empty() && WriteResultFile(g_r.dialog->FileName.c_str()))
    ShowInfoMessage(GetText(20081));
  else
    ShowErrorMessage(GetText(20082));
}

// Handed to the engine in Create, so that it can pump messages during a run and fetch texts by id.
void Pump() { Application->ProcessMessages(); }

const wchar_t* LookUp(int id) { return GetText(id); }

void ApplyFonts(TControl* c) {
  TForm* f = MainForm();
  c->Font.SetName(f->Font.Name());
  c->Font.SetCharset(f->Font.Charset());
}

// The progress page builds its controls on the main form and shows or hides them as it becomes
// active. Its constructor resets the engine status and the panel state before Create runs.
class clPageFilesCopyProgress : public clCustomPage {
 public:
  clPageFilesCopyProgress() {
    ResetCopyStatus();
    g_p = Progress();
  }
  bool Create() override;
  void Show() override;
  void Hide() override;
  void ApplyLanguage() override;
  void Layout() override;
};

// The title and percent share the line at y 79; the five rows start at y 127, 20 px apart. From
// and To have a fixed 20 px height without autosize, so long paths are cut to the width Layout
// gives them. The Bytes caption is fixed text; the other captions come from ApplyLanguage.
bool clPageFilesCopyProgress::Create() {
  TForm* f = MainForm();
  SetCopyMessagePump(Pump);
  SetCopyTextLookup(LookUp);
  g_p.title = CreateWideLabel(f, L"StepTitle", -24);
  g_p.title->SetTop(79);
  g_p.percent = CreateWideLabel(f, L"Percent", -24);
  g_p.percent->SetTop(79);
  g_p.count = CreateWideLabel(f, L"ItemCount", -16);
  g_p.count->SetTop(107);
  static const wchar_t* const kNames[5] = {L"From", L"To", L"Bytes", L"About", L"Remaining"};
  for (int i = 0; i < 5; ++i) {
    g_p.captions[i] = CreateWideLabel(f, (std::wstring(kNames[i]) + L"Caption").c_str(), -16);
    g_p.values[i] = CreateWideLabel(f, (std::wstring(kNames[i]) + L"Value").c_str(), -16);
    g_p.captions[i]->SetTop(127 + 20 * i);
    g_p.values[i]->SetTop(127 + 20 * i);
  }
  g_p.captions[kBytes]->SetCaption(L"Bytes :");
  for (int i : {kFrom, kTo}) {
    g_p.values[i]->SetAutoSize(false);
    g_p.values[i]->SetHeight(20);
  }
  g_p.cancel = CreatePanelButton(f, L"CancelButton");
  g_p.cancel->SetOnClick(OnCancelClick, nullptr);
  g_p.cancel->Hide();
  g_p.powerOff = CreateCheckBox(f);
  g_p.powerOff->Name = L"PowerOffBox";
  g_p.powerOff->SetTransparent(true);
  g_p.powerOff->Hide();
  g_p.powerOffLabel = CreateWideLabel(f, L"PowerOffLabel", -16);
  g_chart.image = new TImage(f);
  g_chart.image->Name = L"SpeedChart";
  g_chart.image->SetParent(f);
  g_chart.image->Hide();
  g_chart.label = new TLabel(f);
  g_chart.label->Name = L"SpeedLabel";
  g_chart.label->SetParent(f);
  g_chart.label->SetTransparent(true);
  g_chart.label->SetAutoSize(false);
  g_chart.label->SetAlignment(taRightJustify);
  g_chart.label->SetParentFont(false);
  g_chart.label->Font.SetHeight(16);
  g_chart.label->SetHeight(20);
  g_chart.label->Hide();
  LayoutSpeedChart();
  return true;
}

void clPageFilesCopyProgress::Show() {
  ResetCopyStatus();
  for (TLabel* l : {g_p.title, g_p.percent, g_p.count}) {
    l->SetCaption(L"");
    l->Show();
  }
  // The cancel button stays disabled until StartCopyRun enables it; the rows stay hidden until a
  // step shows them.
  g_p.cancel->Show();
  g_p.cancel->SetEnabled(false);
  g_p.powerOff->SetChecked(false);
  g_p.powerOff->Show();
  g_p.powerOffLabel->Show();
  ShowRows(kFrom, kRemaining, false);
  if (g_report) g_report->Show();
}

void clPageFilesCopyProgress::Hide() {
  for (TLabel* l : {g_p.title, g_p.percent, g_p.count, g_p.powerOffLabel}) l->Hide();
  ShowRows(kFrom, kRemaining, false);
  g_p.cancel->Hide();
  g_p.powerOff->Hide();
}

// When the report exists, changing the language rebuilds it from the first row: the view is
// cleared first, so the update adds all rows again.
void clPageFilesCopyProgress::ApplyLanguage() {
  for (TControl* c : {static_cast<TControl*>(g_p.title), static_cast<TControl*>(g_p.percent),
                      static_cast<TControl*>(g_p.count), static_cast<TControl*>(g_p.cancel->CaptionLabel()),
                      static_cast<TControl*>(g_p.powerOffLabel)})
    ApplyFonts(c);
  for (int i = 0; i < 5; ++i) ApplyFonts(g_p.captions[i]), ApplyFonts(g_p.values[i]);
  g_p.captions[kFrom]->SetCaption(TextOf(20070));
  g_p.captions[kTo]->SetCaption(TextOf(20071));
  g_p.captions[kAbout]->SetCaption(TextOf(20078));
  g_p.captions[kRemaining]->SetCaption(TextOf(20079));
  g_p.cancel->SetCaption(TextOf(20005));
  g_p.powerOffLabel->SetCaption(TextOf(20062));
  if (g_report) {
    ApplyFonts(g_report);
    g_report->SetColumnCaption(0, TextOf(20083));
    g_report->SetColumnCaption(1, TextOf(20084));
    g_report->SetColumnCaption(2, TextOf(20085));
    ClearCopyReportView();
    UpdateCopyReportView();
  }
}

// The value column starts 24 px right of the widest caption: captions 60 and 80 px wide put it at
// 104. From and To stretch to 16 px from the right edge. Clicking the power-off label toggles the
// box. The chart is laid out again only while visible.
void clPageFilesCopyProgress::Layout() {
  TForm* f = MainForm();
  const int w = f->ClientWidth();
  g_p.cancel->SetBounds(w - 116, f->ClientHeight() - 40, 100, 32);
  g_p.cancel->SetAnchors(akRight | akBottom);
  int widest = 0;
  for (TLabel* c : g_p.captions) widest = std::max(widest, c->Width());
  const int x = widest + 24;
  for (TLabel* l : {g_p.title, g_p.count}) l->SetLeft(16);
  for (int i = 0; i < 5; ++i) {
    g_p.captions[i]->SetLeft(16);
    g_p.values[i]->SetLeft(x);
  }
  for (int i : {kFrom, kTo}) {
    g_p.values[i]->SetWidth(w - x - 16);
    g_p.values[i]->SetAnchors(akLeft | akTop | akRight);
  }
  PlacePercent();
  g_p.powerOff->SetLeft(16);
  g_p.powerOff->SetTop(g_p.cancel->Top() + (32 - g_p.powerOff->Height()) / 2);
  g_p.powerOff->SetAnchors(akLeft | akBottom);
  g_p.powerOffLabel->SetLeft(16 + g_p.powerOff->Width() + 8);
  g_p.powerOffLabel->SetTop(g_p.cancel->Top() + 6);
  g_p.powerOffLabel->SetAnchors(akLeft | akBottom);
  g_p.powerOffLabel->OnClick.Bind([](void*, TObject*) { g_p.powerOff->Click(); });
  if (g_chart.image->Visible()) {
    LayoutSpeedChart();
    RedrawChart();
  }
}

class clPageFilesCopyResult : public clCustomPage {
 public:
  clPageFilesCopyResult() { g_r = Result(); }
  bool Create() override;
  void Show() override;
  void Hide() override;
  void ApplyLanguage() override;
  void Layout() override;
};

bool clPageFilesCopyResult::Create() {
  TForm* f = MainForm();
  g_r.title = CreateWideLabel(f, L"ResultTitle", -24);
  g_r.title->SetTop(79);
  for (int i = 0; i < 2; ++i) {
    g_r.captions[i] = CreateWideLabel(f, i ? L"CopiedCaption" : L"ToCopyCaption", -16);
    g_r.values[i] = CreateWideLabel(f, i ? L"CopiedValue" : L"ToCopyValue", -16);
    g_r.captions[i]->SetTop(167 + 20 * i);
    g_r.values[i]->SetTop(167 + 20 * i);
  }
  g_r.close = CreatePanelButton(f, L"CloseResultButton");
  g_r.close->SetOnClick(OnCloseResultClick, nullptr);
  g_r.close->Hide();
  g_r.save = CreatePanelButton(f, L"SaveResultButton");
  g_r.save->SetOnClick(OnSaveResultClick, nullptr);
  g_r.save->Hide();
  g_r.dialog = new TSaveDialog(f);
  g_r.dialog->DefaultExt = L"txt";
  g_r.dialog->Filter = L"Infomation (txt)|*.txt";
  g_r.dialog->FilterIndex = 1;
  g_r.dialog->Options = ofOverwritePrompt | ofHideReadOnly | ofEnableSizing;
  return true;
}

// Close and Save start disabled; EndSequence enables them once the run is finished.
void clPageFilesCopyResult::Show() {
  g_r.title->Show();
  for (int i = 0; i < 2; ++i) g_r.captions[i]->Show(), g_r.values[i]->Show();
  for (TclCaptionButton* b : {g_r.close, g_r.save}) {
    b->Show();
    b->SetEnabled(false);
  }
  if (g_report) g_report->Show();
}

void clPageFilesCopyResult::Hide() {
  g_r.title->Hide();
  for (int i = 0; i < 2; ++i) g_r.captions[i]->Hide(), g_r.values[i]->Hide();
  g_r.close->Hide();
  g_r.save->Hide();
  if (g_report) g_report->Hide();
}

void clPageFilesCopyResult::ApplyLanguage() {
  for (TControl* c : {static_cast<TControl*>(g_r.title), static_cast<TControl*>(g_r.close->CaptionLabel()),
                      static_cast<TControl*>(g_r.save->CaptionLabel())})
    ApplyFonts(c);
  for (int i = 0; i < 2; ++i) ApplyFonts(g_r.captions[i]), ApplyFonts(g_r.values[i]);
  g_r.captions[0]->SetCaption(TextOf(20065));
  g_r.captions[1]->SetCaption(TextOf(20066));
  g_r.close->SetCaption(TextOf(20006));
  g_r.save->SetCaption(TextOf(20080));
  // The title changes only when a failed step is recorded or the success text exists; otherwise it
  // keeps its caption.
  if (g_p.resultStep || GetText(20063)) g_r.title->SetCaption(g_p.resultStep ? CopyStepFailureText(g_p.resultStep) : TextOf(20063));
  if (g_report) {
    ApplyFonts(g_report);
    g_report->SetColumnCaption(0, TextOf(20083));
    g_report->SetColumnCaption(1, TextOf(20084));
    g_report->SetColumnCaption(2, TextOf(20085));
  }
}

void clPageFilesCopyResult::Layout() {
  TForm* f = MainForm();
  const int w = f->ClientWidth();
  g_r.close->SetBounds(w - 116, f->ClientHeight() - 40, 100, 32);
  // Save sits one button width plus 16 px left of Close.
  g_r.save->SetBounds(w - 116 - 116, f->ClientHeight() - 40, 100, 32);
  g_r.close->SetAnchors(akRight | akBottom);
  g_r.save->SetAnchors(akRight | akBottom);
  g_r.title->SetLeft(16);
  const int x = std::max(g_r.captions[0]->Width(), g_r.captions[1]->Width()) + 24;
  for (int i = 0; i < 2; ++i) {
    g_r.captions[i]->SetLeft(16);
    g_r.values[i]->SetLeft(x);
  }
}

}  // namespace

clCustomPage* NewProgressPage() { return new clPageFilesCopyProgress(); }
clCustomPage* NewResultPage() { return new clPageFilesCopyResult(); }

bool CreateCopyReport() {
  TForm* f = MainForm();
  auto* v = new TListView(f);
  v->Name = L"CopyReport";
  v->Columns = {{L"Time", 200, 200, 200, false}, {L"Event", 200, 0, 0, true}, {L"Reason", 100, 0, 0, true}};
  v->GridLines = false;
  v->RowSelect = true;
  v->ShowColumnHeaders = true;
  v->SetParentFont(false);
  v->Font.SetHeight(-16);
  // Placed below the chart (which ends at 427) at y 443, filling the client area to 80 px above
  // the bottom, but at least 40 px high.
  v->SetBounds(16, 443, f->ClientWidth() - 32, std::max(40, f->ClientHeight() - 523));
  v->SetParent(f);
  v->SetAnchors(akLeft | akTop | akRight | akBottom);
  v->Hide();
  g_report = v;
  return true;
}

// Adds only rows not yet shown, and only while the view is visible; a hidden view catches up on
// the next call. With nothing shown yet, the view is cleared and every row is added. The last item
// is scrolled into view when rows were added.
void UpdateCopyReportView() {
  if (!g_report || !g_report->Visible()) return;
  const ReportRow* row = g_lastShown ? g_lastShown->next : FirstReportRow();
  if (!g_lastShown) g_report->Clear();
  bool added = false;
  for (; row; row = row->next) {
    AddReportItem(row);
    g_lastShown = row;
    added = true;
  }
  if (added) g_report->MakeVisible(g_report->Count() - 1);
}

// Resets the chart, the report and the bay browsers, and turns shell changes off before the run.
// RunCopy returns only when the engine is done; running marks that span so RefreshProgress waits
// to finish the run.
void StartCopyRun() {
  ShowEmptySpeedChart();
  HideSpeedChart();
  ClearReportRows();
  ClearCopyReportView();
  EnableShellChanges(false);
  ClearBayBrowsers();
  ReleaseBayBrowsers();
  g_p.cancel->SetEnabled(true);
  g_p.running = true;
  SetCopyStep(kStepStart, 0);
  RunCopy();
  g_p.running = false;
}

// The end of a run is handled once the engine has returned, never from a pump inside it.
void RefreshProgress() {
  CopyStatus& s = const_cast<CopyStatus&>(GetCopyStatus());
  if (!ProgressPageActive()) return;
  const uint32_t step = s.step;
  // The exit step is handled only after the engine has returned; until then the refresh does
  // nothing.
  if (step == kStepExit) {
    if (!g_p.running) EndSequence();
    return;
  }
  // The change flag is taken once, so each step's setup (title, cleared percent, visible rows)
  // runs once per step while its figures refresh on every call.
  const bool fresh = s.stepChanged != 0;
  if (fresh) s.stepChanged = 0;
  switch (step) {
    case kStepPrepare: case kStepCheckFreeSpace:
      if (fresh) {
        StepTitle();
        g_p.percent->SetCaption(L""), g_p.count->SetCaption(L"");
        ShowRows(kFrom, kTo, false);
      }
      break;
    case kStepCreateFolders:
      if (fresh) StepTitle(), g_p.percent->SetCaption(L""), ShowRows(kFrom, kTo, false);
      ShowItemCount();
      break;
    case kStepCreateFiles: case kStepSearchFiles:
      if (fresh) StepTitle(), g_p.percent->SetCaption(L""), ShowRows(kFrom, kTo, true);
      ShowItemCount();
      ShowFromTo();
      break;
    case kStepEnterMode: case kStepLeaveMode: case kStepLoadFileSystem: case kStepUpdateFileSystem:
      if (fresh) {
        StepTitle();
        g_p.percent->SetCaption(L""), g_p.count->SetCaption(L"");
        ShowRows(kFrom, kTo, false);
      }
      ShowItemCount();
      break;
    case kStepCopyFilesSoft: case kStepCopyFiles:
      if (fresh) {
        StepTitle();
        g_p.percent->SetCaption(L"");
        ShowRows(kFrom, kRemaining, true);
      }
      RefreshCopyFigures(step);
      break;
  }
  // A failure is reported once the engine has returned: it titles the result page with the failed
  // step, adds a report row and ends the steps.
  if (s.error && !g_p.running) {
    SetResultTitle(step);
    AddStepFailureRow(step, s.error);
    EndCopySteps();
  }
}
