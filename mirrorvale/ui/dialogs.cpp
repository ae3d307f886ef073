/*
 * Builds the three dialogs, relabels them after a language change and turns each button press into
 * a deferred action that opens its dialog.
 */
#include "mirrorvale/ui/dialogs.h"

#include "clone/core/clonecontext.h"
#include "mirrorvale/ui/disklistdialog.h"
#include "mirrorvale/ui/filterwindow.h"
#include "mirrorvale/ui/quietactions.h"
#include "mirrorvale/ui/settingsdialog.h"

namespace mvdlg {
namespace {

// The panel that holds the buttons is locked while a clone runs: a press from before has lapsed.
bool NoClone() { return !IsCloneRunning(); }

}  // namespace

bool CreateDialogs() {
  // Built in this order, stopping at the first dialog that fails.
  return DiskListDialog().CreateDiskListDialog() && FilterWindow().CreateFilterWindow() &&
         SettingsDialog().CreateSettingsDialog();
}

void ApplyDialogsLanguage() {
  // Only dialogs whose form was made are relabelled.
  if (DiskListDialog().Frame().form) {
    DiskListDialog().Frame().title->SetCaption(LangText(20036));
    ApplyChildDialogLanguage(DiskListDialog().Frame());
  }
  if (FilterWindow().Form()) FilterWindow().ApplyFilterWindowLanguage();
  if (SettingsDialog().Form()) SettingsDialog().ApplySettingsDialogLanguage();
}

void PressSourceList() {
  // The action goes with NoClone, the check that the press has not lapsed, under its own kind.
  RunWhenQuiet(QuietKind::kSourceList, {[]() { DiskListDialog().RunSourceSelector(); }, NoClone});
}

void PressFilter() {
  RunWhenQuiet(QuietKind::kFilter, {[]() { FilterWindow().ShowFilterWindow(); }, NoClone});
}

void PressSettings() {
  RunWhenQuiet(QuietKind::kSettings, {[]() { SettingsDialog().ShowSettingsDialog(); }, NoClone});
}

}  // namespace mvdlg
