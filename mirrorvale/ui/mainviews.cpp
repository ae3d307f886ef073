/*
 * Connects the models and the clone kernel to the main window: two view objects implement the
 * selection and clone interfaces by passing each call to the config panel, progress panel, message
 * dialog and layout functions. Both live for the whole program; InstallMainViews hands them to the
 * models during start-up and RemoveMainViews takes them back at shutdown. A test hook can be run
 * after each message pump of the selection view while a device poll runs.
 */
#include "mirrorvale/ui/mainviews.h"

#include "framework/forms.h"
#include "mirrorvale/app/model/appview.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/ui/configpanel.h"
#include "mirrorvale/ui/dialoghooks.h"
#include "mirrorvale/ui/mainlayout.h"
#include "mirrorvale/ui/panelprogressutil.h"
#include "mirrorvale/ui/winmsgdialogfun.h"

namespace {

void (*g_pollHook)() = nullptr;

class MainSelectionView : public clSelectionView {
public:
  bool IsUiReady() override { return ::IsUiReady(); }
  void ProcessMessages() override {
    fw::Application->ProcessMessages();
    // The hook runs after the pump, and only during a device poll.
    if (g_pollHook && DevicePollRunning()) g_pollHook();
  }
  void ShowSource() override { ShowSourceDisk(); }
  void ClearSourceDisplay() override { ::ClearSourceDisplay(); }
  void Refresh() override { RefreshConfigPanel(); }
  void ShowTargetItem(int slot, clFunDisk* disk) override {
    // Only the two target items exist; any other slot is ignored.
    if (slot == 0 || slot == 1) ShowTargetItemDisk(ConfigPanel().targets[slot], disk);
  }
  void ShowModePictures(bool copyMachineMode) override { ::ShowModePictures(copyMachineMode); }
  void VolumesChanged() override {
    // New roots go into the Filter tree only while that window is shown.
    if (IsFilterWindowVisible()) AddArrivedFilterRoots();
    RefreshConfigPanel();
  }
};

class MainCloneView : public clCloneView {
public:
  void LockConfigPanel() override {
    ::LockConfigPanel();
    // The Settings button follows the config panel's lock, out of reach while it is locked.
    EnableSettingsButton(false);
  }
  void UnlockConfigPanel() override {
    ::UnlockConfigPanel();
    EnableSettingsButton(true);
  }
  void ShowProgressPanel() override { ::ShowProgressPanel(); }
  void HideProgressPanel() override { ::HideProgressPanel(); }
  void ResetProgressTicks() override { ::ResetProgressTicks(); }
  void StartProgressClock() override { ::StartProgressClock(); }
  void MarkCopyStart() override { ::MarkCopyStart(); }
  void HideCancelButton() override { ::HideCancelButton(); }
  void ShowFinalProgress() override { ::ShowFinalProgress(); }
  void ShowInfoMessage(const wchar_t* text) override { ::ShowInfoMessage(text); }
  void ShowErrorMessage(const wchar_t* text) override { ::ShowErrorMessage(text); }
  void ShowResultWarning(const wchar_t* text) override { ::ShowResultWarning(text); }
  void ShowResultError(const wchar_t* text) override { ::ShowResultError(text); }
  void ProcessMessages() override { fw::Application->ProcessMessages(); }
};

MainSelectionView g_selection;
MainCloneView g_clone;

}  // namespace

void InstallMainViews() {
  SetSelectionView(&g_selection);
  SetCloneView(&g_clone);
}

void SetDevicePollHook(void (*hook)()) { g_pollHook = hook; }

void RemoveMainViews() {
  SetSelectionView(nullptr);
  SetCloneView(nullptr);
}
