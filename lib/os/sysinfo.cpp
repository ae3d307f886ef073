/*
 * Gathers machine facts from run-time-loaded entries, the registry and CPUID. Each network,
 * workgroup and SID function first calls its OsLoad...Entries loader and then reads its function
 * pointer from the shared OsEntries table. If either is missing, it reports ERROR_PROC_NOT_FOUND.
 * Results are new buffers handed to the caller, and the optional error out is written through
 * SetError. The CPUID helpers build on Cpuid, and ProcessWorkingSetBytes looks up its own entry
 * once.
 */
#include "lib/os/sysinfo.h"

#include "lib/base/heapblock.h"
#include "lib/os/osentries.h"
#include "lib/os/regutil.h"

#include <lm.h>
#include <psapi.h>
#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void SetError(DWORD* error, DWORD value) {
  if (error)
    *error = value;
}

}  // namespace

IP_ADAPTER_INFO* LoadAdaptersInfo(DWORD* error) {
  if (!OsLoadIphlpEntries() || !OsEntries().GetAdaptersInfo) {
    SetError(error, ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  ULONG size = 0;
  // A null buffer with size 0 asks only for the size needed.
  DWORD result = OsEntries().GetAdaptersInfo(nullptr, &size);
  // Without adapters the size query answers something other than "buffer overflow".
  if (result != ERROR_BUFFER_OVERFLOW) {
    SetError(error, result);
    return nullptr;
  }
  zerk::HeapBlock<IP_ADAPTER_INFO> info(static_cast<IP_ADAPTER_INFO*>(malloc(size)));
  if (!info) {
    SetError(error, ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  result = OsEntries().GetAdaptersInfo(info.get(), &size);
  SetError(error, result);
  if (result != ERROR_SUCCESS)
    return nullptr;
  return info.release();
}

IP_INTERFACE_INFO* LoadInterfaceInfo(DWORD* error) {
  if (!OsLoadIphlpEntries() || !OsEntries().GetInterfaceInfo) {
    SetError(error, ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // The first try uses 264 bytes. When that is too small, the call stores the size it needs and
  // the second attempt allocates that. A size of 0 still allocates one byte. After two failures
  // the last error stays in error.
  ULONG size = 264;
  for (int attempt = 0; attempt < 2; ++attempt) {
    zerk::HeapBlock<IP_INTERFACE_INFO> info(static_cast<IP_INTERFACE_INFO*>(calloc(size ? size : 1, 1)));
    if (!info) {
      SetError(error, ERROR_NO_SYSTEM_RESOURCES);
      return nullptr;
    }
    DWORD result = OsEntries().GetInterfaceInfo(info.get(), &size);
    SetError(error, result);
    if (result == ERROR_SUCCESS)
      return info.release();
  }
  return nullptr;
}

bool FormatMacAddress(char* out, const BYTE* b) {
  if (!b)
    return false;
  // out needs 18 bytes, 17 characters and the NUL, and only the first six bytes of b are read.
  sprintf(out, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return true;
}

wchar_t* GetWorkgroupName(DWORD* error) {
  if (!OsLoadNetapiEntries() || !OsEntries().NetWkstaGetInfo || !OsEntries().NetApiBufferFree) {
    SetError(error, ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  BYTE* buffer = nullptr;
  // Level 100 fills a WKSTA_INFO_100, whose wki100_langroup is the workgroup or domain.
  DWORD result = OsEntries().NetWkstaGetInfo(nullptr, 100, &buffer);
  if (result != ERROR_SUCCESS) {
    SetError(error, result);
    return nullptr;
  }
  wchar_t* name = nullptr;
  const wchar_t* group = buffer ? reinterpret_cast<WKSTA_INFO_100*>(buffer)->wki100_langroup : nullptr;
  if (!group) {
    SetError(error, 1);
  } else {
    size_t bytes = (wcslen(group) + 1) * sizeof(wchar_t);
    name = static_cast<wchar_t*>(malloc(bytes));
    if (name)
      memcpy(name, group, bytes);
    SetError(error, name ? ERROR_SUCCESS : ERROR_NO_SYSTEM_RESOURCES);
  }
  // The name is copied before the system's buffer is freed. That buffer is freed on every path
  // after a successful call.
  if (buffer)
    OsEntries().NetApiBufferFree(buffer);
  return name;
}

char* ReadAdapterIpConfig(const char* adapter_name, DWORD* size, DWORD* error) {
  // For example, adapter_name "{A}" reads the key ...\Tcpip\Parameters\Adapters\{A}.
  std::string path = std::string("System\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters") +
                     "\\" + adapter_name;
  return RegReadMultiStringA(HKEY_LOCAL_MACHINE, path.c_str(), "IpConfig", size, error);
}

HKEY OpenServiceKey(const char* service_name, DWORD* error) {
  std::string path = std::string("System\\CurrentControlSet\\Services") + "\\" + service_name;
  return RegOpenKeyRead(HKEY_LOCAL_MACHINE, path.c_str(), error);
}

PSID GetUserSid(DWORD* error) {
  // Fixed buffers with no retry: a longer user name, SID or domain fails with the system's error.
  const DWORD kNameChars = 1024, kSidBytes = 128, kDomainChars = 16;
  wchar_t user[kNameChars];
  DWORD user_chars = kNameChars;
  if (!::GetUserNameW(user, &user_chars)) {
    SetError(error, ::GetLastError());
    return nullptr;
  }
  zerk::HeapBlock<void> sid(malloc(kSidBytes));
  if (!sid) {
    SetError(error, ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  wchar_t domain[kDomainChars];
  DWORD sid_size = kSidBytes, domain_chars = kDomainChars;
  SID_NAME_USE use;
  // A null system name looks the account up starting on the local machine.
  if (!::LookupAccountNameW(nullptr, user, sid.get(), &sid_size, domain, &domain_chars, &use)) {
    SetError(error, ::GetLastError());
    return nullptr;
  }
  SetError(error, ERROR_SUCCESS);
  return sid.release();
}

char* GetUserSidString(DWORD* error) {
  if (!OsLoadAdvapiEntries() || !OsEntries().ConvertSidToStringSidA) {
    SetError(error, ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // GetUserSid has already set error when it returns null, and the SID buffer is needed only for
  // the conversion.
  zerk::HeapBlock<void> sid(GetUserSid(error));
  if (!sid)
    return nullptr;
  char* text = nullptr;
  if (!OsEntries().ConvertSidToStringSidA(sid.get(), &text)) {
    SetError(error, ::GetLastError());
    text = nullptr;
  }
  return text;
}

CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegisters r = {};
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint32_t CpuidMaxLeaf() { return Cpuid(0, 0).eax; }

uint32_t CpuidMaxExtendedLeaf() { return Cpuid(0x80000000u, 0).eax; }

void CpuidVendor(char vendor[12]) {
  memset(vendor, 0, 12);
  CpuidRegisters r = Cpuid(0, 0);
  // Leaf 0 gives the vendor text in EBX, EDX, ECX order: twelve bytes with no NUL.
  memcpy(vendor, &r.ebx, 4);
  memcpy(vendor + 4, &r.edx, 4);
  memcpy(vendor + 8, &r.ecx, 4);
}

bool CpuidBrand(char brand[48]) {
  if (CpuidMaxExtendedLeaf() < 0x80000004u)
    return false;
  memset(brand, 0, 48);
  for (uint32_t i = 0; i < 3; ++i) {
    CpuidRegisters r = Cpuid(0x80000002u + i, 0);
    // Each of the three leaves gives 16 bytes in EAX, EBX, ECX, EDX order. That is the member
    // order of CpuidRegisters, so the three copies fill all 48 bytes.
    memcpy(brand + 16 * i, &r, 16);
  }
  return true;
}

uint64_t ProcessWorkingSetBytes() {
  using GetProcessMemoryInfoFn = BOOL(WINAPI*)(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size);
  // Looked up once, on the first call. A missing library or function leaves get null, and every
  // call then returns 0.
  static const GetProcessMemoryInfoFn get = [] {
    HMODULE psapi = LoadLibraryA("psapi.dll");
    return psapi ? reinterpret_cast<GetProcessMemoryInfoFn>(
                       reinterpret_cast<void*>(GetProcAddress(psapi, "GetProcessMemoryInfo")))
                 : nullptr;
  }();
  PROCESS_MEMORY_COUNTERS counters{};
  // cb must hold the structure size for the call to fill it.
  counters.cb = sizeof counters;
  if (!get || !get(GetCurrentProcess(), &counters, sizeof counters))
    return 0;
  return counters.WorkingSetSize;
}
