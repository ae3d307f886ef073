#include "mirrorvale/ui/dialogs.h"

#include "mirrorvale/ui/disklistdialog.h"
#include "mirrorvale/ui/filterwindow.h"
#include "mirrorvale/ui/settingsdialog.h"

namespace mvdlg {

bool CreateDialogs() {
  return DiskListDialog().CreateDiskListDialog() && FilterWindow().CreateFilterWindow() &&
         SettingsDialog().CreateSettingsDialog();
}

void ApplyDialogsLanguage() {
  if (DiskListDialog().Frame().form) {
    DiskListDialog().Frame().title->SetCaption(LangText(20036));
    ApplyChildDialogLanguage(DiskListDialog().Frame());
  }
  if (FilterWindow().Form()) FilterWindow().ApplyFilterWindowLanguage();
  if (SettingsDialog().Form()) SettingsDialog().ApplySettingsDialogLanguage();
}

}  // namespace mvdlg
