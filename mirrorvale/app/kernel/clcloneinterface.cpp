#include "mirrorvale/app/kernel/clcloneinterface.h"

#include <new>

#include "clone/image/filediskobject.h"
#include "mirrorvale/app/kernel/clonekernelsteps.h"
#include "mirrorvale/app/kernel/logfile.h"

namespace {

struct Locked {
  explicit Locked(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Locked() { LeaveCriticalSection(cs_); }
  CRITICAL_SECTION* cs_;
};

}  // namespace

clCloneInterface::clCloneInterface() { InitializeCriticalSection(&imageLock_); }

clCloneInterface::~clCloneInterface()
{
  CloseMetadataImage();
  delete[] textBuffer1;
  delete[] textBuffer2;
  textBuffer1 = textBuffer2 = nullptr;
  DeleteCriticalSection(&imageLock_);
}

bool clCloneInterface::Init()
{
  if (!textBuffer1)
    textBuffer1 = new (std::nothrow) char[kCloneTextBufferBytes];
  if (!textBuffer2)
    textBuffer2 = new (std::nothrow) char[kCloneTextBufferBytes];
  return textBuffer1 != nullptr && textBuffer2 != nullptr;
}

void clCloneInterface::LogInfo(const char* text) { WriteLogLineAnsi(text); }
void clCloneInterface::LogInfoW(const wchar_t* text) { WriteLogLineWide(text); }
void clCloneInterface::LogWarning(const char* text) { WriteLogLineAnsi(text); }
void clCloneInterface::LogError(const char* text) { WriteLogErrorAnsi(text); }
void clCloneInterface::LogErrorW(const wchar_t* text) { WriteLogErrorWide(text); }

void clCloneInterface::OnSectorsRead(const void* buffer, uint64_t firstSector, uint32_t count)
{
  ProbeCloneKernel(CloneKernelPointMetadataRead);
  // Only the clone's reads write the image, one at a time (the worker's, or during a long sector copy
  // its reader thread's); the lock keeps the progress panel's read of its size away from the moment it
  // is deleted.
  Locked lock(&imageLock_);
  if (MetadataImage != nullptr && imageError_ == 0)
    imageError_ = MetadataImage->WriteSectors(buffer, firstSector, count);
}

void clCloneInterface::SetMetadataImage(clFileDiskObject* image)
{
  if (!image)
    return;
  CloseMetadataImage();
  Locked lock(&imageLock_);
  MetadataImage = image;
  imageError_ = 0;
}

uint32_t clCloneInterface::CloseMetadataImage()
{
  clFileDiskObject* image;
  uint32_t error;
  {
    Locked lock(&imageLock_);
    image = MetadataImage;
    error = imageError_;
    MetadataImage = nullptr;
    imageError_ = 0;
  }
  if (!image)
    return 0;
  // Blocks after a failed write were skipped: what the image holds is whole, so its index is written.
  const uint32_t endError = image->EndWrite(true);
  delete image;
  return error != 0 ? error : endError;
}

uint64_t clCloneInterface::MetadataImageBytes()
{
  Locked lock(&imageLock_);
  return MetadataImage ? MetadataImage->writePosition : 0;
}
