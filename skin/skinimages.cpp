// Pictures of the skinned family: resource loading, the resource image, the three-state check box,
// and the strips that move and resize a borderless window.
#include "skin/skincontrols.h"

using namespace fw;

namespace {
// -1 stands for no hidden picture, since LoadBinresPng turns id -1 away anyway; HidePictureForTest
// makes one id fail to load as if its resource were missing.
int g_hiddenPicture = -1;
}  // namespace

void HidePictureForTest(int id) { g_hiddenPicture = id; }

// Returns false without touching the image for a null image, id -1 or the hidden id; otherwise it
// loads the PNG from the BINRES resources of the running executable's module.
bool LoadBinresPng(TImage* image, int id) {
  if (!image || id == -1 || id == g_hiddenPicture) return false;
  return image->Picture.LoadPngResource(GetModuleHandleW(nullptr), id, L"BINRES");
}

// Only the PNG kind goes through LoadBinresPng, so the hidden test id affects PNG pictures only;
// every other kind loads a bitmap resource.
bool LoadResourceImage(TImage* image, int id, int kind) {
  if (kind == kPicturePng) return LoadBinresPng(image, id);
  if (!image || id == -1) return false;
  return image->Picture.LoadBitmapResource(GetModuleHandleW(nullptr), id);
}

void TclResImage::SetResourceId(int id) {
  // The id is stored before loading, so a failed load still records it, and a later call with the
  // same id returns here without trying again.
  if (id == resourceId_) return;
  resourceId_ = id;
  LoadResourceImage(this, id, ResourceKind);
}

TclCheckBox::TclCheckBox(TComponent* owner) : TclResImage(owner) {
  // The control itself is passed as the data pointer, so a click toggles this check box's state.
  OnClick.Bind([](void* d, TObject*) { static_cast<TclCheckBox*>(d)->ToggleOnClick(); }, this);
  SetCursor(crHandPoint);
}

int TclCheckBox::GetStateImageId() const {
  // state_ 0 is unchecked, 1 checked and 2 the third state, each with its own enabled and disabled
  // picture; for example, state 2 while disabled shows ThirdDisabledId.
  if (Enabled()) return state_ == 1 ? CheckedId : state_ == 2 ? ThirdId : UncheckedId;
  return state_ == 1 ? CheckedDisabledId : state_ == 2 ? ThirdDisabledId : UncheckedDisabledId;
}

void TclCheckBox::SetCheckState(int state) {
  // Values outside 0..2 and the current state are ignored without raising OnChange; listeners run
  // before the picture changes.
  if (state < 0 || state > 2 || state == state_) return;
  state_ = static_cast<uint8_t>(state);
  OnChange(this);
  SetResourceId(GetStateImageId());
}

void TclCheckBox::ToggleOnClick() {
  // A click only switches between 0 and 1: from 2 it goes to 0, so the third state is reached only
  // through SetCheckState.
  state_ = state_ == 0 ? 1 : 0;
  OnChange(this);
  OnCheckClick(this);
  SetResourceId(GetStateImageId());
}

void TclCheckBox::SetParent(TWinControl* parent) {
  // The picture is chosen again after the base call; SetResourceId does nothing when the id comes
  // out the same.
  TclResImage::SetParent(parent);
  SetResourceId(GetStateImageId());
}

void TclCheckBox::SetEnabled(bool v) {
  // Enabled picks between the two picture sets, so the id has to be recomputed after the base
  // class changes it.
  TclResImage::SetEnabled(v);
  SetResourceId(GetStateImageId());
}

// Moving strip.

TclFormMove::TclFormMove(TComponent* owner) : TControl(owner) {
  SetAnchors(akLeft | akTop | akRight);
  SetCursor(crSizeAll);
}

// The press point is in the strip's own coordinates.
void TclFormMove::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
  if (b == mbLeft) {
    dragging_ = true;
    pressX_ = x, pressY_ = y;
  }
  TControl::MouseDown(b, s, x, y);
}

// The strip moves with the form, so the pointer's offset from the press point is the distance
// still to move: press at (10,5), pointer at (14,3), and the form moves by +4,-2.
void TclFormMove::Follow(int x, int y) {
  // Only a form that is the strip's direct parent moves.
  auto* form = dynamic_cast<TForm*>(Parent());
  if (!form) return;
  int dx = x - pressX_, dy = y - pressY_;
  if (dx || dy) form->SetBounds(form->Left() + dx, form->Top() + dy, form->Width(), form->Height());
}

void TclFormMove::MouseMove(TShiftState s, int x, int y) {
  // Moves only while the left button is still held, so a release missed outside the window doesn't
  // keep dragging.
  if (dragging_ && (s & MK_LBUTTON)) Follow(x, y);
  TControl::MouseMove(s, x, y);
}

void TclFormMove::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
  if (dragging_ && b == mbLeft) {
    dragging_ = false;
    Follow(x, y);
  }
  TControl::MouseUp(b, s, x, y);
}

// Resizing strips.

void TclFormResize::SetEdge(int code) {
  // Code 1 is the left edge, 2 the right, 8 the bottom, 9 the bottom-left and 10 the bottom-right
  // corner, as Resize shows. An unknown code leaves the anchors, the cursor and edge_ as they
  // were.
  struct Row {
    int code;
    TAnchors anchors;
    TCursor cursor;
  };
  static const Row rows[] = {
      {1, akLeft | akTop | akBottom, crSizeWE},
      {2, akTop | akRight | akBottom, crSizeWE},
      {8, akLeft | akRight | akBottom, crSizeNS},
      {9, akLeft | akBottom, crSizeNESW},
      {10, akRight | akBottom, crSizeNWSE},
  };
  for (const Row& row : rows)
    if (row.code == code) {
      SetAnchors(row.anchors);
      SetCursor(row.cursor);
      edge_ = code;
    }
}

void TclFormResize::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
  if (Parent() && b == mbLeft) {
    dragging_ = true;
    pressX_ = x, pressY_ = y;
  }
  TControl::MouseDown(b, s, x, y);
}

void TclFormResize::MouseMove(TShiftState s, int x, int y) {
  if (Parent() && dragging_ && (s & MK_LBUTTON)) Resize(x, y);
  TControl::MouseMove(s, x, y);
}

void TclFormResize::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
  if (Parent() && dragging_ && b == mbLeft) {
    dragging_ = false;
    Resize(x, y);
  }
  TControl::MouseUp(b, s, x, y);
}

// The system keeps a form's minimum size only for its own sizing frame; the strips keep it too.
static int AtLeast(int size, int minimum) { return minimum > 0 && size < minimum ? minimum : size; }

// dx and dy are the pointer's offset from the press point.
void TclFormResize::Resize(int x, int y) {
  auto* form = dynamic_cast<TForm*>(Parent());
  if (!form) return;
  int dx = x - pressX_, dy = y - pressY_;
  int w = form->ClientWidth(), h = form->ClientHeight();
  switch (edge_) {
    case 1:
    case 9: {
      // The right edge stays where it is: the width the minimum keeps moves the left edge back.
      int keep = AtLeast(w - dx, form->Constraints.MinWidth) - (w - dx);
      form->SetBounds(form->Left() + dx - keep, form->Top(), form->Width() - dx + keep, form->Height());
      // For the corner, the height changes after the left edge, from the client height as it is
      // after SetBounds.
      if (edge_ == 9) form->SetClientHeight(AtLeast(form->ClientHeight() + dy, form->Constraints.MinHeight));
      break;
    }
    case 2:
      form->SetClientWidth(AtLeast(w + dx, form->Constraints.MinWidth));
      break;
    case 8:
      form->SetClientHeight(AtLeast(h + dy, form->Constraints.MinHeight));
      break;
    case 10:
      form->SetClientSize(AtLeast(w + dx, form->Constraints.MinWidth), AtLeast(h + dy, form->Constraints.MinHeight));
      break;
    // Any edge_ that SetEdge never set resizes nothing.
    default:
      break;
  }
}
