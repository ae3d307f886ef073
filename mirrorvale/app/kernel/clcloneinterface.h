// The application's clone context: the engine's log lines go to Log.TXT, and while the metadata image
// is written every source sector read goes into it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "clone/core/clonecontext.h"

class clFileDiskObject;

class clCloneInterface : public clCustomCloneInterface {
public:
  clCloneInterface();
  ~clCloneInterface() override;

  bool Init() override;
  void LogInfo(const char* text) override;
  void LogInfoW(const wchar_t* text) override;
  void LogWarning(const char* text) override;
  void LogError(const char* text) override;
  void LogErrorW(const wchar_t* text) override;
  void OnSectorsRead(const void* buffer, uint64_t firstSector, uint32_t count) override;

  // Takes the image (owned from now on); null does nothing.
  void SetMetadataImage(clFileDiskObject* image);
  // Ends the image's writing and deletes it. The image's first write error, 0 when it had none.
  uint32_t CloseMetadataImage();
  // Bytes the open image holds so far (its write position); 0 without one. Any thread.
  uint64_t MetadataImageBytes();

private:
  CRITICAL_SECTION imageLock_;
  clFileDiskObject* MetadataImage = nullptr;
  uint32_t imageError_ = 0;
};
