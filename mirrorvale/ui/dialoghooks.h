// The dialogs the main window opens: the disk list (source selector), the Filter window and the
// Settings dialog (dialoghooks.cpp forwards to them).
#pragma once

namespace mvfilter {
struct FolderRootItem;
}

// Built at 35 % of start-up; false fails start-up.
bool CreateDialogs();
// The buttons' presses: each dialog opens once the program is quiet (quietactions.h).
void RunSourceSelector();
void ShowFilterWindow();
void ShowSettingsDialog();
bool IsFilterWindowVisible();
// The Filter window's size texts, refreshed with the configuration panel.
void ShowFilterSizes();
// The dialogs' texts after a language change.
void ApplyDialogsLanguage();
// A volume of the source arrived: its partition's root joins the open Filter window's tree.
void AddArrivedFilterRoots();
