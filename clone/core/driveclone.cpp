#include "clone/core/driveclone.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "clone/core/clonecontext.h"
#include "clone/core/sectorbuffer.h"

clCustomDriveCloneProcess::~clCustomDriveCloneProcess()
{
  free(exclusionList);
  ResetWorkingState();
}

uint32_t clCustomDriveCloneProcess::ReadSectors(void* buffer, uint64_t sector, uint32_t count)
{
  if (!sourceDrive)
    return ERROR_FILE_NOT_FOUND;
  return sourceDrive->ReadSectors(buffer, sector, count);
}

bool clCustomDriveCloneProcess::MapSourceOffset(uint64_t, uint64_t*)
{
  return false;
}

uint32_t clCustomDriveCloneProcess::CopySectors(uint64_t sourceSector, uint64_t targetSector, uint64_t count)
{
  if (!AllocSectorBuffer(kCopyChunkBytes)) {
    LogCloneErrorValue("CopySectors AllocateBuffer [%i] Bytes fail", int32_t(kCopyChunkBytes));
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  if (!sourceDrive || !targetDrive)
    return ERROR_FILE_NOT_FOUND;
  const uint32_t sectorBytes = sourceDrive->geometry.bytesPerSector;
  if (sectorBytes == 0 || sectorBytes > kCopyChunkBytes)
    return ERROR_INVALID_PARAMETER;
  const uint32_t chunk = kCopyChunkBytes / sectorBytes;
  uint8_t* buffer = CloneSectorBuffer.sectorBuffer;
  uint64_t done = 0;
  while (done < count) {
    const uint32_t n = uint32_t(std::min<uint64_t>(count - done, chunk));
    if (IsCloneAborted())
      break;
    uint32_t error = ReadSectors(buffer, sourceSector + done, n);
    if (step)
      step->AddRead(uint64_t(n) * sectorBytes);
    if (error != 0) {
      LogCloneErrorCode("CopySectors read fail", error);
      return error;
    }
    if (IsCloneAborted())
      break;
    error = WriteTargetSectors(this, buffer, targetSector + done, n);
    if (step)
      step->AddWritten(uint64_t(n) * sectorBytes);
    if (error != 0) {
      LogCloneErrorCode("CopySectors write fail", error);
      return error;
    }
    done += n;
  }
  if (done < count) {
    LogCloneInfo("CopySectors Cancelled");
    return ERROR_CANCELLED;
  }
  return 0;
}

clCustomDriveClone* CreateUnknownDriveClone(clCustomDriveCloneProcess* process)
{
  if (!process->sourceDrive || !process->targetDrive || process->sourceDrive->geometry.totalSectors == 0)
    return nullptr;
  VolumeGeometry& source = process->sourceDrive->geometry;
  VolumeGeometry& target = process->targetDrive->geometry;
  // A raw copy writes every source sector: a smaller target partition would be overrun into whatever
  // follows it on the target disk.
  if (uint64_t(target.totalSectors) * target.bytesPerSector < uint64_t(source.totalSectors) * source.bytesPerSector) {
    LogCloneErrorValue64("Raw copy target partition too small [%I64d] sectors", int64_t(target.totalSectors));
    return nullptr;
  }
  ResetVolumeLayout(source);
  ResetVolumeLayout(target);
  source.bytesPerCluster = 0x8000;
  target.bytesPerCluster = 0x8000;
  process->sourceDrive->highestCluster = 0;
  return new (std::nothrow) clUnknownDriveClone(process);
}

uint32_t CloneProcessReadBootData(clCustomDriveCloneProcess* process)
{
  const uint32_t sectorBytes = process->sourceDrive->geometry.bytesPerSector;
  if (process->bootSector.size() != sectorBytes) {
    try {
      process->bootSector.assign(sectorBytes, 0);
    } catch (const std::bad_alloc&) {
      return ERROR_NO_SYSTEM_RESOURCES;
    }
  }
  const uint32_t error = process->ReadSectors(process->bootSector.data(), 0, 1);
  if (error != 0)
    return error;
  process->sourceDrive->fileSystemKind = BootSectorFileSystemKind(process->bootSector.data(), process->bootSector.size());
  return 0;
}

bool BeforeClone(clCustomDriveCloneProcess* process)
{
  if (process == nullptr) {
    LogCloneError("BeforeClone - Process is NULL");
    return false;
  }
  if (!process->sourceDrive || !process->targetDrive ||
      process->sourceDrive->geometry.bytesPerSector != process->targetDrive->geometry.bytesPerSector) {
    LogCloneError("BeforeClone - BytesPerSector is different");
    return false;
  }
  const uint64_t need = std::max<uint64_t>({kCopyChunkBytes, GeometryBufferNeed(process->sourceDrive->geometry),
                                            GeometryBufferNeed(process->targetDrive->geometry)});
  // A need beyond 32 bits cannot be had; it is refused like a failed allocation, never truncated.
  if (need > UINT32_MAX || !AllocSectorBuffer(uint32_t(need))) {
    LogCloneError("BeforeClone - AllocDataBuffer fail");
    return false;
  }
  if (process->step)
    process->step->Start();
  return true;
}

void AfterClone(clCustomDriveCloneProcess* process)
{
  if (process == nullptr || IsCloneAborted())
    return;
  if (process->targetDrive)
    process->targetDrive->SetCopyBytes(process->targetDrive->writtenEnd * process->targetDrive->geometry.bytesPerSector);
  if (process->step)
    process->step->Stop();
}

uint32_t AddPartitionTotals(clCustomDriveCloneProcess* process)
{
  if (!process->sourceDrive)
    return ERROR_FILE_NOT_FOUND;
  const uint64_t bytes = process->sourceDrive->GetCopyBytes();
  if (process->step) {
    process->step->AddToRead(bytes);
    process->step->AddToWrite(bytes);
  }
  return ClearTargetSectors(process, 0, 1);
}

uint32_t WriteTargetSectors(clCustomDriveCloneProcess* process, const void* buffer, uint64_t sector, uint32_t count)
{
  if (!process->targetDrive)
    return ERROR_FILE_NOT_FOUND;
  clCustomDriveObject* target = process->targetDrive.get();
  if (sector + count > target->writtenEnd)
    target->writtenEnd = sector + count;
  return target->WriteSectors(buffer, sector, count);
}

uint32_t ClearTargetSectors(clCustomDriveCloneProcess* process, uint64_t sector, uint32_t count)
{
  if (!process->targetDrive)
    return ERROR_FILE_NOT_FOUND;
  return process->targetDrive->ClearSectors(sector, count);
}

void clUnknownDriveClone::Clone()
{
  if (BeforeClone(process)) {
    const int n = StartSourcePath(process->sourceDrive->driveLetter);
    if (n > 0)
      CloneSectorBuffer.currentPath[n] = 0;
    process->CopySectors(0, 0, process->sourceDrive->geometry.totalSectors);
  }
  AfterClone(process);
}

void clUnknownDriveClone::ReadAllMetadata()
{
  ReadBootSector(process);
}

uint32_t ReadBootSector(clCustomDriveCloneProcess* process)
{
  if (!process->sourceDrive)
    return ERROR_FILE_NOT_FOUND;
  const uint32_t bytes = process->sourceDrive->geometry.bytesPerSector;
  if (!AllocSectorBuffer(bytes))
    return ERROR_NO_SYSTEM_RESOURCES;
  return process->ReadSectors(CloneSectorBuffer.sectorBuffer, 0, 1);
}
