// Bayrunner's caption buttons on a form: the face's and the caption's colours by state, the frame
// of the caption's colour, the hand cursor, clicks and hiding, with the parts of the shared family;
// the resize frame with either kind of grip picture, and without its picture.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "bayrunner/ui/baymsg.h"
#include "bayrunner/ui/bayskin.h"
#include "tests/support/formtest.h"

namespace {

using BaySkinTest = FormTest;

void Mouse(fw::TForm* form, UINT msg, int x, int y, WPARAM keys = 0) {
  SendMessageW(form->Handle(), msg, keys, MAKELPARAM(x, y));
}

struct Clicks {
  int count = 0;
  fw::TObject* sender = nullptr;
  static void Count(void* self, fw::TObject* sender) {
    auto* c = static_cast<Clicks*>(self);
    ++c->count, c->sender = sender;
  }
};

TEST_F(BaySkinTest, CaptionButtonColoursByState) {
  const fw::TColor blue = RGB(51, 153, 204), grey = RGB(153, 153, 153), purple = RGB(128, 0, 128);
  TclCaptionButton* panel = CreatePanelButton(form, L"Panel");
  TclCaptionButton* message = CreateMessageButton(form, L"Message");
  ASSERT_TRUE(panel && message);
  panel->SetBounds(10, 10, 100, 32);
  message->SetBounds(10, 100, 100, 24);
  const struct {
    TclCaptionButton* button;
    bool enabled, hot;
    fw::TColor caption, pen, face;
  } cases[] = {
      // Frame width 0: the pen takes the face's colour.
      {panel, true, false, fw::clWhite, blue, blue},
      {panel, true, true, fw::clWhite, blue, blue},
      {panel, false, false, fw::clWhite, grey, grey},
      {panel, false, true, fw::clWhite, grey, grey},
      // Frame width 1: the frame takes the caption's colour.
      {message, true, false, fw::clBlack, fw::clBlack, fw::clWhite},
      {message, true, true, purple, purple, fw::clWhite},
      {message, false, false, RGB(128, 128, 128), RGB(128, 128, 128), fw::clWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button == panel ? "panel" : "message") + (c.enabled ? " enabled" : " disabled") +
                 (c.hot ? " hot" : ""));
    Mouse(form, WM_MOUSEMOVE, 390, 290);
    c.button->SetEnabled(c.enabled);
    if (c.hot) Mouse(form, WM_MOUSEMOVE, c.button->Left() + 50, c.button->Top() + 10);
    EXPECT_EQ(c.button->CaptionLabel()->Font.Color(), c.caption);
    EXPECT_EQ(c.button->Face()->Pen.Color, c.pen);
    EXPECT_EQ(c.button->Face()->Brush.Color, c.face);
    EXPECT_EQ(c.button->Face()->Brush.Style, fw::bsSolid);
  }
  EXPECT_EQ(panel->Face()->Pen.Width, 0);
  EXPECT_EQ(message->Face()->Pen.Width, 1);
}

TEST_F(BaySkinTest, CaptionButtonClicksCursorAndParts) {
  TclCaptionButton* b = CreatePanelButton(form, L"Panel");
  ASSERT_TRUE(b);
  b->SetBounds(50, 50, 100, 32);
  b->SetCaption(L"Cancel");
  EXPECT_EQ(b->ProbeText(), L"Cancel");
  EXPECT_EQ(b->GetCursor(), fw::crDefault);  // nothing to click yet
  Clicks clicks;
  b->SetOnClick(Clicks::Count, &clicks);
  EXPECT_EQ(b->GetCursor(), fw::crHandPoint);
  Mouse(form, WM_LBUTTONDOWN, 60, 60, MK_LBUTTON);
  Mouse(form, WM_LBUTTONUP, 60, 60);
  EXPECT_EQ(clicks.count, 1);
  EXPECT_EQ(clicks.sender, b);
  // The face and the caption cover the button; a move follows them.
  b->SetLeft(120);
  for (fw::TControl* part : {static_cast<fw::TControl*>(b->Face()), static_cast<fw::TControl*>(b->CaptionLabel()),
                             static_cast<fw::TControl*>(b->InnerLabel())}) {
    EXPECT_EQ(part->Left(), 120);
    EXPECT_EQ(part->Top(), 50);
    EXPECT_EQ(part->Width(), 100);
    EXPECT_EQ(part->Height(), 32);
  }
  b->SetEnabled(false);
  EXPECT_EQ(b->GetCursor(), fw::crDefault);
  Mouse(form, WM_LBUTTONDOWN, 130, 60, MK_LBUTTON);
  Mouse(form, WM_LBUTTONUP, 130, 60);
  EXPECT_EQ(clicks.count, 1);
  b->Hide();
  EXPECT_FALSE(b->Face()->Visible());
  EXPECT_FALSE(b->CaptionLabel()->Visible());
  EXPECT_FALSE(b->InnerLabel()->Visible());
  b->SetOnClick(nullptr, nullptr);
  b->SetEnabled(true);
  b->Show();
  EXPECT_EQ(b->GetCursor(), fw::crDefault);
}

// The form's controls painted into a bitmap, as the form paints them.
void Render(fw::TForm* form, fw::TBitmap& out) {
  out.SetSize(form->ClientWidth(), form->ClientHeight());
  SendMessageW(form->Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(out.Canvas().Handle()), PRF_CLIENT);
  GdiFlush();
}

// Pixels of the rectangle that differ from the colour.
int PixelsNot(const fw::TBitmap& shot, int left, int top, int width, int height, fw::TColor colour) {
  int n = 0;
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) n += shot.Pixel(x, y) != colour;
  return n;
}

void ExpectStrip(TclFormResize* strip, int left, int top, int width, int height, int edge) {
  ASSERT_NE(nullptr, strip);
  EXPECT_EQ(left, strip->Left());
  EXPECT_EQ(top, strip->Top());
  EXPECT_EQ(width, strip->Width());
  EXPECT_EQ(height, strip->Height());
  EXPECT_EQ(edge, strip->Edge());
}

// Bitmap grips (the frame's default kind) and PNG grips are both loaded, drawn and laid out for
// either reading order, with the margin kept from the edges.
TEST_F(BaySkinTest, ResizeFrameLoadsEitherKindOfPicture) {
  const fw::TColor back = RGB(10, 20, 30);
  const struct Case {
    const char* what;
    int kind, ltr, rtl;
    const std::type_info& graphic;
  } cases[] = {
      {"bitmaps", kPictureBitmap, 21201, 21205, typeid(fw::TBitmap)},
      {"PNG pictures", kPicturePng, 21403, 21404, typeid(fw::TPngImage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw::TForm* f = new fw::TForm(fw::Application);
    f->SetBorderStyle(fw::bsNone);
    f->SetClientSize(400, 300);
    f->SetColor(back);
    // A record that served another form starts over.
    ResizeFrame frame;
    frame.form = form, frame.gripLtr = 1, frame.gripRtl = 2, frame.kind = 3, frame.margin = 4;
    frame.grip = reinterpret_cast<fw::TImage*>(form);
    frame.side = frame.bottom = frame.corner = reinterpret_cast<TclFormResize*>(form);
    InitResizeFrame(frame);
    EXPECT_EQ(nullptr, frame.form);
    EXPECT_EQ(-1, frame.gripLtr);
    EXPECT_EQ(-1, frame.gripRtl);
    EXPECT_EQ(kPictureBitmap, frame.kind);
    EXPECT_EQ(0, frame.margin);
    EXPECT_TRUE(!frame.grip && !frame.side && !frame.bottom && !frame.corner);
    frame.form = f;
    frame.gripLtr = c.ltr, frame.gripRtl = c.rtl, frame.kind = c.kind, frame.margin = 2;
    ASSERT_TRUE(BuildResizeFrame(frame));
    ASSERT_NE(nullptr, frame.grip);
    EXPECT_EQ(c.ltr, frame.grip->ProbePicture());
    ASSERT_NE(nullptr, frame.grip->Picture.Graphic());
    EXPECT_TRUE(typeid(*frame.grip->Picture.Graphic()) == c.graphic);
    EXPECT_EQ(16, frame.grip->Width());
    EXPECT_EQ(16, frame.grip->Height());
    EXPECT_EQ(400 - 16 - 2, frame.grip->Left());
    EXPECT_EQ(300 - 16 - 2, frame.grip->Top());
    ExpectStrip(frame.side, 400 - 16, 0, 16, 300, 2);
    ExpectStrip(frame.bottom, 0, 300 - 16, 400, 16, 8);
    ExpectStrip(frame.corner, 400 - 16 - 2, 300 - 16 - 2, 16, 16, 10);
    fw::TBitmap shot;
    Render(f, shot);
    EXPECT_GT(PixelsNot(shot, 400 - 18, 300 - 18, 16, 16, back), 0) << "the grip is drawn";

    LayoutResizeFrame(frame, true);
    EXPECT_EQ(c.rtl, frame.grip->ProbePicture());
    EXPECT_TRUE(typeid(*frame.grip->Picture.Graphic()) == c.graphic);
    EXPECT_EQ(2, frame.grip->Left());
    EXPECT_EQ(300 - 16 - 2, frame.grip->Top());
    ExpectStrip(frame.side, 0, 0, 16, 300, 1);
    ExpectStrip(frame.corner, 2, 300 - 16 - 2, 16, 16, 9);
    Render(f, shot);
    EXPECT_GT(PixelsNot(shot, 2, 300 - 18, 16, 16, back), 0) << "the grip is drawn on the left";
    EXPECT_EQ(0, PixelsNot(shot, 400 - 18, 300 - 18, 16, 16, back)) << "and no longer on the right";

    LayoutResizeFrame(frame, false);
    EXPECT_EQ(c.ltr, frame.grip->ProbePicture());
    ExpectStrip(frame.side, 400 - 16, 0, 16, 300, 2);
    ShowResizeFrame(frame, false);
    Render(f, shot);
    EXPECT_EQ(0, PixelsNot(shot, 0, 0, 400, 300, back)) << "hidden";
    delete f;
  }
}

// A grip picture that cannot be loaded (missing, of the other kind, or none) fails the build and
// leaves the form as it was: nothing added and nothing drawn; showing and laying out the frame do
// nothing then.
TEST_F(BaySkinTest, ResizeFrameWithoutItsPictureFailsAndDrawsNothing) {
  const fw::TColor back = RGB(10, 20, 30);
  form->SetColor(back);
  const struct Case {
    const char* what;
    int kind, ltr;
  } cases[] = {
      {"a PNG that is not there", kPicturePng, 29999},
      {"a bitmap that is not there", kPictureBitmap, 29999},
      {"a bitmap id asked as PNG", kPicturePng, 21201},
      {"a PNG id asked as bitmap", kPictureBitmap, 21403},
      {"no id", kPicturePng, -1},
  };
  fw::TBitmap before;
  Render(form, before);
  const size_t controls = form->Controls().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResizeFrame frame;
    frame.form = form;
    frame.gripLtr = c.ltr, frame.gripRtl = 21404, frame.kind = c.kind, frame.margin = 2;
    EXPECT_FALSE(BuildResizeFrame(frame));
    EXPECT_EQ(nullptr, frame.grip);
    EXPECT_EQ(nullptr, frame.side);
    EXPECT_EQ(nullptr, frame.bottom);
    EXPECT_EQ(nullptr, frame.corner);
    EXPECT_EQ(controls, form->Controls().size());
    ShowResizeFrame(frame, true);
    LayoutResizeFrame(frame, true);
    EXPECT_EQ(controls, form->Controls().size());
    fw::TBitmap after;
    Render(form, after);
    EXPECT_EQ(0, PixelsNot(after, 0, 0, 400, 300, back));
    EXPECT_EQ(0, PixelsNot(before, 0, 0, 400, 300, back));
  }
}

// A picture of a dialog that is missing or damaged fails that dialog's build instead of crashing
// it: the title band's picture (of the wait form and the message box) and the wait form's busy
// animation. With every picture there the same dialogs build.
TEST_F(BaySkinTest, DialogsWithoutTheirPicturesAreNotBuilt) {
  const struct Case {
    const char* what;
    int hidden;
    bool (*build)();
  } cases[] = {
      {"wait form, title band", 21300, CreateWaitForm},
      {"wait form, busy picture", 21430, CreateWaitForm},
      {"message box, title band", 21300, CreateMessageBox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DestroyMessageForms();
    HidePictureForTest(c.hidden);
    EXPECT_FALSE(c.build());
    HidePictureForTest(-1);
    DestroyMessageForms();
    EXPECT_TRUE(c.build()) << "with every picture";
  }
  DestroyMessageForms();
  HidePictureForTest(21300);
  EXPECT_EQ(nullptr, CreateDialogTitleBand(form));
  HidePictureForTest(-1);
  EXPECT_NE(nullptr, CreateDialogTitleBand(form));
}

}  // namespace
