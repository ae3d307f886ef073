/*
 * Turns partition entries, drive layouts, boot sectors, adapter records and IpConfig values into
 * report lines. Each line is Printf text widened byte by byte, except GUIDs and GPT names, which
 * are appended as wide text. No I/O happens here: callers supply the structures and write the
 * returned lines.
 */
#include "mirrorvale/app/report/infoformat.h"

#include <cstring>

#include "clone/boot/bootsector.h"
#include "clone/core/filesystemkind.h"
#include "lib/base/lebytes.h"
#include "mirrorvale/app/report/infofileutil.h"

namespace {

const char* Bool(bool value) { return value ? "true" : "false"; }

void Add(DetailsLines* out, const std::string& line) { out->push_back(WidenBytes(line)); }

std::wstring GuidWide(const GUID& g) { return WidenBytes(GuidText(g)); }

void CommonPartitionLines(const PARTITION_INFORMATION_EX& p, DetailsLines* out)
{
  Add(out, Printf("   Partition Number     = [%i]", int(p.PartitionNumber)));
  Add(out, Printf("   Starting Offset      = [%I64u]", static_cast<unsigned long long>(p.StartingOffset.QuadPart)));
  Add(out, Printf("   Partition Length     = [%I64u]", static_cast<unsigned long long>(p.PartitionLength.QuadPart)));
  Add(out, Printf("   Rewrite Partition    = [%s]", Bool(p.RewritePartition)));
}

std::wstring GptName(const PARTITION_INFORMATION_GPT& g)
{
  // The GPT name is a fixed array that may fill it without a terminator. wcsnlen keeps the copy
  // inside the array.
  const size_t n = wcsnlen(g.Name, sizeof g.Name / sizeof g.Name[0]);
  return std::wstring(g.Name, n);
}

void AddressList(DetailsLines* out, const char* name, const IP_ADDR_STRING* list)
{
  // CurrentIpAddress is a pointer that can be null. The other lists are passed as addresses of
  // embedded structures.
  if (!list) {
    Add(out, Printf("  %s : NULL", name));
    return;
  }
  bool first = true;
  for (const IP_ADDR_STRING* a = list; a; a = a->Next) {
    // Only the first entry carries the list's name. Later entries are indented under it.
    if (first)
      Add(out, Printf("  %s : IPAddress=[%s], SubnetMask=[%s], Context=[%08X]", name, a->IpAddress.String,
                      a->IpMask.String, unsigned(a->Context)));
    else
      Add(out, Printf("    IPAddress=[%s], SubnetMask=[%s], Context=[%08X]", a->IpAddress.String, a->IpMask.String,
                      unsigned(a->Context)));
    first = false;
  }
}

// The byte fields of a BPB, as signed and unsigned values.
int ClusterBytesOf(int8_t stored, uint32_t clusterBytes)
{
  // A positive value counts clusters and is multiplied by the cluster size. Zero or a negative
  // value is a power of two in bytes: -10 gives 1024 and 0 gives 1. A shift of 31 or more returns
  // 0 rather than shifting out of range.
  if (stored > 0)
    return int(stored) * int(clusterBytes);
  const int shift = -int(stored);
  return shift < 31 ? 1 << shift : 0;
}

}  // namespace

void FormatPartitionLines(const PARTITION_INFORMATION_EX& p, DetailsLines* out)
{
  CommonPartitionLines(p, out);
  // Any partition style other than GPT prints the MBR fields.
  if (p.PartitionStyle == PARTITION_STYLE_GPT) {
    out->push_back(L"   Partition Type       = [" + GuidWide(p.Gpt.PartitionType) + L"]");
    out->push_back(L"   Partition ID         = [" + GuidWide(p.Gpt.PartitionId) + L"]");
    Add(out, Printf("   Attributes           = [0x%I64X]", static_cast<unsigned long long>(p.Gpt.Attributes)));
    out->push_back(L"   Name                 = [" + GptName(p.Gpt) + L"]");
  } else {
    Add(out, Printf("   Hidden Sectors       = [%lu]", static_cast<unsigned long>(p.Mbr.HiddenSectors)));
    Add(out, Printf("   Partition Type       = [0x%02X]", unsigned(p.Mbr.PartitionType)));
    Add(out, Printf("   Boot Indicator       = [%s]", Bool(p.Mbr.BootIndicator)));
    Add(out, Printf("   Recognized Partition = [%s]", Bool(p.Mbr.RecognizedPartition)));
  }
}

void FormatLayoutLines(const DRIVE_LAYOUT_INFORMATION_EX* layout, DetailsLines* out)
{
  // The entry loop trusts PartitionCount, so the caller's layout buffer must hold that many
  // entries.
  const int count = int(layout->PartitionCount);
  if (layout->PartitionStyle == PARTITION_STYLE_MBR) {
    Add(out, Printf(" DRIVE_LAYOUT_INFORMATION_EX : PARTITION_STYLE_MBR : Partition Count=[%i], Signature=[0x%08lX]",
                    count, static_cast<unsigned long>(layout->Mbr.Signature)));
  } else if (layout->PartitionStyle == PARTITION_STYLE_GPT) {
    Add(out, Printf(" DRIVE_LAYOUT_INFORMATION_EX : PARTITION_STYLE_GPT : Partition Count=[%i]", count));
    out->push_back(L"  Disk ID = [" + GuidWide(layout->Gpt.DiskId) + L"]");
    Add(out, Printf("  StartingUsableOffset = [%I64u]",
                    static_cast<unsigned long long>(layout->Gpt.StartingUsableOffset.QuadPart)));
    Add(out, Printf("  UsableLength = [%I64u]", static_cast<unsigned long long>(layout->Gpt.UsableLength.QuadPart)));
    Add(out, Printf("  MaxPartitionCount = [%i]", int(layout->Gpt.MaxPartitionCount)));
  } else {
    // An unknown style writes only the error line and no entries.
    Add(out, "** GetDriveLayout : Unknown PartitionStyle");
    return;
  }
  for (int i = 0; i < count; i++) {
    const PARTITION_INFORMATION_EX& p = layout->PartitionEntry[i];
    // Zero-length entries get a single (Empty) line instead of the field block.
    if (p.PartitionLength.QuadPart == 0) {
      Add(out, Printf("  Partition Entry [%2i] (Empty)", i));
      continue;
    }
    Add(out, Printf("  Partition Entry [%2i]", i));
    FormatPartitionLines(p, out);
  }
}

void FormatFileSystemLines(const uint8_t* s, size_t size, DetailsLines* out)
{
  const FileSystemKind kind = BootSectorFileSystemKind(s, size);
  if (kind == FsNotFormatted) {
    Add(out, " NOT formatted");
    return;
  }
  if (kind == FsExFat) {
    // exFAT stores sector and cluster sizes as power-of-two shifts. Shift 9 gives 512 bytes and
    // shift 3 gives 8 sectors. A shift of 31 or more gives 0.
    const uint32_t sectorBytes = s[108] < 31 ? 1u << s[108] : 0;
    const uint32_t perCluster = s[109] < 31 ? 1u << s[109] : 0;
    const uint32_t heap = Get32(s + 88), perFat = Get32(s + 84), root = Get32(s + 96);
    Add(out, " exFAT File System :");
    // The major revision byte is at 105 and the minor one at 104.
    Add(out, Printf("  File System Revision = [%i.%i]", s[105], s[104]));
    Add(out, Printf("  Bytes Per Sector = [%i]", int(sectorBytes)));
    Add(out, Printf("  Sectors Per Cluster = [%i] (%i Bytes)", int(perCluster), int(perCluster * sectorBytes)));
    Add(out, Printf("  Volume Flags = [0x%4X]", unsigned(Get16(s + 106))));
    Add(out, Printf("  Hidden Sectors = [%I64d]", static_cast<long long>(Get64(s + 64))));
    Add(out, Printf("  Total Sectors = [%I64d]", static_cast<long long>(Get64(s + 72))));
    Add(out, Printf("  Cluster Count = [%i]", int(Get32(s + 92))));
    Add(out, Printf("  Cluster Heap = [%i]", int(heap)));
    Add(out, Printf("  FAT Sector No = [%i]", int(Get32(s + 80))));
    Add(out, Printf("  Sectors Per FAT = [%i]", int(perFat)));
    Add(out, Printf("  Number Of Fats = [%i]", s[110]));
    // Heap clusters are numbered from 2. Root cluster 4 with 8 sectors per cluster and the heap at
    // sector 2048 gives sector (4 - 2) * 8 + 2048 = 2064.
    Add(out, Printf("  RootDir = [%i] (Sector %i)", int(root), int((root - 2) * perCluster + heap)));
    Add(out, Printf("  Percent In Use = [%i]", s[112]));
    return;
  }
  const char* heading = nullptr;
  // Only the FAT and NTFS kinds share the BPB fields below. Every other kind prints Unknown File
  // System and stops.
  switch (kind) {
    case FsFat12: heading = " FAT12 File System :"; break;
    case FsFat16: heading = " FAT16 File System :"; break;
    case FsFat32: heading = " FAT32 File System :"; break;
    case FsNtfs: heading = " NTFS File System :"; break;
    default: Add(out, " Unknown File System"); return;
  }
  // The BPB keeps bytes per sector as 16 bits at offset 11 and sectors per cluster as one byte at
  // 13.
  const uint32_t sectorBytes = Get16(s + 11), perCluster = s[13];
  Add(out, heading);
  Add(out, Printf("  Bytes Per Sector = [%i]", int(sectorBytes)));
  Add(out, Printf("  Sectors Per Cluster = [%i] (%i Bytes)", int(perCluster), int(perCluster * sectorBytes)));
  Add(out, Printf("  Reserved Sectors = [%i]", int(Get16(s + 14))));
  Add(out, Printf("  Hidden Sectors = [%i]", int(Get32(s + 28))));
  if (kind == FsFat12 || kind == FsFat16) {
    // The 32-bit total at offset 32 is used when nonzero, otherwise the 16-bit total at 19.
    Add(out, Printf("  Total Sectors = [%i]", int(Get32(s + 32) ? Get32(s + 32) : Get16(s + 19))));
    Add(out, Printf("  Sectors Per Fat = [%i]", int(Get16(s + 22))));
    Add(out, Printf("  RootEntCount = [%i]", int(Get16(s + 17))));
    Add(out, Printf("  Total Clusters = [%i]", int(FatClusterCount(s))));
  } else if (kind == FsFat32) {
    Add(out, Printf("  Total Sectors = [%u]", unsigned(Get32(s + 32))));
    Add(out, Printf("  Sectors Per Fat = [%i]", int(Get32(s + 36))));
    Add(out, Printf("  RootDir = [%i]", int(Get32(s + 44))));
    Add(out, Printf("  BootBackup = [%i]", int(Get16(s + 50))));
    Add(out, Printf("  Total Clusters = [%i]", int(Fat32ClusterCount(s))));
  } else {
    const uint64_t total = Get64(s + 40);
    const uint32_t clusterBytes = perCluster * sectorBytes;
    // The MFT-record and index-block size bytes are signed. ClusterBytesOf reads them as cluster
    // counts or as byte shifts.
    const int8_t perMft = int8_t(s[64]), perIndex = int8_t(s[68]);
    Add(out, Printf("  Total Sectors = [%I64u]", static_cast<unsigned long long>(total)));
    Add(out, Printf("  Start Mft Cluster = [%I64u]", static_cast<unsigned long long>(Get64(s + 48))));
    Add(out, Printf("  Start Mft Mirror Cluster = [%I64u]", static_cast<unsigned long long>(Get64(s + 56))));
    Add(out, Printf("  ClusterPerMft = [%i] (%i Bytes)", int(perMft), ClusterBytesOf(perMft, clusterBytes)));
    Add(out, Printf("  ClusterPerIndex = [%i] (%i Bytes)", int(perIndex), ClusterBytesOf(perIndex, clusterBytes)));
    // Total clusters are total sectors divided by sectors per cluster, with zero guarded. For
    // example, 1,000,000 sectors at 8 per cluster is 125000.
    Add(out, Printf("  Total Clusters = [%i]", perCluster ? int(total / perCluster) : 0));
  }
}

void FormatAdapterLines(const IP_ADAPTER_INFO& a, DetailsLines* out)
{
  Add(out, Printf(" Adapter[%i] :", int(a.ComboIndex)));
  Add(out, Printf("  Index = [%i]", int(a.Index)));
  Add(out, Printf("  AdapterName = [%s]", a.AdapterName));
  Add(out, Printf("  Description = [%s]", a.Description));
  Add(out, Printf("  MAC Address = [%02X:%02X:%02X:%02X:%02X:%02X]", a.Address[0], a.Address[1], a.Address[2],
                  a.Address[3], a.Address[4], a.Address[5]));
  // Only interface types 6, 23 and 71 get a name. Other types print the number alone.
  const char* type = a.Type == 6 ? "Ethernet" : a.Type == 23 ? "PPP" : a.Type == 71 ? "802.11" : nullptr;
  if (type)
    Add(out, Printf("  Type = [%i](%s)", int(a.Type), type));
  else
    Add(out, Printf("  Type = [%i]", int(a.Type)));
  Add(out, Printf("  DHCP Enabled = [%s]", Bool(a.DhcpEnabled)));
  AddressList(out, "CurrentIpAddress", a.CurrentIpAddress);
  AddressList(out, "IpAddressList", &a.IpAddressList);
  AddressList(out, "GatewayList", &a.GatewayList);
  AddressList(out, "DhcpServer", &a.DhcpServer);
  Add(out, Printf("  HaveWins = [%s]", Bool(a.HaveWins)));
  AddressList(out, "PrimaryWinsServer", &a.PrimaryWinsServer);
  AddressList(out, "SecondaryWinsServer", &a.SecondaryWinsServer);
}

std::vector<IpConfigValue> IpConfigValueNames()
{
  // Table order is report order. isList marks the values printed as lists of bracketed strings.
  static const struct {
    const char* name;
    bool isList;
  } kNames[] = {{"EnableDHCP", false},  {"DhcpIPAddress", false}, {"DhcpSubnetMask", false},
                {"DhcpDefaultGateway", true}, {"DhcpNameServer", false}, {"IPAddress", true},
                {"SubnetMask", true},   {"DefaultGateway", true}, {"NameServer", false}};
  std::vector<IpConfigValue> values;
  for (const auto& n : kNames) {
    IpConfigValue v;
    v.name = n.name;
    v.isList = n.isList;
    values.push_back(v);
  }
  return values;
}

void FormatIpConfigLines(const std::string& entry, const std::vector<IpConfigValue>& values, DetailsLines* out)
{
  Add(out, Printf("   IpConfig = [%s]", entry.c_str()));
  for (const IpConfigValue& v : values) {
    std::string line;
    // List values print as every string bracketed with a trailing space, [] when there are none,
    // or the read-fail text with its error.
    if (v.isList) {
      line = Printf("    %s = ", v.name);
      if (v.error) {
        line += Printf("read fail, Error=[%i]", int(v.error));
      } else if (v.strings.empty()) {
        line += "[]";
      } else {
        for (const std::string& s : v.strings)
          line += "[" + s + "] ";
      }
    } else if (v.error) {
      line = Printf("    %s = read fail, Error=[%i]", v.name, int(v.error));
    } else if (strcmp(v.name, "EnableDHCP") == 0) {
      line = Printf("    %s = [%i]", v.name, int(v.number));
    } else {
      line = Printf("    %s = [%s]", v.name, v.strings.empty() ? "" : v.strings[0].c_str());
    }
    Add(out, line);
  }
}
