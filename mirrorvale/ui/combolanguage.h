// The language combo: one item per loaded language table that has a name, in the tables' order,
// the table as the item's object; its character set is the first one other than the default
// among the listed languages (Korean's whenever Korean is listed).
#pragma once

#include "framework/winctrls.h"

namespace mvdlg {

bool FillLanguageCombo(fw::TComboBox* combo, int id);
bool SelectCurrentLanguageItem(fw::TComboBox* combo);
// Makes the selected item's table the current one (also when it was current already).
bool ApplySelectedLanguage(fw::TComboBox* combo);

}  // namespace mvdlg
