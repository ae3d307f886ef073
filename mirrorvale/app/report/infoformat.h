// Lines of the details report built from data alone: partition entries, boot sectors, network
// adapters and their IpConfig registry values. Each returns the lines in order, without CR LF.
#pragma once

// iphlpapi needs winsock2 before windows.h.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <winioctl.h>

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<std::wstring> DetailsLines;

// "   Partition Number     = [..]" and the rest of one PARTITION_INFORMATION_EX (MBR or GPT lines).
void FormatPartitionLines(const PARTITION_INFORMATION_EX& p, DetailsLines* out);
// The layout heading and every entry ("  Partition Entry [%2i]" ...).
void FormatLayoutLines(const DRIVE_LAYOUT_INFORMATION_EX* layout, DetailsLines* out);
// The file system of a volume's first sector (NOT formatted, Unknown, FAT12/16/32, NTFS, exFAT).
void FormatFileSystemLines(const uint8_t* sector, size_t size, DetailsLines* out);
// One adapter of GetAdaptersInfo, without its registry block.
void FormatAdapterLines(const IP_ADAPTER_INFO& adapter, DetailsLines* out);

// One IpConfig entry's values as read from the registry; a value that could not be read has its
// error set.
struct IpConfigValue {
  const char* name;
  bool isList;        // REG_MULTI_SZ values print every string as "[%s] "
  DWORD error = 0;
  DWORD number = 0;   // EnableDHCP
  std::vector<std::string> strings;
};
void FormatIpConfigLines(const std::string& entry, const std::vector<IpConfigValue>& values, DetailsLines* out);
// The nine values in report order, empty.
std::vector<IpConfigValue> IpConfigValueNames();
