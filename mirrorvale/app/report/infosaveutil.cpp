// The report's order of sections, and the machine sections: Windows, memory, screen, user, CPU and
// SMBIOS.
#include "lib/os/sysinfo.h"  // winsock2 before windows.h

#include "mirrorvale/app/report/infosaveutil.h"

#include <cstdlib>
#include <vector>

#include "lib/base/heapblock.h"
#include "lib/os/handles.h"
#include "lib/os/osinfo.h"
#include "lib/os/smbios.h"
#include "mirrorvale/app/report/infofileutil.h"
#include "mirrorvale/app/report/infosavesections.h"

namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }
// The version printed in the report's second line.
constexpr char kVersion[] = "3.08.00";
// Capacity passed to GetComputerNameExA; the buffer holds one more zero so the name stays
// terminated even at full length.
constexpr DWORD kNameChars = 1024;

void WriteOsSection(DetailsFile& out)
{
  out.Line("OS Info :");
  out.Line(" OSVERSIONINFO :");
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  // The result is not checked, and only dwPlatformId is taken from this struct; the version
  // numbers come from GetNtVersionNumbers instead.
  GetVersionExW(&version);
  out.Line(Printf("  dwPlatformId = [%i]", int(version.dwPlatformId)));
  DWORD major = 0, minor = 0, build = 0;
  GetNtVersionNumbers(&major, &minor, &build);
  out.Line(Printf("  Version = [%i.%i.%i]", int(major), int(minor), int(build)));
  const char* name = GetOsNameA();
  // A release id is only asked for from major version 10 on. A result of 0 or below prints the
  // name alone.
  const int release = major >= 10 ? GetWin10ReleaseId() : 0;
  if (release > 0)
    out.Line(Printf("  OS = [%s, version %i]", name ? name : "", release));
  else
    out.Line(Printf("  OS = [%s]", name ? name : ""));
  out.Line(Printf(" IsServer = [%s]", BoolText(IsServer())));
  out.Line(Printf(" IsWinPE = [%s]", BoolText(IsWinPE())));
  out.Line(Printf(" Admin Mode = [%s]", BoolText(IsAdminMode())));
}

void WriteMemoryLine(DetailsFile& out)
{
  MEMORYSTATUSEX memory = {};
  memory.dwLength = sizeof memory;
  if (!GlobalMemoryStatusEx(&memory)) {
    out.Line("  ** Get Memory Status fail");
    return;
  }
  // Shifting by 20 turns bytes into MiB; for example, 8589934592 bytes gives 8192. The available
  // amount comes first, then the total.
  out.Line(Printf(" Physical Memory : [%I64d]/[%I64d]", static_cast<long long>(memory.ullAvailPhys >> 20),
                  static_cast<long long>(memory.ullTotalPhys >> 20)));
}

void WriteScreenLines(DetailsFile& out)
{
  out.Line(Printf(" Screen Size = [%i] x [%i]", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
  RECT area = {};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
    out.Line(Printf(" Work Area = (%i, %i) - (%i- %i)", int(area.left), int(area.top), int(area.right),
                    int(area.bottom)));
  else
    out.Line("  ** Get Work Area fail");
}

void WriteComputerName(DetailsFile& out, COMPUTER_NAME_FORMAT format, const char* label)
{
  std::vector<char> name(kNameChars + 1, 0);
  DWORD size = kNameChars;
  if (GetComputerNameExA(format, name.data(), &size))
    out.Line(Printf(" %s = [%s]", label, name.data()));
  else
    out.Line(Printf(" ** Get %s fail, Error=[%i].", label, int(GetLastError())));
}

void WriteUserSection(DetailsFile& out)
{
  out.Line("User Information :");
  WriteComputerName(out, ComputerNameDnsHostname, "Dns Hostname");
  WriteComputerName(out, ComputerNameNetBIOS, "Net BIOS");
  // The buffer has 513 zeroed characters but 512 are offered, so the name stays terminated.
  std::vector<wchar_t> user(513, 0);
  DWORD size = 512;
  if (GetUserNameW(user.data(), &size)) {
    out.Text(" User Name = [");
    out.Wide(user.data());
    out.Text("]");
    out.End();
  } else {
    out.Line(Printf(" ** Get GetUserName fail, Error=[%i].", int(GetLastError())));
  }
  DWORD error = 0;
  if (char* sid = GetUserSidString(&error)) {
    zerk::LocalMem owner(sid);
    out.Line(Printf(" SID = [%s]", sid));
  } else {
    out.Line(Printf(" ** Get SID fail, Error=[%i].", int(error)));
  }
  if (zerk::HeapBlock<wchar_t> group{GetWorkgroupName(&error)}) {
    out.Text(" WorkGroup = [");
    out.Wide(group.get());
    out.Text("]");
    out.End();
  } else {
    out.Line(Printf(" ** Get Workgroup fail, Error=[%i].", int(error)));
  }
}

void WriteCpuSection(DetailsFile& out)
{
  out.Line("CPU ID :");
  const uint32_t n = CpuidMaxLeaf(), m = CpuidMaxExtendedLeaf();
  // Basic leaves run from 0 to n. Extended leaves from 0x80000000 to m count only when m has that
  // bit. For example, n = 0x16 and m = 0x80000008 give 23 + 9 = 32.
  const int count = int(n + 1 + (m >= 0x80000000u ? m - 0x80000000u + 1 : 0));
  out.Line(Printf(" Valid ID is [0x0]-[0x%X], [0x80000000]-[0x%X], Count=[%i]", unsigned(n), unsigned(m), count));
  // The vendor is 12 characters and the brand 48, each with room for a NUL. The brand needs leaves
  // 0x80000002 to 0x80000004, hence the check on m.
  char vendor[13] = {};
  CpuidVendor(vendor);
  out.Line(Printf(" Vendor String = [%s]", vendor));
  char brand[49] = {};
  if (m >= 0x80000004u && CpuidBrand(brand))
    out.Line(Printf(" Brand String = [%s]", brand));
  else
    out.Line("  ** Get CPU Brand fail");
}

// Looks up the first structure of the given type. Its byte at offset 1 is the formatted length,
// and bytes 4 to 7 are the string numbers of manufacturer, product, version and serial for types 1
// and 2.
void WriteSmbiosStructure(DetailsFile& out, const uint8_t* table, size_t length, uint8_t type, const char* heading)
{
  out.Line(heading);
  const long at = FindSmbiosStructure(table, length, type);
  if (at < 0) {
    out.Line(" ** Not found.");
    return;
  }
  static const char* const kNames[] = {"Manufacturer", "Product", "Version", "Serial"};
  const uint8_t formatted = table[at + 1];
  for (unsigned i = 0; i < 4; i++) {
    // A string number is read only when its offset lies inside the formatted area; otherwise 0 is
    // passed. For example, a formatted length of 6 reads manufacturer and product but not version
    // and serial.
    const unsigned index = 4 + i < formatted ? table[at + 4 + i] : 0;
    const char* text = GetSmbiosString(table, length, size_t(at), index);
    if (text)
      out.Line(Printf("  %s = [%s]", kNames[i], text));
    else
      out.Line(Printf("  ** Read %s fail", kNames[i]));
  }
}

void WriteSmbiosSection(DetailsFile& out)
{
  out.Line("SM-BIOS :");
  uint32_t size = 0;
  zerk::HeapBlock<uint8_t> owned(LoadSmbiosTable(&size));
  const uint8_t* data = owned.get();
  // The size is checked before the header is subtracted, so length cannot wrap below zero.
  if (!data || size < kSmbiosHeaderSize) {
    out.Line(" ** Read SM-BIOS fail");
    return;
  }
  const uint32_t length = size - uint32_t(kSmbiosHeaderSize);
  // The header bytes 1 and 2 are printed as the major and minor version. The structures start
  // after the header.
  out.Line(Printf(" Verion=[%i.%i], DataLength=[%i]", data[1], data[2], int(length)));
  WriteSmbiosStructure(out, data + kSmbiosHeaderSize, length, 1, " Type1(System) :");
  WriteSmbiosStructure(out, data + kSmbiosHeaderSize, length, 2, " Type2(Baseboard) :");
}

}  // namespace

bool WriteDetailsFile(const char* path)
{
  // CREATE_ALWAYS empties any existing file, and share mode 0 keeps others from opening it while
  // it is written.
  zerk::PlainFile file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr));
  if (!file)
    return false;
  DetailsFile out(file.Get());
  // The file starts with the UTF-16 little-endian byte order mark.
  static const BYTE kMark[2] = {0xFF, 0xFE};
  out.WriteBytes(kMark, 2);
  // Each section stops at the first failed write; the rest are skipped.
  const auto blank = [&] { out.End(); };
  out.Line("Mirrorvale2 ");
  out.Line(Printf(" Ver %s", kVersion));
  blank();
  blank();
  if (out.Ok()) WriteOsSection(out);
  if (out.Ok()) WriteMemoryLine(out);
  if (out.Ok()) WriteScreenLines(out);
  blank();
  if (out.Ok()) WriteUserSection(out);
  blank();
  if (out.Ok()) WriteCpuSection(out);
  blank();
  if (out.Ok()) WriteSmbiosSection(out);
  blank();
  if (out.Ok()) WriteNetAdapterSection(out);
  if (out.Ok()) WriteNetInterfaceSection(out);
  blank();
  if (out.Ok()) WriteControllerSection(out);
  blank();
  if (out.Ok()) WriteUsbSection(out);
  blank();
  if (out.Ok()) WriteDiskSection(out);
  blank();
  if (out.Ok()) WriteOpticalSection(out);
  blank();
  if (out.Ok()) WriteVolumeSection(out);
  blank();
  if (out.Ok()) WriteDriveLetterSection(out);
  blank();
  // False when any write, including the blank lines, has failed.
  return out.Ok();
}
