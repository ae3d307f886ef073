/*
 * Builds the main window's fixed frame and layout into one module-wide record of controls.
 * BuildMainFrame must run first, making the black borderless client area and background;
 * BuildMainLayout later adds rules, logo, version label, the Exit and Settings buttons, the config
 * and progress panels and the dialog mask. The record is reset by ResetMainLayoutGlobals and read
 * through MainLayout and the two button helpers, which do nothing before the buttons exist.
 */
#include "mirrorvale/ui/mainlayout.h"

#include "lib/base/textutil.h"
#include "mirrorvale/ui/configpanel.h"
#include "mirrorvale/ui/dialoghooks.h"
#include "mirrorvale/ui/mainform.h"
#include "mirrorvale/ui/panelprogressutil.h"

using namespace fw;

namespace {

MainLayoutControls g;

// A null image is a failed creation and makes the caller fail; note the order top, then left.
bool Placed(TImage* image, const wchar_t* name, int top, int left) {
  if (!image) return false;
  image->Name = name;
  image->SetLeft(left), image->SetTop(top);
  return true;
}

}  // namespace

void ResetMainLayoutGlobals() { g = MainLayoutControls(); }
const MainLayoutControls& MainLayout() { return g; }

bool BuildMainFrame(TForm* form) {
  form->DoubleBuffered = true;
  form->Ctl3D = false;
  form->SetColor(clBlack);
  form->Font.SetColor(clWhite);
  form->SetClientSize(kMainWidth, kMainHeight);
  StripCaptionStyle(form);
  TImage* background = CreateThemeImage(form, 21410);
  if (!background) return false;
  background->Name = L"Background";
  return true;
}

bool BuildMainLayout(TForm* form) {
  // Kept in the record before the chain below because its height is set once the progress panel
  // exists.
  g.ruleMiddle = CreateThemeImage(form, 21413);
  // The || chain stops at the first failed picture, so no later one is made.
  if (!Placed(CreateThemeImage(form, 21412), L"RuleTop", 90, 0) ||
      !Placed(CreateThemeImage(form, 21412), L"RuleBottom", 486, 0) || !Placed(g.ruleMiddle, L"RuleMiddle", 120, 373) ||
      !Placed(CreateThemeImage(form, 21411), L"Logo", 16, 22))
    return false;
  g.version = new TLabel(form);
  g.version->Name = L"Version";
  g.version->SetParent(form);
  g.version->SetParentFont(false);
  g.version->Font.SetName(L"Arial");
  g.version->Font.SetStyle(fsBold);
  g.version->Font.SetHeight(16);
  g.version->Font.SetColor(0x8D8D8D);
  g.version->SetAutoSize(true);
  g.version->SetTransparent(true);
  g.version->SetLeft(370), g.version->SetTop(61);
  g.version->SetCaption(L"Ver " + Widen(FormatVersionA(kProgramVersion)));
  // The strip lets the captionless form be dragged by its client area.
  AddFormMoveStrip(form, kMainWidth, kMainHeight)->Name = L"MoveStrip";
  SetRoundedRegion(form, 30);
  if (!Placed(CreatePngImage(form, 21600), L"BottomPicture", 500, 20)) return false;
  g.exitButton = CreateImageButton(form, 21424, 21425);
  g.settingsButton = CreateImageButton(form, 21420, 21421);
  if (!g.exitButton || !g.settingsButton) return false;
  g.exitButton->Name = L"ExitButton";
  g.exitButton->SetLeft(719);
  g.exitButton->SetOnClick([](void*, TObject*) { OnExitClick(); }, nullptr);
  g.settingsButton->Name = L"SettingsButton";
  g.settingsButton->SetLeft(697);
  g.settingsButton->SetOnClick([](void*, TObject*) { ShowSettingsDialog(); }, nullptr);
  g.exitButton->SetVisible(true);
  g.settingsButton->SetVisible(true);
  if (!CreateConfigPanel(form) || !CreateProgressPanel(form)) return false;
  // The rule between source and targets ends 8 px above the progress bar instead of running
  // through it (the picture is cut, not scaled).
  g.ruleMiddle->SetAutoSize(false);
  // Needs the progress panel just made. With a bar top of, say, 400 and the rule's top of 120, the
  // height is 400 - 8 - 120 = 272.
  g.ruleMiddle->SetHeight(ProgressPanel().bar->Top() - 8 - g.ruleMiddle->Top());
  g.mask = CreateDialogMask(form);
  // The mask spans the whole 750 by 550 client area.
  g.mask->SetBounds(0, 0, kMainWidth, kMainHeight);
  CenterOnWorkArea(form);
  return true;
}

void ApplyTitleButtonsLanguage() {
  if (g.exitButton) g.exitButton->SetCaption(LangText(20022));
  if (g.settingsButton) g.settingsButton->SetCaption(LangText(20021));
}

void EnableSettingsButton(bool enabled) {
  if (g.settingsButton) g.settingsButton->SetEnabled(enabled);
}
