// Fonts, pens, brushes, the canvas and bitmaps over GDI.
#pragma once

#include "framework/fwbase.h"

#include <memory>

namespace fw {

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// Height follows LOGFONT: negative is the character height in pixels, positive the cell height.
class TFont {
 public:
  TFont() = default;
  ~TFont();
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;

  const std::wstring& Name() const { return name_; }
  void SetName(const std::wstring& name);
  int Height() const { return height_; }
  void SetHeight(int height);
  int Size() const { return -MulDiv(height_, 72, 96); }
  void SetSize(int points) { SetHeight(-MulDiv(points, 96, 72)); }
  BYTE Charset() const { return charset_; }
  void SetCharset(BYTE charset);
  unsigned Style() const { return style_; }
  void SetStyle(unsigned style);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  void Assign(const TFont& other);
  HFONT Handle();

  TNotifyEvent OnChange;

 private:
  void Changed();
  std::wstring name_ = L"Arial";
  int height_ = -12;
  BYTE charset_ = DEFAULT_CHARSET;
  unsigned style_ = 0;
  TColor color_ = clBlack;
  HFONT handle_ = nullptr;
};

enum TPenStyle { psSolid, psClear };
enum TBrushStyle { bsSolid, bsClear };

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = psSolid;
};
struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

class TGraphic;

// Drawing on a device context; the objects are selected anew for each call.
class TCanvas {
 public:
  explicit TCanvas(HDC dc = nullptr) : dc_(dc) {}
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  HDC Handle() const { return dc_; }
  void SetHandle(HDC dc);

  TFont Font;
  TPen Pen;
  TBrush Brush;

  void FillRect(const RECT& r);
  void FrameRect(const RECT& r);
  void Rectangle(int l, int t, int r, int b);
  void RoundRect(int l, int t, int r, int b, int w, int h);
  void Ellipse(int l, int t, int r, int b);
  void Polygon(const POINT* points, int count);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  void TextOut(int x, int y, const std::wstring& text);
  SIZE TextExtent(const std::wstring& text);
  int TextWidth(const std::wstring& text) { return TextExtent(text).cx; }
  int TextHeight(const std::wstring& text) { return TextExtent(text).cy; }
  void Draw(int x, int y, TGraphic& graphic);
  void StretchDraw(const RECT& r, TGraphic& graphic);

 private:
  void Select(bool pen, bool brush, bool font);
  void Restore();
  HDC dc_;
  HGDIOBJ oldPen_ = nullptr, oldBrush_ = nullptr, oldFont_ = nullptr;
  HPEN pen_ = nullptr;
  HBRUSH brush_ = nullptr;
};

// A picture that can draw itself into a rectangle of a device context.
class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const { return Width() == 0 || Height() == 0; }
  virtual void Draw(HDC dc, const RECT& r) = 0;
  bool Transparent = false;
  TNotifyEvent OnChange;
};

// A 32-bit top-down DIB section with its own canvas. Transparent drawing keys on the colour of
// the bottom-left pixel.
class TBitmap : public TGraphic {
 public:
  TBitmap() = default;
  ~TBitmap() override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void SetSize(int width, int height);  // keeps the top-left content
  void SetWidth(int w) { SetSize(w, height_); }
  void SetHeight(int h) { SetSize(width_, h); }
  TCanvas& Canvas();
  HBITMAP Handle() const { return bitmap_; }
  uint32_t* Bits() const { return bits_; }  // 0x00RRGGBB per pixel, rows top-down
  TColor Pixel(int x, int y) const;
  TColor TransparentColor() const;
  bool LoadFromResourceID(HINSTANCE instance, int id);
  bool LoadFromHandle(HBITMAP source);
  void Draw(HDC dc, const RECT& r) override;

 private:
  void Release();
  int width_ = 0, height_ = 0;
  HBITMAP bitmap_ = nullptr;
  uint32_t* bits_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::unique_ptr<TCanvas> canvas_;
};

}  // namespace fw
