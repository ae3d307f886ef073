// The details report: its formatters against goldens, and one real report on the device emulator.
#include "lib/os/sysinfo.h"  // winsock2 before windows.h

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appbench.h"
#include "lib/base/lebytes.h"
#include "mirrorvale/app/report/infofileutil.h"
#include "mirrorvale/app/report/infoformat.h"
#include "mirrorvale/app/report/infosaveutil.h"

namespace {

// Keeps each wide character below 128 and writes '?' for the rest, so goldens can be plain ASCII.
std::vector<std::string> Narrow(const DetailsLines& lines)
{
  std::vector<std::string> out;
  for (const std::wstring& w : lines) {
    std::string s;
    for (wchar_t c : w)
      s += c < 128 ? char(c) : '?';
    out.push_back(s);
  }
  return out;
}

// Only Data1 varies; the fixed remaining fields show the field order and grouping of the printed
// GUID.
GUID MakeGuid(uint32_t first)
{
  GUID g = {first, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67}};
  return g;
}

TEST(DetailsFormat, PartitionLines)
{
  PARTITION_INFORMATION_EX mbr = {};
  mbr.PartitionStyle = PARTITION_STYLE_MBR;
  mbr.StartingOffset.QuadPart = 1048576;
  mbr.PartitionLength.QuadPart = 33554432;
  mbr.PartitionNumber = 1;
  mbr.Mbr.PartitionType = 0x07;
  mbr.Mbr.BootIndicator = TRUE;
  mbr.Mbr.RecognizedPartition = TRUE;
  mbr.Mbr.HiddenSectors = 2048;
  DetailsLines lines;
  FormatPartitionLines(mbr, &lines);
  // Rewrite Partition reads false only because the zeroed struct leaves it unset.
  const std::vector<std::string> mbrGolden = {
      "   Partition Number     = [1]",      "   Starting Offset      = [1048576]",
      "   Partition Length     = [33554432]", "   Rewrite Partition    = [false]",
      "   Hidden Sectors       = [2048]",   "   Partition Type       = [0x07]",
      "   Boot Indicator       = [true]",   "   Recognized Partition = [true]",
  };
  EXPECT_EQ(Narrow(lines), mbrGolden);

  PARTITION_INFORMATION_EX gpt = {};
  gpt.PartitionStyle = PARTITION_STYLE_GPT;
  gpt.StartingOffset.QuadPart = 17408;
  gpt.PartitionLength.QuadPart = 512;
  gpt.PartitionNumber = 2;
  gpt.Gpt.PartitionType = MakeGuid(0xEBD0A0A2);
  gpt.Gpt.PartitionId = MakeGuid(0x00000001);
  // Setting both the top and the bottom bit shows that all sixteen hex digits are printed.
  gpt.Gpt.Attributes = 0x8000000000000001ull;
  wcscpy(gpt.Gpt.Name, L"Basic data partition");
  lines.clear();
  FormatPartitionLines(gpt, &lines);
  const std::vector<std::string> gptGolden = {
      "   Partition Number     = [2]",
      "   Starting Offset      = [17408]",
      "   Partition Length     = [512]",
      "   Rewrite Partition    = [false]",
      "   Partition Type       = [{EBD0A0A2-1234-5678-9ABC-DEF001234567}]",
      "   Partition ID         = [{00000001-1234-5678-9ABC-DEF001234567}]",
      "   Attributes           = [0x8000000000000001]",
      "   Name                 = [Basic data partition]",
  };
  EXPECT_EQ(Narrow(lines), gptGolden);

  // A layout with an empty entry: its index right-aligned in two columns.
  std::vector<uint8_t> buffer(sizeof(DRIVE_LAYOUT_INFORMATION_EX) + 12 * sizeof(PARTITION_INFORMATION_EX));
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  layout->PartitionStyle = PARTITION_STYLE_MBR;
  layout->PartitionCount = 11;
  layout->Mbr.Signature = 0x1BADCAFE;
  layout->PartitionEntry[0] = mbr;
  lines.clear();
  FormatLayoutLines(layout, &lines);
  const std::vector<std::string> narrow = Narrow(lines);
  EXPECT_EQ(narrow[0],
            " DRIVE_LAYOUT_INFORMATION_EX : PARTITION_STYLE_MBR : Partition Count=[11], Signature=[0x1BADCAFE]");
  EXPECT_EQ(narrow[1], "  Partition Entry [ 0]");
  // Entry 0's header is followed by its eight field lines at indices 2..9, so index 10 is entry
  // 1's header.
  EXPECT_EQ(narrow[10], "  Partition Entry [ 1] (Empty)");
  EXPECT_EQ(narrow.back(), "  Partition Entry [10] (Empty)");
}

// Builds a 512-byte FAT boot sector at the standard BPB offsets, with two FATs, media 0xF8 and
// 2048 hidden sectors. A zero 16-bit FAT size selects the FAT32 layout: sectors per FAT at 36,
// root cluster 2 at 44, backup boot sector 6 at 50 and the type name at 82. Otherwise the name
// goes at 54. Both layouts end with the 0x55AA signature.
std::vector<uint8_t> FatBoot(uint16_t sectorBytes, uint8_t perCluster, uint16_t reserved, uint16_t rootEntries,
                             uint16_t total16, uint16_t perFat16, uint32_t total32, uint32_t perFat32, const char* name)
{
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  memcpy(s.data() + 3, "MSWIN4.1", 8);
  Set16(&s[11], sectorBytes);
  s[13] = perCluster;
  Set16(&s[14], reserved);
  s[16] = 2;
  Set16(&s[17], rootEntries);
  Set16(&s[19], total16);
  s[21] = 0xF8;
  Set16(&s[22], perFat16);
  Set32(&s[28], 2048);
  Set32(&s[32], total32);
  if (perFat16 == 0) {
    Set32(&s[36], perFat32);
    Set32(&s[44], 2);
    Set16(&s[50], 6);
    memcpy(&s[82], name, 8);
  } else {
    memcpy(&s[54], name, 8);
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// The cluster counts are derived values. FAT12: 8192 - 1 reserved - 12 FAT - 32 root-directory
// sectors leaves 8147, divided by 4 and truncated to 2036. FAT32: 69632 - 32 - 2·537 = 68526.
// NTFS: 98303 / 8 truncates to 12287.
TEST(DetailsFormat, FileSystemLines)
{
  struct Case {
    const char* name;
    std::vector<uint8_t> sector;
    std::vector<std::string> golden;
  };
  std::vector<uint8_t> ntfs(512, 0);
  memcpy(&ntfs[3], "NTFS    ", 8);
  Set16(&ntfs[11], 512);
  ntfs[13] = 8;
  Set32(&ntfs[28], 206848);
  Set64(&ntfs[40], 98303);
  Set64(&ntfs[48], 4096);
  Set64(&ntfs[56], 2);
  ntfs[64] = 0xF6;  // -10: 1024-byte records
  ntfs[68] = 1;
  ntfs[510] = 0x55;
  ntfs[511] = 0xAA;
  std::vector<uint8_t> exfat(512, 0);
  exfat[0] = 0xEB;
  exfat[1] = 0x76;
  exfat[2] = 0x90;
  memcpy(&exfat[3], "EXFAT   ", 8);
  // The exFAT fields sit at their standard offsets: partition offset, volume length, FAT offset
  // and length, heap offset, cluster count and root cluster. Then come revision 0x0100 ("1.0"),
  // flags, shifts 9 and 3 (512-byte sectors, 8 per cluster), one FAT and 7 percent in use.
  Set64(&exfat[64], 389120);
  Set64(&exfat[72], 40960);
  Set32(&exfat[80], 2048);
  Set32(&exfat[84], 8);
  Set32(&exfat[88], 4096);
  Set32(&exfat[92], 4608);
  Set32(&exfat[96], 4);
  Set16(&exfat[104], 0x0100);
  Set16(&exfat[106], 0);
  exfat[108] = 9;
  exfat[109] = 3;
  exfat[110] = 1;
  // The root cluster 4 is also shown as a sector: heap 4096 + (4 - 2)·8 = 4112.
  exfat[112] = 7;
  exfat[510] = 0x55;
  exfat[511] = 0xAA;
  std::vector<uint8_t> blank(512, 0);
  std::vector<uint8_t> unknown(512, 0);
  unknown[510] = 0x55;
  unknown[511] = 0xAA;
  // A sector without the 0x55AA signature counts as not formatted. A signed sector with no known
  // name is reported as an unknown file system.
  const Case cases[] = {
      {"FAT12", FatBoot(512, 4, 1, 512, 8192, 6, 0, 0, "FAT12   "),
       {" FAT12 File System :", "  Bytes Per Sector = [512]", "  Sectors Per Cluster = [4] (2048 Bytes)",
        "  Reserved Sectors = [1]", "  Hidden Sectors = [2048]", "  Total Sectors = [8192]",
        "  Sectors Per Fat = [6]", "  RootEntCount = [512]", "  Total Clusters = [2036]"}},
      {"FAT16", FatBoot(512, 1, 4, 512, 0, 160, 40960, 0, "FAT16   "),
       {" FAT16 File System :", "  Bytes Per Sector = [512]", "  Sectors Per Cluster = [1] (512 Bytes)",
        "  Reserved Sectors = [4]", "  Hidden Sectors = [2048]", "  Total Sectors = [40960]",
        "  Sectors Per Fat = [160]", "  RootEntCount = [512]", "  Total Clusters = [40604]"}},
      {"FAT32", FatBoot(512, 1, 32, 0, 0, 0, 69632, 537, "FAT32   "),
       {" FAT32 File System :", "  Bytes Per Sector = [512]", "  Sectors Per Cluster = [1] (512 Bytes)",
        "  Reserved Sectors = [32]", "  Hidden Sectors = [2048]", "  Total Sectors = [69632]",
        "  Sectors Per Fat = [537]", "  RootDir = [2]", "  BootBackup = [6]", "  Total Clusters = [68526]"}},
      {"NTFS", ntfs,
       {" NTFS File System :", "  Bytes Per Sector = [512]", "  Sectors Per Cluster = [8] (4096 Bytes)",
        "  Reserved Sectors = [0]", "  Hidden Sectors = [206848]", "  Total Sectors = [98303]",
        "  Start Mft Cluster = [4096]", "  Start Mft Mirror Cluster = [2]", "  ClusterPerMft = [-10] (1024 Bytes)",
        "  ClusterPerIndex = [1] (4096 Bytes)", "  Total Clusters = [12287]"}},
      {"exFAT", exfat,
       {" exFAT File System :", "  File System Revision = [1.0]", "  Bytes Per Sector = [512]",
        "  Sectors Per Cluster = [8] (4096 Bytes)", "  Volume Flags = [0x   0]", "  Hidden Sectors = [389120]",
        "  Total Sectors = [40960]", "  Cluster Count = [4608]", "  Cluster Heap = [4096]", "  FAT Sector No = [2048]",
        "  Sectors Per FAT = [8]", "  Number Of Fats = [1]", "  RootDir = [4] (Sector 4112)",
        "  Percent In Use = [7]"}},
      {"no boot signature", blank, {" NOT formatted"}},
      {"unknown", unknown, {" Unknown File System"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetailsLines lines;
    FormatFileSystemLines(c.sector.data(), c.sector.size(), &lines);
    EXPECT_EQ(Narrow(lines), c.golden);
  }
}

TEST(DetailsFormat, AdapterAndIpConfigLines)
{
  IP_ADAPTER_INFO a = {};
  a.ComboIndex = 3;
  a.Index = 7;
  strcpy(a.AdapterName, "{5A5A0000-0000-4000-8000-000000000001}");
  strcpy(a.Description, "Emulated Ethernet");
  const BYTE mac[6] = {0x00, 0x1B, 0x2C, 0xA0, 0xFF, 0x09};
  memcpy(a.Address, mac, 6);
  a.AddressLength = 6;
  a.Type = 6;
  a.DhcpEnabled = 1;
  strcpy(a.IpAddressList.IpAddress.String, "192.168.1.20");
  strcpy(a.IpAddressList.IpMask.String, "255.255.255.0");
  a.IpAddressList.Context = 0x1234;
  IP_ADDR_STRING second = {};
  strcpy(second.IpAddress.String, "10.0.0.2");
  strcpy(second.IpMask.String, "255.0.0.0");
  // The chained second address prints as an indented line of its own. Empty lists print empty
  // strings with a zero context, while the null CurrentIpAddress prints NULL. Contexts are eight
  // hex digits.
  a.IpAddressList.Next = &second;
  DetailsLines lines;
  FormatAdapterLines(a, &lines);
  const std::vector<std::string> golden = {
      " Adapter[3] :",
      "  Index = [7]",
      "  AdapterName = [{5A5A0000-0000-4000-8000-000000000001}]",
      "  Description = [Emulated Ethernet]",
      "  MAC Address = [00:1B:2C:A0:FF:09]",
      "  Type = [6](Ethernet)",
      "  DHCP Enabled = [true]",
      "  CurrentIpAddress : NULL",
      "  IpAddressList : IPAddress=[192.168.1.20], SubnetMask=[255.255.255.0], Context=[00001234]",
      "    IPAddress=[10.0.0.2], SubnetMask=[255.0.0.0], Context=[00000000]",
      "  GatewayList : IPAddress=[], SubnetMask=[], Context=[00000000]",
      "  DhcpServer : IPAddress=[], SubnetMask=[], Context=[00000000]",
      "  HaveWins = [false]",
      "  PrimaryWinsServer : IPAddress=[], SubnetMask=[], Context=[00000000]",
      "  SecondaryWinsServer : IPAddress=[], SubnetMask=[], Context=[00000000]",
  };
  EXPECT_EQ(Narrow(lines), golden);
  // Type 6 carries the "(Ethernet)" name. Type 24 prints as a bare number.
  a.Type = 24;
  lines.clear();
  FormatAdapterLines(a, &lines);
  EXPECT_EQ(Narrow(lines)[5], "  Type = [24]");

  // The names come back in report order. An error prints "read fail" with its code, and several
  // strings are each bracketed and followed by a space. Values left untouched, such as index 4,
  // print "[]".
  std::vector<IpConfigValue> values = IpConfigValueNames();
  values[0].number = 1;
  values[1].strings = {"192.168.1.20"};
  values[2].error = 2;
  values[3].strings = {"192.168.1.1", "192.168.1.254"};
  values[5].error = 2;
  lines.clear();
  FormatIpConfigLines("Tcpip\\Parameters\\Interfaces\\{5A5A}", values, &lines);
  const std::vector<std::string> ipGolden = {
      "   IpConfig = [Tcpip\\Parameters\\Interfaces\\{5A5A}]",
      "    EnableDHCP = [1]",
      "    DhcpIPAddress = [192.168.1.20]",
      "    DhcpSubnetMask = read fail, Error=[2]",
      "    DhcpDefaultGateway = [192.168.1.1] [192.168.1.254] ",
      "    DhcpNameServer = []",
      "    IPAddress = read fail, Error=[2]",
      "    SubnetMask = []",
      "    DefaultGateway = []",
      "    NameServer = []",
  };
  EXPECT_EQ(Narrow(lines), ipGolden);
}

// A real report under Wine on the emulator: the sections in order, failure lines where Wine has no
// answer, every section written, and no line past the bound.
TEST(DetailsReport, RealRunOnTheEmulator)
{
  appbench::RecordingView view;
  const std::string system = appbench::MakeImage("dsystem.img", 1 << 20);
  const std::string gptDisk = appbench::MakeImage("dgpt.img", 4 << 20);
  // The 1500-character friendly name is meant to run past the line bound.
  appbench::Start("[disk system]\nimage = " + system + "\nsize = 8M\nbus = sata\ndevice-number = 0\n"
                  "[disk data]\nimage = " + gptDisk + "\nbus = usb\nfriendly-name = " + std::string(1500, 'F') +
                  "\ndevice-number = 1\n[volume c]\ndisk = system\noffset = 1M\nletter = C\n",
                  &view);
  const std::string path = benchfiles::TestFolder() + "DeviceInfo.txt";
  EXPECT_TRUE(WriteDetailsFile(path.c_str()));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(benchfiles::ReadFileBytes(path, bytes));
  ASSERT_GE(bytes.size(), 2u);
  // The file starts with the UTF-16LE byte-order mark FF FE. The text after it is read as two-byte
  // wchar_t units.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  std::vector<std::string> lines;
  size_t at = 0;
  // Splits on CR LF and fails if any text follows the last one. Each line is checked against
  // kDetailsLineChars.
  while (at < text.size()) {
    const size_t end = text.find(L"\r\n", at);
    ASSERT_NE(end, std::wstring::npos) << "every line ends with CR LF";
    std::wstring w = text.substr(at, end - at);
    EXPECT_LE(w.size(), kDetailsLineChars);
    std::string s;
    for (wchar_t c : w)
      s += c < 128 ? char(c) : '?';
    lines.push_back(s);
    at = end + 2;
  }
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Mirrorvale2 ");
  EXPECT_EQ(lines[1], " Ver 3.08.00");
  EXPECT_EQ(lines[2], "");
  const char* const order[] = {"OS Info :", " Physical Memory : [", " Screen Size = [", "User Information :",
                               "CPU ID :", "SM-BIOS :", "Net Adapter :", "Net Interface :", "ATA Controller :",
                               "SCSI Controller :", "USB :", "Disk Class :", "Disk [0] ", "Disk [1] :",
                               " * Create OpticalList fail !", "Volume Class :"};
  // The search resumes where the previous heading matched and compares prefixes only, so the
  // headings must appear in this order. Any other lines may lie between them.
  size_t line = 0;
  for (const char* heading : order) {
    while (line < lines.size() && lines[line].compare(0, strlen(heading), heading) != 0)
      line++;
    ASSERT_LT(line, lines.size()) << "missing, in order: " << heading;
  }
  // The long friendly name is cut at the bound, and the report goes on past it.
  bool sawDiskLength = false;
  // Only the presence of a " DiskLength = " line is checked, anywhere in the report.
  for (const std::string& l : lines)
    sawDiskLength = sawDiskLength || l.compare(0, 14, " DiskLength = ") == 0;
  EXPECT_TRUE(sawDiskLength);
  // The report ends with an empty line before its final CR LF.
  EXPECT_EQ(lines.back(), "");
}

}  // namespace
