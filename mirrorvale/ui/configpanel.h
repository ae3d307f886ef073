// The configuration panel: the chosen source (caption, data size, picture), the Target button with
// the two bay items, the mode pictures, the Filter and Start buttons and the status line that says
// whether a clone can start. Module-level controls on the main form.
#pragma once

#include <string>

#include "mirrorvale/ui/mainuifun.h"

class clFunDisk;

struct ConfigPanelControls {
  fw::TLabel* measure = nullptr;
  TclDiskButton* sourceButton = nullptr;
  fw::TLabel* sourceCaption = nullptr;
  fw::TLabel* dataSize = nullptr;
  fw::TImage* sourcePicture = nullptr;
  TclBmpCaptionButton* filterButton = nullptr;
  fw::TImage* marker = nullptr;
  fw::TImage* modeLeft = nullptr;
  fw::TImage* modeRight = nullptr;
  TclDiskButton* targetButton = nullptr;
  TclTargetItem* targets[2] = {nullptr, nullptr};
  fw::TImage* overlay = nullptr;
  TclBmpCaptionButton* startButton = nullptr;
  fw::TImage* statusPicture = nullptr;
  fw::TLabel* statusLine = nullptr;
  int statusId = 0;
};

constexpr int kSourceCaptionWidth = 331;

void ResetConfigPanelGlobals();
bool CreateConfigPanel(fw::TForm* owner);
const ConfigPanelControls& ConfigPanel();
void ApplyConfigPanelLanguage();
void RefreshConfigPanel();
// 0 when a clone can start, else the text id of the reason.
int CheckReadyToClone();
void ShowSourceDisk();
void ShowTargetItemDisk(TclTargetItem* item, clFunDisk* disk);
void ClearTargetItem(TclTargetItem* item);
void ShowModePictures(bool copyMachineMode);
void LockConfigPanel();
void UnlockConfigPanel();
// The text cut from its end and ended with "..." until it is no wider than `width` pixels in the
// panel's bold font.
std::wstring FitTextWithEllipsis(const std::wstring& text, int width);

// Start-up has reached 90 %: refreshes and device messages act from then on.
bool IsUiReady();
void SetUiReady(bool ready);
// The source caption, its hint and the data size emptied, the picture back to "no source".
void ClearSourceDisplay();
