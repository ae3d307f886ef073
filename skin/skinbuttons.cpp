// Buttons of the skinned family: the label-based base, caption, shape and picture buttons.
#include "skin/skincontrols.h"

using namespace fw;

namespace {

// Event callbacks are bound with the button as their data; this turns that data back into the
// button.
TclCustomButton* Self(void* data) { return static_cast<TclCustomButton*>(data); }

}  // namespace

// Parts of a composite.

void TclCustomControl::SetParent(TWinControl* parent) {
  // Every part moves to the new parent whatever its follow flags, before the control itself moves.
  for (const Part& p : parts_) p.control->SetParent(parent);
  TControl::SetParent(parent);
}

void TclCustomControl::SetAnchors(TAnchors anchors) {
  for (const Part& p : parts_)
    if (p.follows & kFollowAnchors) p.control->SetAnchors(anchors);
  TControl::SetAnchors(anchors);
}

void TclCustomControl::SetVisible(bool v) {
  for (const Part& p : parts_)
    if ((p.follows & kFollowVisible) || ((p.follows & kFollowHiding) && !v)) p.control->SetVisible(v);
  TControl::SetVisible(v);
}

void TclCustomControl::BringToFront() {
  for (const Part& p : parts_) p.control->BringToFront();
}

// Buttons.

bool TclCustomButton::CreateInnerControls() {
  // The label belongs to the owner and is not a part, so each override below forwards to it by
  // hand.
  label_ = new TLabel(Owner());
  return label_ != nullptr;
}

// Runs each time SetParent gets a non-null parent; the label covers the button's stored bounds and
// sends its mouse events to the button's virtual handlers, so subclass overrides take effect.
void TclCustomButton::SetupInnerControls() {
  label_->SetTransparent(true);
  label_->SetCaption(L" ");
  label_->SetAutoSize(false);
  label_->SetAlignment(taCenter);
  label_->SetLayout(tlCenter);
  label_->SetWordWrap(true);
  label_->SetBounds(left_, top_, width_, height_);
  label_->OnMouseEnter.Bind([](void* d, TObject*) { Self(d)->MouseEnter(); }, this);
  label_->OnMouseLeave.Bind([](void* d, TObject*) { Self(d)->MouseLeave(); }, this);
  label_->OnClick.Bind([](void* d, TObject*) { Self(d)->DoClick(); }, this);
}

void TclCustomButton::SetParent(TWinControl* parent) {
  TclCustomControl::SetParent(parent);
  if (!label_) return;
  label_->SetParent(parent);
  if (parent) {
    SetupInnerControls();
    // Raising after setup puts the parts first and the label last, on top, where it takes the
    // mouse.
    BringToFront();
  }
}

void TclCustomButton::SetAnchors(TAnchors anchors) {
  TclCustomControl::SetAnchors(anchors);
  if (label_) label_->SetAnchors(anchors);
}

void TclCustomButton::SetBounds(int left, int top, int width, int height) {
  TclCustomControl::SetBounds(left, top, width, height);
  if (label_) label_->SetBounds(left, top, width, height);
}

void TclCustomButton::SetVisible(bool v) {
  TclCustomControl::SetVisible(v);
  if (label_) label_->SetVisible(v);
  if (!v) return;
  // Showing reapplies the state look, since a hidden picture button records its state without
  // showing a picture; a disabled state wins over hot.
  if (!GetEnabled())
    ShowDisabled();
  else if (hot_)
    ShowHot();
  else
    ShowNormal();
}

bool TclCustomButton::GetEnabled() const { return label_ ? label_->Enabled() : Enabled(); }

void TclCustomButton::SetEnabled(bool v) {
  TclCustomControl::SetEnabled(v);
  if (label_) label_->SetEnabled(v);
  UpdateCursor();
  // Enabling always shows the normal look, even while the mouse is over the button.
  if (v)
    ShowNormal();
  else
    ShowDisabled();
}

TCursor TclCustomButton::GetCursor() const { return label_ ? label_->Cursor() : Cursor(); }

void TclCustomButton::SetCursor(TCursor c) {
  TclCustomControl::SetCursor(c);
  if (label_) label_->SetCursor(c);
}

void TclCustomButton::SetOnClick(TNotifyEvent e) {
  // The handler is kept in click_, not in OnClick; the label's click reaches it through DoClick.
  click_ = e;
  UpdateCursor();
}

void TclCustomButton::UpdateCursor() {
  // The hand cursor appears only when the button is enabled and has a bound handler; a disabled
  // button with a handler gets crDefault. SetCursor passes the cursor on to the label.
  SetCursor(GetEnabled() && click_.Bound() ? handCursor_ : crDefault);
}

void TclCustomButton::MouseEnter() {
  hot_ = true;
  RefreshState();
}

void TclCustomButton::MouseLeave() {
  hot_ = false;
  RefreshState();
}

void TclCustomButton::RefreshState() {
  // A disabled button keeps its disabled look and raises no OnStateChange, though hot_ has already
  // been updated.
  if (!GetEnabled()) return;
  if (hot_)
    ShowHot();
  else
    ShowNormal();
  OnStateChange(this);
}

void TclCustomButton::BringToFront() {
  TclCustomControl::BringToFront();
  if (label_) label_->BringToFront();
}

void TclCustomButton::SetCaptionAsHint(const std::wstring& text) {
  if (!label_) return;
  label_->Hint = text;
  label_->ShowHint = true;
}

void TclCustomButton::DoClick() { click_(this); }

// Caption and font.

void TclCustomButton::SetFontCharset(BYTE charset) {
  // Each font setter changes the caption label and then calls CaptionChanged, so caption buttons
  // can refit the font.
  if (TLabel* caption = CaptionTarget()) {
    caption->Font.SetCharset(charset);
    CaptionChanged();
  }
}

void TclCustomButton::SetFontName(const char* name) {
  TLabel* caption = CaptionTarget();
  if (!caption || !name || !*name) return;
  caption->Font.SetName(Widen(name));
  CaptionChanged();
}

void TclCustomButton::SetFontHeight(int height) {
  if (TLabel* caption = CaptionTarget()) {
    caption->Font.SetHeight(height);
    CaptionChanged();
  }
}

void TclCustomButton::SetFontStyle(unsigned style) {
  if (TLabel* caption = CaptionTarget()) {
    caption->Font.SetStyle(style);
    CaptionChanged();
  }
}

void TclCustomButton::SetCaption(const std::wstring& text) {
  if (TLabel* caption = CaptionTarget()) {
    caption->SetCaption(text);
    CaptionChanged();
  }
}

std::wstring TclCustomButton::ProbeText() const {
  if (TLabel* caption = CaptionTarget()) return caption->Caption();
  return label_ ? label_->Hint : std::wstring();
}

// Shape and caption buttons.

bool TclShapeCaptionButton::CreateInnerControls() {
  if (!TclCustomButton::CreateInnerControls()) return false;
  face_ = AddPart(new TShape(Owner()));
  caption_ = AddPart(new TLabel(Owner()));
  // Face then caption are added as parts, so raising puts the face under the caption and the inner
  // label over both.
  return face_ && caption_;
}

void TclShapeCaptionButton::SetupInnerControls() {
  TclCustomButton::SetupInnerControls();
  face_->Shape = stRectangle;
  caption_->SetTransparent(true);
  // A caption set before SetParent is kept; only an empty one becomes a space.
  if (caption_->Caption().empty()) caption_->SetCaption(L" ");
  caption_->SetAutoSize(false);
  caption_->SetAlignment(taCenter);
  caption_->SetLayout(tlCenter);
  caption_->SetWordWrap(true);
  caption_->SetBounds(left_, top_, width_, height_);
}

void TclShapeCaptionButton::SetBounds(int left, int top, int width, int height) {
  if (face_) face_->SetBounds(left, top, width, height);
  if (caption_) caption_->SetBounds(left, top, width, height);
  TclCustomButton::SetBounds(left, top, width, height);
}

void TclShapeCaptionButton::ShowColours(TColor text, TColor pen, TColor brush) {
  if (caption_) caption_->Font.SetColor(text);
  if (!face_) return;
  face_->Pen.Color = pen;
  face_->Brush.Color = brush;
  face_->Invalidate();
}

// Caption buttons.

void TclCustomCaptionButton::ShowNormal() { if (label_) label_->Font.SetColor(NormalColour); }
void TclCustomCaptionButton::ShowDisabled() { if (label_) label_->Font.SetColor(DisabledColour); }
void TclCustomCaptionButton::ShowHot() { if (label_) label_->Font.SetColor(HotColour); }

void TclCustomCaptionButton::SetFontHeight(int height) {
  // The requested height is kept apart from the label's own, so each refit starts from it and a
  // shorter caption can grow back.
  if (label_) fontHeight_ = height;
  TclCustomButton::SetFontHeight(height);
}

void TclCustomCaptionButton::CaptionChanged() {
  // Nothing is fitted without a label, before a height was set, or while the label has no width.
  if (!label_ || fontHeight_ == 0 || label_->Width() <= 0) return;
  TBitmap scratch;
  scratch.SetSize(1, 1);
  TCanvas& canvas = scratch.Canvas();
  canvas.Font.Assign(label_->Font);
  int sign = fontHeight_ < 0 ? -1 : 1, size = fontHeight_ * sign;
  for (;; --size) {
    canvas.Font.SetHeight(size * sign);
    // Shrinks one step at a time until the text fits with 4 pixels to spare or the size reaches 9.
    // For example, height -14 on an 80-wide label tries 14, 13 and 12, and stops at 12 if the text
    // is 76 wide, giving -12. A requested size of 9 or less is used unchanged.
    if (size <= 9 || canvas.TextWidth(label_->Caption()) <= label_->Width() - 4) break;
  }
  // Set only when different, so an unchanged fit does not touch the font.
  if (label_->Font.Height() != size * sign) label_->Font.SetHeight(size * sign);
}


// Picture caption buttons.

bool TclBmpCaptionButton::CreateInnerControls() {
  // Hidden with the button; shown one at a time by its state.
  for (auto*& image : images_) {
    image = AddPart(new TImage(Owner()), kFollowAnchors | kFollowHiding);
    if (!image) return false;
  }
  return TclCustomCaptionButton::CreateInnerControls();
}

void TclBmpCaptionButton::SetBounds(int left, int top, int width, int height) {
  // Images are only moved and keep their picture's size; the button's size goes to the label.
  for (TImage* image : images_)
    if (image) image->SetBounds(left, top, image->Width(), image->Height());
  TclCustomCaptionButton::SetBounds(left, top, width, height);
}

void TclBmpCaptionButton::ShowOnly(int which) {
  shown_ = which;
  // While hidden only the choice is recorded; SetVisible(true) calls the Show method again to
  // display it.
  if (!Visible()) return;
  for (int i = 0; i < 3; ++i)
    if (images_[i]) images_[i]->SetVisible(i == which);
}

void TclBmpCaptionButton::ShowNormal() {
  TclCustomCaptionButton::ShowNormal();
  ShowOnly(0);
}

void TclBmpCaptionButton::ShowHot() {
  TclCustomCaptionButton::ShowHot();
  ShowOnly(1);
}

void TclBmpCaptionButton::ShowDisabled() {
  TclCustomCaptionButton::ShowDisabled();
  ShowOnly(2);
}

int TclBmpCaptionButton::ProbePicture() const {
  TImage* image = images_[shown_];
  // Gives -1 when the chosen picture is missing or hidden, for instance while the button is
  // hidden.
  return image && image->Visible() ? image->ProbePicture() : -1;
}

// Picture buttons.

bool TclImageButton::CreateInnerControls() {
  image_ = AddPart(new TImage(Owner()));
  return image_ && TclCustomButton::CreateInnerControls();
}

void TclImageButton::SetupInnerControls() {
  TclCustomButton::SetupInnerControls();
  label_->OnMouseDown.Bind([](void* d, TObject*, TMouseButton b, TShiftState, int, int) {
    static_cast<TclImageButton*>(d)->MouseDownHandler(b);
  }, this);
  label_->OnMouseUp.Bind([](void* d, TObject*, TMouseButton, TShiftState, int, int) {
    static_cast<TclImageButton*>(d)->MouseUpHandler();
  }, this);
  image_->SetAutoSize(true);
  // Loads the normal picture while auto-size is on, so the control, label and image below all take
  // its size.
  ShowNormal();
  // The base control's SetBounds is called directly, because this class's own SetBounds would keep
  // the old size without Stretch.
  TclCustomControl::SetBounds(left_, top_, image_->Width(), image_->Height());
  label_->SetBounds(left_, top_, image_->Width(), image_->Height());
  image_->SetBounds(left_, top_, image_->Width(), image_->Height());
  // With Stretch the image size is frozen, and later SetBounds calls stretch the picture.
  if (Stretch) {
    image_->SetAutoSize(false);
    image_->SetStretch(true);
  }
}

// For example, a 24x24 picture without Stretch and SetBounds(10, 10, 100, 30) give bounds (10, 10,
// 24, 24).
void TclImageButton::SetBounds(int left, int top, int width, int height) {
  // Without stretching the button keeps its picture's size.
  if (!Stretch) width = width_, height = height_;
  if (image_) image_->SetBounds(left, top, width, height);
  TclCustomButton::SetBounds(left, top, width, height);
}

void TclImageButton::SetEnabled(bool v) {
  TclCustomButton::SetEnabled(v);
  RefreshImage();
}

void TclImageButton::MouseEnter() {
  // Unlike the base, there is no RefreshState here, so picture buttons raise no OnStateChange.
  hot_ = true;
  RefreshImage();
}

void TclImageButton::MouseLeave() {
  hot_ = false;
  RefreshImage();
}

void TclImageButton::MouseDownHandler(TMouseButton button) {
  if (button != mbLeft) return;
  pressed_ = true;
  RefreshImage();
}

void TclImageButton::MouseUpHandler() {
  // The high bit 0x8000 of GetKeyState means the left button is still down; in that case, or when
  // nothing was pressed, the release is ignored.
  if ((GetKeyState(VK_LBUTTON) & 0x8000) || !pressed_) return;
  pressed_ = false;
  RefreshImage();
}

void TclImageButton::RefreshImage() {
  if (!GetEnabled())
    ShowDisabled();
  else if (pressed_)
    ShowPressed();
  else if (hot_)
    ShowHot();
  else
    ShowNormal();
}

void TclImageButton::SetImageId(int id) {
  if (id == currentId_ || !image_) return;
  currentId_ = id;
  if (id != -1)  // -1 keeps the last picture
    LoadResourceImage(image_, id, ResourceKind);
}

// Face and caption buttons.

void TclCaptionButton::SetupInnerControls() {
  TclShapeCaptionButton::SetupInnerControls();
  face_->Brush.Style = bsSolid;
  // FrameWidth is read only here, when the parent is set.
  face_->Pen.Width = FrameWidth;
  ShowNormal();
}

// Three-piece picture buttons.

bool TclCustomResourceImageButton::CreateInnerControls() {
  if (!TclCustomButton::CreateInnerControls()) return false;
  // Raised left, right, middle, under the inner label.
  if (Ids[kNormal + kLeft] != -1) pieces_[kLeft] = AddPart(new TImage(Owner()));
  if (Ids[kNormal + kRight] != -1) pieces_[kRight] = AddPart(new TImage(Owner()));
  // The middle piece is made even when its ids are -1, since PlacePieces needs it.
  pieces_[kMiddle] = AddPart(new TImage(Owner()));
  return true;
}

void TclCustomResourceImageButton::LoadPictures(int state) {
  for (int i = 0; i < 3; ++i) {
    // Ids are indexed by state plus piece: the hot state reads Ids[6], Ids[7] and Ids[8].
    const int id = Ids[state + i];
    // Missing pieces are skipped and unchanged ids are not reloaded; loaded_ records the id even
    // when the load fails.
    if (pieces_[i] && id != loaded_[i]) {
      loaded_[i] = id;
      LoadResourceImage(pieces_[i], id, ImageKind);
    }
  }
  PlacePieces();
}

void TclCustomResourceImageButton::SetupInnerControls() {
  TclCustomButton::SetupInnerControls();
  for (TImage* piece : pieces_)
    if (piece) piece->SetAutoSize(true);
  LoadPictures(kNormal);
  TImage* middle = pieces_[kMiddle];
  if (Stretch) {
    // With Stretch the button keeps its width and takes the middle picture's height; otherwise it
    // takes the middle picture's size.
    TclCustomButton::SetBounds(left_, top_, width_, middle->Height());
    middle->SetAutoSize(false);
    middle->SetStretch(true);
  } else {
    TclCustomButton::SetBounds(left_, top_, middle->Width(), middle->Height());
  }
  PlacePieces();
}

void TclCustomResourceImageButton::SetBounds(int left, int top, int width, int height) {
  (void)height;
  // The height is always the stored one, and so is the width without Stretch.
  TclCustomButton::SetBounds(left, top, Stretch ? width : width_, height_);
  PlacePieces();
}

// Left piece at the button's left, the middle after it, the right piece after the middle; with Stretch
// the middle fills what the side pieces leave of the button's width.
void TclCustomResourceImageButton::PlacePieces() {
  TImage* middle = pieces_[kMiddle];
  if (!middle) return;
  int x = left_;
  const int leftWidth = pieces_[kLeft] ? pieces_[kLeft]->Width() : 0;
  const int rightWidth = pieces_[kRight] ? pieces_[kRight]->Width() : 0;
  if (pieces_[kLeft]) pieces_[kLeft]->SetBounds(x, top_, leftWidth, pieces_[kLeft]->Height());
  x += leftWidth;
  // For example, with width_ 100, 5-pixel side pieces and Stretch: the left piece sits at left_,
  // the middle at left_+5 and 90 wide, and the right piece at left_+95.
  const int middleWidth = Stretch ? width_ - leftWidth - rightWidth : middle->Width();
  middle->SetBounds(x, top_, middleWidth, Stretch ? height_ : middle->Height());
  x += middleWidth;
  if (pieces_[kRight]) pieces_[kRight]->SetBounds(x, top_, rightWidth, pieces_[kRight]->Height());
}

// Progress bars.

void TclCustomProgressBar::SetParent(TWinControl* parent) {
  TclCustomControl::SetParent(parent);
  if (parent) {
    SetupInnerControls();
    BringToFront();
  }
}
