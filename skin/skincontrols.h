// The skinned control family: buttons (caption, shape and caption, picture and three-piece picture
// buttons), check box, progress bar and the strips that move and resize a borderless window, all drawn
// from resource pictures and shapes. A composite control is made of framework controls owned by its
// owner and placed on its parent; the control forwards geometry, visibility and anchors to them.
// Building order: construct, CreateInnerControls (false: delete it), SetParent, then geometry,
// enabled state and captions.
#pragma once

#include <vector>

#include "framework/forms.h"
#include "framework/stdctrls.h"

// Picture kinds of LoadResourceImage: a "BINRES" PNG, any other value a bitmap resource.
constexpr int kPictureBitmap = 1, kPicturePng = 2;

class TclCustomControl : public fw::TControl {
public:
  explicit TclCustomControl(fw::TComponent* owner) : fw::TControl(owner) {}
  const wchar_t* ClassName() const override { return L"TclCustomControl"; }

  // Each acts on the control's parts (AddPart), then on the control itself.
  void SetParent(fw::TWinControl* parent) override;
  virtual void SetAnchors(fw::TAnchors anchors);
  void SetVisible(bool v) override;
  virtual void SetAlign(fw::TAlign align) { fw::TControl::SetAlign(align); }
  virtual bool GetVisible() const { return Visible(); }
  virtual int GetTop() const { return Top(); }
  virtual int GetLeft() const { return Left(); }
  virtual int GetHeight() const { return Height(); }
  virtual int GetWidth() const { return Width(); }
  virtual bool GetEnabled() const { return Enabled(); }
  virtual fw::TCursor GetCursor() const { return Cursor(); }
  virtual fw::TNotifyEvent GetOnClick() const { return OnClick; }
  virtual void SetOnClick(fw::TNotifyEvent e) { OnClick = e; }
  void SetOnClick(fw::TNotifyEvent::Code code, void* data) {
    fw::TNotifyEvent e;
    e.Bind(code, data);
    SetOnClick(e);
  }
  // Raises the parts in the order they were added.
  virtual void BringToFront();
  // The composite itself draws nothing and never takes the mouse: its parts do.
  bool HitTest(int, int) const override { return false; }

protected:
  // What a part follows of the control besides its parent: its anchors, its showing and hiding, or
  // only its hiding (a part that the control's state shows).
  enum : unsigned { kFollowAnchors = 1, kFollowVisible = 2, kFollowHiding = 4, kFollowAll = 3 };
  // A framework control drawn with this one (placed by the control's SetBounds); null stays null.
  template <class T>
  T* AddPart(T* part, unsigned follows = kFollowAll) {
    if (part) parts_.push_back({part, follows});
    return part;
  }

private:
  struct Part {
    fw::TControl* control;
    unsigned follows;
  };
  std::vector<Part> parts_;
};

// A button whose visible and clickable area is an invisible label on top of its pictures.
class TclCustomButton : public TclCustomControl {
public:
  explicit TclCustomButton(fw::TComponent* owner) : TclCustomControl(owner) {}
  const wchar_t* ClassName() const override { return L"TclCustomButton"; }

  void SetParent(fw::TWinControl* parent) override;
  void SetAnchors(fw::TAnchors anchors) override;
  void SetBounds(int left, int top, int width, int height) override;
  void SetVisible(bool v) override;
  void SetEnabled(bool v) override;
  bool GetEnabled() const override;
  fw::TCursor GetCursor() const override;
  void SetCursor(fw::TCursor c) override;
  fw::TNotifyEvent GetOnClick() const override { return click_; }
  void SetOnClick(fw::TNotifyEvent e) override;
  using TclCustomControl::SetOnClick;
  void BringToFront() override;

  virtual void RefreshState();
  virtual void MouseEnter();
  virtual void MouseLeave();
  virtual void SetupInnerControls();
  virtual void UpdateCursor();
  virtual void ShowNormal() {}
  virtual void ShowDisabled() {}
  virtual void ShowHot() {}
  virtual bool CreateInnerControls();
  // The font operations and the caption act on the caption label (CaptionTarget); without one they
  // do nothing.
  virtual void SetFontCharset(BYTE charset);
  virtual void SetFontName(const char* name);
  virtual void SetFontHeight(int height);
  virtual void SetFontStyle(unsigned style);
  virtual void SetCaption(const std::wstring& text);

  void DoClick();
  fw::TLabel* InnerLabel() const { return label_; }
  // A picture button's caption: the inner label's hint, with hints on.
  void SetCaptionAsHint(const std::wstring& text);
  bool Hot() const { return hot_; }
  fw::TNotifyEvent OnStateChange;
  // The caption label's text; without one, the inner label's hint.
  std::wstring ProbeText() const override;

protected:
  // The label that shows the caption; none in the base.
  virtual fw::TLabel* CaptionTarget() const { return nullptr; }
  // After the caption or its font changed.
  virtual void CaptionChanged() {}

  fw::TLabel* label_ = nullptr;
  fw::TNotifyEvent click_;
  bool hot_ = false;
  fw::TCursor handCursor_ = fw::crHandPoint;
};

// A shape under a caption label, both as large as the button; the font setters and the caption act
// on the label.
class TclShapeCaptionButton : public TclCustomButton {
public:
  using TclCustomButton::TclCustomButton;
  const wchar_t* ClassName() const override { return L"TclShapeCaptionButton"; }
  bool CreateInnerControls() override;
  void SetupInnerControls() override;
  void SetBounds(int left, int top, int width, int height) override;

  fw::TShape* Face() const { return face_; }
  fw::TLabel* CaptionLabel() const { return caption_; }

protected:
  fw::TLabel* CaptionTarget() const override { return caption_; }
  // The caption's colour and the face's pen and brush colours; the face is painted again.
  void ShowColours(fw::TColor text, fw::TColor pen, fw::TColor brush);

  fw::TShape* face_ = nullptr;
  fw::TLabel* caption_ = nullptr;
};

// A button with a caption in three colours.
class TclCustomCaptionButton : public TclCustomButton {
public:
  using TclCustomButton::TclCustomButton;
  const wchar_t* ClassName() const override { return L"TclCustomCaptionButton"; }
  void ShowNormal() override;
  void ShowDisabled() override;
  void ShowHot() override;
  void SetFontHeight(int height) override;

  fw::TColor NormalColour = 0x000000, DisabledColour = 0x808080, HotColour = 0x800080;

protected:
  fw::TLabel* CaptionTarget() const override { return label_; }
  // A caption wider than the button in its font (a long translation) gets a smaller font, so it
  // stays on one line inside the button.
  void CaptionChanged() override;

private:
  int fontHeight_ = 0;  // as asked; 0 until set
};

// A caption button on three pictures (normal, hot, disabled), of which one is shown at a time.
class TclBmpCaptionButton : public TclCustomCaptionButton {
public:
  using TclCustomCaptionButton::TclCustomCaptionButton;
  const wchar_t* ClassName() const override { return L"TclBmpCaptionButton"; }
  bool CreateInnerControls() override;
  void SetBounds(int left, int top, int width, int height) override;
  void ShowNormal() override;
  void ShowDisabled() override;
  void ShowHot() override;
  int ProbePicture() const override;

  // 0 normal, 1 hot, 2 disabled.
  fw::TImage* Picture(int which) const { return images_[which]; }

private:
  void ShowOnly(int which);
  fw::TImage* images_[3] = {nullptr, nullptr, nullptr};
  int shown_ = 0;
};

// A picture button: normal, disabled, hot and pressed pictures; its caption is only its hint.
class TclImageButton : public TclCustomButton {
public:
  using TclCustomButton::TclCustomButton;
  const wchar_t* ClassName() const override { return L"TclImageButton"; }
  bool CreateInnerControls() override;
  void SetupInnerControls() override;
  void SetBounds(int left, int top, int width, int height) override;
  void SetEnabled(bool v) override;
  void MouseEnter() override;
  void MouseLeave() override;
  void ShowNormal() override { SetImageId(NormalId); }
  void ShowDisabled() override { SetImageId(DisabledId); }
  void ShowHot() override { SetImageId(HotId); }
  void SetCaption(const std::wstring& text) override { SetCaptionAsHint(text); }
  int ProbePicture() const override { return image_ ? image_->ProbePicture() : -1; }

  virtual void MouseDownHandler(fw::TMouseButton button);
  virtual void MouseUpHandler();
  virtual void ShowPressed() { SetImageId(PressedId); }
  virtual void RefreshImage();
  void SetImageId(int id);
  fw::TImage* Image() const { return image_; }

  int NormalId = -1, DisabledId = -1, HotId = -1, PressedId = -1;
  bool Stretch = true;
  int ResourceKind = kPictureBitmap;

private:
  fw::TImage* image_ = nullptr;
  int currentId_ = -1;
  bool pressed_ = false;
};

// A face of one colour per state with a centred, word-wrapped caption; frame width 0 draws the face
// without a border of the caption's colour. SetParent applies the frame width, so it is set before.
class TclCaptionButton : public TclShapeCaptionButton {
public:
  using TclShapeCaptionButton::TclShapeCaptionButton;
  const wchar_t* ClassName() const override { return L"TclCaptionButton"; }
  void SetupInnerControls() override;
  void ShowNormal() override { ShowFace(CaptionNormal, FaceNormal); }
  void ShowDisabled() override { ShowFace(CaptionDisabled, FaceDisabled); }
  void ShowHot() override { ShowFace(CaptionHot, FaceHot); }

  fw::TColor CaptionNormal = fw::clBlack, CaptionDisabled = RGB(128, 128, 128), CaptionHot = RGB(128, 0, 128);
  fw::TColor FaceNormal = fw::clWhite, FaceDisabled = fw::clWhite, FaceHot = fw::clWhite;
  int FrameWidth = 1;

private:
  void ShowFace(fw::TColor caption, fw::TColor face) { ShowColours(caption, FrameWidth ? caption : face, face); }
};

// A picture button of up to three pieces side by side (left, middle, right) from resources, with
// pictures for the normal, disabled and hot states; its caption is only its hint.
class TclCustomResourceImageButton : public TclCustomButton {
public:
  using TclCustomButton::TclCustomButton;
  const wchar_t* ClassName() const override { return L"TclCustomResourceImageButton"; }
  bool CreateInnerControls() override;
  void SetupInnerControls() override;
  // Top moves every piece; the width stretches the middle piece only with Stretch set; the height is
  // the middle picture's.
  void SetBounds(int left, int top, int width, int height) override;
  void ShowNormal() override { LoadPictures(kNormal); }
  void ShowDisabled() override { LoadPictures(Ids[kDisabled + kMiddle] != -1 ? kDisabled : kNormal); }
  void ShowHot() override { LoadPictures(Ids[kHot + kMiddle] != -1 ? kHot : kNormal); }
  void SetCaption(const std::wstring& text) override { SetCaptionAsHint(text); }
  int ProbePicture() const override { return pieces_[kMiddle] ? pieces_[kMiddle]->ProbePicture() : -1; }

  // Picture ids: left, right and middle for the normal state, then the disabled, then the hot state.
  static constexpr int kLeft = 0, kRight = 1, kMiddle = 2, kNormal = 0, kDisabled = 3, kHot = 6;
  int Ids[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  bool Stretch = true;
  int ImageKind = kPictureBitmap;

private:
  void LoadPictures(int state);
  void PlacePieces();
  fw::TImage* pieces_[3] = {nullptr, nullptr, nullptr};  // left, right, middle
  int loaded_[3] = {-1, -1, -1};
};

class TclCustomProgressBar : public TclCustomControl {
public:
  using TclCustomControl::TclCustomControl;
  const wchar_t* ClassName() const override { return L"TclCustomProgressBar"; }
  void SetParent(fw::TWinControl* parent) override;
  virtual void SetupInnerControls() {}
  virtual float GetPosition() const { return position_; }
  virtual void SetPosition(float percent) { position_ = percent; }
  virtual bool CreateInnerControls() { return true; }

protected:
  float position_ = 0.0f;
};

// A framework image that sizes itself to its picture.
class TclImage : public fw::TImage {
public:
  explicit TclImage(fw::TComponent* owner) : fw::TImage(owner) { SetAutoSize(true); }
  const wchar_t* ClassName() const override { return L"TclImage"; }
};

// An image loaded from a resource by id and kind; -1 loads nothing.
class TclResImage : public TclImage {
public:
  using TclImage::TclImage;
  const wchar_t* ClassName() const override { return L"TclResImage"; }
  virtual void SetResourceId(int id);
  int ResourceId() const { return resourceId_; }
  int ResourceKind = kPictureBitmap;

private:
  int resourceId_ = -1;
};

// A three-state check box drawn from six pictures: 0 unchecked, 1 checked, 2 third state.
class TclCheckBox : public TclResImage {
public:
  explicit TclCheckBox(fw::TComponent* owner);
  const wchar_t* ClassName() const override { return L"TclCheckBox"; }
  void SetParent(fw::TWinControl* parent) override;
  void SetEnabled(bool v) override;
  virtual int GetStateImageId() const;
  virtual void SetCheckState(int state);
  int CheckState() const { return state_; }
  void SetChecked(bool checked) { SetCheckState(checked ? 1 : 0); }
  bool GetChecked() const { return state_ == 1 || state_ == 2; }
  void ToggleOnClick();
  int ProbeCheck() const override { return state_; }

  int CheckedId = -1, CheckedDisabledId = -1, UncheckedId = -1, UncheckedDisabledId = -1, ThirdId = -1,
      ThirdDisabledId = -1;
  fw::TNotifyEvent OnCheckClick, OnChange;

private:
  uint8_t state_ = 0;
};

// An invisible strip that drags its parent window with the left button.
class TclFormMove : public fw::TControl {
public:
  explicit TclFormMove(fw::TComponent* owner);
  const wchar_t* ClassName() const override { return L"TclFormMove"; }
  void MouseDown(fw::TMouseButton b, fw::TShiftState s, int x, int y) override;
  void MouseMove(fw::TShiftState s, int x, int y) override;
  void MouseUp(fw::TMouseButton b, fw::TShiftState s, int x, int y) override;

private:
  void Follow(int x, int y);
  bool dragging_ = false;
  int pressX_ = 0, pressY_ = 0;
};

// An invisible strip along an edge or corner that resizes its parent window.
class TclFormResize : public fw::TControl {
public:
  explicit TclFormResize(fw::TComponent* owner) : fw::TControl(owner) {}
  const wchar_t* ClassName() const override { return L"TclFormResize"; }
  // 1 left, 2 right, 8 bottom, 9 bottom-left, 10 bottom-right; other codes are ignored.
  void SetEdge(int code);
  int Edge() const { return edge_; }
  void MouseDown(fw::TMouseButton b, fw::TShiftState s, int x, int y) override;
  void MouseMove(fw::TShiftState s, int x, int y) override;
  void MouseUp(fw::TMouseButton b, fw::TShiftState s, int x, int y) override;

private:
  void Resize(int x, int y);
  bool dragging_ = false;
  int pressX_ = 0, pressY_ = 0, edge_ = 0;
};

// The control after CreateInnerControls, or null (the control deleted) when that fails.
template <class T>
T* Built(T* control) {
  if (!control) return nullptr;
  if (!control->CreateInnerControls()) {
    delete control;
    return nullptr;
  }
  return control;
}

// Loads a picture into an image: kind 2 a "BINRES" PNG, else a bitmap resource; false for -1 or a
// missing resource, which leaves the image's picture as it was.
bool LoadBinresPng(fw::TImage* image, int id);
bool LoadResourceImage(fw::TImage* image, int id, int kind);
// Tests: the "BINRES" picture `id` loads as if it were missing (-1: none).
void HidePictureForTest(int id);
