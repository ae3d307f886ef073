/*
 * Implements painting and sizing for the windowless label, image and shape controls. TLabel
 * measures its caption with the same DrawTextW flags it paints with; with AutoSize it resizes
 * itself through SetBounds, and a re-entry guard keeps BoundsChanged from looping. TImage follows
 * its TPicture through the OnChange binding, resizes to the picture when AutoSize is set, and
 * draws the graphic stretched, centred or at the top left. TShape draws its figure with its own
 * pen and brush inside its bounds.
 */
#include "framework/stdctrls.h"

namespace fw {

TLabel::TLabel(TComponent* owner) : TControl(owner) {
  width_ = 65, height_ = 17;
}

UINT TLabel::TextFlags() const {
  // DT_NOPREFIX keeps an ampersand visible rather than underlining the next character.
  UINT f = DT_EXPANDTABS | DT_NOPREFIX;
  if (wordWrap_) f |= DT_WORDBREAK;
  if (alignment_ == taCenter) f |= DT_CENTER;
  if (alignment_ == taRightJustify) f |= DT_RIGHT;
  if (bidi_ == bdRightToLeft) f |= DT_RTLREADING;
  return f;
}

SIZE TLabel::MeasureText() const {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, const_cast<TFont&>(Font).Handle());
  // With word wrap the width is fixed at the current width so only the height grows; without it a
  // zero width lets DT_CALCRECT return the natural width.
  RECT r = {0, 0, wordWrap_ ? width_ : 0, 0};
  // An empty caption is measured as one space, so an auto-sized label keeps one line's height
  // instead of shrinking to zero.
  std::wstring text = caption_.empty() ? L" " : caption_;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, TextFlags() | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void TLabel::AdjustSize() {
  // adjusting_ stops re-entry: SetBounds leads to BoundsChanged, which calls AdjustSize again when
  // word wrap is on.
  if (!autoSize_ || adjusting_) return;
  adjusting_ = true;
  SIZE s = MeasureText();
  int left = left_;
  // A right-aligned single-line label keeps its right edge, e.g. left 10, width 100 and text 60
  // wide give left 50.
  if (alignment_ == taRightJustify && !wordWrap_) left = left_ + width_ - s.cx;
  SetBounds(left, top_, wordWrap_ ? width_ : s.cx, s.cy);
  adjusting_ = false;
}

void TLabel::BoundsChanged() {
  if (wordWrap_) AdjustSize();
}

void TLabel::SetAutoSize(bool v) {
  autoSize_ = v;
  AdjustSize();
}

void TLabel::SetWordWrap(bool v) {
  if (v == wordWrap_) return;
  wordWrap_ = v;
  AdjustSize();
  Invalidate();
}

void TLabel::SetAlignment(TAlignment a) {
  alignment_ = a;
  Invalidate();
}

void TLabel::SetLayout(TTextLayout l) {
  layout_ = l;
  Invalidate();
}

void TLabel::SetTransparent(bool v) {
  transparent_ = v;
  Invalidate();
}

void TLabel::Paint(TCanvas& canvas) {
  HDC dc = canvas.Handle();
  RECT r = {0, 0, width_, height_};
  if (!transparent_) {
    canvas.Brush.Color = color_;
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(r);
  }
  std::wstring text = caption_;
  if (text.empty()) return;
  HGDIOBJ old = SelectObject(dc, Font.Handle());
  SetBkMode(dc, TRANSPARENT);
  // Disabled labels use the system gray text colour instead of the font colour.
  SetTextColor(dc, enabled_ ? Font.Color() : GetSysColor(COLOR_GRAYTEXT));
  if (layout_ != tlTop) {
    RECT calc = r;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &calc, TextFlags() | DT_CALCRECT);
    int h = calc.bottom - calc.top;
    // For tlCenter and tlBottom the text height is measured and the rectangle moved down, e.g.
    // height 40 and text 16 start at 12 when centred and at 24 at the bottom.
    r.top = layout_ == tlCenter ? (height_ - h) / 2 : height_ - h;
    r.bottom = r.top + h;
  }
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, TextFlags());
  SelectObject(dc, old);
}

TImage::TImage(TComponent* owner) : TControl(owner) {
  width_ = height_ = 105;
  Picture.OnChange.Bind(PictureChanged, this);
}

void TImage::PictureChanged(void* self, TObject*) {
  auto* image = static_cast<TImage*>(self);
  // A picture without size leaves the bounds as they are, but the control still repaints.
  if (image->autoSize_ && image->Picture.Width() > 0 && image->Picture.Height() > 0)
    image->SetBounds(image->left_, image->top_, image->Picture.Width(), image->Picture.Height());
  image->Invalidate();
}

void TImage::SetAutoSize(bool v) {
  autoSize_ = v;
  if (v) PictureChanged(this, nullptr);
}

void TImage::SetStretch(bool v) {
  stretch_ = v;
  Invalidate();
}

void TImage::SetCenter(bool v) {
  center_ = v;
  Invalidate();
}

void TImage::SetTransparent(bool v) {
  transparent_ = v;
  Invalidate();
}

TCanvas& TImage::Canvas() {
  TBitmap& bitmap = Picture.Bitmap();
  // An empty bitmap is sized to the control before its canvas is handed out, so drawing has pixels
  // to land on.
  if (bitmap.Empty()) bitmap.SetSize(width_, height_);
  return bitmap.Canvas();
}

void TImage::Paint(TCanvas& canvas) {
  TGraphic* g = Picture.Graphic();
  if (!g || g->Empty()) return;
  // Only bitmaps take the Transparent setting; other graphics such as PNGs keep their own alpha.
  if (dynamic_cast<TBitmap*>(g)) g->Transparent = transparent_;
  RECT r;
  if (stretch_) {
    r = RECT{0, 0, width_, height_};
  } else {
    // When the picture is larger than the control the offset turns negative, so centring crops it
    // equally on both sides.
    int x = center_ ? (width_ - g->Width()) / 2 : 0;
    int y = center_ ? (height_ - g->Height()) / 2 : 0;
    r = RECT{x, y, x + g->Width(), y + g->Height()};
  }
  g->Draw(canvas.Handle(), r);
}

void TShape::Paint(TCanvas& canvas) {
  canvas.Brush = Brush;
  canvas.Pen = Pen;
  if (Pen.Width <= 0 || Pen.Style == psClear) {
    // No outline: the brush covers the whole bounds.
    canvas.Pen.Style = psClear;
    // With no visible pen a rectangle is simply filled; round shapes get bounds one pixel larger,
    // because GDI draws them without an outline one pixel short on the right and bottom.
    if (Shape == stRectangle) {
      RECT r = {0, 0, width_, height_};
      canvas.FillRect(r);
      return;
    }
    if (Shape == stRoundRect)
      canvas.RoundRect(0, 0, width_ + 1, height_ + 1, 10, 10);
    else
      canvas.Ellipse(0, 0, width_ + 1, height_ + 1);
    return;
  }
  // The pen is centred on the outline, so the figure is inset by half the pen width; e.g. width
  // 100 with pen 4 gives x 2 and w 97.
  int x = Pen.Width / 2;
  int w = width_ - Pen.Width + 1, h = height_ - Pen.Width + 1;
  if (Shape == stRectangle)
    canvas.Rectangle(x, x, x + w, x + h);
  else if (Shape == stRoundRect)
    canvas.RoundRect(x, x, x + w, x + h, 10, 10);
  else
    canvas.Ellipse(x, x, x + w, x + h);
}

}  // namespace fw
