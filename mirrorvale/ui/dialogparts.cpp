/*
 * Holds the dialogs' current host and gives dialog fonts and buttons the current language's font.
 */
#include "mirrorvale/ui/dialogparts.h"

#include "lib/os/langtable.h"

using namespace fw;

namespace mvdlg {
namespace {

clDialogHost g_silentHost;
// Never null: SetDialogHost turns a null host into the do-nothing default.
clDialogHost* g_host = &g_silentHost;

}  // namespace

void SetDialogHost(clDialogHost* host) { g_host = host ? host : &g_silentHost; }
clDialogHost& DialogHost() { return *g_host; }

std::wstring MainFontName() {
  TForm* main = Application->MainForm();
  return main ? main->Font.Name() : std::wstring(L"Arial");
}

void ApplyLanguageFont(TFont& font) {
  font.SetCharset(static_cast<BYTE>(GetCurrentLangCharset()));
  font.SetName(MainFontName());
}

void ApplyLanguageFont(TclCustomButton* button) {
  if (!button) return;
  button->SetFontCharset(static_cast<BYTE>(GetCurrentLangCharset()));
  // The button takes the main font name narrowed to a byte string.
  button->SetFontName(Narrow(MainFontName()).c_str());
}

}  // namespace mvdlg
