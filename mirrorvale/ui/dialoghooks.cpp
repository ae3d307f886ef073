/*
 * Connects the main window to the dialog module in both directions. A host object forwards the
 * dialogs' requests for the mask, relabelling and panel refreshes to the main window's functions.
 * The free functions forward the main window's requests to the dialogs.
 */
#include "mirrorvale/ui/dialoghooks.h"

#include "framework/forms.h"
#include "mirrorvale/app/model/folderitem.h"
#include "mirrorvale/ui/configpanel.h"
#include "mirrorvale/ui/dialogparts.h"
#include "mirrorvale/ui/dialogs.h"
#include "mirrorvale/ui/disklistdialog.h"
#include "mirrorvale/ui/filterwindow.h"
#include "mirrorvale/ui/mainform.h"
#include "mirrorvale/ui/mainuifun.h"
#include "mirrorvale/ui/settingsdialog.h"

namespace {

// The main window's side of the dialogs.
class MainDialogHost : public mvdlg::clDialogHost {
public:
  void ShowDialogMask(bool on) override { ::ShowDialogMask(on); }
  void ApplyLanguage() override {
    if (auto* pages = MainPageList()) pages->ApplyLanguage();
  }
  void RefreshConfigPanel() override { ::RefreshConfigPanel(); }
  void ShowSourceDisk() override { ::ShowSourceDisk(); }
};

MainDialogHost g_host;

}  // namespace

bool CreateDialogs() {
  // The folder path buffer must exist before the host is installed and the dialogs are built; if
  // it fails, neither happens.
  if (!mvfilter::AllocFolderPathBuffer()) return false;
  mvdlg::SetDialogHost(&g_host);
  return mvdlg::CreateDialogs();
}

void RunSourceSelector() { mvdlg::PressSourceList(); }
void ShowFilterWindow() { mvdlg::PressFilter(); }
void ShowSettingsDialog() { mvdlg::PressSettings(); }
bool IsFilterWindowVisible() { return mvdlg::FilterWindow().Visible(); }
void ShowFilterSizes() {
  // Skipped until the Filter window's form exists.
  if (mvdlg::FilterWindow().Form()) mvdlg::FilterWindow().ShowFilterSizes();
}
void ApplyDialogsLanguage() { mvdlg::ApplyDialogsLanguage(); }
void AddArrivedFilterRoots() { mvdlg::FilterWindow().AddArrivedRoots(); }
