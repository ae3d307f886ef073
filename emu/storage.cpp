// Opening emulated devices and moving their bytes: CreateFileA/W, CloseHandle, ReadFile, WriteFile.
// Paths that are not device paths go to Windows; device paths that name no emulated device fail
// with 2, so the host's own devices are never reached.
#include "emu/calls.h"
#include "emu/emulator.h"
#include "emu/usb.h"
#include "emu/opendriver.h"
#include "emu/ramcache.h"
#include "emu/w98driver.h"

#include <winternl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace emu {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return Lower(text.substr(0, strlen(prefix))) == prefix;
}

// What a device path names: a disk, a volume, nothing emulated (fail), or not a device path.
enum class PathKind { NotDevice, Disk, Volume, Usb, DiskDriver, RamCache, OpenDriver, Unknown };

PathKind ResolvePath(const std::string& path, OpenDevice& target) {
  target = OpenDevice();
  Disk*& disk = target.disk;
  Volume*& volume = target.volume;
  if (!(StartsWith(path, "\\\\.\\") || StartsWith(path, "\\\\?\\"))) return PathKind::NotDevice;
  std::string rest = path.substr(4);
  // Named pipes and mailslots are not devices of ours; "\\?\C:\..." is a long file path.
  if (StartsWith(rest, "pipe\\") || StartsWith(rest, "mailslot\\")) return PathKind::NotDevice;
  if (rest.size() > 2 && rest[1] == ':' && (rest[2] == '\\' || rest[2] == '/')) return PathKind::NotDevice;
  State& state = Machine();
  if ((target.usb = ResolveUsbPath(rest, target.usbRootHub))) return PathKind::Usb;
  if (IsDiskDriverName(rest)) {
    target.diskDriver = true;
    return PathKind::DiskDriver;
  }
  if (IsRamCacheName(rest)) {
    if (!state.ramCacheDriver) return PathKind::Unknown;
    target.ramCache = true;
    return PathKind::RamCache;
  }
  if (IsOpenDriverName(rest)) {
    if (!state.deviceOpenDriver) return PathKind::Unknown;
    target.openDriver = true;
    return PathKind::OpenDriver;
  }
  if (rest.size() == 2 && rest[1] == ':') {
    volume = FindVolumeByLetter(rest[0]);
    return volume ? PathKind::Volume : PathKind::Unknown;
  }
  if (StartsWith(rest, "globalroot\\device\\harddiskvolumeshadowcopy")) {
    volume = ResolveShadowCopy(rest);
    return volume ? PathKind::Volume : PathKind::Unknown;
  }
  if (StartsWith(rest, "physicaldrive")) {
    std::string digits = rest.substr(13);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return PathKind::Unknown;
    int number = atoi(digits.c_str());
    for (auto& d : state.disks)
      if (d->deviceClass == DeviceClass::Disk && d->deviceNumber == number && d->present) {
        disk = d.get();
        return PathKind::Disk;
      }
    return PathKind::Unknown;
  }
  if (StartsWith(rest, "cdrom")) {
    std::string digits = rest.substr(5);
    int number = atoi(digits.c_str());
    int index = 0;
    for (auto& d : state.disks)
      if (d->deviceClass == DeviceClass::Cdrom && d->present && index++ == number) {
        disk = d.get();
        return PathKind::Disk;
      }
    return PathKind::Unknown;
  }
  std::string full = "\\\\?\\" + rest;
  for (auto& d : state.disks)
    if (d->present && SameText(d->InterfacePath(), full)) {
      disk = d.get();
      return PathKind::Disk;
    }
  for (auto& v : state.volumes) {
    if (!v->Present()) continue;
    std::string guid = v->guidName.substr(0, v->guidName.size() - 1);  // without the trailing '\'
    if (SameText(v->InterfacePath(), full) || SameText(guid, full)) {
      volume = v.get();
      return PathKind::Volume;
    }
  }
  return PathKind::Unknown;
}

}  // namespace

bool ResolveDevicePath(const std::string& path, OpenDevice& target) {
  PathKind kind = ResolvePath(path, target);
  return kind == PathKind::Disk || kind == PathKind::Volume || kind == PathKind::Usb;
}

namespace {

HANDLE OpenEmulated(const std::string& path, DWORD access, DWORD disposition) {
  OpenDevice target;
  Locked lock;
  PathKind kind = ResolvePath(path, target);
  Disk* disk = target.disk;
  Volume* volume = target.volume;
  bool write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
  const char* mode = write ? "rw" : "r";
  DWORD error = 0;
  if (kind == PathKind::Unknown) error = ERROR_FILE_NOT_FOUND;
  else if (disposition != OPEN_EXISTING) error = ERROR_ACCESS_DENIED;
  else if (disk && write && disk->readWriteOpenRefused) error = ERROR_ACCESS_DENIED;
  else if (volume && write) {
    for (const Extent& e : volume->extents)
      if (e.disk->readWriteOpenRefused) error = ERROR_ACCESS_DENIED;
  }
  HANDLE token = INVALID_HANDLE_VALUE;
  if (!error) {
    // A real event handle stands for the device: its value is unique in the process and closing it
    // through Windows by mistake harms nothing.
    token = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!token) {
      token = INVALID_HANDLE_VALUE;
      error = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      OpenDevice device = target;
      device.write = write;
      Machine().handles[token] = device;
    }
  }
  Trace("open %s %s -> %lu", path.c_str(), mode, error);
  SetLastError(error);
  return token;
}

// Maps a handle's byte range onto a disk: a disk handle directly, a volume through its one extent.
DWORD Locate(const OpenDevice& device, uint64_t offset, DWORD count, Disk*& disk, uint64_t& diskOffset, DWORD& allowed) {
  if (device.disk) {
    disk = device.disk;
    if (!disk->present) return ERROR_DEVICE_NOT_CONNECTED;
    diskOffset = offset;
    allowed = count;
    if (offset % disk->sectorSize || count % disk->sectorSize) return ERROR_INVALID_PARAMETER;
    if (offset >= disk->size) return count ? ERROR_HANDLE_EOF : 0;
    if (disk->size - offset < count) allowed = static_cast<DWORD>(disk->size - offset);
    return 0;
  }
  Volume* v = device.volume;
  if (!v->Present()) return ERROR_DEVICE_NOT_CONNECTED;
  if (!v->media) return ERROR_NOT_READY;
  if (v->extents.size() != 1) return ERROR_INVALID_FUNCTION;
  const Extent& e = v->extents[0];
  disk = e.disk;
  if (offset % disk->sectorSize || count % disk->sectorSize) return ERROR_INVALID_PARAMETER;
  if (offset >= e.length) return count ? ERROR_HANDLE_EOF : 0;
  diskOffset = e.offset + offset;
  allowed = e.length - offset < count ? static_cast<DWORD>(e.length - offset) : count;
  return 0;
}

// A disk with a write rate is busy for bytes / rate with each write, its writes one after the other,
// and a write returns when its turn would have ended: a disk of that speed, beside any other disk.
// The rate can change while a write waits (control command write-rate): what is left of its turn is
// then taken at the new rate, and at once when the disk is no longer paced.
// A paced turn that ends at `until`, with what is left of it at `to` bytes a second instead of `from`.
LONGLONG RescaledTurn(LONGLONG until, LONGLONG now, uint64_t from, uint64_t to) {
  if (until <= now) return until;
  return now + static_cast<LONGLONG>(static_cast<double>(until - now) * from / to);
}

void PaceWrite(Disk& disk, DWORD bytes) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  LONGLONG end;
  uint64_t rate;
  {
    Locked lock;
    rate = disk.writeRate;
    if (rate == 0) return;
    const LONGLONG busy = static_cast<LONGLONG>(static_cast<double>(bytes) * frequency.QuadPart / rate);
    end = (disk.busyUntil > now.QuadPart ? disk.busyUntil : now.QuadPart) + busy;
    disk.busyUntil = end;
  }
  // Under a millisecond is left to the next write's wait; the rate is looked at every 50 ms.
  for (;;) {
    QueryPerformanceCounter(&now);
    {
      Locked lock;
      if (disk.writeRate != rate) {
        if (disk.writeRate == 0) return;
        end = RescaledTurn(end, now.QuadPart, rate, disk.writeRate);
        rate = disk.writeRate;
      }
    }
    const LONGLONG ms = (end - now.QuadPart) * 1000 / frequency.QuadPart;
    if (ms <= 0) return;
    Sleep(static_cast<DWORD>(ms < 50 ? ms : 50));
  }
}

}  // namespace

double PositionSeconds(const Disk& disk, uint64_t from, uint64_t to) {
  if (from == to) return 0;
  if (from == UINT64_MAX) from = 0;
  const uint64_t distance = to > from ? to - from : from - to;
  const double share = disk.size ? std::min(1.0, static_cast<double>(distance) / static_cast<double>(disk.size)) : 1.0;
  const double seek = disk.seekMs / 1000.0 * std::sqrt(share) + 30.0 / static_cast<double>(disk.rpm ? disk.rpm : 7200);
  // A short skip ahead: the head waits while the skipped bytes pass under it, when that is the sooner.
  if (to > from && disk.transferRate) return std::min(seek, static_cast<double>(distance) / disk.transferRate);
  return seek;
}

namespace {

// A spinning disk (seek-time, transfer-rate): the transfer's turn starts when the program asked for it
// (asked: the performance counter then; the image's own read time is part of the turn, not added to
// it) or when the one before it on the disk ended, takes what reaching its first byte costs when it does
// not start where that one ended (PositionSeconds), then its bytes at the transfer rate; it returns when
// its turn is over, or at once on a disk that is not paced (the costs only counted).
void ChargeSpin(Disk& disk, uint64_t offset, DWORD bytes, LONGLONG asked) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceFrequency(&frequency);
  LONGLONG end;
  {
    Locked lock;
    if (disk.seekMs == 0 && disk.transferRate == 0) return;
    double seconds = PositionSeconds(disk, disk.spinEnd, offset);
    if (disk.transferRate) seconds += static_cast<double>(bytes) / disk.transferRate;
    disk.modelTransfers++;
    if (offset != disk.spinEnd) disk.modelSeeks++;
    disk.modelSeconds += seconds;
    disk.spinEnd = offset + bytes;
    if (!disk.pace) return;
    end = (disk.spinUntil > asked ? disk.spinUntil : asked) +
          static_cast<LONGLONG>(seconds * frequency.QuadPart);
    disk.spinUntil = end;
  }
  // Under a millisecond is left to the next transfer's wait.
  for (;;) {
    QueryPerformanceCounter(&now);
    const LONGLONG ms = (end - now.QuadPart) * 1000 / frequency.QuadPart;
    if (ms <= 0) return;
    Sleep(static_cast<DWORD>(ms));
  }
}

BOOL Transfer(HANDLE h, void* buffer, DWORD count, DWORD* done, LPOVERLAPPED overlapped, bool write) {
  OpenDevice copy;
  OpenDevice* device = &copy;
  uint64_t offset;
  {
    Locked lock;
    auto it = Machine().handles.find(h);
    if (it == Machine().handles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    copy = it->second;
    offset = overlapped ? (static_cast<uint64_t>(overlapped->OffsetHigh) << 32 | overlapped->Offset) : copy.position;
  }
  Disk* disk = nullptr;
  uint64_t diskOffset = 0;
  DWORD allowed = 0, moved = 0;
  DWORD error = Locate(*device, offset, count, disk, diskOffset, allowed);
  if (!error && write && !device->write) error = ERROR_ACCESS_DENIED;
  if (!error && allowed) {
    LARGE_INTEGER asked;
    QueryPerformanceCounter(&asked);
    error = write ? WriteDisk(*disk, diskOffset, buffer, allowed, moved) : ReadDisk(*disk, diskOffset, buffer, allowed, moved);
    if (moved) ChargeSpin(*disk, diskOffset, moved, asked.QuadPart);
    if (write && moved) PaceWrite(*disk, moved);
  }
  Trace("%s %s offset=%llu length=%lu -> %lu moved=%lu", write ? "write" : "read", DeviceName(*device).c_str(),
        static_cast<unsigned long long>(offset), count, error, moved);
  {
    Locked lock;
    auto it = Machine().handles.find(h);
    if (it != Machine().handles.end()) it->second.position = offset + moved;
  }
  if (done) *done = moved;
  if (overlapped) overlapped->InternalHigh = moved;
  SetLastError(error);
  return error == 0;
}

// Image transfers go straight to ntdll, with no event and no completion key. kernel32's ReadFile and
// WriteFile need an OVERLAPPED for the offset (threads share an image's handle), and with one Wine
// asks its server about a completion port after every transfer: with several threads moving data,
// that one server is where they all queue.
using NtFileCall = LONG(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                PLARGE_INTEGER, PULONG);
using NtStatusToWin32 = ULONG(NTAPI*)(LONG);
struct NtFileCalls {
  NtFileCall read = nullptr, write = nullptr;
  NtStatusToWin32 toWin32 = nullptr;
};

const NtFileCalls& Ntdll() {
  static const NtFileCalls calls = [] {
    NtFileCalls c;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
      c.read = reinterpret_cast<NtFileCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtReadFile")));
      c.write = reinterpret_cast<NtFileCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtWriteFile")));
      c.toWin32 = reinterpret_cast<NtStatusToWin32>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    if (!c.read || !c.write || !c.toWin32) c = NtFileCalls();
    return c;
  }();
  return calls;
}

// Moves count bytes at offset of an image file; done is what moved (0 at the end of the file).
DWORD ImageTransfer(HANDLE file, void* buffer, DWORD count, uint64_t offset, bool write, DWORD& done) {
  done = 0;
  const NtFileCalls& nt = Ntdll();
  if (!nt.read) {
    OVERLAPPED ov = {};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const BOOL ok = write ? ::WriteFile(file, buffer, count, &done, &ov) : ::ReadFile(file, buffer, count, &done, &ov);
    return ok ? 0 : GetLastError();
  }
  constexpr LONG kPending = 0x103, kEndOfFile = static_cast<LONG>(0xC0000011);
  IO_STATUS_BLOCK io = {};
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  LONG status = (write ? nt.write : nt.read)(file, nullptr, nullptr, nullptr, &io, buffer, count, &at, nullptr);
  if (status == kPending) {
    WaitForSingleObject(file, INFINITE);
    status = io.Status;
  }
  if (status == kEndOfFile && !write) return 0;
  if (status < 0) return nt.toWin32(status);
  done = static_cast<DWORD>(io.Information);
  return 0;
}

bool IsEmulatedHandle(HANDLE h) {
  Locked lock;
  return Machine().handles.count(h) != 0;
}

}  // namespace

DWORD SetWriteRate(const std::string& name, uint64_t rate) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  Locked lock;
  Disk* disk = FindDisk(name);
  if (!disk) return ERROR_FILE_NOT_FOUND;
  // The writes already queued keep their order and take what is left of them at the new rate.
  if (disk->busyUntil > now.QuadPart) {
    disk->busyUntil = rate == 0 || disk->writeRate == 0 ? now.QuadPart
                                                        : RescaledTurn(disk->busyUntil, now.QuadPart, disk->writeRate, rate);
  }
  disk->writeRate = rate;
  return 0;
}

DWORD ReadDisk(Disk& disk, uint64_t offset, void* buffer, DWORD count, DWORD& done) {
  done = 0;
  uint64_t first = offset / disk.sectorSize, last = (offset + count) / disk.sectorSize;
  for (uint64_t lba : disk.readErrors)
    if (lba >= first && lba < last) return ERROR_CRC;
  if (offset >= disk.imageSize) {
    done = 0;
  } else if (DWORD error = ImageTransfer(disk.file, buffer, count, offset, false, done)) {
    return error;
  }
  // A disk larger than its image reads zeros past the image's end.
  if (done < count) memset(static_cast<BYTE*>(buffer) + done, 0, count - done);
  done = count;
  return 0;
}

DWORD WriteDisk(Disk& disk, uint64_t offset, const void* buffer, DWORD count, DWORD& done) {
  done = 0;
  if (disk.writeProtected) return ERROR_WRITE_PROTECT;
  uint64_t first = offset / disk.sectorSize, last = (offset + count) / disk.sectorSize;
  for (uint64_t lba : disk.writeErrors)
    if (lba >= first && lba < last) return ERROR_CRC;
  return ImageTransfer(disk.file, const_cast<void*>(buffer), count, offset, true, done);
}

bool FindOpenDevice(HANDLE h, OpenDevice& out) {
  Locked lock;
  auto it = Machine().handles.find(h);
  if (it == Machine().handles.end()) return false;
  out = it->second;
  return true;
}

// The bench's full file: its handles are remembered, so that their writes can fail.
static void NoteFullFile(const std::string& name, HANDLE h) {
  const std::string& tail = Machine().fullFileName;
  if (h == INVALID_HANDLE_VALUE || tail.empty() || name.size() < tail.size()) return;
  for (size_t i = 0; i < tail.size(); i++)
    if (tolower(static_cast<unsigned char>(name[name.size() - tail.size() + i])) !=
        tolower(static_cast<unsigned char>(tail[i])))
      return;
  Machine().fullFiles[h] = true;
}

// A write past the full file's size fails with 112 and writes nothing.
static bool FullFileRefuses(HANDLE h, DWORD count, LPOVERLAPPED overlapped) {
  {
    Locked lock;
    if (Machine().fullFiles.find(h) == Machine().fullFiles.end()) return false;
  }
  unsigned long long at = 0;
  if (overlapped) {
    at = (static_cast<unsigned long long>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  } else {
    LARGE_INTEGER zero = {}, now = {};
    if (!SetFilePointerEx(h, zero, &now, FILE_CURRENT)) return false;
    at = static_cast<unsigned long long>(now.QuadPart);
  }
  if (at + count <= Machine().fullFileBytes) return false;
  Trace("full file write of %lu refused", static_cast<unsigned long>(count));
  SetLastError(ERROR_DISK_FULL);
  return true;
}

HANDLE WINAPI EmuCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE templateFile) {
  OpenDevice target;
  if (name) {
    Locked lock;
    if (ResolvePath(name, target) != PathKind::NotDevice) return OpenEmulated(name, access, disposition);
  }
  HANDLE h = ::CreateFileA(name, access, share, security, disposition, flags, templateFile);
  if (h != INVALID_HANDLE_VALUE) {
    Locked lock;
    Machine().fullFiles.erase(h);
    if ((access & GENERIC_WRITE) && name) NoteFullFile(name, h);
  }
  return h;
}

HANDLE WINAPI EmuCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE templateFile) {
  OpenDevice target;
  std::string narrow = name ? Narrow(name) : std::string();
  if (name) {
    Locked lock;
    if (ResolvePath(narrow, target) != PathKind::NotDevice) return OpenEmulated(narrow, access, disposition);
  }
  HANDLE h = ::CreateFileW(name, access, share, security, disposition, flags, templateFile);
  if (h != INVALID_HANDLE_VALUE) {
    // A handle closed without the emulator may come back for another file.
    Locked lock;
    Machine().fullFiles.erase(h);
    if (access & GENERIC_WRITE) NoteFullFile(narrow, h);
  }
  return h;
}

BOOL WINAPI EmuCloseHandle(HANDLE h) {
  Volume* locked = nullptr;
  {
    Locked lock;
    auto it = Machine().handles.find(h);
    Machine().fullFiles.erase(h);
    if (it != Machine().handles.end()) {
      Trace("close %s", DeviceName(it->second).c_str());
      if (it->second.disk) WriteModel(*it->second.disk);
      if (it->second.volume && it->second.volume->lockedBy == h) locked = it->second.volume;
      Machine().handles.erase(it);
    }
  }
  // Closing the locking handle releases the lock, as on Windows.
  if (locked) UnlockVolume(*locked, h);
  return ::CloseHandle(h);
}

BOOL WINAPI EmuReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  if (!IsEmulatedHandle(h)) return ::ReadFile(h, buffer, count, done, overlapped);
  return Transfer(h, buffer, count, done, overlapped, false);
}

BOOL WINAPI EmuWriteFile(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  if (!IsEmulatedHandle(h)) {
    if (FullFileRefuses(h, count, overlapped)) {
      if (done) *done = 0;
      return FALSE;
    }
    return ::WriteFile(h, buffer, count, done, overlapped);
  }
  return Transfer(h, const_cast<void*>(buffer), count, done, overlapped, true);
}

}  // namespace emu
