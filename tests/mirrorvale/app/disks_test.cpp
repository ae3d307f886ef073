// The disk model, the dock's bays and the selection on emulated benches.
#include <gtest/gtest.h>

#include <string>

#include "appbench.h"
#include "clone/core/clonecontext.h"
#include "clone/core/windiskobject.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/model/ramcacheskip.h"
#include "mirrorvale/app/model/vendorfun.h"

using namespace appbench;

namespace {

const char kKey1[] = "{4d36e967-e325-11ce-bfc1-08002be10318}\\0011";
const char kKey2[] = "{4d36e967-e325-11ce-bfc1-08002be10318}\\0012";
const char kDataKey[] = "{4d36e967-e325-11ce-bfc1-08002be10318}\\0042";

// The system disk, a two-bay "HRD2" dock (bay 1: 500 GiB, bay 2: 250 GiB), an "HRWD" dock disk, a
// USB flash drive and a disk with 4 KiB sectors, each USB disk behind a USB device of its own.
std::string DockBench(const std::string& extra = std::string()) {
  std::string system = MakeImage("system.img", 1 << 20), small = MakeImage("small.img", 1 << 20);
  return "trace = trace.txt\nram-cache-driver = yes\n"
         "[disk system]\nimage = " + system + "\nsize = 8M\nbus = sata\nvendor = ATA\nproduct = SYSTEM SSD\n"
         "device-number = 0\n"
         "[disk bay1]\nimage = " + small + "\nsize = 500G\nbus = usb\nvendor = HR\nproduct = DOCK A\nserial = B1\n"
         "device-number = 1\ninquiry-code = HRD2\ndock-bay = 0\ndriver-key = " + kKey1 + "\n"
         "[disk bay2]\nimage = " + small + "\nsize = 250G\nbus = usb\nvendor = HR\nproduct = DOCK B\nserial = B2\n"
         "device-number = 2\ninquiry-code = HRD2\ndock-bay = 1\ndriver-key = " + kKey2 + "\n"
         "[disk hrwd]\nimage = " + small + "\nsize = 120G\nbus = usb\nvendor = HR\nproduct = OLD DOCK\nserial = W1\n"
         "device-number = 3\ninquiry-code = HRWD\ndock-bay = 0\n"
         "[disk flash]\nimage = " + small + "\nbus = usb\nremovable = yes\nvendor = STICK\nserial = F1\n"
         "device-number = 4\n"
         "[disk big]\nimage = " + small + "\nsize = 1T\nsector-size = 4096\nbus = sata\ndevice-number = 5\n"
         "[volume c]\ndisk = system\noffset = 1M\nletter = C\n"
         "[usb-controller hc]\ninstance-id = PCI\\HC0\nhcd = 0\n"
         "[usb-device dock1]\nparent = hc\nport = 1\ninstance-id = USB\\DOCK1\ndisk = bay1\n"
         "[usb-device dock2]\nparent = hc\nport = 2\ninstance-id = USB\\DOCK2\ndisk = bay2\n"
         "[usb-device olddock]\nparent = hc\nport = 3\ninstance-id = USB\\OLDDOCK\ndisk = hrwd\n"
         "[usb-device stick]\nparent = hc\nport = 4\ninstance-id = USB\\STICK\ndisk = flash\n" + extra;
}

class DiskModelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetSelectionView(nullptr);
    SetDataFolderRootForTest("");
  }
  RecordingView view;
};

TEST_F(DiskModelTest, OffersPlainDisksAndDockBays) {
  Start(DockBench(), &view);
  ASSERT_TRUE(SystemDiskDevice);
  std::string numbers;
  for (clFunDisk* d = FirstFunDisk(); d; d = NextFunDisk(d))
    numbers += std::to_string(d->Number);
  // The flash drive and the 4 KiB disk are never offered.
  EXPECT_EQ(numbers, "0123");

  const struct {
    int number;
    uint8_t usable, dock, bay;
    bool dockDevice;
  } expected[] = {
      {0, 1, 0, 0, false},  // the system disk
      {1, 1, 1, 1, true},   // bay 1: usable
      {2, 0, 1, 2, true},   // bay 2: listed, but never a source
      {3, 1, 0, 0, false},  // "HRWD" is treated as a plain USB disk
  };
  for (const auto& e : expected) {
    clFunDisk* d = FindFunDiskByNumber(e.number);
    ASSERT_TRUE(d) << e.number;
    EXPECT_EQ(d->Usable, e.usable) << e.number;
    EXPECT_EQ(d->IsDock, e.dock) << e.number;
    EXPECT_EQ(d->Bay, e.bay) << e.number;
    EXPECT_EQ(d->DockDevice != nullptr, e.dockDevice) << e.number;
    EXPECT_EQ(d->SectorSize, 512u);
    EXPECT_EQ(d->SectorCount, d->Size / 512);
    EXPECT_FALSE(d->DriverKey.empty());
  }
  EXPECT_EQ(FindFunDiskByNumber(1)->DriverKey, kKey1);
  EXPECT_EQ(FindFunDiskByNumber(1)->Size, 500ull << 30);
  EXPECT_EQ(FunDiskOfDevice(SystemDiskDevice), FindFunDiskByNumber(0));
  EXPECT_EQ(LowestNumberedFunDisk()->Number, 0);
  EXPECT_EQ(NextFunDiskAfter(1)->Number, 2);
  EXPECT_EQ(NextFunDiskAfter(3), nullptr);
  EXPECT_EQ(FunDiskCaption(FindFunDiskByNumber(1)).rfind("Disk 1 - 500G / ", 0), 0u)
      << FunDiskCaption(FindFunDiskByNumber(1));

  // Without a saved source the system disk is taken; the dock's bays fill the two slots.
  EXPECT_EQ(GetSourceDisk(), FindFunDiskByNumber(0));
  EXPECT_FALSE(IsCopyMachineMode());
  EXPECT_EQ(GetTargetSlot(0), FindFunDiskByNumber(1));
  EXPECT_EQ(GetTargetSlot(1), FindFunDiskByNumber(2));
  EXPECT_EQ(view.items[0], FindFunDiskByNumber(1));
  EXPECT_EQ(view.items[1], FindFunDiskByNumber(2));
  EXPECT_EQ(SmallestTargetSlot(), 1);
  EXPECT_EQ(GetTargetSize(), 250ull << 30);
  EXPECT_TRUE(IsSourceSystemDisk());
  ASSERT_TRUE(GetSourceDiskObject());
  EXPECT_FALSE(GetSourceDiskObject()->writable);
}

TEST_F(DiskModelTest, DockSourceTurnsCopyMachineModeOnWithoutSavingIt) {
  Start(DockBench(), &view);
  clFunDisk* bay1 = FindFunDiskByNumber(1);
  clFunDisk* bay2 = FindFunDiskByNumber(2);
  ChooseSourceDisk(bay2);  // bay 2 is never usable as source
  EXPECT_EQ(GetSourceDisk(), FindFunDiskByNumber(0));

  ChooseSourceDisk(bay1);
  EXPECT_EQ(GetSourceDisk(), bay1);
  EXPECT_TRUE(IsCopyMachineMode());
  EXPECT_EQ(GetCurrentDock(), bay1->DockDevice);
  ASSERT_FALSE(view.pictures.empty());
  EXPECT_TRUE(view.pictures.back());
  // Only slot 1 counts: a disk put into slot 0 is ignored.
  EXPECT_EQ(GetTargetSlot(1), bay2);
  EXPECT_EQ(GetTargetSlot(0), nullptr);
  SetTargetSlot(0, FindFunDiskByNumber(3));
  EXPECT_EQ(SmallestTargetSlot(), 1);
  EXPECT_EQ(GetTargetSize(), 250ull << 30);
  ClearTargetSlot(1);
  EXPECT_FALSE(AnyTargetSlotUsed());
  EXPECT_EQ(SmallestTargetSlot(), -1);
  EXPECT_EQ(GetTargetSize(), 0u);

  ChooseSourceDisk(FindFunDiskByNumber(0));
  EXPECT_FALSE(IsCopyMachineMode());
  EXPECT_FALSE(view.pictures.back());
  EXPECT_FALSE(ReadCopyMachineSetting());

  // The mode switches save the mode and pick the source.
  SwitchToCopyMachineMode();
  EXPECT_TRUE(ReadCopyMachineSetting());
  EXPECT_EQ(GetSourceDisk(), bay1);
  EXPECT_EQ(ReadSourceModelSetting(), kKey1);
  SwitchToNormalMode();
  EXPECT_FALSE(ReadCopyMachineSetting());
  EXPECT_EQ(GetSourceDisk(), FindFunDiskByNumber(0));
}

TEST_F(DiskModelTest, CopyMachineModeAtStartTakesBayOneAsSource) {
  Start(DockBench(), &view, "[HWD2]\r\nCopyMechine=TRUE\r\n");
  EXPECT_EQ(GetSourceDisk(), FindFunDiskByNumber(1));
  EXPECT_TRUE(IsCopyMachineMode());
  EXPECT_EQ(GetTargetSlot(1), FindFunDiskByNumber(2));
  EXPECT_EQ(GetTargetSlot(0), nullptr);
}

TEST_F(DiskModelTest, DefaultSourceIsNeverBayTwo) {
  // The saved source now answers as bay 2: no disk is taken at its arrival, and the start-up's
  // default falls back to the system disk.
  Start(DockBench(), &view, std::string("[HWD2]\r\nSource=") + kKey2 + "\r\n");
  EXPECT_EQ(GetSourceDisk(), nullptr);
  SelectDefaultSource();
  EXPECT_EQ(GetSourceDisk(), FindFunDiskByNumber(0));
  ForgetSourceDisk();
  // A saved key that names a usable disk wins over the system disk.
  SavedSourceKey = kKey1;
  SelectDefaultSource();
  EXPECT_EQ(GetSourceDisk(), FindFunDiskByNumber(1));
}

TEST_F(DiskModelTest, SecondDiskOfTheDockLandsInItsBay) {
  std::string bench = DockBench();
  bench.insert(bench.find("[disk hrwd]"), "present = no\n");  // bay 2 comes later
  Start(bench, &view);
  clFunDisk* bay1 = FindFunDiskByNumber(1);
  ASSERT_EQ(GetTargetSlot(0), bay1);
  EXPECT_EQ(GetCurrentDock(), bay1->DockDevice);
  EXPECT_EQ(GetTargetSlot(1), nullptr);
  int refreshes = view.refreshes;
  ASSERT_EQ(EmuControl("plug bay2 wide"), 0);
  Poll();
  EXPECT_EQ(GetTargetSlot(1), FindFunDiskByNumber(2));
  EXPECT_GT(view.refreshes, refreshes);
  // A taken slot is not given away.
  ASSERT_EQ(EmuControl("unplug bay2 wide"), 0);
  Poll();
  SetTargetSlot(1, FindFunDiskByNumber(3));
  ASSERT_EQ(EmuControl("plug bay2 wide"), 0);
  Poll();
  EXPECT_EQ(GetTargetSlot(1), FindFunDiskByNumber(3));
  // The dock's USB device leaving takes every reference to it along.
  clDevice* dock = bay1->DockDevice;
  OnDockDeviceRemoved(dock);
  EXPECT_EQ(GetCurrentDock(), nullptr);
  EXPECT_EQ(bay1->DockDevice, nullptr);
}

TEST_F(DiskModelTest, UnpluggedDisksLeaveNoSlotOrSource) {
  Start(DockBench(), &view);
  ASSERT_EQ(GetTargetSlot(1), FindFunDiskByNumber(2));
  ASSERT_EQ(EmuControl("unplug bay2 wide"), 0);
  Poll();
  EXPECT_EQ(FindFunDiskByNumber(2), nullptr);
  EXPECT_EQ(GetTargetSlot(1), nullptr);
  EXPECT_EQ(view.items[1], nullptr);
  EXPECT_EQ(GetTargetSlot(0), FindFunDiskByNumber(1));

  // While a clone runs the window leaves the slots alone; the model still drops every reference,
  // and the clone's source disk object stays open.
  clCustomCloneInterface context;
  ActiveCloneInterface = &context;
  ChooseSourceDisk(FindFunDiskByNumber(3));
  clWinDiskObject* object = GetSourceDiskObject();
  ASSERT_TRUE(object);
  MarkCloneRunning();
  ASSERT_EQ(EmuControl("unplug hrwd wide"), 0);
  ASSERT_EQ(EmuControl("unplug bay1 wide"), 0);
  Poll();
  EXPECT_EQ(FindFunDiskByNumber(3), nullptr);
  EXPECT_EQ(GetSourceDisk(), nullptr);
  EXPECT_EQ(GetSourceDiskObject(), object);
  EXPECT_EQ(GetTargetSlot(0), nullptr);
  EXPECT_EQ(GetTargetSlot(1), nullptr);
  MarkCloneStopped();
  // The same disk back after the clone is a new member, taken as target again.
  ASSERT_EQ(EmuControl("plug bay1 wide"), 0);
  Poll();
  EXPECT_EQ(GetTargetSlot(0), FindFunDiskByNumber(1));
  ActiveCloneInterface = nullptr;
}

TEST_F(DiskModelTest, SystemDiskInADockStaysPlain) {
  // The system disk itself answers as bay 1 of a two-bay dock: it must never become a target.
  std::string bench = DockBench("[usb-device sysdock]\nparent = hc\nport = 4\ninstance-id = USB\\SYSDOCK\ndisk = system\n");
  size_t at = bench.find("bus = sata\nvendor = ATA");
  bench.replace(at, 10, "bus = usb\ninquiry-code = HRD2\ndock-bay = 0");
  Start(bench, &view);
  clFunDisk* system = FunDiskOfDevice(SystemDiskDevice);
  ASSERT_TRUE(system);
  EXPECT_EQ(system->IsDock, 0);
  EXPECT_EQ(system->Bay, 0);
  EXPECT_EQ(system->Usable, 1);
  EXPECT_NE(GetTargetSlot(0), system);
  EXPECT_NE(GetTargetSlot(1), system);
}

TEST_F(DiskModelTest, RamCacheRequestsForEveryDisk) {
  Start(DockBench(), &view);
  // Start-up sent "off" for every disk of the registry, the unoffered ones included.
  std::string trace = Trace();
  for (const char* number : {"00000000", "01000000", "02000000", "03000000", "04000000", "05000000"})
    EXPECT_NE(trace.find(std::string("ram-cache code=0x222054 0d000000 91010000 ") + number + " 00"), std::string::npos)
        << number;
  RamCacheSkipOn();
  trace = Trace();
  EXPECT_NE(trace.find("ram-cache code=0x222054 0d000000 91010000 02000000 01"), std::string::npos);
  // A disk that left the list while skipping is still switched back.
  ASSERT_EQ(EmuControl("unplug bay2 wide"), 0);
  Poll();
  RamCacheSkipOff();
  trace = Trace();
  const std::string request = "ram-cache code=0x222054 0d000000 91010000 02000000 ";
  const size_t last = trace.rfind(request);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(trace.substr(last + request.size(), 2), "00");
}

// The data disk keeps its driver key whatever number Windows gives it.
void SavedSourceByDriverKey(int number, RecordingView& view) {
  std::string image = MakeImage("data.img", 1 << 20);
  std::string bench = DockBench("[disk data]\nimage = " + image + "\nsize = 64G\nbus = sata\ndevice-number = " +
                                std::to_string(number) + "\ndriver-key = " + kDataKey + "\npresent = no\n");
  Start(bench, &view, std::string("[HWD2]\r\nSource=") + kDataKey + "\r\n");
  // The saved source is not there yet, and the system disk is not taken in its place.
  EXPECT_EQ(GetSourceDisk(), nullptr);
  ASSERT_EQ(EmuControl("plug data wide"), 0);
  Poll();
  clFunDisk* data = FindFunDiskByNumber(number);
  ASSERT_TRUE(data);
  EXPECT_EQ(GetSourceDisk(), data);
  EXPECT_EQ(FindSavedSourceDisk(), data);
}

TEST_F(DiskModelTest, LateSavedSourceIsAdoptedAsNumberSeven) { SavedSourceByDriverKey(7, view); }
TEST_F(DiskModelTest, LateSavedSourceIsAdoptedAsNumberNine) { SavedSourceByDriverKey(9, view); }

struct RecordingContext : clCustomCloneInterface {
  void LogError(const char* text) override { errors += std::string(text) + "\n"; }
  std::string errors;
};

TEST_F(DiskModelTest, UnreadablePartitionIsLoggedAndCounted) {
  std::vector<uint8_t> image(2 << 20, 0);
  benchfiles::PutEntry(&image[446], 0, 7, 2048, 2048);
  benchfiles::PutSignature(&image[0]);
  std::string path = benchfiles::TestFolder() + "bad.img";
  ASSERT_TRUE(benchfiles::WriteFileBytes(path, image));
  Start(DockBench("[disk bad]\nimage = " + path + "\nbus = sata\ndevice-number = 6\nread-errors = 2048\n"), &view);
  RecordingContext context;
  context.textBuffer1 = new char[kCloneTextBufferBytes];
  context.textBuffer2 = new char[kCloneTextBufferBytes];
  ActiveCloneInterface = &context;
  ResetCloneErrorCount();
  ChooseSourceDisk(FindFunDiskByNumber(6));
  clFunDrive* drive = FirstFunDrive();
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->Kind, 255);  // not detected
  EXPECT_EQ(GetCloneErrorCount(), 1);
  EXPECT_NE(context.errors.find("DriveRead fail, LBA=[2048], Count=[1]"), std::string::npos) << context.errors;
  uint8_t sector[512];
  EXPECT_EQ(ReadFunDrive(drive, sector, 512, 512), 0);
  ActiveCloneInterface = nullptr;
  delete[] context.textBuffer1;
  delete[] context.textBuffer2;
}

TEST(SelectionRules, SmallestTargetSlot) {
  clFunDisk a, b;
  const struct {
    uint64_t sizeA, sizeB;
    bool useA, useB, copyMachine;
    int slot;
  } cases[] = {
      {500, 250, true, true, false, 1}, {250, 500, true, true, false, 0}, {300, 300, true, true, false, 0},
      {300, 300, false, true, false, 1}, {300, 300, false, false, false, -1}, {100, 900, true, true, true, 1},
      {100, 900, true, false, true, -1},
  };
  for (const auto& c : cases) {
    InitCloneGroup();
    SetCopyMachineMode(c.copyMachine);
    a.Size = c.sizeA;
    b.Size = c.sizeB;
    if (c.useA)
      SetTargetSlot(0, &a);
    if (c.useB)
      SetTargetSlot(1, &b);
    SetTargetSlot(1, nullptr);  // null is ignored
    EXPECT_EQ(SmallestTargetSlot(), c.slot) << c.sizeA << " " << c.sizeB;
    EXPECT_EQ(GetTargetSize(), c.slot < 0 ? 0 : c.slot == 0 ? c.sizeA : c.sizeB);
    EXPECT_EQ(AnyTargetSlotUsed(), c.slot >= 0);
    EXPECT_EQ(GetTargetSlot(-1), nullptr);
    ClearTargetSlots();
  }
}

}  // namespace
