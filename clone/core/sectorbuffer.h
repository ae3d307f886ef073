#pragma once
// The engine's one shared sector buffer (grown on demand, never shrunk, reused by every copy so that
// nothing is allocated per chunk) and the two path buffers that the progress panel reads.

#include <cstdint>
#include <string>

constexpr uint32_t kClonePathBufferBytes = 65542; // 32,771 UTF-16 units
constexpr uint32_t kClonePathUnits = kClonePathBufferBytes / sizeof(wchar_t);

struct CloneSectorBufferRecord {
  uint8_t* sectorBuffer = nullptr; // from the page allocator
  uint32_t sectorBufferBytes = 0;
  wchar_t* currentPath = nullptr;  // the source path of the item being copied
  wchar_t* displayPath = nullptr;  // the progress panel's shortened copy
};

extern CloneSectorBufferRecord CloneSectorBuffer;

// True when the buffer holds at least bytes (growing it when needed); logs and returns false otherwise.
bool AllocSectorBuffer(uint32_t bytes);
void FreeSectorBuffer();
bool AllocPathBuffers();
// Starts the current path with "X:\" (3 returned) or "\" (1); -1 when the buffers cannot be had.
int StartSourcePath(char driveLetter);

// A copy of the current path, empty when there is none; bounded and terminated, since another
// thread may be writing it.
std::wstring CurrentClonePath();
