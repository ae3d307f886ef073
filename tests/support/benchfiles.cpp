/*
 * Gives each test a folder of its own on T: and reads and writes whole files there. It also builds
 * patterned images and partition-table bytes, and points the emulator's DEVICE_BENCH variable at a
 * bench file.
 */
#include "benchfiles.h"

#include <gtest/gtest.h>

namespace benchfiles {

std::string TestFolder() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The pointer size keeps x64 and x86 runs apart; any '/' from parameterized test names is
  // replaced so that it makes no subfolder.
  std::string name = std::string("T:\\bench-") + (sizeof(void*) == 8 ? "x64-" : "x86-") + info->test_suite_name() + "-" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  // When the folder already exists the call fails harmlessly, so each call returns the same path.
  CreateDirectoryA(name.c_str(), nullptr);
  return name + "\\";
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  // An empty vector skips WriteFile: ok stays true and done 0 matches size 0, so an empty file
  // counts as written.
  BOOL ok = bytes.empty() || WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(f);
  return ok && done == bytes.size();
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  GetFileSizeEx(f, &size);
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD done = 0;
  BOOL ok = bytes.empty() || ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(f);
  return ok && done == bytes.size();
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) return std::string();
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> PatternImage(uint32_t sectors, uint32_t sectorSize) {
  std::vector<uint8_t> image(size_t(sectors) * sectorSize);
  for (uint32_t s = 0; s < sectors; ++s)
    memset(&image[size_t(s) * sectorSize], static_cast<int>(s & 0xFF), sectorSize);
  return image;
}

void PutEntry(uint8_t* table, int slot, uint8_t type, uint32_t start, uint32_t count, bool boot) {
  uint8_t* e = table + 16 * slot;
  memset(e, 0, 16);
  e[0] = boot ? 0x80 : 0;
  e[4] = type;
  // Start and count are copied in the machine's byte order, which is little-endian on Windows.
  memcpy(e + 8, &start, 4);
  memcpy(e + 12, &count, 4);
}

void PutSignature(uint8_t* sector) {
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

std::string UseBench(const std::string& text) {
  // A trace left by an earlier run of the same test would be read as this run's.
  DeleteFileA((TestFolder() + "trace.txt").c_str());
  DeleteFileA((TestFolder() + "control.txt").c_str());
  std::string path = TestFolder() + "bench.txt";
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  SetEnvironmentVariableA("DEVICE_BENCH", path.c_str());
  return path;
}

uint64_t FileHash(const std::string& path) {
  std::vector<uint8_t> bytes;
  ReadFileBytes(path, bytes);
  uint64_t h = 1469598103934665603ull;
  // A missing file hashes as empty, giving the starting value.
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace benchfiles
