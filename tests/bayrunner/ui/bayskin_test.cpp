// Bayrunner's caption buttons on a form: the face's and the caption's colours by state, the frame
// of the caption's colour, the hand cursor, clicks and hiding, with the parts of the shared family.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
