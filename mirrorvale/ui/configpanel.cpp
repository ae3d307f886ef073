/*
 * Builds the configuration panel's controls on the main form and keeps them in one module-level
 * ConfigPanelControls record, which ConfigPanel exposes read-only. CreateConfigPanel must run
 * first. RefreshConfigPanel does nothing until SetUiReady(true); after that it recomputes the data
 * size, the status and the Start button from the model. Lock and Unlock hide the action controls
 * under an overlay, and the show and clear functions repaint the source and bay items as disks
 * change.
 */
#include "mirrorvale/ui/configpanel.h"

#include <cstdio>

#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/ui/dialoghooks.h"
#include "mirrorvale/ui/mainform.h"
#include "mirrorvale/ui/panelprogressutil.h"
#include "lib/base/textutil.h"

using namespace fw;

namespace {

// Every control the panel made; ResetConfigPanelGlobals replaces it whole.
ConfigPanelControls g;
bool g_uiReady = false;

TImage* Named(TImage* image, const wchar_t* name) {
  if (image) image->Name = name;
  return image;
}

void SourceClick(void*, TObject*) { RunSourceSelector(); }

void FilterClick(void*, TObject*) {
  ShowFilterWindow();
  // Refreshes the panel right after asking for the Filter window.
  RefreshConfigPanel();
}

void StartClick(void*, TObject*) {
  OnStartClick();
}

bool CreateModeImages(TForm* owner) {
  g.marker = Named(CreatePngImage(owner, 21471), L"CopyMachineMarker");
  g.modeLeft = Named(CreatePngImage(owner, 21432), L"ModeLeft");
  g.modeRight = Named(CreatePngImage(owner, 21434), L"ModeRight");
  if (!g.marker || !g.modeLeft || !g.modeRight) return false;
  g.marker->SetBounds(36, 165, g.marker->Width(), g.marker->Height());
  g.marker->SetVisible(false);
  g.modeLeft->SetBounds(215, 100, g.modeLeft->Width(), g.modeLeft->Height());
  g.modeRight->SetBounds(283, 100, g.modeRight->Width(), g.modeRight->Height());
  return true;
}

bool CreateSourceControls(TForm* owner) {
  g.sourceButton = CreateDiskButton(owner);
  if (!g.sourceButton) return false;
  g.sourceButton->Name = L"SourceButton";
  g.sourceButton->BorderColour = 0x8D8D8D;
  // Setup runs again after the colour is set, because SetupInnerControls copies BorderColour and
  // TextColour into the face and caption.
  g.sourceButton->SetupInnerControls();
  g.sourceButton->SetBounds(36, 100, 80, 20);
  g.sourceCaption = CreateBoldLabel(owner);
  g.sourceCaption->Name = L"SourceCaption";
  g.sourceCaption->Font.SetColor(clWhite);
  g.sourceCaption->SetAutoSize(false);
  g.sourceCaption->SetBounds(36, 121, kSourceCaptionWidth, 19);
  g.dataSize = CreateBoldLabel(owner);
  g.dataSize->Name = L"DataSize";
  g.dataSize->Font.SetColor(clWhite);
  g.dataSize->SetLeft(36), g.dataSize->SetTop(140);
  // A failure in the mode pictures ends the panel's creation before the source picture is made.
  if (!CreateModeImages(owner)) return false;
  g.sourcePicture = Named(CreateThemeImage(owner, 21418), L"SourcePicture");
  if (!g.sourcePicture) return false;
  g.sourcePicture->SetLeft(102), g.sourcePicture->SetTop(165);
  g.sourcePicture->SetCursor(crHandPoint);
  g.sourcePicture->OnClick.Bind(SourceClick);
  g.sourceButton->SetOnClick(SourceClick, nullptr);
  g.sourceButton->SetCursor(crHandPoint);
  g.filterButton = CreateFilterButton(owner);
  if (!g.filterButton) return false;
  g.filterButton->Name = L"FilterButton";
  g.filterButton->SetBounds(146, 369, g.filterButton->GetWidth(), g.filterButton->GetHeight());
  g.filterButton->SetVisible(true);
  g.filterButton->SetOnClick(FilterClick, nullptr);
  return true;
}

bool CreateTargetButton(TForm* owner) {
  g.targetButton = CreateDiskButton(owner);
  if (!g.targetButton) return false;
  g.targetButton->Name = L"TargetButton";
  g.targetButton->TextColour = clWhite;
  g.targetButton->BorderColour = 0x8D8D8D;
  g.targetButton->SetupInnerControls();
  g.targetButton->SetBounds(411, 100, 80, 20);
  g.targetButton->SetVisible(true);
  for (int i = 0; i < 2; ++i) {
    // Item i carries bay number i + 1, which picks its pictures; the rows are 38 pixels apart, at
    // 165 and 203.
    g.targets[i] = CreateTargetItem(owner, i + 1);
    if (!g.targets[i]) return false;
    g.targets[i]->Name = i == 0 ? L"TargetItem1" : L"TargetItem2";
    g.targets[i]->SetBounds(381, 165 + 38 * i, 361, 30);
  }
  return true;
}

void ShowDataSizeText() {
  uint64_t size = SelectedDataSize();
  std::wstring sizeText = Widen(FormatSizeA(size));
  std::wstring letters;
  if (clFunDisk* source = GetSourceDisk())
    letters = Widen(DriveLettersText(DriveLettersOfDisk(source->Device)).c_str());
  // Shows "Data - size / letters" when the source has drive letters, the size alone when only data
  // is selected, and nothing otherwise.
  if (!letters.empty())
    g.dataSize->SetCaption(L"Data - " + sizeText + L" / " + letters);
  else if (size != 0)
    g.dataSize->SetCaption(L"Data - " + sizeText);
  else
    g.dataSize->SetCaption(L"");
}

void ShowStatusText() {
  // Status 0 shows text 20050; any other status is itself the text id shown.
  if (g.statusLine) g.statusLine->SetCaption(LangText(g.statusId == 0 ? 20050 : g.statusId));
}

void SwitchNormal(void*, TObject*) { SwitchToNormalMode(); }
void SwitchCopyMachine(void*, TObject*) { SwitchToCopyMachineMode(); }

}  // namespace

bool IsUiReady() { return g_uiReady; }
void SetUiReady(bool ready) { g_uiReady = ready; }

void ResetConfigPanelGlobals() {
  // Drops every pointer and the status id without touching the controls themselves.
  g = ConfigPanelControls();
  g_uiReady = false;
}

const ConfigPanelControls& ConfigPanel() { return g; }

bool CreateConfigPanel(TForm* owner) {
  // The hidden measuring label comes first, so FitTextWithEllipsis can cut every later caption.
  g.measure = CreateBoldLabel(owner);
  g.measure->Name = L"Measure";
  g.measure->SetVisible(false);
  if (!CreateSourceControls(owner) || !CreateTargetButton(owner)) return false;
  // Covers the panel from y 100, 750 by 450, and stays hidden until LockConfigPanel.
  g.overlay = new TImage(owner);
  g.overlay->Name = L"Overlay";
  g.overlay->SetParent(owner);
  g.overlay->SetTransparent(true);
  g.overlay->SetVisible(false);
  g.overlay->SetBounds(0, 100, 750, 450);
  g.startButton = CreateMainButton(owner);
  if (!g.startButton) return false;
  g.startButton->Name = L"StartButton";
  g.startButton->SetBounds(620, 500, 101, 31);
  g.startButton->SetOnClick(StartClick, nullptr);
  g.statusPicture = Named(CreateThemeImage(owner, 21462), L"StatusPicture");
  if (!g.statusPicture) return false;
  g.statusPicture->SetLeft(348), g.statusPicture->SetTop(400);
  g.statusPicture->SetVisible(false);
  g.statusLine = new TLabel(owner);
  g.statusLine->Name = L"StatusLine";
  g.statusLine->SetParent(owner);
  g.statusLine->SetTransparent(true);
  g.statusLine->Font.SetColor(clWhite);
  g.statusLine->Font.SetHeight(-14);
  g.statusLine->SetAutoSize(false);
  g.statusLine->SetWordWrap(true);
  g.statusLine->SetAlignment(taCenter);
  g.statusLine->SetBounds(32, 457, 686, 29);
  g.statusLine->SetVisible(false);
  return true;
}

void ApplyConfigPanelLanguage() {
  struct Row {
    TclCustomButton* button;
    int text;
  };
  // Each button gets the language's font and its text id; a button that was not made is skipped.
  const Row rows[] = {{g.sourceButton, 20023}, {g.filterButton, 20025}, {g.targetButton, 20024}, {g.startButton, 20026}};
  for (const Row& row : rows) {
    if (!row.button) continue;
    ApplyLangFont(row.button);
    row.button->SetCaption(LangText(row.text));
  }
  if (g.statusLine) ApplyLangFont(g.statusLine->Font);
  ShowStatusText();
}

int CheckReadyToClone() {
  // The order decides the reason reported: a missing source before a missing target, then an empty
  // selection, then the size.
  if (!HasSourceDisk()) return 20054;
  if (!HasTargetDisk()) return 20051;
  uint64_t size = SelectedDataSize();
  if (size == 0) return 20053;
  // The data must be strictly smaller than the target, so equal sizes also give 20052.
  if (size >= GetTargetSize()) return 20052;
  return 0;
}

void RefreshConfigPanel() {
  if (!g_uiReady || !g.statusLine) return;
  ShowDataSizeText();
  g.statusId = CheckReadyToClone();
  LoadBinresPng(g.statusPicture, g.statusId == 0 ? 21462 : 21463);
  ShowStatusText();
  // Start is enabled only when CheckReadyToClone found no reason.
  g.startButton->SetEnabled(g.statusId == 0);
  if (IsFilterWindowVisible()) ShowFilterSizes();
}

std::wstring FitTextWithEllipsis(const std::wstring& text, int width) {
  // Without the measuring label, the text comes back uncut.
  if (!g.measure) return text;
  g.measure->SetCaption(text);
  std::wstring candidate = text;
  // Drops one character at a time from the end until the measured width fits; a 5-character text
  // that never fits ends as "..." after 5 steps.
  for (size_t keep = text.size(); g.measure->Width() > width && keep > 0;) {
    candidate = text.substr(0, --keep) + L"...";
    g.measure->SetCaption(candidate);
  }
  return candidate;
}

void ShowSourceDisk() {
  if (!g.sourceCaption) return;
  std::wstring caption = GetSourceCaption();
  g.sourceCaption->SetCaption(FitTextWithEllipsis(caption, g.sourceCaption->Width()));
  g.sourceCaption->Hint = caption;
  g.sourceCaption->ShowHint = true;
  clFunDisk* source = GetSourceDisk();
  // No source, a supported source and an unsupported one each load their own picture.
  LoadBinresPng(g.sourcePicture, !source ? 21418 : source->Supported ? 21416 : 21415);
  UpdateDockModeFromSource();
}

void ShowTargetItemDisk(TclTargetItem* item, clFunDisk* disk) {
  if (!item) return;
  if (!disk) {
    ClearTargetItem(item);
    return;
  }
  std::wstring caption = Widen(FunDiskCaption(disk).c_str());
  TLabel* label = item->CaptionLabel();
  // Each label's own width: the item's caption is narrower than the source's.
  label->SetCaption(FitTextWithEllipsis(caption, item->GetWidth() - 68));
  label->Hint = caption;
  label->ShowHint = true;
  // A disk enables the item, and ClearTargetItem disables it again.
  item->SetEnabled(true);
}

void ClearTargetItem(TclTargetItem* item) {
  if (!item) return;
  TLabel* label = item->CaptionLabel();
  label->SetCaption(L"");
  label->Hint.clear();
  label->ShowHint = false;
  item->SetEnabled(false);
}

void ShowModePictures(bool copyMachineMode) {
  if (!g.marker) return;
  g.marker->SetVisible(copyMachineMode);
  // In each mode, the other mode's picture gets the hand cursor and the click that switches to it.
  LoadBinresPng(g.modeLeft, copyMachineMode ? 21432 : 21433);
  LoadBinresPng(g.modeRight, copyMachineMode ? 32435 : 21434);
  g.modeLeft->SetCursor(copyMachineMode ? crHandPoint : crDefault);
  g.modeRight->SetCursor(copyMachineMode ? crDefault : crHandPoint);
  if (copyMachineMode) {
    g.modeLeft->OnClick.Bind(SwitchNormal);
    g.modeRight->OnClick.Unbind();
  } else {
    g.modeLeft->OnClick.Unbind();
    g.modeRight->OnClick.Bind(SwitchCopyMachine);
  }
  // Copy-machine mode hides the first bay item and leaves only the second.
  g.targets[0]->SetVisible(!copyMachineMode);
}

void LockConfigPanel() {
  if (!g.overlay) return;
  g.overlay->SetVisible(true);
  // The overlay takes the clicks of the panel's controls only: the progress panel (Cancel) shares
  // its area and stays above it, or a running clone could not be cancelled.
  g.overlay->BringToFront();
  RaiseProgressPanel();
  // These four stay hidden while the panel is locked, and UnlockConfigPanel shows all four again.
  g.startButton->SetVisible(false);
  g.filterButton->SetVisible(false);
  g.statusPicture->SetVisible(false);
  g.statusLine->SetVisible(false);
}

void UnlockConfigPanel() {
  if (!g.overlay) return;
  g.overlay->SetVisible(false);
  g.startButton->SetVisible(true);
  g.filterButton->SetVisible(true);
  g.statusPicture->SetVisible(true);
  g.statusLine->SetVisible(true);
}

void ClearSourceDisplay() {
  if (!g.sourceCaption) return;
  g.sourceCaption->SetCaption(L"");
  g.sourceCaption->Hint.clear();
  g.sourceCaption->ShowHint = false;
  g.dataSize->SetCaption(L"");
  // The same picture ShowSourceDisk loads when there is no source.
  LoadBinresPng(g.sourcePicture, 21418);
}
