/*
 * Runs the setup wizard in a borderless window whose controls are built on first activation and
 * whose pages are painted on the form's canvas and on image faces. A clSetupWizardModel holds the
 * page, the language and which text line each control shows. Each click asks the model for a
 * WizardAction, and Act turns that action into a page redraw, the install or closing the window.
 * The install runs on the GUI thread with this form as its host: ReportProgress paints the bar and
 * handles pending messages, and ShowMessage uses the system message box.
 */
#include "setup/setupform.h"

#include "setup/setuptexts.h"

using namespace fw;

namespace {

const TColor kTitleRed = RGB(163, 0, 0);
const TColor kCurrentStep = RGB(204, 51, 51);
const TColor kGrey = RGB(217, 217, 217);
const TColor kFrame = RGB(153, 153, 153);
const TColor kHover = RGB(129, 0, 20);
const TColor kProgress = RGB(80, 0, 20);
const TColor kLink = RGB(78, 3, 148);

// Left edges of the three buttons: one alone at the left and two side by side at the right, the
// last ending at 388 + 95 = 483 inside the 500-wide window. All sit at y 365, in the grey footer
// band that starts at 355.
const int kButtonLeft[3] = {16, 279, 388};
const int kButtonTop = 365;
const int kButtonWidth = 95, kButtonHeight = 25;

const int kLineLanguageName = 0;
const int kLineHeader = 21;

// Takes a positive pixel height and stores it negated.
void SetFont(TFont& font, int height, BYTE charset, TColor colour = clBlack)
{
  font.SetName(L"Arial");
  font.SetHeight(-height);
  font.SetCharset(charset);
  font.SetColor(colour);
}

// False when the resource is missing or the framework rejects its data; the caller ignores the
// result.
bool LoadIconResource(int id)
{
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));
  HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  return data && Application->SetIconFromIco(data, SizeofResource(instance, found));
}

} // namespace

// Only the bare window is set up here. OnActivate and OnShow both lead to FormActivate, whose
// activated_ flag makes it build the controls once, whichever event comes first.
TSetupForm::TSetupForm(TComponent* owner) : TForm(owner)
{
  Name = L"SetupForm";
  SetBorderStyle(bsNone);
  Position = poScreenCenter;
  SetCaption(Application->Title());
  // Sized here as well, so that the screen-centred place fits the window built later.
  SetClientSize(500, 400);
  Font.SetName(L"Arial");
  OnActivate.Bind([](void* self, TObject*) { static_cast<TSetupForm*>(self)->FormActivate(); }, this);
  OnShow.Bind([](void* self, TObject*) { static_cast<TSetupForm*>(self)->FormActivate(); }, this);
}

// The model's language must be 0–2, because it indexes this table unchecked; before the model
// exists, 0 is used.
BYTE TSetupForm::Charset() const
{
  static const BYTE charsets[3] = {DEFAULT_CHARSET, CHINESEBIG5_CHARSET, GB2312_CHARSET};
  return charsets[model_ ? model_->Language() : 0];
}

void TSetupForm::FormActivate()
{
  if (activated_)
    return;
  activated_ = true;
  BuildWindow();
  ShowPage();
}

TImage* TSetupForm::NewImage(const wchar_t* name, int left, int top, int width, int height)
{
  auto* image = new TImage(this);
  image->Name = name;
  image->SetParent(this);
  image->SetBounds(left, top, width, height);
  return image;
}

void TSetupForm::BuildWindow()
{
  installFolder_ = DefaultInstallFolder();
  // The model is made before anything that reads it; its starting language comes from the system
  // locale, and the same language is preselected in the combo.
  model_ = std::make_unique<clSetupWizardModel>(SetupLanguageForLocale(GetSystemDefaultLCID()));
  SetClientSize(500, 400);
  SetColor(clWhite);

  textList_ = new TListBox(this);
  textList_->Name = L"TextList";
  textList_->SetVisible(false);
  textList_->SetParent(this);

  combo_ = new TComboBox(this);
  combo_->Name = L"LanguageBox";
  combo_->SetBounds(0, 240, 200, 200);
  combo_->Font.SetCharset(CHINESEBIG5_CHARSET);
  combo_->SetParent(this);

  pageLabel_ = new TLabel(this);
  pageLabel_->Name = L"PageLabel";
  pageLabel_->SetParent(this);
  pageLabel_->SetTransparent(true);

  linkLabel_ = new TLabel(this);
  linkLabel_->Name = L"LinkLabel";
  linkLabel_->SetParent(this);
  linkLabel_->SetTransparent(true);
  linkLabel_->SetCursor(crHandPoint);
  // On the options page, a click on the link text also flips the checkbox before the model handles
  // the click.
  linkLabel_->OnClick.Bind([](void* self, TObject*) {
    auto* form = static_cast<TSetupForm*>(self);
    if (form->model_->Page() == SetupPage::kOptions)
      form->checkBox_->SetChecked(!form->checkBox_->Checked());
    form->Act(form->model_->ClickLink());
  }, this);

  // Each entry comes from its own language's texts, so every language is listed under its own
  // name; all three share the combo's one Big5 font charset.
  for (int language = 0; language < 3; ++language)
    combo_->AddItem(SetupText(LoadSetupTexts(language), kLineLanguageName), nullptr);
  combo_->SetItemIndex(model_->Language());
  combo_->OnChange.Bind([](void* self, TObject*) {
    auto* form = static_cast<TSetupForm*>(self);
    form->Act(form->model_->ChooseLanguage(form->combo_->ItemIndex()));
  }, this);
  FillTextList();

  LoadIconResource(13005);

  checkBox_ = new TCheckBox(this);
  checkBox_->Name = L"CheckBox";
  checkBox_->SetBounds(48, 268, 15, 17);
  checkBox_->Font.SetColor(RGB(0, 0, 255));
  checkBox_->OnClick.Bind(TntCheckBox_ClauseClick, this);
  checkBox_->SetParent(this);

  richEdit_ = new TRichEdit(this);
  richEdit_->Name = L"Licence";
  richEdit_->SetBounds(50, 91, 402, 255);
  richEdit_->Font.SetName(L"Arial");
  richEdit_->Font.SetHeight(-12);
  richEdit_->SetVisible(false);
  richEdit_->SetParent(this);

  background_ = new TImage(this);
  background_->Name = L"Background";
  background_->SetParent(this);
  background_->SetBounds(0, 0, 500, 400);
  background_->SetAlign(alClient);
  // Sent to the back so that the full-window image stays beneath the form's other controls.
  background_->SendToBack();
  // Same title-strip drag as the message form: a left press in the top 18 pixels records the grab
  // point, a move with the button held shifts the window by the offset, and any release ends the
  // drag.
  background_->OnMouseDown.Bind([](void* self, TObject*, TMouseButton b, TShiftState, int x, int y) {
    auto* form = static_cast<TSetupForm*>(self);
    if (b == mbLeft && y <= 18)
      form->dragX_ = x, form->dragY_ = y;
  }, this);
  background_->OnMouseMove.Bind([](void* self, TObject*, TShiftState shift, int x, int y) {
    auto* form = static_cast<TSetupForm*>(self);
    form->background_->SetCursor(y < 19 ? crSizeAll : crDefault);
    if ((shift & MK_LBUTTON) && form->dragX_ >= 0)
      form->SetBounds(form->Left() + x - form->dragX_, form->Top() + y - form->dragY_, form->Width(), form->Height());
  }, this);
  background_->OnMouseUp.Bind([](void* self, TObject*, TMouseButton, TShiftState, int, int) {
    static_cast<TSetupForm*>(self)->dragX_ = -1;
  }, this);

  TCanvas& canvas = Canvas();
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = kTitleRed;
  canvas.FillRect({0, 0, 500, 18});
  canvas.Brush.Style = bsClear;
  // The grey band below overpaints whatever of the title leaves the 18 pixels of the red one, so
  // the title's whole cell, descenders included, must fit in them.
  const wchar_t* title = L"Zerk Wipestead 1.0.0.9";
  SetFont(canvas.Font, 14, DEFAULT_CHARSET, clWhite);
  // Centres the title vertically in the 18-pixel strip; a cell 16 pixels high would start at y 1.
  canvas.TextOut(10, (18 - canvas.TextHeight(title)) / 2, title);
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = kGrey;
  canvas.FillRect({0, 18, 500, 73});
  canvas.Brush.Style = bsClear;
  SetFont(canvas.Font, 17, Charset());
  canvas.TextOut(86, 32, model_->Text(kLineHeader));
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = kGrey;
  canvas.FillRect({0, 355, 500, 400});
  canvas.Brush.Style = bsClear;
  canvas.Pen.Color = kFrame;
  canvas.Rectangle(0, 18, background_->Width(), background_->Height());
  canvas.Brush.Style = bsSolid;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  logo_ = NewImage(L"Logo", 30, 22, 44, 44);
  logo_->Picture.LoadPngResource(instance, 13004, MAKEINTRESOURCEW(10));
  pictureA_ = NewImage(L"PictureA", 152, 134, 309, 75);
  pictureB_ = NewImage(L"PictureB", 22, 170, 130, 40);
  pictureB_->SetStretch(true);

  // Steps are 23 pixels wide and 47 apart, and each connector sits in the gap: step 0 ends at 63,
  // connector 0 runs from 70 to 83, and step 1 starts at 87.
  for (int i = 0; i < 3; ++i)
    steps_[i] = NewImage((L"Step" + std::to_wstring(i)).c_str(), 40 + 47 * i, 99, 23, 23);
  for (int i = 0; i < 2; ++i) {
    connectors_[i] = NewImage((L"Arrow" + std::to_wstring(i)).c_str(), 70 + 47 * i, 106, 13, 11);
    connectors_[i]->Picture.LoadPngResource(instance, 13002, MAKEINTRESOURCEW(10));
  }
  // The labels are named "b0" to "b2", and the shared handlers read the button index from the
  // second character of the name.
  for (int i = 0; i < 3; ++i) {
    buttonFaces_[i] = NewImage((L"Face" + std::to_wstring(i)).c_str(), kButtonLeft[i], kButtonTop, kButtonWidth,
                               kButtonHeight);
    auto* label = new TLabel(this);
    label->Name = L"b" + std::to_wstring(i);
    label->SetParent(this);
    label->SetAutoSize(false);
    label->SetTransparent(true);
    label->SetBounds(kButtonLeft[i], kButtonTop, kButtonWidth, kButtonHeight);
    label->SetCursor(crHandPoint);
    label->Font.SetHeight(-14);
    label->OnMouseEnter.Bind(OnButtonEnter, this);
    label->OnMouseLeave.Bind(OnButtonLeave, this);
    label->OnMouseDown.Bind(OnButtonDown, this);
    label->OnClick.Bind(OnButtonClick, this);
    buttonLabels_[i] = label;
  }
}

// Refills the hidden list with the model's current text lines.
void TSetupForm::FillTextList()
{
  textList_->Clear();
  for (const std::wstring& text : model_->Texts())
    textList_->AddItem(text, nullptr);
}

void TSetupForm::Act(WizardAction action)
{
  switch (action) {
  case WizardAction::kShowPage:
    // Back on the language page the list is refilled, because the language may have changed.
    if (model_->Page() == SetupPage::kLanguage)
      FillTextList();
    ShowPage();
    break;
  case WizardAction::kStartInstall:
    RunInstall();
    break;
  case WizardAction::kClose:
    Close();
    break;
  case WizardAction::kNone:
    break;
  }
}

void TSetupForm::ShowPage()
{
  switch (model_->Page()) {
  case SetupPage::kLanguage:
    ShowLanguagePage();
    break;
  case SetupPage::kLicence:
    ShowLicencePage();
    break;
  case SetupPage::kOptions:
    ShowOptionsPage();
    break;
  case SetupPage::kInstalling:
    ShowInstallingPage();
    break;
  case SetupPage::kCompleted:
    ShowCompletedPage();
    break;
  }
  Redraw();
}

// The current step is drawn in the lighter red and the others in the title red, each labelled with
// its index from 0 to 2; a step outside 0–2 highlights none.
void TSetupForm::DrawSteps(int step)
{
  for (int i = 0; i < 3; ++i) {
    TCanvas& c = steps_[i]->Canvas();
    c.Brush.Style = bsSolid;
    c.Brush.Color = clWhite;
    c.FillRect({0, 0, 23, 23});
    c.Brush.Color = i == step ? kCurrentStep : kTitleRed;
    c.Pen.Color = clWhite;
    c.RoundRect(0, 0, 23, 23, 5, 5);
    c.Brush.Style = bsClear;
    SetFont(c.Font, 17, DEFAULT_CHARSET, clWhite);
    const std::wstring digit = std::to_wstring(i);
    c.TextOut(8, (23 - c.TextHeight(digit)) / 2, digit);
    c.Brush.Style = bsSolid;
    steps_[i]->Picture.Changed();
  }
}

void TSetupForm::DrawButton(int button, ButtonState state)
{
  static const TColor colours[3] = {clBlack, kHover, kFrame};
  const int line = model_->ButtonLine(button);
  // A button that the model hides on this page is not drawn.
  if (line == clSetupWizardModel::kHidden)
    return;
  TCanvas& c = buttonFaces_[button]->Canvas();
  c.Brush.Style = bsSolid;
  c.Brush.Color = clWhite;
  c.FillRect({0, 0, kButtonWidth, kButtonHeight});
  c.Brush.Color = kFrame;
  c.FrameRect({0, 0, kButtonWidth, kButtonHeight});
  const std::wstring caption = model_->Text(line);
  SetFont(c.Font, 14, Charset(), colours[state]);
  c.Brush.Style = bsClear;
  // Centred across the face, and placed vertically as if the caption were 14 pixels tall: (25 -
  // 14) / 2 = 5.
  c.TextOut((kButtonWidth - c.TextWidth(caption)) / 2, (kButtonHeight - 14) / 2, caption);
  c.Brush.Style = bsSolid;
  buttonFaces_[button]->Picture.Changed();
  // The caption is drawn on the face; the label carries it for the automation hook only.
  buttonLabels_[button]->Hint = caption;
}

void TSetupForm::LayoutButtons()
{
  for (int i = 0; i < 3; ++i) {
    // A hidden button's face and label are both hidden, so no clicks reach it; shown buttons are
    // redrawn in the normal state with the page's caption.
    const bool shown = model_->ButtonLine(i) != clSetupWizardModel::kHidden;
    buttonFaces_[i]->SetVisible(shown);
    buttonLabels_[i]->SetVisible(shown);
    if (shown)
      DrawButton(i, kNormal);
  }
}

void TSetupForm::LayoutPageLabel()
{
  SetFont(pageLabel_->Font, 14, Charset());
  pageLabel_->SetLeft(48), pageLabel_->SetTop(243);
  pageLabel_->SetCaption(model_->Text(model_->PageLabelLine()));
  SetFont(linkLabel_->Font, 14, Charset(), kLink);
  linkLabel_->Font.SetStyle(fsUnderline);
  // The link text follows the checkbox: 48 + 15 + 5 = 68, with the box's bounds from BuildWindow.
  linkLabel_->SetLeft(checkBox_->Left() + checkBox_->Width() + 5), linkLabel_->SetTop(268);
  linkLabel_->SetCaption(model_->Text(model_->LinkLabelLine()));
  checkBox_->SetChecked(model_->CheckBoxTicked());
  pageLabel_->Show();
  linkLabel_->Show();
  checkBox_->Show();
}

void TSetupForm::ShowLanguagePage()
{
  TCanvas& c = Canvas();
  c.Brush.Style = bsSolid;
  c.Brush.Color = clWhite;
  // Clears the area between the grey header and footer bands, inside the frame's left and right
  // edges.
  c.FillRect({1, 73, 499, 355});
  DrawSteps(0);
  LayoutPageLabel();
  // The combo sits 5 pixels right of the label, whose width follows the language's text.
  combo_->SetLeft(pageLabel_->Left() + pageLabel_->Width() + 5);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  pictureA_->Picture.LoadPngResource(instance, 13001, MAKEINTRESOURCEW(10));
  pictureB_->Picture.LoadPngResource(instance, 13009, MAKEINTRESOURCEW(10));
  LayoutButtons();
  for (TImage* image : steps_)
    image->Show();
  for (TImage* image : connectors_)
    image->Show();
  combo_->Show();
  pictureA_->Show();
  pictureB_->Show();
  richEdit_->Hide();
}

void TSetupForm::ShowLicencePage()
{
  // The rich edit draws CJK text only with the font's character set of the language.
  richEdit_->Font.SetCharset(Charset());
  richEdit_->SetText(LoadLicenceText(model_->Language()));
  richEdit_->Show();
  combo_->Hide();
  checkBox_->Hide();
  pageLabel_->Hide();
  linkLabel_->Hide();
  for (TImage* image : steps_)
    image->Hide();
  for (TImage* image : connectors_)
    image->Hide();
  // The licence box covers the pictures only in part: the rest would stick out at its sides.
  pictureA_->Hide();
  pictureB_->Hide();
  LayoutButtons();
}

void TSetupForm::ShowOptionsPage()
{
  LayoutPageLabel();
  combo_->Hide();
  LayoutButtons();
  TCanvas& c = Canvas();
  // The folder is painted on the canvas beside the label. A white box 300 pixels wide, reaching
  // one pixel above and below the label, is cleared first so that earlier text does not show
  // through. With the label at y 243, the box starts at 242 and the text at 243.
  const int left = pageLabel_->Left() + pageLabel_->Width() + 4, top = pageLabel_->Top() - 1;
  c.Brush.Style = bsSolid;
  c.Brush.Color = clWhite;
  c.FillRect({left, top, left + 300, top + pageLabel_->Height() + 2});
  SetFont(c.Font, 14, DEFAULT_CHARSET);
  c.Brush.Style = bsClear;
  c.TextOut(left + 2, top + 1, installFolder_);
  c.Brush.Style = bsSolid;
}

void TSetupForm::DrawHeader(int line)
{
  TCanvas& c = Canvas();
  c.Brush.Style = bsSolid;
  c.Brush.Color = kGrey;
  // Clears the header band below the title strip, inside the frame, before the page's header line
  // is drawn at y 45.
  c.FillRect({1, 18, 499, 64});
  SetFont(c.Font, 17, Charset());
  c.Brush.Style = bsClear;
  c.TextOut(86, 45, model_->Text(line));
  c.Brush.Style = bsSolid;
}

void TSetupForm::ShowInstallingPage()
{
  DrawSteps(1);
  TCanvas& c = Canvas();
  c.Brush.Style = bsSolid;
  c.Brush.Color = clWhite;
  c.Pen.Color = kFrame;
  // Draws the empty progress bar, a white box from 71 to 432 by 231 to 245 with a grey frame.
  // ReportProgress fills it from x 72 and between y 232 and 244, one pixel inside the frame.
  c.Rectangle(71, 231, 432, 245);
  DrawHeader(model_->HeaderLine());
  pageLabel_->Hide();
  checkBox_->Hide();
  linkLabel_->Hide();
  combo_->Hide();
  LayoutButtons();
}

void TSetupForm::ShowCompletedPage()
{
  DrawSteps(2);
  TCanvas& c = Canvas();
  c.Brush.Style = bsSolid;
  c.Brush.Color = clWhite;
  // Paints over the whole progress bar, frame included.
  c.FillRect({71, 231, 432, 245});
  DrawHeader(model_->HeaderLine());
  LayoutButtons();
}

void TSetupForm::RunInstall()
{
  // The installing page is shown first because InstallStep runs to its end on this thread before
  // returning. Afterwards the model learns the outcome, and the page it chooses is drawn.
  ShowPage();
  InstallChoices choices;
  choices.installFolder = installFolder_;
  choices.language = model_->Language();
  choices.desktopShortcut = model_->DesktopShortcut();
  const bool ok = InstallStep(choices, this);
  model_->InstallFinished(ok);
  ShowPage();
}

void TSetupForm::ReportProgress(int percent)
{
  TCanvas& c = Canvas();
  c.Brush.Style = bsSolid;
  c.Brush.Color = kProgress;
  c.FillRect({72, 232, clSetupWizardModel::ProgressRight(percent), 244});
  Redraw();
  // Handles pending messages so that the painted bar appears while the install step still holds
  // the GUI thread.
  Application->ProcessMessages();
}

void TSetupForm::ShowMessage(const std::wstring& text)
{
  // A plain system message box, owned by the wizard and titled with the application title.
  MessageBoxW(Handle(), text.c_str(), Application->Title().c_str(), MB_OK);
}

void TSetupForm::OnButtonEnter(void* self, TObject* sender)
{
  auto* form = static_cast<TSetupForm*>(self);
  // Name[1] - '0' turns the label name "b2" into button index 2.
  form->DrawButton(static_cast<TControl*>(sender)->Name[1] - L'0', kHovered);
}

void TSetupForm::OnButtonLeave(void* self, TObject* sender)
{
  auto* form = static_cast<TSetupForm*>(self);
  form->DrawButton(static_cast<TControl*>(sender)->Name[1] - L'0', kNormal);
}

void TSetupForm::OnButtonDown(void* self, TObject* sender, TMouseButton, TShiftState, int, int)
{
  auto* form = static_cast<TSetupForm*>(self);
  form->DrawButton(static_cast<TControl*>(sender)->Name[1] - L'0', kPressed);
}

void TSetupForm::OnButtonClick(void* self, TObject* sender)
{
  auto* form = static_cast<TSetupForm*>(self);
  form->Act(form->model_->ClickButton(static_cast<TControl*>(sender)->Name[1] - L'0'));
}

void TSetupForm::TntCheckBox_ClauseClick(void* self, TObject*)
{
  auto* form = static_cast<TSetupForm*>(self);
  // Passes the box's state after the click to the model.
  form->Act(form->model_->ClickCheckBox(form->checkBox_->Checked()));
}
