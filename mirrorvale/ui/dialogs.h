// The main window's dialogs built together at start-up, and relabelled together.
#pragma once

namespace mvdlg {

// The disk list, the Filter window and the Settings dialog; false when any part fails.
bool CreateDialogs();
// Every dialog in the current language, shown or not.
void ApplyDialogsLanguage();

// The buttons that open them: each dialog opens once the program is quiet (quietactions.h), and not
// at all when a clone has started meanwhile.
void PressSourceList();
void PressFilter();
void PressSettings();

}  // namespace mvdlg
