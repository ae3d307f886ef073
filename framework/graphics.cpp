/*
 * Wraps GDI objects for drawing: a font builds its handle lazily and drops it when a property
 * changes, and a canvas creates pens and brushes for each drawing call and restores the device
 * context afterward. A bitmap owns a 32-bit DIB section; blits go through a memory DC that
 * Canvas() creates on first use, while pixel reads go straight to the DIB bits.
 */
#include "framework/graphics.h"

#include <cstring>

namespace fw {

TFont::~TFont() {
  if (handle_) DeleteObject(handle_);
}

// Any property that affects the HFONT discards the handle so the next Handle() call rebuilds it;
// listeners are then notified.
void TFont::Changed() {
  if (handle_) DeleteObject(handle_);
  handle_ = nullptr;
  OnChange(nullptr);
}

void TFont::SetName(const std::wstring& name) {
  if (name != name_) name_ = name, Changed();
}
void TFont::SetHeight(int height) {
  if (height != height_) height_ = height, Changed();
}
void TFont::SetCharset(BYTE charset) {
  if (charset != charset_) charset_ = charset, Changed();
}
void TFont::SetStyle(unsigned style) {
  if (style != style_) style_ = style, Changed();
}
// Colour is applied with SetTextColor, not stored in the HFONT, so the handle is kept.
void TFont::SetColor(TColor color) {
  if (color != color_) color_ = color, OnChange(nullptr);
}

void TFont::Assign(const TFont& other) {
  name_ = other.name_, height_ = other.height_, charset_ = other.charset_;
  style_ = other.style_, color_ = other.color_;
  Changed();
}

HFONT TFont::Handle() {
  if (!handle_) {
    LOGFONTW lf = {};
    lf.lfHeight = height_;
    lf.lfWeight = (style_ & fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (style_ & fsItalic) != 0;
    lf.lfUnderline = (style_ & fsUnderline) != 0;
    lf.lfStrikeOut = (style_ & fsStrikeOut) != 0;
    lf.lfCharSet = charset_;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    // lf was zeroed, so copying at most LF_FACESIZE - 1 characters leaves the face name
    // null-terminated.
    wcsncpy(lf.lfFaceName, name_.c_str(), LF_FACESIZE - 1);
    handle_ = CreateFontIndirectW(&lf);
  }
  return handle_;
}

TCanvas::~TCanvas() { Restore(); }

void TCanvas::SetHandle(HDC dc) {
  Restore();
  dc_ = dc;
}

void TCanvas::Restore() {
  if (dc_) {
    // Original objects go back before the created pen and brush are deleted, as GDI will not
    // delete an object selected into a DC.
    if (oldPen_) SelectObject(dc_, oldPen_);
    if (oldBrush_) SelectObject(dc_, oldBrush_);
    if (oldFont_) SelectObject(dc_, oldFont_);
  }
  oldPen_ = oldBrush_ = oldFont_ = nullptr;
  if (pen_) DeleteObject(pen_);
  if (brush_) DeleteObject(brush_);
  pen_ = nullptr;
  brush_ = nullptr;
}

void TCanvas::Select(bool pen, bool brush, bool font) {
  Restore();
  if (pen) {
    // A clear pen or a width of 0 or less selects the stock null pen, which is never deleted; pen_
    // stays null.
    pen_ = (Pen.Style == psClear || Pen.Width <= 0) ? nullptr : CreatePen(PS_SOLID, Pen.Width, Pen.Color);
    oldPen_ = SelectObject(dc_, pen_ ? (HGDIOBJ)pen_ : GetStockObject(NULL_PEN));
  }
  if (brush) {
    brush_ = Brush.Style == bsClear ? nullptr : CreateSolidBrush(Brush.Color);
    oldBrush_ = SelectObject(dc_, brush_ ? (HGDIOBJ)brush_ : GetStockObject(NULL_BRUSH));
  }
  if (font) {
    oldFont_ = SelectObject(dc_, Font.Handle());
    SetTextColor(dc_, Font.Color());
    SetBkMode(dc_, Brush.Style == bsClear ? TRANSPARENT : OPAQUE);
    SetBkColor(dc_, Brush.Color);
  }
}

void TCanvas::FillRect(const RECT& r) {
  if (!dc_ || Brush.Style == bsClear) return;
  HBRUSH b = CreateSolidBrush(Brush.Color);
  ::FillRect(dc_, &r, b);
  DeleteObject(b);
}

void TCanvas::FrameRect(const RECT& r) {
  if (!dc_) return;
  HBRUSH b = CreateSolidBrush(Brush.Color);
  ::FrameRect(dc_, &r, b);
  DeleteObject(b);
}

void TCanvas::Rectangle(int l, int t, int r, int b) {
  if (!dc_) return;
  // Each shape selects fresh objects from Pen and Brush and restores the DC at once, so changes to
  // them take effect on the next call.
  Select(true, true, false);
  ::Rectangle(dc_, l, t, r, b);
  Restore();
}

void TCanvas::RoundRect(int l, int t, int r, int b, int w, int h) {
  if (!dc_) return;
  Select(true, true, false);
  ::RoundRect(dc_, l, t, r, b, w, h);
  Restore();
}

void TCanvas::Ellipse(int l, int t, int r, int b) {
  if (!dc_) return;
  Select(true, true, false);
  ::Ellipse(dc_, l, t, r, b);
  Restore();
}

void TCanvas::Polygon(const POINT* points, int count) {
  if (!dc_) return;
  Select(true, true, false);
  ::Polygon(dc_, points, count);
  Restore();
}

void TCanvas::MoveTo(int x, int y) {
  if (dc_) MoveToEx(dc_, x, y, nullptr);
}

void TCanvas::LineTo(int x, int y) {
  if (!dc_) return;
  Select(true, false, false);
  ::LineTo(dc_, x, y);
  Restore();
}

void TCanvas::TextOut(int x, int y, const std::wstring& text) {
  if (!dc_) return;
  Select(false, false, true);
  ::TextOutW(dc_, x, y, text.c_str(), static_cast<int>(text.size()));
  Restore();
}

SIZE TCanvas::TextExtent(const std::wstring& text) {
  SIZE size = {0, 0};
  // Without a DC the screen DC is borrowed to measure with the current font and released
  // afterward.
  HDC dc = dc_ ? dc_ : GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Font.Handle());
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  if (!dc_) ReleaseDC(nullptr, dc);
  return size;
}

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
  RECT r = {x, y, x + graphic.Width(), y + graphic.Height()};
  if (dc_) graphic.Draw(dc_, r);
}

void TCanvas::StretchDraw(const RECT& r, TGraphic& graphic) {
  if (dc_) graphic.Draw(dc_, r);
}

TBitmap::~TBitmap() { Release(); }

void TBitmap::Release() {
  // The canvas goes first so its Restore runs while the memory DC exists; the bitmap is deselected
  // before DC and bitmap are deleted.
  canvas_.reset();
  if (dc_) {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  if (bitmap_) DeleteObject(bitmap_);
  dc_ = nullptr, bitmap_ = nullptr, bits_ = nullptr, old_ = nullptr;
}

void TBitmap::SetSize(int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (width == width_ && height == height_) return;
  HBITMAP bitmap = nullptr;
  void* bits = nullptr;
  if (width > 0 && height > 0) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so row 0 is the top of the picture.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Throwing here leaves the old bitmap untouched, as Release runs only after the new one
    // exists.
    if (!bitmap) throw EInvalidGraphic(L"Out of system resources");
    auto* dst = static_cast<uint32_t*>(bits);
    for (int i = 0; i < width * height; ++i) dst[i] = 0x00FFFFFF;
    // Copies the overlap of old and new sizes: going from 10x5 to 4x8 copies 5 rows of 4 pixels,
    // and the rest stays white.
    for (int y = 0; y < height && y < height_; ++y)
      memcpy(dst + y * width, bits_ + y * width_, sizeof(uint32_t) * (width < width_ ? width : width_));
  }
  // Released only now because the copy above still read the old bits.
  Release();
  bitmap_ = bitmap, bits_ = static_cast<uint32_t*>(bits), width_ = width, height_ = height;
  OnChange(nullptr);
}

TCanvas& TBitmap::Canvas() {
  if (!canvas_) canvas_.reset(new TCanvas());
  // The memory DC is created only when a bitmap exists; otherwise the canvas has no DC and its
  // drawing calls do nothing.
  if (!dc_ && bitmap_) {
    dc_ = CreateCompatibleDC(nullptr);
    old_ = SelectObject(dc_, bitmap_);
    canvas_->SetHandle(dc_);
  }
  return *canvas_;
}

TColor TBitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return clNone;
  if (dc_) GdiFlush();
  uint32_t p = bits_[y * width_ + x];
  // Pixels are stored 0x00RRGGBB while TColor is 0xBBGGRR: 0x00FF8000 becomes RGB(255, 128, 0) =
  // 0x0080FF.
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// Bottom-left pixel, as rows are top-down; an empty bitmap gives clNone.
TColor TBitmap::TransparentColor() const { return Pixel(0, height_ - 1); }

bool TBitmap::LoadFromHandle(HBITMAP source) {
  BITMAP info;
  if (!source || !GetObjectW(source, sizeof(info), &info)) return false;
  Release();
  // Zeroing the size makes SetSize build a new DIB even when the dimensions match, and makes its
  // copy loop copy nothing.
  width_ = height_ = 0;
  SetSize(info.bmWidth, info.bmHeight);
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(src, source);
  BitBlt(Canvas().Handle(), 0, 0, width_, height_, src, 0, 0, SRCCOPY);
  SelectObject(src, old);
  DeleteDC(src);
  GdiFlush();
  OnChange(nullptr);
  return true;
}

bool TBitmap::LoadFromResourceID(HINSTANCE instance, int id) {
  HBITMAP h = static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!h) return false;
  bool ok = LoadFromHandle(h);
  DeleteObject(h);
  return ok;
}

void TBitmap::Draw(HDC dc, const RECT& r) {
  if (!bitmap_) return;
  Canvas();
  int w = r.right - r.left, h = r.bottom - r.top;
  // Transparent drawing always stretches to r and skips pixels matching the bottom-left colour.
  if (Transparent)
    TransparentBlt(dc, r.left, r.top, w, h, dc_, 0, 0, width_, height_, TransparentColor());
  else if (w == width_ && h == height_)
    BitBlt(dc, r.left, r.top, w, h, dc_, 0, 0, SRCCOPY);
  else {
    // COLORONCOLOR drops rows and columns when shrinking instead of blending them.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, r.left, r.top, w, h, dc_, 0, 0, width_, height_, SRCCOPY);
  }
}

}  // namespace fw
