/*
 * Manages the shared sector buffer and the two path buffers. The sector buffer is replaced, never
 * grown in place, when a larger size is asked for. The path buffers are made once, zero-filled.
 */
#include "clone/core/sectorbuffer.h"

#include <windows.h>

#include <cstdlib>

#include "clone/core/clonecontext.h"

CloneSectorBufferRecord CloneSectorBuffer;

std::wstring CurrentClonePath()
{
  const wchar_t* source = CloneSectorBuffer.currentPath;
  if (source == nullptr)
    return std::wstring();
  constexpr size_t kChars = kClonePathBufferBytes / sizeof(wchar_t);
  std::wstring copy;
  for (size_t i = 0; i < kChars; ++i) {
    // Each unit is read through volatile, and no more than kChars of them, since the writer may
    // change the path mid-copy and leave no terminator in reach.
    const wchar_t c = static_cast<const volatile wchar_t*>(source)[i];
    if (c == 0)
      break;
    copy += c;
  }
  return copy;
}

void FreeSectorBuffer()
{
  if (CloneSectorBuffer.sectorBuffer != nullptr)
    VirtualFree(CloneSectorBuffer.sectorBuffer, 0, MEM_RELEASE);
  CloneSectorBuffer.sectorBuffer = nullptr;
  CloneSectorBuffer.sectorBufferBytes = 0;
}

bool AllocSectorBuffer(uint32_t bytes)
{
  if (CloneSectorBuffer.sectorBuffer != nullptr && CloneSectorBuffer.sectorBufferBytes >= bytes)
    return true;
  // The old buffer is released before the new one is allocated, so its contents are lost, and a
  // failure leaves no buffer at all.
  FreeSectorBuffer();
  void* memory = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) {
    LogCloneErrorValue("Allocate buffer [%i] bytes fail", int32_t(bytes));
    return false;
  }
  CloneSectorBuffer.sectorBuffer = static_cast<uint8_t*>(memory);
  CloneSectorBuffer.sectorBufferBytes = bytes;
  return true;
}

bool AllocPathBuffers()
{
  if (CloneSectorBuffer.currentPath == nullptr) {
    // Zero-filled, so the path starts empty.
    CloneSectorBuffer.currentPath = static_cast<wchar_t*>(calloc(1, kClonePathBufferBytes));
    if (CloneSectorBuffer.currentPath == nullptr) {
      LogCloneError("Allocate filename buffer fail");
      return false;
    }
  }
  if (CloneSectorBuffer.displayPath == nullptr) {
    CloneSectorBuffer.displayPath = static_cast<wchar_t*>(calloc(1, kClonePathBufferBytes));
    if (CloneSectorBuffer.displayPath == nullptr) {
      LogCloneError("Allocate display filename buffer fail");
      return false;
    }
  }
  return true;
}

int StartSourcePath(char driveLetter)
{
  if (!AllocPathBuffers())
    return -1;
  wchar_t* path = CloneSectorBuffer.currentPath;
  if (driveLetter != 0) {
    // Going through unsigned char keeps a letter above 127 from being sign-extended; the value
    // returned is the index where the caller's next unit goes.
    path[0] = wchar_t(static_cast<unsigned char>(driveLetter));
    path[1] = L':';
    path[2] = L'\\';
    return 3;
  }
  path[0] = L'\\';
  return 1;
}
