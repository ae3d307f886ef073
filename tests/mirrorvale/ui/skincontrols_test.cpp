// The skinned controls on a form: pictures and cursors by state, the check box's states, the
// progress bar's fill, the target item's bay pictures, busy frames, and the strips that move and
// resize a borderless window.
#include "uitest.h"

#include <string>

#include "mirrorvale/ui/mainuifun.h"
#include "tests/support/formtest.h"

using namespace uitest;

namespace {

using SkinControlsTest = FormTest;

// An empty click closure. The button steps below expect the hand cursor only once a click closure
// is set, and this gives one without doing anything.
void Nothing(void*, fw::TObject*) {}

// 21424 is the normal picture and 21425 the hot one. CreateImageButton places the button at top 16
// with width 15, so after SetLeft(100) the point (107, 23) lies inside it and (300, 250) lies
// outside.
TEST_F(SkinControlsTest, PictureButtonFollowsHotPressedAndDisabled) {
  TclImageButton* b = CreateImageButton(form, 21424, 21425);
  ASSERT_TRUE(b);
  b->PressedId = 21421, b->DisabledId = 21420;
  b->SetLeft(100);
  EXPECT_EQ(b->GetTop(), 16);
  EXPECT_EQ(b->GetWidth(), 15);
  // The actions are listed in the order the steps take them. Each step starts from the state the
  // last one left, so moving a row changes what every later row should expect.
  enum Action { kNone, kGiveClick, kEnter, kLeftDown, kLeftUp, kRightDown, kDisable, kLeave, kEnable };
  const struct {
    Action action;
    int picture;
    fw::TCursor cursor;
  } steps[] = {
      {kNone, 21424, fw::crDefault},       // no click closure: no hand
      {kGiveClick, 21424, fw::crHandPoint},
      {kEnter, 21425, fw::crHandPoint},
      {kLeftDown, 21421, fw::crHandPoint},
      {kLeftUp, 21425, fw::crHandPoint},
      {kRightDown, 21425, fw::crHandPoint},  // only the left button presses
      {kDisable, 21420, fw::crDefault},
      {kLeave, 21420, fw::crDefault},
      {kEnable, 21424, fw::crHandPoint},
  };
  // Each step does its one action and then checks both the picture and the cursor. For example,
  // kLeave after kDisable must keep the disabled picture, because a disabled button does not go
  // back to normal on leaving.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.action);
    switch (s.action) {
      case kGiveClick: b->SetOnClick(Nothing, nullptr); break;
      case kEnter: Mouse(form, WM_MOUSEMOVE, 107, 23); break;
      case kLeftDown: Mouse(form, WM_LBUTTONDOWN, 107, 23, MK_LBUTTON); break;
      case kLeftUp: Mouse(form, WM_LBUTTONUP, 107, 23); break;
      // Both the right press and its release are sent. That way no right button is held down when
      // the later steps move the mouse.
      case kRightDown: Mouse(form, WM_RBUTTONDOWN, 107, 23, MK_RBUTTON), Mouse(form, WM_RBUTTONUP, 107, 23); break;
      case kDisable: b->SetEnabled(false); break;
      case kLeave: Mouse(form, WM_MOUSEMOVE, 300, 250); break;
      case kEnable: b->SetEnabled(true); break;
      case kNone: break;
    }
    EXPECT_EQ(b->ProbePicture(), s.picture);
    EXPECT_EQ(b->GetCursor(), s.cursor);
  }
  // Without stretching the button keeps its picture's size.
  b->Stretch = false;
  b->SetWidth(40);
  EXPECT_EQ(b->GetWidth(), 15);
}

// Picture(0) to Picture(2) are the normal, hot and disabled pictures. shown() turns their
// visibility into a three-digit string, so "010" means only the hot one is up. (60, 60) lies
// inside the bounds 50, 50, 101, 31.
TEST_F(SkinControlsTest, CaptionButtonShowsOnePictureAndColourPerState) {
  TclBmpCaptionButton* b = CreateMainButton(form);
  ASSERT_TRUE(b);
  b->SetBounds(50, 50, 101, 31);
  b->SetCaption(L"Start");
  b->SetOnClick(Nothing, nullptr);
  auto shown = [b]() {
    std::string s;
    for (int i = 0; i < 3; ++i) s += b->Picture(i)->Visible() ? '1' : '0';
    return s;
  };
  fw::TLabel* label = b->InnerLabel();
  EXPECT_EQ(b->ProbePicture(), 21426);
  EXPECT_EQ(shown(), "100");
  Mouse(form, WM_MOUSEMOVE, 60, 60);
  EXPECT_EQ(b->ProbePicture(), 21427);
  EXPECT_EQ(shown(), "010");
  // A hot button shows its caption in this colour. After disabling, the caption goes back to white
  // even when the mouse passes over it again.
  EXPECT_EQ(label->Font.Color(), 0x3FC68Cu);
  b->SetEnabled(false);
  EXPECT_EQ(shown(), "001");
  EXPECT_EQ(b->GetCursor(), fw::crDefault);
  // A disabled button ignores the mouse.
  Mouse(form, WM_MOUSEMOVE, 300, 250);
  Mouse(form, WM_MOUSEMOVE, 60, 60);
  EXPECT_EQ(shown(), "001");
  EXPECT_EQ(label->Font.Color(), fw::clWhite);
  // Hiding the button hides all three pictures. Enabling it while hidden must not bring any
  // picture back.
  b->SetVisible(false);
  EXPECT_EQ(shown(), "000");
  b->SetEnabled(true);
  EXPECT_EQ(shown(), "000");
  b->SetVisible(true);
  // Once the button is shown again, the first and last '1' in the string must sit at the same
  // position.
  EXPECT_EQ(shown().find('1'), shown().rfind('1'));  // one picture only
  EXPECT_EQ(b->ProbeText(), L"Start");
}

// The filter button's caption space is 68 pixels less 4 of margin. A long caption must lower the
// font height below 16, and the third row checks that a short caption gets the full size back.
TEST_F(SkinControlsTest, LongCaptionsShrinkToStayOnOneLine) {
  TclBmpCaptionButton* b = CreateFilterButton(form);
  ASSERT_TRUE(b);
  fw::TLabel* label = b->InnerLabel();
  const struct {
    const wchar_t* caption;
    bool shrinks;
  } rows[] = {{L"Filter", false}, {L"Filterfilterfilter", true}, {L"Filter", false}};
  for (const auto& r : rows) {
    b->SetCaption(r.caption);
    EXPECT_EQ(label->Font.Height() < 16, r.shrinks) << label->Font.Height();
    // The 1-by-1 bitmap only provides a canvas. With the label's font copied onto it, TextWidth
    // measures the caption as the label would draw it.
    fw::TBitmap scratch;
    scratch.SetSize(1, 1);
    scratch.Canvas().Font.Assign(label->Font);
    EXPECT_LE(scratch.Canvas().TextWidth(r.caption), 68 - 4) << fw::Narrow(r.caption);
  }
}

// Each counter is reached through the closure's void* argument. OnCheckClick fires only from
// Click(), while OnChange fires on every real change of state, whichever call makes it.
TEST_F(SkinControlsTest, CheckBoxStates) {
  TclCheckBox* box = CreateCheckBox(form);
  int changes = 0, clicks = 0;
  box->OnChange.Bind([](void* n, fw::TObject*) { ++*static_cast<int*>(n); }, &changes);
  box->OnCheckClick.Bind([](void* n, fw::TObject*) { ++*static_cast<int*>(n); }, &clicks);
  EXPECT_EQ(box->ProbePicture(), 21203);
  enum Action { kSet2, kClick, kSet3, kSet1, kDisable, kSet0 };
  const struct {
    Action action;
    int state, picture, changes, clicks;
    bool checked;
  } steps[] = {
      {kSet2, 2, 21205, 1, 0, true},
      {kClick, 0, 21203, 2, 1, false},   // the third state becomes unchecked
      {kClick, 1, 21201, 3, 2, true},
      {kSet3, 1, 21201, 3, 2, true},     // out of range: ignored
      {kSet1, 1, 21201, 3, 2, true},     // unchanged: no change call
      {kDisable, 1, 21202, 3, 2, true},
      {kSet0, 0, 21204, 4, 2, false},
  };
  // State 2 counts as checked. Clicking from 2 goes to 0, and clicking again goes to 1.
  // SetCheckState(3) is out of range and SetCheckState(1) on state 1 changes nothing, so neither
  // one raises a counter. Disabling swaps the picture without a change call. SetChecked(false) on
  // a disabled box still changes the state and counts as a change, but not as a click.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.action);
    switch (s.action) {
      case kSet2: box->SetCheckState(2); break;
      case kClick: box->Click(); break;
      case kSet3: box->SetCheckState(3); break;
      case kSet1: box->SetCheckState(1); break;
      case kDisable: box->SetEnabled(false); break;
      case kSet0: box->SetChecked(false); break;
    }
    EXPECT_EQ(box->CheckState(), s.state);
    EXPECT_EQ(box->ProbePicture(), s.picture);
    EXPECT_EQ(changes, s.changes);
    EXPECT_EQ(clicks, s.clicks);
    EXPECT_EQ(box->GetChecked(), s.checked);
  }
}

// The fill is percent times 580 / 100, cut down, not rounded. For example, 42.57 gives 246.9,
// which becomes 246. The label always shows two decimals followed by " %".
TEST_F(SkinControlsTest, ProgressBarFillAndLabel) {
  auto* bar = new TclCloneProgressBar(form);
  ASSERT_TRUE(bar->CreateInnerControls());
  bar->SetParent(form);
  bar->SetBounds(10, 10, 580, 10);
  const struct {
    float percent;
    int fill;
    const wchar_t* text;
  } rows[] = {{50.0f, 290, L"50.00 %"}, {0.0f, 0, L"0.00 %"}, {100.0f, 580, L"100.00 %"}, {42.57f, 246, L"42.57 %"}};
  for (const auto& r : rows) {
    bar->SetPosition(r.percent);
    EXPECT_EQ(bar->Fill()->Width(), r.fill) << r.percent;
    EXPECT_EQ(bar->PercentLabel()->Caption(), r.text);
  }
  EXPECT_EQ(bar->Frame()->Width(), 580);
  bar->SetVisible(false);
  // Hiding the bar must hide its frame, fill and label together.
  EXPECT_FALSE(bar->Frame()->Visible() || bar->Fill()->Visible() || bar->PercentLabel()->Visible());
}

// SetEnabled(true) moves the item from 21482 to 21472, so it starts out on the other picture. With
// bounds 381, 165, the bay picture sits 30 to the right of the item (411), and the caption sits 68
// to the right and 7 down (449, 172).
TEST_F(SkinControlsTest, TargetItemAndDiskButton) {
  TclTargetItem* item = CreateTargetItem(form, 2);
  ASSERT_TRUE(item);
  item->SetOnClick(Nothing, nullptr);
  EXPECT_EQ(item->ProbePicture(), 21482);
  item->SetEnabled(true);
  EXPECT_EQ(item->ProbePicture(), 21472);
  EXPECT_EQ(item->GetCursor(), fw::crDefault);  // never the hand
  item->SetBounds(381, 165, 361, 30);
  EXPECT_EQ(item->BayPicture()->Left(), 411);
  EXPECT_EQ(item->CaptionLabel()->Left(), 449);
  EXPECT_EQ(item->CaptionLabel()->Top(), 172);

  TclDiskButton* disk = CreateDiskButton(form);
  ASSERT_TRUE(disk);
  // The border colour is set before SetupInnerControls builds the inner controls. Only after that
  // are the bounds set, so that (50, 110) falls inside 36..115 by 100..119 for the hover check.
  disk->BorderColour = 0x8D8D8D;
  disk->SetupInnerControls();
  disk->SetBounds(36, 100, 80, 20);
  Mouse(form, WM_MOUSEMOVE, 50, 110);
  EXPECT_EQ(disk->CaptionLabel()->Font.Color(), fw::clWhite);
}

TEST_F(SkinControlsTest, BusyFrames) {
  fw::TImage* clone = CreateCloneBusyImage(form);
  fw::TImage* filter = CreateFilterBusyImage(form);
  ASSERT_TRUE(clone && filter);
  const struct {
    int n, cloneId, filterId;
  } rows[] = {{9, 21451, 21441}, {0, 21450, 21440}, {7, 21453, 21447}, {-3, 21450, 21440}};
  // The expected ids count up from 21450 and 21440. Frame 9 gives +1 for both; frame 7 gives +3
  // for the clone and +7 for the filter. Frames 0 and -3 both give the first frame.
  for (const auto& r : rows) {
    SetCloneBusyFrame(clone, r.n);
    SetFilterBusyFrame(filter, r.n);
    EXPECT_EQ(clone->ProbePicture(), r.cloneId) << r.n;
    EXPECT_EQ(filter->ProbePicture(), r.filterId) << r.n;
  }
}

// The move strip spans 400 by 30 from the window's corner, so (10, 10) is on it.
TEST_F(SkinControlsTest, StripsMoveAndResizeTheWindow) {
  TclFormMove* move = AddFormMoveStrip(form, 400, 30);
  EXPECT_EQ(move->Cursor(), fw::crSizeAll);
  int left = form->Left(), top = form->Top();
  // The right button drags nothing.
  Mouse(form, WM_RBUTTONDOWN, 10, 10, MK_RBUTTON);
  Mouse(form, WM_MOUSEMOVE, 40, 25, MK_RBUTTON);
  Mouse(form, WM_RBUTTONUP, 40, 25);
  EXPECT_EQ(form->Left(), left);
  // Pressed at (10, 10), moved to (40, 25): the window follows by exactly (30, 15); the release,
  // at the same screen point, is at (10, 10) of the moved window.
  Mouse(form, WM_LBUTTONDOWN, 10, 10, MK_LBUTTON);
  Mouse(form, WM_MOUSEMOVE, 40, 25, MK_LBUTTON);
  EXPECT_EQ(form->Left(), left + 30);
  EXPECT_EQ(form->Top(), top + 15);
  Mouse(form, WM_LBUTTONUP, 10, 10);
  EXPECT_EQ(form->Left(), left + 30);
  EXPECT_EQ(form->Top(), top + 15);

  // The grip comes from picture 21414, given as PNG. The drag adds 20 and 10, and the client size
  // must grow by exactly that much.
  ASSERT_TRUE(AddFormResizeGrip(form, 21414, kPicturePng));
  int width = form->ClientWidth(), height = form->ClientHeight();
  // The grip's strip in the bottom-right corner: down at its middle, 20 right and 10 down.
  Mouse(form, WM_LBUTTONDOWN, width - 10, height - 10, MK_LBUTTON);
  Mouse(form, WM_MOUSEMOVE, width + 10, height, MK_LBUTTON);
  Mouse(form, WM_LBUTTONUP, width + 10, height);  // the same screen point, the grip moved with it
  EXPECT_EQ(form->ClientWidth(), width + 20);
  EXPECT_EQ(form->ClientHeight(), height + 10);
}

}  // namespace
