// The clone view's members of the skinned family: the clone progress bar, the disk button (Source,
// Target, the Filter window's Source) and the target item showing a bay's disk.
#pragma once

#include "skin/skincontrols.h"

// A frame, a fill as wide as the position's share of the frame, and a "%.2f %" label placed by its
// creator.
class TclCloneProgressBar : public TclCustomProgressBar {
public:
  using TclCustomProgressBar::TclCustomProgressBar;
  const wchar_t* ClassName() const override { return L"TclCloneProgressBar"; }
  bool CreateInnerControls() override;
  void SetupInnerControls() override;
  void SetBounds(int left, int top, int width, int height) override;
  void SetPosition(float percent) override;
  std::wstring ProbeText() const override;

  fw::TShape* Frame() const { return frame_; }
  fw::TShape* Fill() const { return fill_; }
  fw::TLabel* PercentLabel() const { return label_; }
  fw::TColor FrameColour = 0, FillColour = 0, LabelColour = fw::clWhite;

private:
  void PlaceFill();
  fw::TShape* frame_ = nullptr;
  fw::TShape* fill_ = nullptr;
  fw::TLabel* label_ = nullptr;
};

// A framed caption; it looks the same normal, hot and disabled.
class TclDiskButton : public TclShapeCaptionButton {
public:
  using TclShapeCaptionButton::TclShapeCaptionButton;
  const wchar_t* ClassName() const override { return L"TclDiskButton"; }
  void SetupInnerControls() override;
  void ShowNormal() override { ShowColours(TextColour, BorderColour, BorderColour); }

  fw::TColor TextColour = fw::clWhite, BorderColour = fw::clWhite;
  int BorderWidth = 1;
};

// A bay picture and a caption; the item's Tag is the bay number (1 or 2) that picks the pictures.
class TclTargetItem : public TclCustomButton {
public:
  using TclCustomButton::TclCustomButton;
  const wchar_t* ClassName() const override { return L"TclTargetItem"; }
  bool CreateInnerControls() override;
  void SetupInnerControls() override;
  void SetBounds(int left, int top, int width, int height) override;
  void ShowNormal() override;
  void ShowDisabled() override;
  void ShowHot() override;
  std::wstring ProbeText() const override;
  int ProbePicture() const override;

  fw::TImage* BayPicture() const { return picture_; }
  fw::TLabel* CaptionLabel() const { return caption_; }

private:
  fw::TImage* picture_ = nullptr;
  fw::TLabel* caption_ = nullptr;
};
