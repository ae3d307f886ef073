/*
 * Fills, selects and applies the language combo from the loaded language tables. Each item keeps
 * its table as its object, so the selection maps straight back to a table.
 */
#include "mirrorvale/ui/combolanguage.h"

#include <string>

#include "lib/os/langtable.h"
#include "lib/os/osinfo.h"

using namespace fw;

namespace mvdlg {

std::wstring TLanguageCombo::ProbeText() const {
  std::wstring out;
  int selected = ItemIndex();
  // One line per item, for example "English\n*Deutsch\n" when the second item is selected.
  for (int i = 0; i < Count(); ++i) out += (i == selected ? L"*" : L"") + Item(i).text + L'\n';
  return out;
}

bool FillLanguageCombo(TComboBox* combo, int id) {
  clZerkObjectList* tables = GetLangTables();
  if (!combo || !tables) return false;
  combo->Clear();
  int charset = DEFAULT_CHARSET;
  int selected = -1;
  for (clZerkObject* o = tables->First(); o; o = o->Next()) {
    auto* table = static_cast<clMsgObject*>(o);
    const char* code = table->LanguageCode();
    if (!code || !*code) continue;
    const WideChar* name = table->GetText(id);
    // A table without a text for `id` falls back to its language's native name, and one with
    // neither is left out.
    if (!name || !*name) name = GetLangNativeName(code);
    if (!name || !*name) continue;
    int index = combo->AddItem(reinterpret_cast<const wchar_t*>(name), table);
    if (table == GetCurrentLangTable()) selected = index;
    // Korean overrides any character set chosen before it; otherwise only the first non-default
    // set is kept.
    if (lstrcmpiA(code, "KOR") == 0)
      charset = HANGUL_CHARSET;
    else if (charset == DEFAULT_CHARSET)
      charset = LanguageCharset(code);
  }
  combo->Font.SetCharset(static_cast<BYTE>(charset));
  // When the current table is not listed, the first item is chosen; an empty list gets index -1.
  if (selected < 0 && combo->Count() > 0) selected = 0;
  combo->SetItemIndex(selected);
  return true;
}

bool SelectCurrentLanguageItem(TComboBox* combo) {
  if (!combo || !GetLangTables()) return false;
  for (int i = 0; i < combo->Count(); ++i)
    if (combo->Item(i).object == GetCurrentLangTable()) {
      combo->SetItemIndex(i);
      return true;
    }
  return false;
}

bool ApplySelectedLanguage(TComboBox* combo) {
  if (!GetLangTables() || !combo || combo->ItemIndex() < 0) return false;
  SetCurrentLangTable(static_cast<clMsgObject*>(combo->Item(combo->ItemIndex()).object));
  return true;
}

}  // namespace mvdlg
