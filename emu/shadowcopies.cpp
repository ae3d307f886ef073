// Snapshot devices: the snapshot stand-in (emu/vssapi) freezes a volume into shadowcopyN.img in
// the bench's folder, with shadowcopyN.txt naming the volume, and hands out the device name
// \\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN. Here that name opens the frozen copy,
// read-only, as a volume with the original's sector size and file system. Once the stand-in has
// released the snapshot the name opens nothing (2); handles already open keep reading.
#include "emu/emulator.h"

#include <cstdlib>

namespace emu {

std::wstring ShadowCopyImagePath(const std::wstring& benchFolder, unsigned number) {
  return benchFolder + L"shadowcopy" + std::to_wstring(number) + L".img";
}

std::wstring ShadowCopyNotePath(const std::wstring& benchFolder, unsigned number) {
  return benchFolder + L"shadowcopy" + std::to_wstring(number) + L".txt";
}

namespace {

std::string ReadNote(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  char text[512];
  DWORD got = 0;
  BOOL ok = ReadFile(f, text, sizeof text - 1, &got, nullptr);
  CloseHandle(f);
  if (!ok) return std::string();
  std::string note(text, got);
  const std::string key = "volume = ";
  size_t at = note.find(key);
  if (at == std::string::npos) return std::string();
  size_t end = note.find_first_of("\r\n", at);
  return note.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

}  // namespace

Volume* ResolveShadowCopy(const std::string& rest) {
  const size_t prefix = sizeof "globalroot\\device\\harddiskvolumeshadowcopy" - 1;
  std::string digits = rest.substr(prefix);
  if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
    return nullptr;
  unsigned number = static_cast<unsigned>(atoi(digits.c_str()));
  State& state = Machine();
  std::string name = "shadowcopy" + digits;
  Volume* origin = FindVolume(ReadNote(ShadowCopyNotePath(state.benchFolder, number)));
  if (!origin || origin->extents.empty()) return nullptr;
  // Each look-up gets its own view of the file as it is now (a number may be used again after a
  // release); views live as long as the process, since open handles point at them.
  HANDLE file = CreateFileW(ShadowCopyImagePath(state.benchFolder, number).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return nullptr;
  }
  std::unique_ptr<Disk> disk(new Disk);
  disk->name = name;
  disk->image = ShadowCopyImagePath(state.benchFolder, number);
  disk->sectorSize = origin->extents[0].disk->sectorSize;
  disk->writeProtected = true;
  disk->present = true;
  disk->file = file;
  disk->imageSize = static_cast<uint64_t>(size.QuadPart);
  disk->size = disk->imageSize / disk->sectorSize * disk->sectorSize;
  // The frozen copy holds the volume's sectors, not what a failing disk gives: a sector the
  // volume's disk cannot read cannot be read through its snapshot either.
  const Extent& from = origin->extents[0];
  const uint64_t first = from.offset / disk->sectorSize, end = first + from.length / disk->sectorSize;
  for (uint64_t lba : from.disk->readErrors)
    if (lba >= first && lba < end) disk->readErrors.insert(lba - first);
  std::unique_ptr<Volume> volume(new Volume);
  volume->name = name;
  volume->extents.push_back(Extent{disk.get(), 0, disk->size});
  volume->fileSystem = origin->fileSystem;
  volume->label = origin->label;
  volume->serialNumber = origin->serialNumber;
  Volume* result = volume.get();
  state.shadowDisks.push_back(std::move(disk));
  state.shadowVolumes.push_back(std::move(volume));
  return result;
}

}  // namespace emu
