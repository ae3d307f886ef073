// The configuration panel on emulated benches: the readiness order, copy-machine mode from a dock
// source, disks plugged and unplugged while idle, Start during a poll, device messages before
// start-up ends, and captions cut to their labels.
#include "uitest.h"

#include <dbt.h>

#include <string>

#include "appbench.h"
#include "benchfiles.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/appview.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/model/fundrives.h"
#include "mirrorvale/app/model/vendorfun.h"
#include "mirrorvale/ui/configpanel.h"
#include "mirrorvale/ui/mainform.h"
#include "mirrorvale/ui/mainviews.h"
#include "mirrorvale/ui/quietactions.h"

using fw::Narrow;

using namespace uitest;

namespace {

const char kBay1Key[] = "{4d36e967-e325-11ce-bfc1-08002be10318}\\0061";
clMainPageList* g_pages = nullptr;

LRESULT CALLBACK MainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (g_pages) g_pages->HandleWindowMessage(message, wParam, lParam, result);
  return message == WM_DEVICECHANGE ? TRUE : DefWindowProcW(window, message, wParam, lParam);
}

// An 8 MiB system disk with one partition at 1 MiB (volume C) whose first sector has no boot
// signature: it copies nothing and needs the 8 MiB floor. Empty: no partition table at all.
std::string SystemImage(bool withPartition) {
  std::vector<uint8_t> image(1 << 20, 0);
  if (withPartition) {
    benchfiles::PutEntry(&image[446], 0, 0x07, 2048, 8192);
    benchfiles::PutSignature(&image[0]);
  }
  std::string path = benchfiles::TestFolder() + (withPartition ? "system-part.img" : "system-empty.img");
  benchfiles::WriteFileBytes(path, image);
  return path;
}

// `volumeLength`: the volume C's length, by default to the disk's end.
std::string SystemDisk(bool withPartition, const std::string& volumeLength = std::string()) {
  return "[disk system]\nimage = " + SystemImage(withPartition) +
         "\nsize = 8M\nbus = sata\nvendor = ATA\nproduct = SYSTEM\ndevice-number = 0\nrotation = 7200\n"
         "[volume c]\ndisk = system\noffset = 1M\nletter = C\n" +
         (volumeLength.empty() ? std::string() : "length = " + volumeLength + "\n");
}

// A two-bay dock: bay 1 and, when bay2Size is not empty, bay 2.
std::string Dock(const std::string& bay1Size, const std::string& bay2Size = std::string()) {
  std::string small = appbench::MakeImage("bay.img", 1 << 20);
  std::string text = "[disk bay1]\nimage = " + small + "\nsize = " + bay1Size +
                     "\nbus = usb\nvendor = HR\nproduct = BAY ONE\nserial = B1\ndevice-number = 1\n"
                     "inquiry-code = HRD2\ndock-bay = 0\ndriver-key = " + kBay1Key + "\n"
                     "[usb-controller hc]\ninstance-id = PCI\\HC0\nhcd = 0\n"
                     "[usb-device dock1]\nparent = hc\nport = 1\ninstance-id = USB\\DOCK1\ndisk = bay1\n";
  if (!bay2Size.empty())
    text += "[disk bay2]\nimage = " + small + "\nsize = " + bay2Size +
            "\nbus = usb\nvendor = HR\nproduct = BAY TWO\nserial = B2\ndevice-number = 2\n"
            "inquiry-code = HRD2\ndock-bay = 1\n"
            "[usb-device dock2]\nparent = hc\nport = 2\ninstance-id = USB\\DOCK2\ndisk = bay2\n";
  return text;
}

class ConfigPanelTest : public ::testing::Test {
protected:
  void TearDown() override {
    delete g_pages;  // takes the views away
    g_pages = nullptr;
    delete form;
    if (window) DestroyWindow(window);
    SetDataFolderRootForTest("");
  }
  // Start-up as the main form runs it, from the panel to the device lists, with the UI-ready flag
  // set at the end unless `ready` is false.
  void Start(const std::string& bench, const std::string& ini = std::string(), bool ready = true) {
    // The bench first: the device calls are bound on their first use.
    benchfiles::UseBench("trace = trace.txt\ncontrol = control.txt\n" + bench);
    EnsureUi();
    g_pages = new clMainPageList();
    form = new fw::TForm(fw::Application);
    form->SetClientSize(750, 550);
    ASSERT_TRUE(CreateConfigPanel(form));
    ApplyConfigPanelLanguage();
    InstallMainViews();
    SetDataFolderRootForTest(benchfiles::TestFolder() + "data");
    CreateDataFolders();
    DeleteFileA(SettingsIniPath().c_str());
    if (!ini.empty()) benchfiles::WriteFileBytes(SettingsIniPath(), std::vector<uint8_t>(ini.begin(), ini.end()));
    InitCloneGroup();
    if (!window) {
      WNDCLASSW wc = {};
      wc.lpfnWndProc = MainWindow;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"MainPanelTestWindow";
      RegisterClassW(&wc);
      window = CreateWindowW(L"MainPanelTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }
    ASSERT_TRUE(InitDeviceLists(window));
    if (ready) Finish();
  }
  void Finish() {
    SetUiReady(true);
    appbench::Poll();
    SelectDefaultSource();
    ShowSourceDisk();
    RefreshConfigPanel();
    UnlockConfigPanel();
  }
  const ConfigPanelControls& c = ConfigPanel();
  fw::TForm* form = nullptr;
  HWND window = nullptr;
};

// The device registry starts once per process: each bench is a test of its own.
struct Readiness {
  const char* what;
  bool system, partition;
  const char* bay1;  // null: no dock
  int status;
  const wchar_t* text;
};

void PrintTo(const Readiness& r, std::ostream* os) { *os << r.what; }

class ReadinessTest : public ConfigPanelTest, public ::testing::WithParamInterface<Readiness> {};

TEST_P(ReadinessTest, StatusInItsOrder) {
  const Readiness& r = GetParam();
  Start((r.system ? SystemDisk(r.partition) : std::string()) + (r.bay1 ? Dock(r.bay1) : std::string()));
  EXPECT_EQ(CheckReadyToClone(), r.status);
  EXPECT_EQ(c.statusId, r.status) << Narrow(c.dataSize->Caption());
  // The partition's 8 MiB floor and its letter's share: 16 MiB, as large as the 16M bay.
  if (r.partition && r.bay1) {
    EXPECT_EQ(SelectedDataSize(), 16ull << 20);
  }
  EXPECT_EQ(c.statusLine->Caption(), r.text);
  EXPECT_TRUE(c.statusLine->Visible());
  EXPECT_EQ(c.statusPicture->ProbePicture(), r.status == 0 ? 21462 : 21463);
  EXPECT_EQ(c.startButton->GetEnabled(), r.status == 0);
  if (r.status == 20054) {
    EXPECT_EQ(c.sourcePicture->ProbePicture(), 21418);
    EXPECT_EQ(c.dataSize->Caption(), L"");
    EXPECT_EQ(c.sourceCaption->Caption(), L"");
  } else {
    EXPECT_EQ(c.sourcePicture->ProbePicture(), 21415);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Benches, ReadinessTest,
    ::testing::Values(
        Readiness{"NoDisk", false, false, nullptr, 20054, L"Source not found."},
        Readiness{"NoTarget", true, true, nullptr, 20051, L"Target disk not found."},
        Readiness{"NothingSelected", true, false, "64M", 20053,
                  L"No any data is selected to clone, please click \"Filter\" to select files."},
        // Equal sizes count as too big.
        Readiness{"DataAsBigAsTarget", true, true, "16M", 20052,
                  L"The data is too big to clone, please click \"Filter\" to select files."},
        Readiness{"Ready", true, true, "17M", 0, L"Ready to clone."}),
    [](const ::testing::TestParamInfo<Readiness>& info) { return std::string(info.param.what); });

TEST_F(ConfigPanelTest, DockSourceTurnsCopyMachineModeOn) {
  Start(SystemDisk(true) + Dock("64M", "32M"), std::string("[HWD2]\r\nSource=") + kBay1Key + "\r\n");
  EXPECT_EQ(c.sourceCaption->Caption(), L"Disk 1 - 64M / HR BAY ONE");
  EXPECT_TRUE(IsCopyMachineMode());
  EXPECT_TRUE(c.marker->Visible());
  EXPECT_EQ(c.modeLeft->ProbePicture(), 21432);
  EXPECT_EQ(c.modeRight->ProbePicture(), 32435);
  EXPECT_FALSE(c.targets[0]->GetVisible());
  EXPECT_EQ(c.targets[1]->ProbeText(), L"Disk 2 - 32M / HR BAY TWO");
  EXPECT_EQ(c.targets[1]->ProbePicture(), 21472);
  EXPECT_EQ(c.statusId, 20053);  // the bay's empty disk holds nothing to copy
  // Back to normal mode by its picture: the system disk is the source, both bays targets.
  c.modeLeft->Click();
  EXPECT_FALSE(IsCopyMachineMode());
  EXPECT_FALSE(c.marker->Visible());
  EXPECT_EQ(c.modeLeft->ProbePicture(), 21433);
  EXPECT_TRUE(c.targets[0]->GetVisible());
  EXPECT_EQ(c.sourceCaption->Caption().rfind(L"Disk 0 - ", 0), 0u);
}

TEST_F(ConfigPanelTest, DisksComingAndGoingWhileIdle) {
  Start(SystemDisk(true) + Dock("64M"));
  ASSERT_EQ(c.statusId, 0);
  EXPECT_EQ(c.targets[0]->ProbePicture(), 21471);
  const struct {
    const char* command;
    int status, picture;
  } steps[] = {{"unplug bay1", 20051, 21481}, {"plug bay1", 0, 21471}, {"unplug system", 20054, 21471}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.command);
    ASSERT_EQ(appbench::EmuControl(s.command), 0);
    appbench::Poll();
    EXPECT_EQ(c.statusId, s.status);
    EXPECT_EQ(c.targets[0]->ProbePicture(), s.picture);
  }
  EXPECT_EQ(c.sourcePicture->ProbePicture(), 21418);
}

// The poll pumps messages before each change it applies: a Start pressed then waits (no question,
// no clone inside the poll; one poll never runs inside another) and runs once the poll has ended,
// unless the poll took away what it needed.
class StartDuringPollView : public clSelectionView {
public:
  void ProcessMessages() override {
    if (tried || !AnyTargetSlotUsed()) return;
    tried = true;
    pollRunning = DevicePollRunning();
    OnStartClick();
    PollDeviceLists();  // nothing: a poll runs already
  }
  bool tried = false, pollRunning = false;
};

// Answers No to every question that comes up, counting them and those that came inside a poll.
class AnswerNo {
public:
  AnswerNo() {
    timer_.SetInterval(30);
    timer_.OnTimer.Bind(
        [](void* self, fw::TObject*) {
          auto* a = static_cast<AnswerNo*>(self);
          if (!MessageForm().form->Visible()) return;
          ++a->asked;
          if (DevicePollRunning()) ++a->askedInPoll;
          MessageForm().right->DoClick();
        },
        this);
  }
  int asked = 0, askedInPoll = 0;

private:
  fw::TTimer timer_{nullptr};
};

TEST_F(ConfigPanelTest, StartDuringPollWaitsForItsEnd) {
  Start(SystemDisk(true) + Dock("64M"));
  ASSERT_TRUE(AnyTargetSlotUsed());
  const struct {
    const char* command;
    int asked;
  } cases[] = {{"unplug bay1", 0}, {"plug bay1", 1}};  // the target taken away: the press lapsed
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    AnswerNo answer;
    StartDuringPollView view;
    SetSelectionView(&view);
    ASSERT_EQ(appbench::EmuControl(c.command), 0);
    appbench::Poll();
    InstallMainViews();
    for (int i = 0; i < 50; ++i) fw::Application->ProcessMessages(), Sleep(10);
    EXPECT_TRUE(view.tried);
    EXPECT_TRUE(view.pollRunning);
    EXPECT_EQ(answer.askedInPoll, 0) << "Start ran inside the poll";
    EXPECT_EQ(answer.asked, c.asked);
    EXPECT_FALSE(QuietActionWaiting(QuietKind::kStart));
  }
}

// A Start pressed while a device change waits is judged once the change is applied. A change that
// takes the target away and brings it back passes through "Target disk not found." while the poll
// applies it: a press judged then would be dropped, and no question would follow.
class HalfAppliedView : public clSelectionView {
public:
  void ProcessMessages() override {
    if (AnyTargetSlotUsed() || ticked) return;
    // The target is gone and not back yet: the press queue ticks (every 50 ms) meanwhile.
    ticked = true;
    waiting = QuietActionWaiting(QuietKind::kStart);
    for (int i = 0; i < 15; ++i) fw::Application->ProcessMessages(), Sleep(10);
  }
  bool ticked = false, waiting = false;
};

TEST_F(ConfigPanelTest, StartPressedDuringADeviceChangeIsJudgedOnceItIsApplied) {
  Start(SystemDisk(true) + Dock("64M"));
  ASSERT_EQ(c.statusId, 0);
  AnswerNo answer;
  HalfAppliedView view;
  SetSelectionView(&view);
  ASSERT_EQ(appbench::EmuControl("unplug bay1"), 0);
  ASSERT_EQ(appbench::EmuControl("plug bay1"), 0);
  ASSERT_TRUE(DeviceChangesWaiting());
  OnStartClick();
  EXPECT_TRUE(QuietActionWaiting(QuietKind::kStart));
  appbench::Poll();
  InstallMainViews();
  for (int i = 0; i < 500 && answer.asked == 0; ++i) fw::Application->ProcessMessages(), Sleep(10);
  EXPECT_TRUE(view.ticked) << "the change never took the target away";
  EXPECT_TRUE(view.waiting) << "the press did not wait for the change";
  EXPECT_EQ(c.statusId, 0);
  EXPECT_EQ(answer.asked, 1) << "the press was dropped while the change was half applied";
  EXPECT_FALSE(QuietActionWaiting(QuietKind::kStart));
}

TEST_F(ConfigPanelTest, DeviceMessagesBeforeStartupEndsAreNotRouted) {
  // Windows' news that drive C: went away, as the main form receives it.
  DEV_BROADCAST_VOLUME removal = {sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, 1u << ('C' - 'A'), 0};
  auto send = [&removal]() {
    LRESULT result = 0;
    return g_pages->HandleWindowMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&removal),
                                        result);
  };
  // C: is the system disk's partition exactly, so the source's partition takes its letter.
  Start(SystemDisk(true, "4M") + Dock("64M"), std::string(), false);
  EXPECT_FALSE(send());  // before 90 %: dropped
  Finish();
  clFunDrive* c = FindFunDriveByLetter('C');
  ASSERT_TRUE(c) << "the dropped message removed the letter";
  EXPECT_FALSE(send());  // afterwards: routed, and still reported as not handled
  appbench::Poll();
  EXPECT_EQ(FindFunDriveByLetter('C'), nullptr);
}

TEST_F(ConfigPanelTest, CaptionsFitTheirOwnLabels) {
  Start(SystemDisk(true) + Dock("9M"));
  const std::wstring shortText = L"Disk 1", longText(80, L'W');
  EXPECT_EQ(FitTextWithEllipsis(shortText, kSourceCaptionWidth), shortText);
  for (int width : {kSourceCaptionWidth, 293}) {
    std::wstring fitted = FitTextWithEllipsis(longText, width);
    ASSERT_GE(fitted.size(), 4u);
    EXPECT_EQ(fitted.substr(fitted.size() - 3), L"...");
    EXPECT_EQ(longText.compare(0, fitted.size() - 3, fitted, 0, fitted.size() - 3), 0);
    c.measure->SetCaption(fitted);
    EXPECT_LE(c.measure->Width(), width);
    c.measure->SetCaption(longText.substr(0, fitted.size() - 2) + L"...");
    EXPECT_GT(c.measure->Width(), width) << "one character more would not fit";
  }
}

}  // namespace
