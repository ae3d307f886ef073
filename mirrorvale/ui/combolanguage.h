// The language combo: one item per loaded language table that has a name, in the tables' order,
// the table as the item's object; its character set is the first one other than the default
// among the listed languages (Korean's whenever Korean is listed).
#pragma once

#include "framework/winctrls.h"

namespace mvdlg {

// The automation hook reads every item, the selected one marked with "*".
class TLanguageCombo : public fw::TComboBox {
 public:
  using fw::TComboBox::TComboBox;
  const wchar_t* ClassName() const override { return L"TLanguageCombo"; }
  std::wstring ProbeText() const override;
};

bool FillLanguageCombo(fw::TComboBox* combo, int id);
bool SelectCurrentLanguageItem(fw::TComboBox* combo);
// Makes the selected item's table the current one (also when it was current already).
bool ApplySelectedLanguage(fw::TComboBox* combo);

}  // namespace mvdlg
