// The snapshot-service stand-in's shared parts: its settings from the environment, its trace,
// and the volumes of the bench it freezes.
#pragma once

#include <windows.h>

#include <string>

namespace vssemu {

// VSS_EMU_FAIL="Step:code,...": the step returns the code (for "Step.Status", QueryStatus reports
// it as the operation's status). VSS_EMU_DELAY="Step:ms,...": the step sleeps first.
bool FindFailure(const char* step, HRESULT* code);
void DelayStep(const char* step);
void Trace(const char* format, ...);

// The bench's volume for a name as the requester gives it ("E:\" or "\\?\Volume{...}\"); its
// bench name, file system and bytes, or false when the bench has no such volume.
struct FrozenSource {
  std::string benchName;
  std::string fileSystem;
  std::wstring image;
  unsigned long long offset = 0;
  unsigned long long length = 0;
};
bool FindBenchVolume(const std::wstring& volumeName, FrozenSource* source);
// Copies the volume's bytes into a new shadowcopyN.img of the bench's folder; N, or 0 on failure.
unsigned FreezeVolume(const FrozenSource& source);
void ReleaseFrozenCopy(unsigned number);

}  // namespace vssemu
