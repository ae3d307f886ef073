// Windowless controls on a form: anchors, text measuring, painting, hit testing and the mouse.
#include "fwtest.h"

#include "framework/stdctrls.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Each test gets a fresh borderless 300 x 200 form whose colour RGB(10, 20, 30) is the value the
// pixel checks expect wherever no control paints.
class ControlsTest : public ::testing::Test {
 protected:
  // Runs once for the suite, before any fixture creates a form.
  static void SetUpTestSuite() { fw::Application->Initialize(); }
  void SetUp() override {
    form = new fw::TForm(fw::Application);
    form->SetBorderStyle(fw::bsNone);
    form->SetClientSize(300, 200);
    form->SetColor(RGB(10, 20, 30));
  }
  void TearDown() override { delete form; }

  // The form's controls painted into a 32-bit bitmap.
  void Render(fw::TBitmap& out) {
    // The bitmap matches the client area, so a pixel's coordinates in the render are the same as
    // its client coordinates on the form.
    out.SetSize(form->ClientWidth(), form->ClientHeight());
    // PRF_CLIENT asks the form to paint only its client area, into the bitmap's device context
    // instead of the screen.
    SendMessageW(form->Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(out.Canvas().Handle()), PRF_CLIENT);
    // Batched GDI drawing must reach the bitmap before Pixel reads it back.
    GdiFlush();
  }
  void Mouse(UINT msg, int x, int y, WPARAM keys = 0) {
    // SendMessageW is synchronous, so every mouse handler has run by the time Mouse returns.
    SendMessageW(form->Handle(), msg, keys, MAKELPARAM(x, y));
  }
  fw::TForm* form = nullptr;
};

// Every shape starts at left 10, top 20, size 50 x 30 in the 300 x 200 client. Growing to 400 x
// 260 adds 100 x 60: a right anchor keeps the right gap (left 10 becomes 110), left plus right
// stretches the width (50 becomes 150), and a bottom anchor moves top 20 to 80 or stretches height
// 30 to 90.
TEST_F(ControlsTest, AnchorsFollowAResize) {
  struct Row {
    fw::TAnchors anchors;
    int left, top, width, height;  // expected after growing the client by 100 x 60
  };
  const Row rows[] = {
      {fw::akLeft | fw::akTop, 10, 20, 50, 30},
      {fw::akRight | fw::akTop, 110, 20, 50, 30},
      {fw::akLeft | fw::akRight | fw::akTop, 10, 20, 150, 30},
      {fw::akLeft | fw::akBottom, 10, 80, 50, 30},
      {fw::akLeft | fw::akTop | fw::akRight | fw::akBottom, 10, 20, 150, 90},
      {fw::akRight | fw::akBottom, 110, 80, 50, 30},
  };
  std::vector<fw::TShape*> shapes;
  for (const Row& row : rows) {
    auto* s = new fw::TShape(form);
    s->SetParent(form);
    s->SetBounds(10, 20, 50, 30);
    s->SetAnchors(row.anchors);
    shapes.push_back(s);
  }
  form->SetClientSize(400, 260);
  for (size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shapes[i]->Left(), rows[i].left);
    EXPECT_EQ(shapes[i]->Top(), rows[i].top);
    EXPECT_EQ(shapes[i]->Width(), rows[i].width);
    EXPECT_EQ(shapes[i]->Height(), rows[i].height);
  }
  // Shrinking back restores the starting geometry, so the anchors keep their edge distances
  // instead of adding up changes across resizes.
  form->SetClientSize(300, 200);
  EXPECT_EQ(shapes[5]->Left(), 10);
  EXPECT_EQ(shapes[4]->Height(), 30);
}

TEST_F(ControlsTest, LabelAutoSizesAndMeasuresText) {
  fw::TLabel label(form);
  label.SetParent(form);
  label.Font.SetName(L"Arial");
  label.Font.SetHeight(-16);
  label.SetCaption(L"W");
  // With AutoSize on, the label's width follows the measured caption.
  int one = label.Width();
  label.SetCaption(L"WWWW");
  EXPECT_GT(label.Width(), 3 * one);
  int line = label.Height();
  label.SetCaption(L"two\nlines");
  // The 2-pixel slack allows for line spacing, which need not be exactly twice one line.
  EXPECT_GE(label.Height(), 2 * line - 2);
  // With AutoSize off and WordWrap on, the caption wraps inside the set width instead of widening
  // the label.
  label.SetAutoSize(false);
  label.SetWordWrap(true);
  label.SetWidth(40);
  label.SetCaption(L"many words that wrap");
  EXPECT_EQ(label.Width(), 40);
  // Right-justified labels keep their right edge when they grow.
  fw::TLabel right(form);
  right.SetParent(form);
  right.SetAlignment(fw::taRightJustify);
  right.SetBounds(100, 0, 50, 20);
  right.SetCaption(L"WWWWWWWW");
  // The right edge stays at 100 + 50 = 150 while the width grows to the left.
  EXPECT_EQ(right.Left() + right.Width(), 150);
}

TEST_F(ControlsTest, ParentFontFollowsTheFormUntilSetOwn) {
  fw::TLabel a(form), b(form);
  a.SetParent(form);
  b.SetParent(form);
  // Setting b's own font name must come before the form's charset change, so that b has already
  // stopped following the form.
  b.Font.SetName(L"Courier New");
  form->Font.SetCharset(136);
  EXPECT_EQ(a.Font.Charset(), 136);
  EXPECT_EQ(b.Font.Charset(), DEFAULT_CHARSET);
  EXPECT_TRUE(a.ParentFont());
  EXPECT_FALSE(b.ParentFont());
}

// Controls paint in creation order, so each later control covers the earlier ones where they
// overlap.
TEST_F(ControlsTest, PaintsInZOrderWithAlphaKeyColourAndPenWidthZero) {
  fw::TShape back(form);
  back.SetParent(form);
  back.SetBounds(0, 0, 100, 100);
  back.Brush.Color = RGB(0, 0, 255);
  // With a zero-width pen, the blue brush fills the shape right up to pixel (99, 99).
  back.Pen.Width = 0;  // no outline: the brush reaches every edge
  fw::TImage png(form);
  png.SetParent(form);
  png.SetAutoSize(true);
  png.SetBounds(0, 0, 10, 10);
  ASSERT_TRUE(png.Picture.LoadPngResource(GetModuleHandleW(nullptr), 21462));  // 53 x 53 circle
  // AutoSize replaces the 10 x 10 bounds with the picture's own width.
  EXPECT_EQ(png.Width(), 53);
  EXPECT_EQ(png.ProbePicture(), 21462);
  fw::TImage bmp(form);
  bmp.SetParent(form);
  bmp.SetAutoSize(true);
  // With Transparent set, pixels in the key colour let the form colour show through, as checked at
  // (200, 15).
  bmp.SetTransparent(true);
  bmp.SetLeft(200);
  ASSERT_TRUE(bmp.Picture.LoadBitmapResource(GetModuleHandleW(nullptr), 21201));
  fw::TShape outline(form);
  outline.SetParent(form);
  outline.SetBounds(150, 150, 20, 20);
  outline.Brush.Style = fw::bsClear;
  outline.Pen.Color = RGB(255, 255, 0);

  fw::TBitmap shot;
  Render(shot);
  EXPECT_EQ(shot.Pixel(99, 99), RGB(0, 0, 255));     // shape corner
  EXPECT_EQ(shot.Pixel(0, 0), RGB(0, 0, 255));       // PNG corner is transparent
  EXPECT_EQ(shot.Pixel(26, 26), RGB(0x8C, 0xC6, 0x3F));  // PNG body
  EXPECT_EQ(shot.Pixel(200, 15), RGB(10, 20, 30));   // bitmap key colour shows the form
  EXPECT_NE(shot.Pixel(208, 8), RGB(255, 0, 255));
  EXPECT_EQ(shot.Pixel(150, 150), RGB(255, 255, 0));  // outline
  // A clear brush leaves the inside of the outline showing the form colour.
  EXPECT_EQ(shot.Pixel(160, 160), RGB(10, 20, 30));   // clear brush
  // After these two calls back is on top, so the blue shape covers the PNG body at (26, 26).
  // Hiding back then shows the PNG again.
  png.BringToFront();
  back.BringToFront();
  Render(shot);
  EXPECT_EQ(shot.Pixel(26, 26), RGB(0, 0, 255));
  back.SetVisible(false);
  Render(shot);
  EXPECT_EQ(shot.Pixel(26, 26), RGB(0x8C, 0xC6, 0x3F));
}

TEST_F(ControlsTest, ImageWithoutPictureHasACanvasAndIsHitTestable) {
  fw::TImage image(form);
  image.SetParent(form);
  image.SetBounds(10, 10, 40, 30);
  // A picture-less image is still found by hit testing inside its 10..50 x 10..40 bounds.
  EXPECT_EQ(form->ControlAt(20, 20), &image);
  image.Canvas().Brush.Color = RGB(200, 0, 0);
  image.Canvas().FillRect(RECT{0, 0, 40, 30});
  fw::TBitmap shot;
  Render(shot);
  // Canvas coordinates are image-relative: the fill (0, 0)-(40, 30) lands at form pixels 10..49 x
  // 10..39, so (49, 39) is the image's last corner pixel.
  EXPECT_EQ(shot.Pixel(49, 39), RGB(200, 0, 0));
}

// Collects event strings in the order they arrive, so tests can compare the whole sequence.
struct Log {
  std::vector<std::string> events;
  static void Add(void* self, const std::string& e) { static_cast<Log*>(self)->events.push_back(e); }
};

// The handlers are captureless lambdas bound with a null context, so they reach the log and the
// names through function-static variables. Each call redirects every attached control to the
// newest log. Names are keyed by sender pointer and persist across tests.
void Attach(fw::TControl& c, Log& log, const std::string& name) {
  static std::map<fw::TObject*, std::string> names;
  static Log* target;
  names[&c] = name;
  target = &log;
  c.OnClick.Bind([](void*, fw::TObject* s) { target->events.push_back(names[s] + ".click"); }, nullptr);
  c.OnMouseEnter.Bind([](void*, fw::TObject* s) { target->events.push_back(names[s] + ".enter"); }, nullptr);
  c.OnMouseLeave.Bind([](void*, fw::TObject* s) { target->events.push_back(names[s] + ".leave"); }, nullptr);
  c.OnMouseDown.Bind([](void*, fw::TObject* s, fw::TMouseButton, fw::TShiftState, int x, int y) {
    target->events.push_back(names[s] + ".down " + std::to_string(x) + "," + std::to_string(y));
  }, nullptr);
  c.OnMouseUp.Bind([](void*, fw::TObject* s, fw::TMouseButton, fw::TShiftState, int x, int y) {
    target->events.push_back(names[s] + ".up " + std::to_string(x) + "," + std::to_string(y));
  }, nullptr);
}

// A disabled label on top is skipped, so the image below gets the move, press, release and click.
// Once the label is enabled, a press captures it: dragging off fires its leave, and the release
// still goes to it at 150,150 with no click.
TEST_F(ControlsTest, DisabledControlLetsTheMouseThroughAndCaptureKeepsThePress) {
  fw::TImage below(form);
  below.SetParent(form);
  below.SetBounds(0, 0, 100, 100);
  fw::TLabel above(form);
  above.SetParent(form);
  above.SetAutoSize(false);
  above.SetBounds(0, 0, 50, 50);
  above.SetEnabled(false);
  Log log;
  Attach(below, log, "below");
  Attach(above, log, "above");
  Mouse(WM_MOUSEMOVE, 10, 10);
  Mouse(WM_LBUTTONDOWN, 10, 10, MK_LBUTTON);
  Mouse(WM_LBUTTONUP, 10, 10);
  EXPECT_EQ(log.events, (std::vector<std::string>{"below.enter", "below.down 10,10", "below.up 10,10", "below.click"}));
  log.events.clear();
  above.SetEnabled(true);
  Mouse(WM_MOUSEMOVE, 20, 20);
  Mouse(WM_LBUTTONDOWN, 20, 20, MK_LBUTTON);
  Mouse(WM_MOUSEMOVE, 150, 150, MK_LBUTTON);  // dragged off: still the pressed control's
  Mouse(WM_LBUTTONUP, 150, 150);
  EXPECT_EQ(log.events, (std::vector<std::string>{"below.leave", "above.enter", "above.down 20,20", "above.leave",
                                                  "above.up 150,150"}));
  log.events.clear();
  // Nothing is logged, because the pressed control already sent its leave during the drag.
  Mouse(WM_MOUSELEAVE, 0, 0);
  EXPECT_TRUE(log.events.empty());
}

TEST_F(ControlsTest, CursorComesFromTheControlUnderTheMouse) {
  fw::TLabel hand(form);
  hand.SetParent(form);
  hand.SetAutoSize(false);
  hand.SetBounds(0, 0, 300, 200);
  hand.SetCursor(fw::crHandPoint);
  // The form must be shown so the control's client point maps to a real screen position for
  // SetCursorPos.
  form->Show();
  POINT p = hand.ClientToScreen(POINT{5, 5});
  SetCursorPos(p.x, p.y);
  SendMessageW(form->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(form->Handle()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  // A disabled control no longer supplies its cursor, so the default arrow comes back.
  hand.SetEnabled(false);
  SendMessageW(form->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(form->Handle()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
}

}  // namespace
