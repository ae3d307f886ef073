#pragma once
// The models on the device emulator: a message-only window that routes device messages, a view
// that records what the models ask of the window, and the data folder of the test.
#include <windows.h>

#include <string>
#include <vector>

#include "benchfiles.h"
#include "mirrorvale/app/model/appview.h"

namespace appbench {

class RecordingView : public clSelectionView {
public:
  bool IsUiReady() override { return ready; }
  void ProcessMessages() override;
  void ShowSource() override { ++sourceShown; }
  void ClearSourceDisplay() override { ++sourceCleared; }
  void Refresh() override { ++refreshes; }
  void ShowTargetItem(int slot, clFunDisk* disk) override { items[slot] = disk; }
  void ShowModePictures(bool copyMachineMode) override { pictures.push_back(copyMachineMode); }
  void VolumesChanged() override { ++volumeChanges; }

  bool ready = true;
  int sourceShown = 0, sourceCleared = 0, refreshes = 0, volumeChanges = 0;
  clFunDisk* items[2] = {nullptr, nullptr};
  std::vector<bool> pictures;
};

// Writes the bench (images named in it are made by the caller), points the settings into the
// test's folder, makes the window and starts the device lists; then one poll as the timer does.
// `ini` is the text of Mirrorvale2.ini at start (none when empty).
HWND Start(const std::string& bench, RecordingView* view, const std::string& ini = std::string());
// The main window's timer, for as many ticks as an arrival takes to settle.
void Poll();
int EmuControl(const char* command);
std::string Trace();
// A zero image of `bytes` in the test folder; its path.
std::string MakeImage(const std::string& name, size_t bytes);

}  // namespace appbench
