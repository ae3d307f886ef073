// IDENTIFY and SMART through every ATA class, on drives of the device emulator: native ATA/SATA
// (pass-through and SMART controls), SCSI/RAID (miniport), USB with SAT and each bridge maker's set.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "benchfiles.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/ntata.h"
#include "lib/devices/ntscsi.h"
#include "lib/storage/ataidentify.h"
#include "lib/storage/bridgeata.h"
#include "lib/storage/satata.h"
#include "tests/support/ataclassname.h"

namespace {

std::string Trimmed(const char* text)
{
  std::string s = text;
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

struct Drive {
  const char* section;  // bench lines of the disk, after image and device number
  uint16_t presetChip;  // a chip id known from elsewhere (0: detected)
  const char* ataClass;
  uint16_t smartStatus;  // what SmartReturnStatus gives
  uint16_t chip;         // BridgeChipId after detection
};

const Drive kDrives[] = {
    {"bus = sata\nsmart-status = exceeded\n", 0, "NtIde", kSmartStatusThresholdExceeded, 0},
    {"bus = raid\n", 0, "NtScsi", kSmartStatusGood, 0},
    {"bus = usb\n", 0, "SAT", 0, 0},  // SAT gives no registers back
    {"bus = usb\ninquiry-code = j329\nbridge = jmicron\n", 0, "JMicron", kSmartStatusGood, 0x2329},
    {"bus = usb\ninquiry-code = j335\nbridge = jmicron\nbridge-port = 0x10\nsmart-status = exceeded\n", 0,
     "JMicron", kSmartStatusThresholdExceeded, 0x2335},
    {"bus = usb\ninquiry-code = 0x0521\nbridge = asmedia\n", 0, "ASMedia", kSmartStatusGood, 0x2105},
    {"bus = usb\nbridge = pl2571\nsat = no\nsmart-status = exceeded\n", 0x2571, "Prolific",
     kSmartStatusThresholdExceeded, 0x2571},
    {"bus = usb\nbridge = plx\nbridge-port = 0x10\nsat = no\n", 0x2506, "PLX", kSmartStatusGood, 0x2506},
    {"bus = usb\nbridge = sunplus\n", 0x0C05, "Sunplus", kSmartStatusGood, 0x0C05},
};

class AtaOnEmulator : public ::testing::Test {
 protected:
  void SetUp() override
  {
    const std::string folder = benchfiles::TestFolder();
    ASSERT_TRUE(benchfiles::WriteFileBytes(folder + "drive.img", benchfiles::PatternImage(2048, 512)));
    // The system drive C: opens for writing, which is how the library knows it may send commands.
    std::string bench = "trace = trace.txt\n[disk system]\nimage = drive.img\nbus = sata\ndevice-number = 99\n"
                        "[volume c]\ndisk = system\nletter = C\n";
    for (size_t i = 0; i < sizeof kDrives / sizeof kDrives[0]; i++) {
      bench += "[disk d" + std::to_string(i) + "]\nimage = drive.img\ndevice-number = " + std::to_string(i) +
               "\nvendor = EMU\nproduct = DRIVE " + std::to_string(i) + "\nserial = SN" + std::to_string(i) +
               "\nmodel = Emulated Drive " + std::to_string(i) + "\nfirmware = FW0" + std::to_string(i) +
               "\nwrite-protected = yes\n" + kDrives[i].section;
      // Every other drive spins (a seek time): IDENTIFY gives its rotation rate, the others say 1.
      if (i % 2 == 0)
        bench += "seek-time = 10\npace = no\n";
    }
    benchfiles::UseBench(bench);
    disks_ = CreateDiskList();
    ASSERT_TRUE(RegisterDeviceList(disks_));
    FillDeviceLists(nullptr);
  }

  clDisk* Disk(int number) { return static_cast<clDisk*>(FindDeviceByNumber(disks_, number)); }

  clDeviceList* disks_ = nullptr;
};

TEST_F(AtaOnEmulator, IdentifyAndSmartThroughEachClass)
{
  for (size_t i = 0; i < sizeof kDrives / sizeof kDrives[0]; i++) {
    const Drive& drive = kDrives[i];
    SCOPED_TRACE(drive.section);
    clDisk* disk = Disk(static_cast<int>(i));
    ASSERT_NE(nullptr, disk);
    disk->BridgeChipId = drive.presetChip;
    std::unique_ptr<clAta> ata(CreateDiskAta(disk));
    EXPECT_STREQ(drive.ataClass, AtaClassName(ata.get()));
    EXPECT_EQ(drive.chip, disk->BridgeChipId);
    if (!ata)
      continue;

    uint8_t identify[512] = {};
    ASSERT_TRUE(ata->Identify(identify));
    EXPECT_TRUE(IsIdentifyPlausible(identify));
    char model[41], serial[21], firmware[9];
    IdentifyModel(identify, model);
    IdentifySerial(identify, serial);
    IdentifyFirmware(identify, firmware);
    EXPECT_EQ("Emulated Drive " + std::to_string(i), Trimmed(model));
    EXPECT_EQ("SN" + std::to_string(i), Trimmed(serial));
    EXPECT_EQ("FW0" + std::to_string(i), Trimmed(firmware));
    EXPECT_EQ(i % 2 == 0 ? 0 : 1, IsIdentifySsd(identify));
    EXPECT_EQ(i % 2 == 0 ? 7200 : 1, IdentifyWord(identify, 217));
    EXPECT_EQ(2048u, GetIdentifySectorCount(identify));

    EXPECT_EQ(drive.smartStatus, ata->SmartReturnStatus());
    uint8_t smart[512] = {};
    EXPECT_TRUE(ata->SmartReadData(smart));
    EXPECT_EQ(0x10, smart[0]);
  }
  const std::string trace = benchfiles::ReadText(benchfiles::TestFolder() + "trace.txt");
  EXPECT_EQ(std::string::npos, trace.find("\nwrite ")) << trace;
  EXPECT_NE(std::string::npos, trace.find("scsi disk d3 cdb=DF")) << "commands are counted in the trace";
}

TEST_F(AtaOnEmulator, WrongBridgePortAndForeignCommandSetsFail)
{
  // The JMicron drive on port 0x10 does not answer commands for port 0, and a JMicron bridge
  // ignores another maker's commands.
  clDisk* disk = Disk(4);
  ASSERT_NE(nullptr, disk);
  clScsi* transport = CreateNtScsi(disk);
  ASSERT_NE(nullptr, transport);
  {
    clJmAta wrongPort(transport, 0);
    uint8_t identify[512];
    EXPECT_FALSE(wrongPort.Identify(identify));
  }
  clAsmAta foreign(CreateNtScsi(disk));
  uint8_t identify[512];
  EXPECT_FALSE(foreign.Identify(identify));
}

TEST_F(AtaOnEmulator, SatReadsSectors)
{
  clDisk* disk = Disk(2);
  ASSERT_NE(nullptr, disk);
  std::unique_ptr<clAta> ata(CreateSatAta(disk));
  ASSERT_NE(nullptr, ata);
  uint8_t sectors[1024];
  ASSERT_TRUE(ata->ReadSectors(300, 0, sectors, 2));
  EXPECT_EQ(300 & 0xFF, sectors[0]);
  EXPECT_EQ(301 & 0xFF, sectors[1023]);
  EXPECT_FALSE(ata->ReadSectors(2047, 0, sectors, 2)) << "past the end";
}

}  // namespace
