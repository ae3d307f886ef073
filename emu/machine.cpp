// The machine state, its lock, lookups and the text helpers.
#include "emu/emulator.h"

#include <algorithm>
#include <cstdio>

namespace emu {

// Device-interface classes for disks, CD-ROMs and volumes; the interface paths end in one of them.
const GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kCdromInterface = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kVolumeInterface = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// Setup classes, picked by Disk::SetupClass.
const GUID kDiskSetupClass = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kCdromSetupClass = {0x4D36E965, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kVolumeSetupClass = {0x71A27CDD, 0x812A, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

namespace {
CRITICAL_SECTION g_lock;
bool g_lockReady = false;
// The one machine state; the lookups below walk it without taking the lock, so callers hold it as
// UsbIoctl does.
State g_state;
}  // namespace

State& Machine() { return g_state; }

void Lock() {
  // The DLL is loaded by one thread before any other uses it, so a lazy start is safe here.
  if (!g_lockReady) {
    InitializeCriticalSection(&g_lock);
    g_lockReady = true;
  }
  // A critical section may be entered again by the thread that holds it; every Lock needs its own
  // Unlock.
  EnterCriticalSection(&g_lock);
}

void Unlock() { LeaveCriticalSection(&g_lock); }

std::string Disk::InterfacePath() const {
  // Windows makes interface paths from the instance id, '\' turned into '#', in lower case.
  std::string path = Lower(instanceId);
  std::replace(path.begin(), path.end(), '\\', '#');
  return "\\\\?\\" + path + "#" + GuidText(InterfaceClass());
}

const GUID& Disk::InterfaceClass() const {
  return deviceClass == DeviceClass::Cdrom ? kCdromInterface : kDiskInterface;
}

const GUID& Disk::SetupClass() const {
  return deviceClass == DeviceClass::Cdrom ? kCdromSetupClass : kDiskSetupClass;
}

std::string Volume::InterfacePath() const {
  std::string path = Lower(instanceId);
  std::replace(path.begin(), path.end(), '\\', '#');
  return "\\\\?\\" + path + "#" + GuidText(kVolumeInterface);
}

uint64_t Volume::Length() const {
  uint64_t total = 0;
  // No extents gives 0.
  for (const Extent& e : extents) total += e.length;
  return total;
}

bool Volume::Present() const {
  // A volume counts as present only if it and every disk under one of its extents are present.
  if (!present) return false;
  for (const Extent& e : extents)
    if (!e.disk->present) return false;
  return true;
}

Disk* FindDisk(const std::string& name) {
  // Case-insensitive through SameText; the first match wins.
  for (auto& d : g_state.disks)
    if (SameText(d->name, name)) return d.get();
  return nullptr;
}

Volume* FindVolume(const std::string& name) {
  for (auto& v : g_state.volumes)
    if (SameText(v->name, name)) return v.get();
  return nullptr;
}

Volume* FindVolumeByLetter(char letter) {
  // Only the argument is upper-cased, so a volume stored with a lowercase letter never matches;
  // absent volumes are skipped.
  letter = static_cast<char>(toupper(static_cast<unsigned char>(letter)));
  for (auto& v : g_state.volumes)
    if (v->letter == letter && v->Present()) return v.get();
  return nullptr;
}

Disk* DiskOfDevInst(DWORD devInst) {
  for (auto& d : g_state.disks)
    if (d->devInst == devInst) return d.get();
  return nullptr;
}

Volume* VolumeOfDevInst(DWORD devInst) {
  for (auto& v : g_state.volumes)
    if (v->devInst == devInst) return v.get();
  return nullptr;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Compares lower-cased copies, byte by byte through the C library.
bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::string Narrow(const std::wstring& text) {
  // Empty text returns early, as a zero length makes the conversion fail; otherwise one call sizes
  // the result in the ANSI code page and a second fills it.
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring Widen(const std::string& text) {
  // Same two-call pattern as Narrow, from the ANSI code page.
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string GuidText(const GUID& g) {
  char text[40];
  // 38 characters in braces with lowercase hex, plus the NUL, fit in 40.
  snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
           static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
           g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace emu
