/*
 * Builds, styles and places the clone view's skinned controls. Each control makes its parts in
 * CreateInnerControls and styles them in SetupInnerControls, then places them again on every
 * SetBounds. The progress bar resizes its fill through PlaceFill on each bounds or position change
 * and prints the percent in its label. The target item loads its bay picture by state, using its
 * Tag.
 */
#include "mirrorvale/ui/appcontrols.h"

#include <cmath>
#include <cstdio>

using namespace fw;

// Clone progress bar.

bool TclCloneProgressBar::CreateInnerControls() {
  // The bar owns its parts, so they go with it whoever deletes it first.
  // They follow its parent and visibility, not its anchors.
  frame_ = AddPart(new TShape(this), kFollowVisible);
  fill_ = AddPart(new TShape(this), kFollowVisible);
  label_ = AddPart(new TLabel(this), kFollowVisible);
  // False when any of the three parts was not made.
  return frame_ && fill_ && label_;
}

void TclCloneProgressBar::SetupInnerControls() {
  frame_->Shape = stRectangle;
  frame_->Brush.Style = bsClear;
  frame_->Pen.Width = 1;
  frame_->Pen.Color = FrameColour;
  fill_->Shape = stRectangle;
  fill_->Pen.Width = 0;
  fill_->Pen.Color = FillColour;
  fill_->Brush.Color = FillColour;
  label_->SetTransparent(true);
  label_->SetAutoSize(true);
  label_->SetAlignment(taCenter);
  label_->SetParentFont(false);
  label_->Font.SetName(L"Arial");
  label_->Font.SetColor(LabelColour);
  label_->SetCaption(L"");
  PlaceFill();
}

void TclCloneProgressBar::SetBounds(int left, int top, int width, int height) {
  TclCustomProgressBar::SetBounds(left, top, width, height);
  // The frame takes the bar's own bounds, so PlaceFill then measures the fill against the frame's
  // new width.
  if (frame_) frame_->SetBounds(left, top, width, height);
  PlaceFill();
}

void TclCloneProgressBar::PlaceFill() {
  if (!fill_ || !frame_) return;
  // Example: position 37.5 on a 200-pixel frame gives trunc(75.0) = 75 pixels; a zero position
  // gives 0 directly.
  int w = position_ == 0.0f ? 0 : static_cast<int>(std::trunc(position_ * frame_->Width() / 100.0f));
  fill_->SetBounds(Left(), Top(), w, Height());
  // A zero-width fill stays hidden, and so does the fill of a hidden bar.
  fill_->SetVisible(Visible() && w > 0);
}

void TclCloneProgressBar::SetPosition(float percent) {
  TclCustomProgressBar::SetPosition(percent);
  PlaceFill();
  if (!label_) return;
  wchar_t text[64];
  // The count of 63 leaves room for the terminator written next, since _snwprintf adds none when
  // the text fills the count; 42.5 shows as "42.50 %".
  _snwprintf(text, 63, L"%.2f %%", static_cast<double>(percent));
  text[63] = 0;
  label_->SetCaption(text);
}

std::wstring TclCloneProgressBar::ProbeText() const {
  // Automation text such as "42.50 % fill 75": the caption, then the fill's width in pixels (0
  // without a fill).
  return (label_ ? label_->Caption() : std::wstring()) + L" fill " + std::to_wstring(fill_ ? fill_->Width() : 0);
}

// Disk button.

void TclDiskButton::SetupInnerControls() {
  TclShapeCaptionButton::SetupInnerControls();
  face_->Brush.Style = bsClear;
  face_->Pen.Width = BorderWidth;
  face_->Pen.Color = BorderColour;
  caption_->Font.SetColor(TextColour);
}

// Target item.

bool TclTargetItem::CreateInnerControls() {
  // The base button's parts come first, and a failure there fails the item.
  if (!TclCustomButton::CreateInnerControls()) return false;
  // The picture does not follow the item's anchors.
  picture_ = AddPart(new TImage(Owner()), kFollowVisible);
  caption_ = AddPart(new TLabel(Owner()));
  return picture_ && caption_;
}

void TclTargetItem::SetupInnerControls() {
  TclCustomButton::SetupInnerControls();
  picture_->SetAutoSize(false);
  picture_->SetStretch(true);
  picture_->SetBounds(left_ + 30, top_, 30, 30);
  handCursor_ = crDefault;  // an item never shows the hand
  UpdateCursor();
}

void TclTargetItem::SetBounds(int left, int top, int width, int height) {
  // The picture sits 30 pixels in, 30 by 30; the caption starts 68 in, so a 361-wide item leaves
  // it 293 pixels.
  if (picture_) picture_->SetBounds(left + 30, top, 30, 30);
  if (caption_) caption_->SetBounds(left + 68, top + 7, width - 68, height);
  TclCustomButton::SetBounds(left, top, width, height);
}

void TclTargetItem::ShowNormal() {
  if (!picture_) return;
  picture_->SetVisible(Visible());
  // The resource follows the bay number: Tag 2 loads 21472 here and 21482 when disabled.
  LoadBinresPng(picture_, 21470 + static_cast<int>(Tag));
}

void TclTargetItem::ShowDisabled() {
  if (!picture_) return;
  picture_->SetVisible(Visible());
  LoadBinresPng(picture_, 21480 + static_cast<int>(Tag));
}

void TclTargetItem::ShowHot() {
  // The hot state keeps the picture last loaded and only follows visibility.
  if (picture_) picture_->SetVisible(Visible());
}

std::wstring TclTargetItem::ProbeText() const { return caption_ ? caption_->Caption() : std::wstring(); }
int TclTargetItem::ProbePicture() const { return picture_ ? picture_->ProbePicture() : -1; }
