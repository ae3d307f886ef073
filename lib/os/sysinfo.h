// Facts of the machine for the details report that neither the device lists nor the system
// version give: network adapters, workgroup, the user's SID and the processor's CPUID texts.
// Every system library is loaded at run time, so a missing one only loses its fact: null or
// false with the error out (127 for a missing function, 1450 for no memory, else the system's).
#pragma once

// winsock2 must come before windows.h, so include this header before anything that brings in
// windows.h.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdint>

// New buffers (free) or null.
IP_ADAPTER_INFO* LoadAdaptersInfo(DWORD* error);
IP_INTERFACE_INFO* LoadInterfaceInfo(DWORD* error);
// "%02X:%02X:%02X:%02X:%02X:%02X" into out (18 characters); false for null bytes.
bool FormatMacAddress(char* out, const BYTE* bytes);
// The workgroup or domain (new text, free); error 1 when the call gives no data.
wchar_t* GetWorkgroupName(DWORD* error);
// The adapter's "IpConfig" multi-string (new buffer, free) from the TCP/IP service's key.
char* ReadAdapterIpConfig(const char* adapter_name, DWORD* size, DWORD* error);
HKEY OpenServiceKey(const char* service_name, DWORD* error);

// The current user's SID (new buffer, free), or its text (LocalFree), or null.
PSID GetUserSid(DWORD* error);
char* GetUserSidString(DWORD* error);

// Processor identification; every query uses subleaf 0.
struct CpuidRegisters {
  uint32_t eax, ebx, ecx, edx;
};
CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf);
uint32_t CpuidMaxLeaf();
uint32_t CpuidMaxExtendedLeaf();
void CpuidVendor(char vendor[12]);  // not terminated; the caller adds the NUL
bool CpuidBrand(char brand[48]);    // false when the processor has no brand leaves
// The process's working set in bytes (psapi, looked up at run time); 0 when it cannot be had.
uint64_t ProcessWorkingSetBytes();
