/*
 * Test doubles for the clone engine. RecordingContext keeps log lines and read notices, and
 * ScopedContext installs it as the active clone interface for one test. ImageDisk serves reads and
 * writes from memory or an image file, records writes and partition-table calls, and fails on
 * chosen sectors or calls. ReturnsWithin runs code on a thread and ends the process if it hangs.
 */
#include "testsupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/base/lebytes.h"

RecordingContext::RecordingContext() = default;

RecordingContext::~RecordingContext()
{
  delete[] textBuffer1;
  delete[] textBuffer2;
}

bool RecordingContext::Init()
{
  textBuffer1 = new char[kCloneTextBufferBytes];
  textBuffer2 = new char[kCloneTextBufferBytes];
  return true;
}

std::string RecordingContext::Utf8(const wchar_t* text)
{
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // n counts the terminator: an empty text gives n = 1, so the result is an empty string and there
  // is no second call; n = 0 on failure also gives an empty string.
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

bool RecordingContext::HasLine(const std::string& line) const
{
  for (const std::string& l : lines)
    if (l == line)
      return true;
  return false;
}

bool RecordingContext::HasLineStarting(const std::string& prefix) const
{
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0)
      return true;
  return false;
}

ScopedContext::ScopedContext()
{
  context.Init();
  // The context is initialized before it is installed, so the engine does not see it without its
  // text buffers.
  ActiveCloneInterface = &context;
  MarkCloneRunning();
}

ScopedContext::~ScopedContext()
{
  // Clone state is torn down while the context is still installed; the pointer is then cleared
  // before the member context is destroyed.
  DeleteCloneRootStep();
  ActiveCloneInterface = nullptr;
}

ImageDisk::ImageDisk(uint64_t sectors, uint32_t sectorBytes) : memory_(size_t(sectors * sectorBytes), 0)
{
  bytesPerSector = sectorBytes;
  sectorCount = sectors;
  readable = true;
  writable = true;
}

ImageDisk::ImageDisk(const wchar_t* path, uint32_t sectorBytes, bool canWrite)
{
  bytesPerSector = sectorBytes;
  file_ = CreateFileW(path, canWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER size{};
  if (file_ != INVALID_HANDLE_VALUE && GetFileSizeEx(file_, &size))
    sectorCount = uint64_t(size.QuadPart) / sectorBytes;
  readable = true;
  writable = canWrite;
}

ImageDisk::~ImageDisk()
{
  if (file_ != INVALID_HANDLE_VALUE)
    CloseHandle(file_);
}

uint32_t ImageDisk::ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  if (context != nullptr && context->onAccess)
    context->onAccess();
  const uint64_t first = offset / bytesPerSector;
  const uint64_t last = (offset + length - 1) / bytesPerSector;
  // Bad sectors are checked before the size, so a bad sector fails a read with ERROR_CRC even past
  // the end; offset 1024 and length 1024 with 512-byte sectors cover sectors 2 and 3.
  for (uint64_t s : badSectors)
    if (s >= first && s <= last) {
      *error = ERROR_CRC;
      return 0;
    }
  const uint64_t size = sectorCount * bytesPerSector;
  if (offset >= size) {
    *error = ERROR_HANDLE_EOF;
    return 0;
  }
  // Like a disk, a read at the end moves only what is there.
  const uint32_t n = uint32_t(std::min<uint64_t>(length, size - offset));
  if (file_ != INVALID_HANDLE_VALUE) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD done = 0;
    if (!ReadFile(file_, buffer, n, &done, &at)) {
      *error = GetLastError();
      return 0;
    }
    *error = done == 0 ? ERROR_HANDLE_EOF : 0;
    return done;
  }
  memcpy(buffer, &memory_[size_t(offset)], n);
  *error = 0;
  return n;
}

uint32_t ImageDisk::WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  if (context != nullptr && context->onAccess)
    context->onAccess();
  // A write that crosses the end moves nothing at all, unlike a read, which is cut short.
  if (offset + length > sectorCount * bytesPerSector) {
    *error = ERROR_SECTOR_NOT_FOUND;
    return 0;
  }
  // Recorded before the file write, so a failing file write still appears here; lengths are in
  // whole sectors by integer division.
  writes.push_back({offset / bytesPerSector, length / bytesPerSector});
  if (file_ != INVALID_HANDLE_VALUE) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD done = 0;
    if (!WriteFile(file_, buffer, length, &done, &at)) {
      *error = GetLastError();
      return 0;
    }
    *error = 0;
    return done;
  }
  memcpy(&memory_[size_t(offset)], buffer, length);
  *error = 0;
  return length;
}

std::vector<uint8_t> ImageDisk::ReadAll(uint64_t sector, uint32_t count)
{
  std::vector<uint8_t> out(size_t(count) * bytesPerSector);
  // Reads even when the disk is marked unreadable, and restores the flag afterwards.
  const bool wasReadable = readable;
  readable = true;
  ReadSectors(out.data(), sector, count);
  readable = wasReadable;
  return out;
}

uint32_t ImageDisk::DeletePartitions()
{
  if (deleteError != 0)
    return deleteError;
  std::vector<uint8_t> sector(bytesPerSector, 0);
  uint32_t error = 0;
  WriteAllBytes(sector.data(), 0, bytesPerSector);
  error = WriteAllBytes(sector.data(), uint64_t(bytesPerSector), bytesPerSector);
  return error;
}

uint32_t ImageDisk::WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature)
{
  // Each call is recorded before the injected error is returned, so a test sees what was asked
  // even when the write fails.
  tableWrites++;
  lastTable.assign(entries, entries + count);
  lastSignature = signature;
  if (tableWriteError != 0)
    return tableWriteError;
  if (signature != 0)
    diskSignature = signature;
  // Groups of four: the first in the MBR (boot code kept), each further group in the EBR that the
  // previous group's extended entry points at. EBR data entries count from the EBR, links from the
  // first extended partition.
  std::vector<uint8_t> sector(bytesPerSector, 0);
  uint64_t tableSector = 0;
  uint64_t firstExtended = 0;
  for (uint32_t group = 0; group * 4 < count; group++) {
    if (group == 0)
      sector = ReadAll(0, 1);
    else
      std::fill(sector.begin(), sector.end(), 0);
    memset(&sector[kMbrEntriesOffset], 0, 64);
    uint64_t next = 0;
    for (uint32_t i = 0; i < 4 && group * 4 + i < count; i++) {
      MbrPartitionEntry e = entries[group * 4 + i];
      // An entry with no sectors leaves its 16 bytes zero.
      if (e.sectorCount == 0) {
        continue;
      }
      // Example: in group 0, a primary at 2048 and an extended at 10000 are written as they are.
      // In group 1, whose table is at 10000, a primary at 10063 becomes 63, and an extended at
      // 20000 becomes 10000, counted from the first extended.
      const uint64_t absolute = e.startSector;
      if (IsExtendedType(e.type)) {
        if (next == 0)
          next = absolute;
        if (firstExtended == 0)
          firstExtended = absolute;
        else
          e.startSector = uint32_t(absolute - firstExtended);
      } else {
        e.startSector = uint32_t(absolute - tableSector);
      }
      WriteMbrEntry(&sector[kMbrEntriesOffset + 16 * i], e);
    }
    if (group == 0)
      Set32(&sector[kMbrSignatureOffset], diskSignature);
    PutBootSignature(sector.data());
    const uint32_t error = WriteAllBytes(sector.data(), tableSector * bytesPerSector, bytesPerSector);
    if (error != 0)
      return error;
    // A group without an extended entry ends the chain; any entries after it are not written.
    if (next == 0)
      break;
    tableSector = next;
  }
  return 0;
}

uint32_t ImageDisk::EndWrite(bool)
{
  endWrites++;
  return 0;
}

void PutEntry(uint8_t* sector, int index, uint8_t boot, uint8_t type, uint32_t start, uint32_t count)
{
  MbrPartitionEntry e{};
  e.bootFlag = boot;
  e.type = type;
  e.startSector = start;
  e.sectorCount = count;
  WriteMbrEntry(sector + kMbrEntriesOffset + 16 * index, e);
}

void PutBootSignature(uint8_t* sector)
{
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

RunListPtr MakeRunList(const std::vector<ClusterRun>& runs, uint64_t totalBytes)
{
  RunListPtr list(AllocateRunList(uint32_t(runs.size())));
  list->runCount = uint32_t(runs.size());
  for (size_t i = 0; i < runs.size(); i++) {
    list->runs[i] = runs[i];
    list->totalClusters += runs[i].clusterCount;
  }
  list->totalBytes = totalBytes;
  return list;
}

namespace {

DWORD WINAPI RunBody(void* body)
{
  (*static_cast<const std::function<void()>*>(body))();
  return 0;
}

} // namespace

bool ReturnsWithin(DWORD ms, const std::function<void()>& body)
{
  // CreateThread takes a void pointer, hence the cast; the function is only called, never changed.
  HANDLE thread = CreateThread(nullptr, 0, RunBody, const_cast<std::function<void()>*>(&body), 0, nullptr);
  if (thread == nullptr)
    return false;
  const DWORD waited = WaitForSingleObject(thread, ms);
  CloseHandle(thread);
  if (waited == WAIT_OBJECT_0)
    return true;
  fprintf(stderr, "** did not return within %lu ms: the test program ends here\n", static_cast<unsigned long>(ms));
  fflush(stderr);
  // The hung thread still refers to body and the test's objects, so the process ends with exit
  // code 3 rather than returning to them.
  TerminateProcess(GetCurrentProcess(), 3);
  return false;
}
