/*
 * Writes the UTF-16 details report through DetailsFile, which collects one line, cuts it at
 * kDetailsLineChars and writes it with CR LF. The helpers fill those lines with device-node data
 * read through configuration-manager properties: names, device id, driver, parent chain and filter
 * multi-strings. The class helpers list the started devices of a setup class and read the filter
 * values under its class registry key.
 */
#include "mirrorvale/app/report/infofileutil.h"

#include <setupapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/base/heapblock.h"
#include "lib/os/cfgmgr.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/devices/deviceregistry.h"

namespace {

// CM_DRP_* property numbers.
constexpr uint32_t kDrpDeviceDesc = 0x01;
// Property numbers passed to the CmGetDevNodeProperty helpers below.
constexpr uint32_t kDrpDriver = 0x0A;
constexpr uint32_t kDrpFriendlyName = 0x0D;
constexpr uint32_t kDrpUpperFilters = 0x12;
constexpr uint32_t kDrpLowerFilters = 0x13;
// The parent chain of a damaged tree ends here.
constexpr int kMaxParents = 64;

std::wstring NodeText(DWORD devInst, uint32_t property)
{
  uint32_t size = 0;
  zerk::HeapBlock<wchar_t> value(static_cast<wchar_t*>(CmGetDevNodePropertyW(devInst, property, REG_SZ, &size)));
  if (!value)
    return std::wstring();
  // size is in bytes, so size / 2 characters. wcsnlen drops the terminator and stays within the
  // block even if it has none.
  return std::wstring(value.get(), wcsnlen(value.get(), size / 2));
}

void WriteFilterLines(DetailsFile& out, const char* list)
{
  // The walk ends at the first empty string, which is the multi-string's double NUL, or at once on
  // a null list.
  for (const char* p = list; p && *p; p += strlen(p) + 1)
    out.Line(Printf("  %s", p));
}

void WriteNodeFilterList(DetailsFile& out, DWORD devInst, uint32_t property)
{
  uint32_t size = 0;
  zerk::HeapBlock<char> value(static_cast<char*>(CmGetDevNodePropertyA(devInst, property, REG_MULTI_SZ, &size)));
  if (!value)
    return;
  std::vector<char> list(value.get(), value.get() + size);
  // The two appended zeros end the walk even when the property data lacks its own terminating
  // double NUL.
  list.push_back(0);
  list.push_back(0);
  WriteFilterLines(out, list.data());
}

void WriteClassValue(DetailsFile& out, HKEY key, const char* name, const char* failure)
{
  DWORD type = 0, size = 0;
  // The first query only fetches type and size. A value that is not REG_MULTI_SZ gets the failure
  // line.
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ) {
    out.Line(failure);
    return;
  }
  // Two extra zeroed bytes terminate the list. If the value grew between the queries, the second
  // query fails and the failure line is written.
  std::vector<char> list(size + 2, 0);
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(list.data()), &size) != ERROR_SUCCESS) {
    out.Line(failure);
    return;
  }
  WriteFilterLines(out, list.data());
}

}  // namespace

std::wstring WidenBytes(const std::string& text)
{
  // Each byte becomes the code unit of the same value, with no code-page conversion. For example,
  // byte 0xE9 becomes U+00E9.
  std::wstring wide(text.size(), L'\0');
  for (size_t i = 0; i < text.size(); i++)
    wide[i] = wchar_t(static_cast<unsigned char>(text[i]));
  return wide;
}

std::string Printf(const char* format, ...)
{
  char buffer[1100];
  va_list args;
  va_start(args, format);
  // The count leaves the last byte free and the next line sets it to zero, so truncated output
  // stays terminated. A negative return takes the text up to that zero.
  const int n = _vsnprintf(buffer, sizeof buffer - 1, format, args);
  va_end(args);
  buffer[sizeof buffer - 1] = 0;
  return n < 0 ? std::string(buffer) : std::string(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

bool DetailsFile::WriteBytes(const void* data, DWORD length)
{
  // ok_ stays false after the first failure, so all later writes are skipped.
  if (!ok_)
    return false;
  DWORD written = 0;
  // A short write counts as a failure.
  ok_ = WriteFile(file_, data, length, &written, nullptr) && written == length;
  return ok_;
}

void DetailsFile::Wide(const std::wstring& text)
{
  // Only the room left under the limit is appended. For example, a 1000-character line given 50
  // more characters keeps 22 of them.
  if (line_.size() < kDetailsLineChars)
    line_.append(text, 0, kDetailsLineChars - line_.size());
}

void DetailsFile::End()
{
  // CR LF is added after the cut, so a full line is kDetailsLineChars + 2 units. line_ is cleared
  // even when the write fails.
  line_ += L"\r\n";
  WriteBytes(line_.data(), DWORD(line_.size() * sizeof(wchar_t)));
  line_.clear();
}

std::string GuidText(const GUID& g)
{
  return Printf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1), g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

void WriteDevNodeLine(DetailsFile& out, DWORD devInst)
{
  // Fields in order: node number, friendly name, description, device id, driver. A missing
  // property prints empty brackets.
  out.Text(Printf(" [%08X] = ", unsigned(devInst)));
  out.Wide(L"[" + NodeText(devInst, kDrpFriendlyName) + L"]");
  out.Wide(L" [" + NodeText(devInst, kDrpDeviceDesc) + L"]");
  zerk::HeapBlock<char> id(CmGetDeviceId(devInst));
  out.Text(Printf(" [%s]", id ? id.get() : ""));
  out.Wide(L" [" + NodeText(devInst, kDrpDriver) + L"]");
  out.End();
}

void WriteDevNodeParents(DetailsFile& out, DWORD devInst)
{
  out.Text(Printf(" [%08X]", unsigned(devInst)));
  DWORD node = devInst;
  // The chain stops at a zero parent or after kMaxParents steps, so a looping tree cannot hang the
  // report.
  for (int i = 0; i < kMaxParents; i++) {
    node = CmGetParent(node);
    if (node == 0)
      break;
    out.Text(Printf("->[%08X]", unsigned(node)));
  }
  out.End();
}

void WriteDevNodeFilters(DetailsFile& out, DWORD devInst)
{
  out.Line(" Upper Filters :");
  WriteNodeFilterList(out, devInst, kDrpUpperFilters);
  out.Line(" Lower Filters :");
  WriteNodeFilterList(out, devInst, kDrpLowerFilters);
}

void WriteDevNodeBlock(DetailsFile& out, DWORD devInst)
{
  WriteDevNodeLine(out, devInst);
  WriteDevNodeParents(out, devInst);
  WriteDevNodeFilters(out, devInst);
}

void WriteClassDevices(DetailsFile& out, const GUID& classGuid)
{
  // If the class device set cannot be built, nothing is written.
  zerk::DeviceInfoSet set(OsSetupDiGetClassDevsA(&classGuid, nullptr, nullptr, 0));
  if (!set)
    return;
  SP_DEVINFO_DATA data;
  for (DWORD i = 0;; i++) {
    // cbSize is set before every enumeration call, as SetupDiEnumDeviceInfo requires. The loop
    // ends at the first index that fails.
    data.cbSize = sizeof data;
    if (!OsSetupDiEnumDeviceInfo(set.Get(), i, &data))
      break;
    if (CmIsDevNodeStarted(data.DevInst))
      WriteDevNodeLine(out, data.DevInst);
  }
}

void WriteClassFilters(DetailsFile& out, const GUID& classGuid)
{
  HKEY opened = OpenDeviceClassKey(&classGuid, true);
  // Both null and INVALID_HANDLE_VALUE count as failure. zerk::RegKey then owns the key.
  if (!opened || opened == static_cast<HKEY>(INVALID_HANDLE_VALUE)) {
    out.Line(" ** Open Class Key fail !");
    return;
  }
  zerk::RegKey key(opened);
  out.Line(" Upper Filters :");
  WriteClassValue(out, key.Get(), "UpperFilters", "  ** Read Upper Filters fail");
  out.Line(" Lower Filters :");
  WriteClassValue(out, key.Get(), "LowerFilters", "  ** Read Lower Filters fail");
}

std::string FormatFilterList(const char* list)
{
  std::string out;
  // The separator goes before every string except the first, so no CR LF follows the last one.
  for (const char* p = list; p && *p; p += strlen(p) + 1) {
    if (!out.empty())
      out += "\r\n";
    out += "  ";
    out += p;
  }
  return out;
}
