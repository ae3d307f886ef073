// Network adapters (with each adapter's IpConfig registry values) and interfaces.
#include "lib/os/sysinfo.h"  // winsock2 before windows.h

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/heapblock.h"
#include "lib/os/handles.h"
#include "mirrorvale/app/report/infofileutil.h"
#include "mirrorvale/app/report/infoformat.h"
#include "mirrorvale/app/report/infosavesections.h"

namespace {

// Writes each prepared wide line as its own report line, so the Format helpers only build text and
// never touch the file.
void WriteNetLines(DetailsFile& out, const DetailsLines& lines)
{
  for (const std::wstring& line : lines)
    out.WideLine(line);
}

// Strings of a REG_SZ or REG_MULTI_SZ value; the error when it cannot be read.
DWORD ReadStrings(HKEY key, const char* name, std::vector<std::string>* strings)
{
  DWORD type = 0, size = 0;
  // With a null buffer this first query only fills in the value's type and its size in bytes.
  LONG error = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (error != ERROR_SUCCESS)
    return DWORD(error);
  // The two extra zero bytes end the text even when the stored value lacks its own NULs. For a
  // REG_MULTI_SZ they also stop the walk below at an empty string.
  std::vector<char> data(size + 2, 0);
  // The second read uses the size from the first; if the value grew in between, the call fails and
  // its error is returned.
  error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (error != ERROR_SUCCESS)
    return DWORD(error);
  if (type == REG_MULTI_SZ) {
    // Steps past each string and its NUL, and stops at the first empty string, so an empty element
    // inside the list ends it there.
    for (const char* p = data.data(); *p; p += strlen(p) + 1)
      strings->push_back(p);
  } else {
    // Any type other than REG_MULTI_SZ is taken as one string, up to its first NUL.
    strings->push_back(data.data());
  }
  return 0;
}

void WriteIpConfigBlock(DetailsFile& out, const char* entry)
{
  DWORD error = 0;
  zerk::RegKey key(OpenServiceKey(entry, &error));
  // When the key cannot be opened, the block shows only the entry and the error, not its values.
  if (!key) {
    out.Line(Printf("   IpConfig = [%s]", entry));
    out.Line(Printf("   ** Open IpConfig Registry fail, Error=[%i]", int(error)));
    return;
  }
  std::vector<IpConfigValue> values = IpConfigValueNames();
  for (IpConfigValue& v : values) {
    if (strcmp(v.name, "EnableDHCP") == 0) {
      // EnableDHCP is read into the number field. Starting size at that field's size makes a
      // larger value fail with an error rather than overrun it.
      DWORD type = 0, size = sizeof v.number;
      const LONG e = RegQueryValueExA(key.Get(), v.name, nullptr, &type, reinterpret_cast<BYTE*>(&v.number), &size);
      v.error = e == ERROR_SUCCESS ? 0 : DWORD(e);
    } else {
      v.error = ReadStrings(key.Get(), v.name, &v.strings);
    }
  }
  DetailsLines lines;
  FormatIpConfigLines(entry, values, &lines);
  WriteNetLines(out, lines);
}

}  // namespace

void WriteNetAdapterSection(DetailsFile& out)
{
  out.Line("Net Adapter :");
  DWORD error = 0;
  // The adapters form a linked list through Next, and the walk below stops early once a write has
  // failed.
  zerk::HeapBlock<IP_ADAPTER_INFO> adapters(LoadAdaptersInfo(&error));
  if (!adapters) {
    out.Line(Printf(" ** GetAdaptersInfo fail, Error=[%i]", int(error)));
    return;
  }
  for (const IP_ADAPTER_INFO* a = adapters.get(); a && out.Ok(); a = a->Next) {
    DetailsLines lines;
    FormatAdapterLines(*a, &lines);
    WriteNetLines(out, lines);
    out.Line("  Registry :");
    DWORD size = 0;
    // Returns the adapter's IpConfig entries as a block of NUL-separated names, size bytes long.
    zerk::HeapBlock<char> entries(ReadAdapterIpConfig(a->AdapterName, &size, &error));
    if (!entries) {
      out.Line(Printf("   ** Read Registry IpConfig fail, Error=[%i]", int(error)));
    } else {
      // The copy gets two more zero bytes so that the walk ends even if the block lacks its
      // terminators. Each entry then gets its own registry block.
      std::vector<char> list(entries.get(), entries.get() + size);
      list.push_back(0);
      list.push_back(0);
      for (const char* p = list.data(); *p; p += strlen(p) + 1)
        WriteIpConfigBlock(out, p);
    }
    out.End();
  }
}

void WriteNetInterfaceSection(DetailsFile& out)
{
  out.Line("Net Interface :");
  DWORD error = 0;
  zerk::HeapBlock<IP_INTERFACE_INFO> info(LoadInterfaceInfo(&error));
  if (!info) {
    out.Line(Printf(" ** GetInterfaceInfo fail, Error=[%i]", int(error)));
    return;
  }
  out.Line(Printf(" NumAdapters=[%i]", int(info->NumAdapters)));
  for (LONG i = 0; i < info->NumAdapters; i++) {
    out.Text(Printf(" Index[%i]=[", int(info->Adapter[i].Index)));
    // wcsnlen caps the name at MAX_ADAPTER_NAME characters, so a name that fills the array without
    // a NUL still ends there.
    out.Wide(std::wstring(info->Adapter[i].Name, wcsnlen(info->Adapter[i].Name, MAX_ADAPTER_NAME)));
    out.Text("]");
    out.End();
  }
}
