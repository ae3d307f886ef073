/*
 * TPngImage turns PNG bytes into a 32-bit top-down DIB section with premultiplied alpha for
 * AlphaBlend. It also keeps a straight-alpha copy of the same pixels for PixelARGB. Stream and
 * resource loading both end in LoadFromMemory, which decodes with DecodePng and replaces the held
 * bitmap only once the new one exists. TPicture owns one graphic at a time, forwards that
 * graphic's OnChange to its own OnChange, and remembers the resource id the graphic came from.
 */
#include "framework/pngimage.h"

#include "framework/pngdecode.h"
#include "framework/streams.h"

namespace fw {

TPngImage::~TPngImage() { Release(); }

void TPngImage::Release() {
  // Deleting the DIB section also frees the memory bits_ pointed at, so bits_ is cleared with it.
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = nullptr, bits_ = nullptr, width_ = height_ = 0;
  straight_.clear();
}

bool TPngImage::LoadFromMemory(const void* data, size_t size, std::string* error) {
  PngPixels px;
  if (!DecodePng(data, size, px, error)) return false;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = static_cast<LONG>(px.width);
  // A negative height makes the DIB top-down, matching the decoder's row order, so pixel i has the
  // same index in both.
  bi.bmiHeader.biHeight = -static_cast<LONG>(px.height);
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) {
    if (error) *error = "out of system resources";
    return false;
  }
  // The old bitmap is released only now, so a failed decode or CreateDIBSection leaves the current
  // picture untouched.
  Release();
  bitmap_ = bitmap, bits_ = static_cast<uint32_t*>(bits);
  width_ = static_cast<int>(px.width), height_ = static_cast<int>(px.height);
  size_t n = static_cast<size_t>(width_) * height_;
  straight_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &px.rgba[i * 4];
    uint32_t a = p[3];
    straight_[i] = a << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    // Bitmap colours are premultiplied by alpha/255, e.g. red 200 at alpha 128 becomes 200*128/255
    // = 100, while straight_ keeps 200.
    bits_[i] = a << 24 | (p[0] * a / 255) << 16 | (p[1] * a / 255) << 8 | (p[2] * a / 255);
  }
  // Listeners such as a holding TPicture hear of the change only after the new pixels are in
  // place.
  OnChange(nullptr);
  return true;
}

void TPngImage::LoadFromStream(TStream& stream) {
  // Reads from the current position to the end; a decode failure becomes an EInvalidGraphic
  // carrying the decoder's reason.
  std::vector<uint8_t> data(stream.Size() - stream.Position());
  if (!data.empty()) stream.Read(data.data(), data.size());
  std::string error;
  if (!LoadFromMemory(data.data(), data.size(), &error))
    throw EInvalidGraphic(L"PNG: " + Widen(error.c_str()));
}

bool TPngImage::LoadFromResource(HINSTANCE instance, int id, const wchar_t* type) {
  const void* data = nullptr;
  size_t size = 0;
  if (!FindResourceData(instance, MAKEINTRESOURCEW(id), type, data, size)) return false;
  // The resource bytes are decoded in place without being copied; no error text is asked for.
  return LoadFromMemory(data, size);
}

uint32_t TPngImage::PixelARGB(int x, int y) const {
  // Outside the picture, or with nothing loaded, the result is 0.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return straight_[static_cast<size_t>(y) * width_ + x];
}

void TPngImage::Draw(HDC dc, const RECT& r) {
  if (!bitmap_) return;
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(src, bitmap_);
  // AC_SRC_ALPHA with a constant alpha of 255 makes AlphaBlend use the per-pixel premultiplied
  // alpha, and the whole picture is scaled to r.
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  AlphaBlend(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, src, 0, 0, width_, height_, blend);
  SelectObject(src, old);
  DeleteDC(src);
}

void TPicture::GraphicChanged(void* self, TObject*) { static_cast<TPicture*>(self)->Changed(); }

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic, int resourceId) {
  graphic_ = std::move(graphic);
  resourceId_ = resourceId;
  // Binding the new graphic's change event makes edits to the graphic reach this picture's
  // OnChange.
  if (graphic_) graphic_->OnChange.Bind(GraphicChanged, this);
  Changed();
}

TBitmap& TPicture::Bitmap() {
  // When the picture holds another kind of graphic or none, it is replaced by a new empty TBitmap
  // and the resource id goes back to -1.
  auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get());
  if (!bitmap) {
    SetGraphic(std::unique_ptr<TGraphic>(new TBitmap()));
    bitmap = static_cast<TBitmap*>(graphic_.get());
  }
  return *bitmap;
}

bool TPicture::LoadPngResource(HINSTANCE instance, int id, const wchar_t* type) {
  std::unique_ptr<TPngImage> png(new TPngImage());
  // On failure the current graphic and resource id are kept.
  if (!png->LoadFromResource(instance, id, type)) return false;
  SetGraphic(std::move(png), id);
  return true;
}

bool TPicture::LoadBitmapResource(HINSTANCE instance, int id) {
  std::unique_ptr<TBitmap> bitmap(new TBitmap());
  if (!bitmap->LoadFromResourceID(instance, id)) return false;
  SetGraphic(std::move(bitmap), id);
  return true;
}

}  // namespace fw
