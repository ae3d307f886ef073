// The main window: title band, title-bar buttons, drag strip, resize frame, reading order and help.
#include <windows.h>
#include <shellapi.h>

#include "bayrunner/ui/baymsg.h"
#include "bayrunner/ui/baytexts.h"
#include "bayrunner/ui/bayui.h"
#include "lib/os/langtable.h"

using namespace fw;

// When set, the layout is right-to-left whatever the charset.
bool g_forceRightToLeft = false;

namespace {

// One picture in every state, at its own size.
TclCustomResourceImageButton* TitleButton(const wchar_t* name, int png, TNotifyEvent::Code click) {
  // Puts the picture in the middle slot without stretching. It returns null when Built fails, and
  // otherwise parents the button at top 8; LayoutMainWindow sets its left later.
  TForm* f = MainForm();
  auto* b = new TclCustomResourceImageButton(f);
  b->Ids[TclCustomResourceImageButton::kMiddle] = png;
  b->ImageKind = kPicturePng;
  b->Stretch = false;
  if (!Built(b)) return nullptr;
  b->Name = name;
  b->SetParent(f);
  b->SetTop(8);
  b->SetOnClick(click, nullptr);
  return b;
}

// Hides the resize strips and the drag strip while maximized, and swaps the maximize button for
// restore; RestoreMainWindow reverses each step.
void MaximizeMainWindow(void*, TObject*) {
  g_pages->maximize->Hide();
  ShowResizeFrame(g_pages->resize, false);
  g_pages->form->SetWindowState(wsMaximized);
  g_pages->moveStrip->Hide();
  g_pages->restore->Show();
}

void RestoreMainWindow(void*, TObject*) {
  g_pages->restore->Hide();
  ShowResizeFrame(g_pages->resize, true);
  g_pages->form->SetWindowState(wsNormal);
  g_pages->moveStrip->Show();
  g_pages->maximize->Show();
}

void CloseClick(void*, TObject*) { g_pages->form->Close(); }
void MinimizeClick(void*, TObject*) { Application->Minimize(); }
void HelpClick(void*, TObject*) { OpenHelp(); }

// Nothing changes when the selector returns false. The new language is applied before saving,
// because SaveLanguageSetting reads the current code.
void LanguageClick(void*, TObject*) {
  if (!RunLanguageSelector()) return;
  g_pages->ApplyLanguage();
  SaveLanguageSetting();
}

// Charsets 177 and 178, or the test flag, select right-to-left.
bool IsRightToLeftCharset(int charset) { return charset == 177 || charset == 178 || g_forceRightToLeft; }

}  // namespace

// The program name fills the text's format argument. A missing text gives an empty string, and the
// result is cut to 511 characters.
std::wstring FormatWithProgramName(int id) {
  const wchar_t* format = GetText(id);
  if (!format) return L"";
  wchar_t text[512];
  _snwprintf(text, 511, format, L"Bayrunner");
  text[511] = 0;
  return text;
}

// Any step that fails returns false, and OnCreate then reports it. Controls created before the
// failure stay on the form.
bool BuildMainWindow() {
  TForm* f = MainForm();
  f->DoubleBuffered = true;
  f->SetColor(clWhite);
  f->SetClientSize(800, 600);
  f->Constraints.MinHeight = 683;
  f->Constraints.MinWidth = 848;
  CreateFrameBox(f);
  auto* band = CreateRectShape(f, 1, 1, 70, f->ClientWidth() - 2, RGB(51, 153, 204));
  band->Name = L"TitleBand";
  band->SetAnchors(akLeft | akTop | akRight);
  InitResizeFrame(g_pages->resize);
  g_pages->resize.form = f;
  g_pages->resize.gripLtr = 21403;
  g_pages->resize.gripRtl = 21404;
  g_pages->resize.kind = kPicturePng;
  g_pages->resize.margin = 2;
  // Needs the form, picture ids, kind and margin set above; it fails when the grip picture does
  // not load.
  if (!BuildResizeFrame(g_pages->resize)) return false;
  // Set before the version label is built, which copies this font.
  f->Font.SetName(L"Arial");
  g_pages->logo = CreatePng(f, L"Logo", 21401);
  g_pages->title = CreatePng(f, L"Title", 21402);
  if (!g_pages->logo || !g_pages->title) return false;
  g_pages->logo->SetTop(14);
  g_pages->title->SetTop(14);
  auto* v = new TLabel(f);
  v->Name = L"Version";
  v->SetParent(f);
  v->SetTransparent(true);
  v->SetParentFont(false);
  v->Font.Assign(f->Font);
  v->Font.SetColor(clWhite);
  v->SetCaption(L"Ver " + BayVersionText(kBayrunnerVersion));
  v->SetTop(38);
  g_pages->version = v;
  // The strip is the full client width and 70 high, the same height as the title band.
  g_pages->moveStrip = AddFormMoveStrip(f, f->ClientWidth(), 70);
  g_pages->moveStrip->Name = L"MoveStrip";
  g_pages->close = TitleButton(L"CloseButton", 21410, CloseClick);
  g_pages->maximize = TitleButton(L"MaximizeButton", 21412, MaximizeMainWindow);
  g_pages->restore = TitleButton(L"RestoreButton", 21413, RestoreMainWindow);
  // Only one of maximize and restore is shown at a time; restore starts hidden.
  g_pages->restore->Hide();
  g_pages->minimize = TitleButton(L"MinimizeButton", 21411, MinimizeClick);
  g_pages->language = TitleButton(L"LanguageButton", 21414, LanguageClick);
  g_pages->help = TitleButton(L"HelpButton", 21415, HelpClick);
  // The six buttons are checked only after all are created.
  for (TControl* b : {g_pages->close, g_pages->maximize, g_pages->restore, g_pages->minimize, g_pages->language,
                      g_pages->help})
    if (!b) return false;
  // The line starts hidden and is anchored to the bottom, left and right, so it follows resizes.
  auto* line = CreateLineShape(f, f->ClientHeight() - 64, 16, f->ClientWidth() - 32, clBlack);
  line->Name = L"BottomLine";
  line->SetAnchors(akLeft | akRight | akBottom);
  line->Hide();
  g_pages->bottomLine = line;
  return BuildSelectorForms();
}

// Takes the charset and font from the language table, changing the font name only when one is
// given. It sets the reading order for both the application and the form, then captions the title
// buttons.
void ApplyMainWindowLanguage() {
  TForm* f = MainForm();
  const int charset = LangCharset();
  f->Font.SetCharset(BYTE(charset));
  const std::wstring font = LangFontName();
  if (!font.empty()) f->Font.SetName(font);
  const bool rtl = IsRightToLeftCharset(charset);
  Application->BiDiMode = rtl ? bdRightToLeft : bdLeftToRight;
  f->SetBiDiMode(rtl ? bdRightToLeft : bdLeftToRight);
  g_pages->close->SetCaption(FormatWithProgramName(20041));
  g_pages->minimize->SetCaption(TextOf(20045));
  g_pages->maximize->SetCaption(TextOf(20046));
  g_pages->restore->SetCaption(TextOf(20047));
  g_pages->language->SetCaption(TextOf(20016));
  g_pages->help->SetCaption(TextOf(20044));
}

// Left-to-right places logo, title and version from the left and the buttons from the right edge.
// Example at w 848: close 789, maximize and restore 738, minimize 687, language 652, help 617.
// Right-to-left mirrors this, and maximize and restore share a spot since only one is visible.
void LayoutMainWindow() {
  TForm* f = MainForm();
  const bool rtl = MainRightToLeft();
  LayoutResizeFrame(g_pages->resize, rtl);
  const int w = f->ClientWidth();
  TControl* v = g_pages->version;
  if (!rtl) {
    for (TControl* c : {static_cast<TControl*>(g_pages->logo), static_cast<TControl*>(g_pages->title), v})
      c->SetAnchors(akLeft | akTop);
    g_pages->logo->SetLeft(26);
    g_pages->title->SetLeft(80);
    v->SetLeft(265);
    struct { TControl* c; int x; } at[] = {{g_pages->close, w - 59}, {g_pages->maximize, w - 110},
                                           {g_pages->restore, w - 110}, {g_pages->minimize, w - 161},
                                           {g_pages->language, w - 196}, {g_pages->help, w - 231}};
    for (auto& a : at) {
      a.c->SetAnchors(akTop | akRight);
      a.c->SetLeft(a.x);
    }
  } else {
    for (TControl* c : {static_cast<TControl*>(g_pages->logo), static_cast<TControl*>(g_pages->title), v})
      c->SetAnchors(akTop | akRight);
    g_pages->logo->SetLeft(w - 68);
    g_pages->title->SetLeft(w - 249);
    // The label's own width is subtracted so its right end sits 265 pixels from the form's right
    // edge.
    v->SetLeft(w - v->Width() - 265);
    struct { TControl* c; int x; } at[] = {{g_pages->close, 16}, {g_pages->maximize, 67}, {g_pages->restore, 67},
                                           {g_pages->minimize, 118}, {g_pages->language, 169}, {g_pages->help, 204}};
    for (auto& a : at) {
      a.c->SetAnchors(akLeft | akTop);
      a.c->SetLeft(a.x);
    }
  }
}

// Help files are not shipped; a missing one is ignored.
void OpenHelp() {
  // Tries the current code, then the other Chinese variant for CHT or CHS, then ENG, then no
  // suffix, and opens the first file that exists. Example for FRA: BayrunnerFRA.chm,
  // BayrunnerENG.chm, Bayrunner.chm. An empty code tries Bayrunner.chm twice.
  wchar_t folder[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(nullptr, folder, MAX_PATH);
  while (n && folder[n - 1] != L'\\') --n;
  folder[n] = 0;
  std::string code = GetCurrentLangCode() ? GetCurrentLangCode() : "";
  std::vector<std::string> codes = {code};
  if (code == "CHT") codes.push_back("CHS");
  if (code == "CHS") codes.push_back("CHT");
  codes.push_back("ENG");
  codes.push_back("");
  for (const std::string& c : codes) {
    std::wstring path = std::wstring(folder) + L"Bayrunner" + std::wstring(c.begin(), c.end()) + L".chm";
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOW);
    return;
  }
}
