/*
 * Builds the message form entirely in code: a white background image whose red title strip doubles
 * as a drag handle, an icon image, a message label and two painted buttons. Each button is an
 * image face with a transparent label of the same bounds over it. The label takes the mouse, and
 * DrawFace repaints the face for the normal, hovered and pressed states. A click stores 1 for the
 * left button or 0 for the right one in result_ and then closes the form.
 */
#include "setup/messageform.h"

using namespace fw;

namespace {

// Left edges of the two button faces; each is 95 wide, so the right one ends at 248, inside the
// 267-pixel client width.
const int kFaceLeft[2] = {18, 153};
const int kFaceTop = 90, kFaceWidth = 95, kFaceHeight = 18;

} // namespace

TForm_Message::TForm_Message(TComponent* owner) : TForm(owner)
{
  Name = L"Form_Message";
  SetBorderStyle(bsNone);
  Position = poScreenCenter;
  FormCreate();
}

void TForm_Message::FormCreate()
{
  SetClientSize(267, 117);
  BackGroundImage = new TImage(this);
  BackGroundImage->Name = L"BackGroundImage";
  BackGroundImage->SetParent(this);
  BackGroundImage->SetBounds(0, 0, 267, 117);
  BackGroundImage->SetAlign(alClient);
  TCanvas& c = BackGroundImage->Canvas();
  c.Brush.Color = clWhite;
  c.FillRect({0, 0, 267, 117});
  c.Brush.Color = RGB(163, 0, 0);
  c.FillRect({0, 0, 500, 18});
  c.Brush.Style = bsClear;
  c.Font.SetName(L"Arial");
  c.Font.SetHeight(-14);
  c.Font.SetColor(clWhite);
  c.TextOut(10, 3, L"Wipestead");
  c.Pen.Color = clBlack;
  c.Rectangle(0, 0, BackGroundImage->Width(), BackGroundImage->Height());
  c.Brush.Style = bsSolid;
  // Only a left press inside the 18-pixel red strip records the grab point; elsewhere dragX_ keeps
  // -1 and no drag starts.
  BackGroundImage->OnMouseDown.Bind([](void* self, TObject*, TMouseButton b, TShiftState, int x, int y) {
    auto* form = static_cast<TForm_Message*>(self);
    if (b == mbLeft && y <= 18)
      form->dragX_ = x, form->dragY_ = y;
  }, this);
  // While the left button is held after a grab, the form moves by the mouse's offset from the grab
  // point. The coordinates are relative to the form, which moves too, so the grab point stays
  // under the cursor. The move cursor shows for y from 0 to 18.
  BackGroundImage->OnMouseMove.Bind([](void* self, TObject*, TShiftState shift, int x, int y) {
    auto* form = static_cast<TForm_Message*>(self);
    form->BackGroundImage->SetCursor(y < 19 ? crSizeAll : crDefault);
    if ((shift & MK_LBUTTON) && form->dragX_ >= 0)
      form->SetBounds(form->Left() + x - form->dragX_, form->Top() + y - form->dragY_, form->Width(), form->Height());
  }, this);
  // Any button release ends the drag.
  BackGroundImage->OnMouseUp.Bind([](void* self, TObject*, TMouseButton, TShiftState, int, int) {
    static_cast<TForm_Message*>(self)->dragX_ = -1;
  }, this);

  Image = new TImage(this);
  Image->Name = L"Image";
  Image->SetParent(this);
  Image->SetBounds(22, 32, 20, 20);
  Image->SetStretch(true);
  MessageLabel = new TLabel(this);
  MessageLabel->Name = L"MessageLabel";
  MessageLabel->SetParent(this);
  MessageLabel->SetTransparent(true);
  MessageLabel->SetLeft(46), MessageLabel->SetTop(36);
  MessageLabel->Font.SetName(L"Arial");
  MessageLabel->Font.SetHeight(-14);

  // Pointers to the member fields let one loop create and store both buttons.
  TImage** faces[2] = {&Image_Button1, &Image_Button2};
  TLabel** labels[2] = {&Label_Button1, &Label_Button2};
  for (int i = 0; i < 2; ++i) {
    auto* face = new TImage(this);
    face->Name = L"Image_Button" + std::to_wstring(i + 1);
    face->SetParent(this);
    face->SetBounds(kFaceLeft[i], kFaceTop, kFaceWidth, kFaceHeight);
    *faces[i] = face;
    auto* label = new TLabel(this);
    label->Name = L"Label_Button" + std::to_wstring(i + 1);
    label->SetParent(this);
    label->SetAutoSize(false);
    label->SetTransparent(true);
    // The label lies exactly over its face, so it receives the mouse while the face beneath shows
    // the drawing.
    label->SetBounds(kFaceLeft[i], kFaceTop, kFaceWidth, kFaceHeight);
    label->SetCursor(crHandPoint);
    *labels[i] = label;
  }
  Label_Button1->OnClick.Bind([](void* self, TObject*) {
    auto* form = static_cast<TForm_Message*>(self);
    form->result_ = 1;
    form->Close();
  }, this);
  Label_Button2->OnClick.Bind([](void* self, TObject*) {
    auto* form = static_cast<TForm_Message*>(self);
    form->result_ = 0;
    form->Close();
  }, this);
  Label_Button1->OnMouseEnter.Bind([](void* self, TObject*) { static_cast<TForm_Message*>(self)->DrawFace(0, kHovered); }, this);
  Label_Button2->OnMouseEnter.Bind([](void* self, TObject*) { static_cast<TForm_Message*>(self)->DrawFace(1, kHovered); }, this);
  Label_Button1->OnMouseLeave.Bind([](void* self, TObject*) { static_cast<TForm_Message*>(self)->DrawFace(0, kNormal); }, this);
  Label_Button2->OnMouseLeave.Bind([](void* self, TObject*) { static_cast<TForm_Message*>(self)->DrawFace(1, kNormal); }, this);
  Label_Button1->OnMouseDown.Bind([](void* self, TObject*, TMouseButton, TShiftState, int, int) {
    static_cast<TForm_Message*>(self)->DrawFace(0, kPressed);
  }, this);
  Label_Button2->OnMouseDown.Bind([](void* self, TObject*, TMouseButton, TShiftState, int, int) {
    static_cast<TForm_Message*>(self)->DrawFace(1, kPressed);
  }, this);
  DrawFace(0, kNormal);
  DrawFace(1, kNormal);
}

void TForm_Message::DrawFace(int face, FaceState state)
{
  // Indexed by FaceState: black for normal, dark red for hovered, grey for pressed.
  static const TColor colours[3] = {clBlack, RGB(129, 0, 20), RGB(153, 153, 153)};
  TImage* image = face == 0 ? Image_Button1 : Image_Button2;
  const std::wstring& caption = face == 0 ? Button1Caption : Button2Caption;
  TCanvas& c = image->Canvas();
  c.Brush.Style = bsSolid;
  c.Brush.Color = clWhite;
  c.FillRect({0, 0, kFaceWidth, kFaceHeight});
  c.Brush.Color = clBlack;
  c.FrameRect({0, 0, kFaceWidth, kFaceHeight});
  c.Font.SetName(L"Arial");
  c.Font.SetHeight(-14);
  c.Font.SetColor(colours[state]);
  c.Brush.Style = bsClear;
  // Centres the caption across the face and places it vertically as if it were 14 pixels tall: (18
  // - 14) / 2 = 2.
  c.TextOut((kFaceWidth - c.TextWidth(caption)) / 2, (kFaceHeight - 14) / 2, caption);
  c.Brush.Style = bsSolid;
  image->Picture.Changed();
}
