// PNG pictures drawn with per-pixel alpha, and the picture holder of images.
#pragma once

#include "framework/graphics.h"

namespace fw {

class TStream;

// A decoded PNG kept as a premultiplied 32-bit DIB for AlphaBlend.
class TPngImage : public TGraphic {
 public:
  TPngImage() { Transparent = true; }
  ~TPngImage() override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool LoadFromMemory(const void* data, size_t size, std::string* error = nullptr);
  void LoadFromStream(TStream& stream);  // throws EInvalidGraphic
  bool LoadFromResource(HINSTANCE instance, int id, const wchar_t* type = L"BINRES");
  void Draw(HDC dc, const RECT& r) override;
  // The straight-alpha colour of one pixel as 0xAARRGGBB.
  uint32_t PixelARGB(int x, int y) const;

 private:
  void Release();
  int width_ = 0, height_ = 0;
  HBITMAP bitmap_ = nullptr;
  uint32_t* bits_ = nullptr;
  std::vector<uint32_t> straight_;
};

// Holds the graphic an image shows; ResourceId remembers the resource it came from (-1: none).
class TPicture {
 public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;
  TGraphic* Graphic() const { return graphic_.get(); }
  void SetGraphic(std::unique_ptr<TGraphic> graphic, int resourceId = -1);
  void Clear() { SetGraphic(nullptr); }
  TBitmap& Bitmap();  // makes an empty bitmap when the picture holds none
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  int ResourceId() const { return resourceId_; }
  bool LoadPngResource(HINSTANCE instance, int id, const wchar_t* type = L"BINRES");
  bool LoadBitmapResource(HINSTANCE instance, int id);
  void Changed() { OnChange(nullptr); }

  TNotifyEvent OnChange;

 private:
  static void GraphicChanged(void* self, TObject*);
  std::unique_ptr<TGraphic> graphic_;
  int resourceId_ = -1;
};

}  // namespace fw
