// Windowless controls painted and hit-tested by their form: label, image, shape.
#pragma once

#include "framework/controls.h"
#include "framework/pngimage.h"

namespace fw {

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner);
  const wchar_t* ClassName() const override { return L"TLabel"; }

  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout l);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);
  void Paint(TCanvas& canvas) override;
  // The size the text needs: with word wrap at the current width, else on its own lines.
  SIZE MeasureText() const;

 protected:
  void FontChanged() override { AdjustSize(), Invalidate(); }
  void CaptionChanged() override { AdjustSize(), Invalidate(); }
  void BoundsChanged() override;

 private:
  void AdjustSize();
  UINT TextFlags() const;
  bool autoSize_ = true, wordWrap_ = false, transparent_ = false, adjusting_ = false;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
};

class TImage : public TControl {
 public:
  explicit TImage(TComponent* owner);
  const wchar_t* ClassName() const override { return L"TImage"; }

  TPicture Picture;
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v);
  bool Center() const { return center_; }
  void SetCenter(bool v);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);
  // Without a picture the image gets a bitmap of its own size to draw on.
  TCanvas& Canvas();
  void Paint(TCanvas& canvas) override;
  int ProbePicture() const override { return Picture.Graphic() ? Picture.ResourceId() : -1; }

 private:
  static void PictureChanged(void* self, TObject*);
  bool autoSize_ = false, stretch_ = false, center_ = false, transparent_ = false;
};

enum TShapeType { stRectangle, stRoundRect, stEllipse };

class TShape : public TControl {
 public:
  explicit TShape(TComponent* owner) : TControl(owner) { width_ = height_ = 65; }
  const wchar_t* ClassName() const override { return L"TShape"; }
  TPen Pen;
  TBrush Brush;
  TShapeType Shape = stRectangle;
  void Paint(TCanvas& canvas) override;
};

}  // namespace fw
