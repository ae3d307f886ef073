#pragma once
// Test doubles for the engine: a recording clone context and disks held in memory or in image files.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/diskobject.h"
#include "clone/core/driveobject.h"
#include "clone/core/runlist.h"

// Records every line as "I: ", "W: " or "E: " followed by the text (UTF-16 lines as UTF-8).
class RecordingContext : public clCustomCloneInterface {
public:
  RecordingContext();
  ~RecordingContext() override;
  bool Init() override;
  void LogInfo(const char* text) override { lines.push_back(std::string("I: ") + text); }
  void LogInfoW(const wchar_t* text) override { lines.push_back("I: " + Utf8(text)); }
  void LogWarning(const char* text) override { lines.push_back(std::string("W: ") + text); }
  void LogError(const char* text) override { lines.push_back(std::string("E: ") + text); }
  void LogErrorW(const wchar_t* text) override { lines.push_back("E: " + Utf8(text)); }
  void OnSectorsRead(const void*, uint64_t first, uint32_t count) override { notified.push_back({first, count}); }

  bool HasLine(const std::string& line) const;
  bool HasLineStarting(const std::string& prefix) const;
  static std::string Utf8(const wchar_t* text);

  std::vector<std::string> lines;
  std::vector<std::pair<uint64_t, uint32_t>> notified;
  // Called before each read or write reaches a disk (to cancel part-way).
  std::function<void()> onAccess;
};

// Installs a fresh recording context for one test and removes it again.
class ScopedContext {
public:
  ScopedContext();
  ~ScopedContext();
  RecordingContext* operator->() { return &context; }
  RecordingContext context;
};

// A disk in memory, or over an image file. WritePartitionTable lays out the MBR and one EBR per extended
// link the way Windows does for IOCTL_DISK_SET_DRIVE_LAYOUT.
class ImageDisk : public clCustomDiskObject {
public:
  ImageDisk(uint64_t sectors, uint32_t sectorBytes);
  // Over an existing image file; sector count from its size.
  ImageDisk(const wchar_t* path, uint32_t sectorBytes, bool writable);
  ~ImageDisk() override;

  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  uint32_t DeletePartitions() override;
  uint32_t WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature) override;
  uint32_t EndWrite(bool ok) override;

  bool Opened() const { return file_ != INVALID_HANDLE_VALUE || !memory_.empty(); }
  uint8_t* Sector(uint64_t sector) { return &memory_[size_t(sector * bytesPerSector)]; }
  std::vector<uint8_t> ReadAll(uint64_t sector, uint32_t count);

  std::set<uint64_t> badSectors;   // reads touching them fail with 23
  uint32_t tableWriteError = 0;    // returned by WritePartitionTable when nonzero
  uint32_t deleteError = 0;
  std::vector<std::pair<uint64_t, uint32_t>> writes; // (first sector, sectors) of every write
  std::vector<MbrPartitionEntry> lastTable;
  uint32_t lastSignature = 0;
  int tableWrites = 0;
  int endWrites = 0;
  RecordingContext* context = nullptr;

private:
  std::vector<uint8_t> memory_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

// Puts bytes of a table entry into a sector image.
void PutEntry(uint8_t* sector, int index, uint8_t boot, uint8_t type, uint32_t start, uint32_t count);
void PutBootSignature(uint8_t* sector);

// A partition whose sector writes are counted; the count may be read from another thread (a source
// read hook that waits for the writes before it).
class CountingDriveObject : public clDiskDriveObject {
public:
  uint32_t WriteSectors(const void* buffer, uint64_t sector, uint32_t count) override
  {
    const uint32_t error =
        written.load() + 1 == failingWrite ? uint32_t(ERROR_CRC) : clDiskDriveObject::WriteSectors(buffer, sector, count);
    written++;
    return error;
  }
  uint32_t CommitWriteRoom(uint64_t sector, uint32_t count) override
  {
    const uint32_t error =
        written.load() + 1 == failingWrite ? uint32_t(ERROR_CRC) : clDiskDriveObject::CommitWriteRoom(sector, count);
    written++;
    return error;
  }
  // Waits up to ten seconds for n writes; false when they did not come.
  bool WaitForWrites(int n) const
  {
    for (int i = 0; i < 10000 && written.load() < n; i++)
      Sleep(1);
    return written.load() >= n;
  }
  std::atomic<int> written{0};
  int failingWrite = 0; // this write (1: the first) fails with 23
};

// A run list of these runs (their clusters summed), as a reader returns one.
RunListPtr MakeRunList(const std::vector<ClusterRun>& runs, uint64_t totalBytes = 0);

// Runs body on a thread of its own and waits up to ms for it. True when it returned; when it did not
// (a wait for a thread that is gone, say) the test program is ended with a line saying so, since the
// stuck thread still uses the test's objects.
bool ReturnsWithin(DWORD ms, const std::function<void()>& body);
