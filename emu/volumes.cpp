// Drive letters and volume queries: only the bench's volumes have letters; paths of other letters go
// to Windows where that is harmless (volume information, free space) and fail where it is not.
#include "emu/calls.h"
#include "emu/volumeprobe.h"

#include <cstring>

namespace emu {
namespace {

// The emulated volume a root path names ("X:", "X:\" or a volume GUID path), or null.
Volume* VolumeOfRoot(const std::wstring& root, bool& isLetter) {
  // A letter root is "X:" alone or followed by a single slash or backslash; anything longer, such
  // as "X:\dir", goes on to the name checks and, failing those, gives null.
  isLetter = root.size() >= 2 && root[1] == L':' && (root.size() == 2 || (root.size() == 3 && (root[2] == L'\\' || root[2] == L'/')));
  if (isLetter) return FindVolumeByLetter(static_cast<char>(root[0]));
  std::string r = Narrow(root);
  // Volumes that are not present are skipped here and below, so an absent volume's names are not
  // found.
  for (auto& v : Machine().volumes)
    if (v->Present() && SameText(v->guidName, r)) return v.get();
  // The volume's interface path as a root ("\\?\STORAGE#VOLUME#...#{...}\", or with "\\.\").
  if (r.size() > 5 && r.back() == '\\' && (r.compare(0, 4, "\\\\.\\") == 0 || r.compare(0, 4, "\\\\?\\") == 0)) {
    // Either prefix becomes "\\?\" and the trailing backslash is dropped to match InterfacePath:
    // "\\.\STORAGE#VOLUME#A#{B}\" is compared as "\\?\STORAGE#VOLUME#A#{B}".
    std::string path = "\\\\?\\" + r.substr(4, r.size() - 5);
    for (auto& v : Machine().volumes)
      if (v->Present() && SameText(v->InterfacePath(), path)) return v.get();
  }
  return nullptr;
}

// The first ten characters are compared with SameText against the "\\?\Volume" prefix of GUID
// names.
bool IsGuidPath(const std::wstring& root) { return root.size() > 10 && SameText(Narrow(root.substr(0, 10)), "\\\\?\\volume"); }
// A device path of a volume ("\\.\STORAGE#VOLUME#..."): never a path of the host.
bool IsDevicePath(const std::wstring& root) {
  // A "\\.\" or "\\?\" prefix counts as a device path unless character 5 is a colon, as in
  // "\\?\C:\", which is a drive-letter path.
  return root.size() > 4 && root[0] == L'\\' && root[1] == L'\\' && (root[2] == L'.' || root[2] == L'?') && root[3] == L'\\' &&
         !(root.size() > 6 && root[5] == L':');
}

// Bit 0 stands for A. Only present bench volumes with letters set bits, so host drives never show.
// Because GetLogicalDrives signals failure by returning 0, the last error is cleared so that an
// empty mask is not read as a failure.
DWORD WINAPI LogicalDrives() {
  Locked lock;
  DWORD mask = 0;
  for (auto& v : Machine().volumes)
    if (v->letter && v->Present()) mask |= 1u << (v->letter - 'A');
  SetLastError(0);
  return mask;
}

// A root that names no bench volume, including a host letter, answers DRIVE_NO_ROOT_DIR; the type
// comes from the disk of the volume's first extent.
UINT DriveType(const std::wstring& root) {
  Locked lock;
  bool isLetter;
  Volume* v = VolumeOfRoot(root, isLetter);
  if (!v) return DRIVE_NO_ROOT_DIR;
  Disk* d = v->extents[0].disk;
  if (d->deviceClass == DeviceClass::Cdrom) return DRIVE_CDROM;
  return d->removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

UINT WINAPI DriveTypeA(LPCSTR root) { return root ? DriveType(Widen(root)) : DRIVE_NO_ROOT_DIR; }
UINT WINAPI DriveTypeW(LPCWSTR root) { return root ? DriveType(root) : DRIVE_NO_ROOT_DIR; }

// The GUID name is copied with its terminator, so the buffer needs the name's length plus one
// characters.
BOOL WINAPI VolumeNameForMountPoint(LPCWSTR mountPoint, LPWSTR name, DWORD length) {
  Locked lock;
  bool isLetter;
  Volume* v = mountPoint ? VolumeOfRoot(mountPoint, isLetter) : nullptr;
  if (!v) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::wstring guid = Widen(v->guidName);
  if (!name || length < guid.size() + 1) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  memcpy(name, guid.c_str(), (guid.size() + 1) * sizeof(wchar_t));
  return TRUE;
}

// A null buffer means the caller did not ask for this field, which counts as success; size counts
// characters including the terminator.
bool CopyText(const std::wstring& text, LPWSTR out, DWORD size) {
  if (!out) return true;
  if (size < text.size() + 1) return false;
  memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return true;
}

// A bench volume answers from its configured label, file system and serial. When probe is set, the
// values read from the image replace them.
BOOL WINAPI VolumeInformation(LPCWSTR root, LPWSTR label, DWORD labelSize, LPDWORD serial, LPDWORD maxComponent,
                              LPDWORD flags, LPWSTR fileSystem, DWORD fileSystemSize) {
  // A null root becomes empty, matches no volume and is not a GUID or device path, so the null
  // reaches Windows as it was given.
  std::wstring path = root ? root : L"";
  {
    // The lock is scoped so that the call on to Windows below runs without holding it.
    Locked lock;
    bool isLetter;
    Volume* v = VolumeOfRoot(path, isLetter);
    if (v) {
      if (!v->media) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
      }
      VolumeFacts facts;
      facts.fileSystem = v->fileSystem;
      facts.label = v->label;
      facts.serial = v->serialNumber;
      // A probe that fails fails the call; the configured values are not used instead.
      if (v->probe && !ProbeVolume(*v, facts)) {
        SetLastError(ERROR_UNRECOGNIZED_VOLUME);
        return FALSE;
      }
      if (!CopyText(Widen(facts.label), label, labelSize) || !CopyText(Widen(facts.fileSystem), fileSystem, fileSystemSize)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
      }
      if (serial) *serial = facts.serial;
      if (maxComponent) *maxComponent = 255;
      if (flags) *flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
      return TRUE;
    }
    // GUID and device paths that match no bench volume are refused here, not passed to the host.
    if (IsGuidPath(path) || IsDevicePath(path)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
  }
  return ::GetVolumeInformationW(root, label, labelSize, serial, maxComponent, flags, fileSystem, fileSystemSize);
}

BOOL WINAPI DiskFreeSpaceEx(LPCWSTR root, PULARGE_INTEGER available, PULARGE_INTEGER total, PULARGE_INTEGER free) {
  std::wstring path = root ? root : L"";
  {
    Locked lock;
    bool isLetter;
    Volume* v = VolumeOfRoot(path, isLetter);
    // Free space comes from the FAT on the image, while the total is the volume's whole length,
    // not its cluster area.
    if (v && v->freeFromImage) {
      uint64_t freeBytes = 0;
      if (FatFreeBytes(*v, freeBytes)) {
        if (available) available->QuadPart = freeBytes;
        if (total) total->QuadPart = v->Length();
        if (free) free->QuadPart = freeBytes;
        return TRUE;
      }
      v = nullptr;  // not FAT: the mounted file system answers
    }
    if (v) {
      if (!v->media) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
      }
      VolumeFacts facts;
      facts.totalBytes = v->Length();
      facts.freeBytes = v->freeBytes;
      if (v->probe && !ProbeVolume(*v, facts)) {
        SetLastError(ERROR_UNRECOGNIZED_VOLUME);
        return FALSE;
      }
      // The available count is availableBytes when it is set (non-negative) and below free,
      // otherwise free. Example: availableBytes 1000, free 5000 gives 1000; availableBytes -1
      // gives 5000.
      if (available)
        available->QuadPart = v->availableBytes >= 0 && static_cast<uint64_t>(v->availableBytes) < facts.freeBytes
                                  ? static_cast<uint64_t>(v->availableBytes) : facts.freeBytes;
      if (total) total->QuadPart = facts.totalBytes;
      if (free) free->QuadPart = facts.freeBytes;
      return TRUE;
    }
    if (IsGuidPath(path) || IsDevicePath(path)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
  }
  return ::GetDiskFreeSpaceExW(root, available, total, free);
}

}  // namespace

// Points the device call table's volume entries at the functions above.
void FillVolumeCalls(DeviceCalls& c) {
  c.GetLogicalDrives = LogicalDrives;
  c.GetDriveTypeA = DriveTypeA;
  c.GetDriveTypeW = DriveTypeW;
  c.GetVolumeNameForVolumeMountPointW = VolumeNameForMountPoint;
  c.GetVolumeInformationW = VolumeInformation;
  c.GetDiskFreeSpaceExW = DiskFreeSpaceEx;
}

}  // namespace emu
