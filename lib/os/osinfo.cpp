// Detection of the running Windows, cached for the life of the process.
#include "lib/os/osinfo.h"

#include "lib/os/handles.h"
#include "lib/os/osentries.h"

#include <cstdio>

namespace {

// kOsUnknown also means not yet detected: on an unknown platform, or a 9x major other than 4, it
// stays unknown and every later query runs detection again.
int g_type = kOsUnknown;
int g_architecture = kArchUnknown;
bool g_server = false;
// Stays true on 9x and on unknown platforms; on NT it becomes whether the system volume opens for
// read and write.
bool g_admin_mode = true;
// On 9x this is the low word of the reported build. On NT it is NtDll's build when NtDll gives a
// nonzero major, else the build GetVersionExA reports.
DWORD g_build = 0;

}  // namespace

int ProcessorToArchitecture(WORD processor) {
  switch (processor) {
    case PROCESSOR_ARCHITECTURE_INTEL: return kArchX86;
    case PROCESSOR_ARCHITECTURE_AMD64: return kArchX64;
    case PROCESSOR_ARCHITECTURE_IA64: return kArchIa64;
    default: return kArchUnknown;
  }
}

OsClass ClassifyOsVersion(const OsVersionFacts& f) {
  OsClass c;
  // A 9x minor of 0 maps to Windows 95, 10 to Windows 98, and any other (such as 90) to ME.
  if (f.platform == VER_PLATFORM_WIN32_WINDOWS) {
    if (f.major != 4)
      return c;
    c.type = f.minor == 0 ? kOsWin95 : f.minor == 10 ? kOsWin98 : kOsWinMe;
    c.architecture = kArchX86;
    return c;
  }
  if (f.platform != VER_PLATFORM_WIN32_NT)
    return c;
  if (f.major < 4) {
    c.type = kOsWinNt;
    c.architecture = kArchX86;
    return c;
  }
  // A domain controller reports product type 2 and does not count as a server here.
  c.server = f.product_type == VER_NT_SERVER;
  if (f.major == 4 || (f.major == 5 && f.minor == 0)) {
    c.type = f.major == 4 ? kOsWinNt : kOsWin2000;
    c.architecture = kArchX86;
    return c;
  }
  // Version 5.1 is always XP, and 5.2 is Server 2003 only with product type VER_NT_SERVER, else
  // XP. 6.3 and any later 6.x map to 8.1, and any major above 6 maps to Windows 10.
  if (f.major == 5)
    c.type = f.minor == 1 ? kOsWinXp : (c.server ? kOsServer2003 : kOsWinXp);
  else if (f.major == 6 && f.minor == 0)
    c.type = c.server ? kOsServer2008 : kOsVista;
  else if (f.major == 6 && f.minor == 1)
    c.type = c.server ? kOsServer2008 : kOsWin7;
  else if (f.major == 6 && f.minor == 2)
    c.type = kOsWin8;
  else if (f.major == 6)
    c.type = kOsWin81;
  else
    c.type = kOsWin10;
  // Only versions from 5.1 up take the architecture from the processor field; earlier NT versions
  // are fixed to x86 above.
  c.architecture = ProcessorToArchitecture(f.processor);
  return c;
}

namespace {

// One row per version class with a processor in its name; both widths come from one literal.
struct OsNameRow {
  int type;
  const char* narrow[3];  // x64, ia64, any other architecture
  const wchar_t* wide[3];
};
// L"" followed by the narrow literal concatenates into a wide literal, so each name is written
// once for both widths.
#define ZERK_OS_NAME_ROW(type, text)                                  \
  {                                                                   \
    type, {text " (x64)", text " (ia64)", text " (32-bits)"},         \
        {L"" text " (x64)", L"" text " (ia64)", L"" text " (32-bits)"} \
  }
const OsNameRow kOsNames[] = {
    ZERK_OS_NAME_ROW(kOsWinXp, "Windows XP"),
    ZERK_OS_NAME_ROW(kOsServer2003, "Windows Server 2003"),
    ZERK_OS_NAME_ROW(kOsVista, "Windows Vista"),
    ZERK_OS_NAME_ROW(kOsServer2008, "Windows Server 2008"),
    ZERK_OS_NAME_ROW(kOsWin7, "Windows 7"),
    ZERK_OS_NAME_ROW(kOsWin8, "Windows 8"),
    ZERK_OS_NAME_ROW(kOsWin81, "Windows 8.1"),
    ZERK_OS_NAME_ROW(kOsWin10, "Windows 10"),
};
#undef ZERK_OS_NAME_ROW

}  // namespace

const char* OsNameForA(int type, int architecture, bool server) {
  switch (type) {
    case kOsWin95: return "Windows 95";
    case kOsWin98: return "Windows 98";
    case kOsWinMe: return "Windows ME";
    case kOsWinNt: return server ? "Windows NT Server" : "Windows NT";
    case kOsWin2000: return server ? "Windows 2000 Server" : "Windows 2000";
  }
  // For example, kOsWin7 with kArchX86 gives column 2 and "Windows 7 (32-bits)". Types found
  // neither in the switch nor in kOsNames, kOsUnknown among them, get the generic text. The server
  // flag matters only for NT and 2000.
  int column = architecture == kArchX64 ? 0 : architecture == kArchIa64 ? 1 : 2;
  for (const OsNameRow& row : kOsNames)
    if (row.type == type)
      return row.narrow[column];
  return "This Windows version";
}

const wchar_t* OsNameForW(int type, int architecture, bool server) {
  switch (type) {
    case kOsWin95: return L"Windows 95";
    case kOsWin98: return L"Windows 98";
    case kOsWinMe: return L"Windows ME";
    case kOsWinNt: return server ? L"Windows NT Server" : L"Windows NT";
    case kOsWin2000: return server ? L"Windows 2000 Server" : L"Windows 2000";
  }
  int column = architecture == kArchX64 ? 0 : architecture == kArchIa64 ? 1 : 2;
  for (const OsNameRow& row : kOsNames)
    if (row.type == type)
      return row.wide[column];
  return L"This Windows version";
}

// All three outputs stay zero when NtDll or its entry is missing; DetectOsVersion treats a zero
// major as no answer.
void GetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build) {
  DWORD a = 0, b = 0, c = 0;
  if (OsLoadNtdllEntries() && OsEntries().RtlGetNtVersionNumbers) {
    OsEntries().RtlGetNtVersionNumbers(&a, &b, &c);
    // For example, a reported 0xF0001DB1 keeps 0x1DB1, which is build 7601.
    c &= 0xFFFF;  // the high bits flag checked and free builds
  }
  *major = a;
  *minor = b;
  *build = c;
}

char GetSystemDriveLetter() {
  char folder[MAX_PATH + 1] = {};
  UINT n = ::GetWindowsDirectoryA(folder, MAX_PATH);
  // Only MAX_PATH is passed, so the extra zeroed byte keeps the text terminated. A result above
  // MAX_PATH means the buffer was too small.
  if (n == 0 || n > MAX_PATH || folder[0] == 0)
    return 0;
  char letter = folder[0];
  // Lower case is raised by subtracting 32, so 'c' (99) becomes 'C' (67).
  return (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter;
}

bool CanOpenSystemDrive() {
  char letter = GetSystemDriveLetter();
  if (!letter)
    return false;
  char path[16];
  // The volume path, \\.\C: for drive C, is opened for read and write through the OsCreateFileA
  // wrapper; only whether the handle is valid is kept.
  snprintf(path, sizeof(path), "\\\\.\\%c:", letter);
  zerk::FileHandle drive(OsCreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                       nullptr));
  return drive.IsValid();
}

void DetectOsVersion() {
  if (g_type != kOsUnknown)
    return;
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  // A failed call sets a platform that matches neither family, so the code below takes the unknown
  // branch.
  if (!::GetVersionExA(&info))
    info.dwPlatformId = ~0u;
  OsVersionFacts facts;
  facts.platform = info.dwPlatformId;
  facts.major = info.dwMajorVersion;
  facts.minor = info.dwMinorVersion;
  facts.build = info.dwBuildNumber;

  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    facts.build &= 0xFFFF;  // 9x keeps the version in the high word of the build
    g_build = facts.build;
    OsClass c = ClassifyOsVersion(facts);
    if (c.type == kOsUnknown)
      return;
    g_type = c.type;
    g_architecture = c.architecture;
    g_server = false;
    g_admin_mode = true;
    // The loaders take the family found by the platform check, and on 9x NtDll is never consulted.
    OsLoadKernelEntries(false);
    OsLoadShellEntries(false);
    return;
  }
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) {
    g_type = kOsUnknown;
    g_architecture = kArchUnknown;
    g_server = false;
    g_admin_mode = true;
    return;
  }

  OsLoadKernelEntries(true);
  OsLoadShellEntries(true);
  // The version call may be lied to by a compatibility layer; NtDll tells the truth.
  DWORD major, minor, build;
  GetNtVersionNumbers(&major, &minor, &build);
  if (major != 0) {
    facts.major = major;
    facts.minor = minor;
    facts.build = build;
  }
  g_build = facts.build;
  OSVERSIONINFOEXA ex = {};
  ex.dwOSVersionInfoSize = sizeof(ex);
  // A second GetVersionExA with the extended record supplies the product type for the server test.
  if (::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)))
    facts.product_type = ex.wProductType;
  SYSTEM_INFO system = {};
  // GetNativeSystemInfo reports the machine's processor even for a 32-bit process under WOW64;
  // GetSystemInfo is the fallback when the entry is missing.
  if (!OsGetNativeSystemInfo(&system))
    ::GetSystemInfo(&system);
  facts.processor = system.wProcessorArchitecture;

  OsClass c = ClassifyOsVersion(facts);
  g_type = c.type;
  g_architecture = c.architecture;
  g_server = c.server;
  g_admin_mode = CanOpenSystemDrive();
}

int GetOsType() {
  DetectOsVersion();
  return g_type;
}

int GetOsArchitecture() {
  DetectOsVersion();
  return g_architecture;
}

bool IsServer() {
  DetectOsVersion();
  return g_server;
}

bool IsAdminMode() {
  DetectOsVersion();
  return g_admin_mode;
}

bool IsWindowsNt() {
  int type = GetOsType();
  // This relies on the version constants running from kOsWinNt to kOsWin10, with every NT type
  // between them and the 9x types outside.
  return type >= kOsWinNt && type <= kOsWin10;
}

bool IsVistaOrLater() {
  int type = GetOsType();
  return type >= kOsVista && type <= kOsWin10;
}

bool Is64BitOs() {
  int architecture = GetOsArchitecture();
  return architecture == kArchX64 || architecture == kArchIa64;
}

const char* GetOsNameA() {
  DetectOsVersion();
  return OsNameForA(g_type, g_architecture, g_server);
}

const wchar_t* GetOsNameW() {
  DetectOsVersion();
  return OsNameForW(g_type, g_architecture, g_server);
}

bool IsWinPE() {
  zerk::RegKey key;
  // WinPE is recognised by the MiniNT key existing; only the result of the open matters.
  return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0,
                         KEY_QUERY_VALUE, key.Receive()) == ERROR_SUCCESS;
}

int Win10ReleaseIdForBuild(DWORD build) {
  // For example, build 14393 gives 1607; any build not listed here gives 0.
  switch (build) {
    case 10240: return 1507;
    case 10586: return 1511;
    case 14393: return 1607;
    case 15063: return 1703;
    default: return 0;
  }
}

int GetWin10ReleaseId() {
  DetectOsVersion();
  return Win10ReleaseIdForBuild(g_build);
}

uint32_t TickCount() { return ::GetTickCount(); }
