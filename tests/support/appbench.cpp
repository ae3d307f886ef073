/*
 * Runs the app's device models against the device emulator inside a test. Start points the
 * emulator at a bench file and the settings at the test folder, makes a message-only window whose
 * procedure hands device messages to the models, and starts the device lists. Poll stands in for
 * the main window's timer, draining the thread's queue before each poll of the lists.
 */
#include "appbench.h"

#include <gtest/gtest.h>

#include "lib/os/osentries.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/functiondevices.h"

namespace appbench {

namespace {

LRESULT CALLBACK MainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  RouteDeviceMessage(message, wParam, lParam);
  // Device-change messages are answered TRUE, so queries are granted; every other message goes to
  // default processing.
  return message == WM_DEVICECHANGE ? TRUE : DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void RecordingView::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

HWND Start(const std::string& bench, RecordingView* view, const std::string& ini) {
  benchfiles::UseBench(bench);
  SetDataFolderRootForTest(benchfiles::TestFolder() + "data");
  CreateDataFolders();
  DeleteFileA(SettingsIniPath().c_str());
  if (!ini.empty())
    benchfiles::WriteFileBytes(SettingsIniPath(), std::vector<uint8_t>(ini.begin(), ini.end()));
  SetSelectionView(view);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = MainWindow;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"AppModelTestWindow";
  // A later Start in the same process finds the class already registered; that failure is ignored
  // and the window is still created.
  RegisterClassW(&wc);
  HWND window = CreateWindowW(L"AppModelTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  EXPECT_TRUE(window);
  InitCloneGroup();
  EXPECT_TRUE(InitDeviceLists(window));
  EXPECT_TRUE(OsDeviceEmulatorActive());
  Poll();
  return window;
}

void Poll() {
  // An arrival is enumerated after a quiet spell of ten ticks of the 100 ms timer.
  for (int tick = 0; tick < 12; ++tick) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    PollDeviceLists();
  }
}

int EmuControl(const char* command) {
  HMODULE dll = GetModuleHandleA("deviceemu.dll");
  // Gives -1 when deviceemu.dll is not already loaded, or when it does not export EmuControl.
  if (!dll)
    return -1;
  auto control = reinterpret_cast<int (*)(const char*)>(reinterpret_cast<void*>(GetProcAddress(dll, "EmuControl")));
  return control ? control(command) : -1;
}

std::string Trace() { return benchfiles::ReadText(benchfiles::TestFolder() + "trace.txt"); }

std::string MakeImage(const std::string& name, size_t bytes) {
  std::string path = benchfiles::TestFolder() + name;
  benchfiles::WriteFileBytes(path, std::vector<uint8_t>(bytes, 0));
  return path;
}

}  // namespace appbench
