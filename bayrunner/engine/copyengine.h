// The copy engine: the selected files of the file-item trees copied from source drives to target
// drives, small files through Windows, every other file laid out by the engine in the target's file
// system and filled by the dock's hardware copy. One fixed sequence of steps on the GUI thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "bayrunner/engine/fileitem.h"

struct FileSystemState {
  virtual ~FileSystemState() = default;
};

struct CopyRecord {
  CopyRecord* next = nullptr;
  FileItem* sourceItem = nullptr;
  FileItem* targetItem = nullptr;
  uint64_t bytesToCopy = 0;
  uint64_t bytesDone = 0;
  int32_t status = ERROR_CANCELLED;
  int32_t statusStep = 0;
  uint8_t targetExisted = 0;  // the target was on disk before the run
};

struct CopyDrive {
  uint8_t letter = 0;
  int bay = -1;
  uint64_t partitionOffset = ~uint64_t(0);
  HANDLE volume = INVALID_HANDLE_VALUE;
  uint8_t kind = 0;
  FileSystemState* state = nullptr;
  uint32_t clusterBytes = 0;
  uint64_t clustersHeld = 0;
  uint64_t clustersNeeded = 0;
  CopyRecord* lists[26] = {};
};

struct CopyBay {
  int deviceNumber = -1;
  HANDLE disk = INVALID_HANDLE_VALUE;
  uint32_t sectorBytes = 0;
};

// Engine records (valid between Prepare and FreeCopyState); null when not set up.
CopyDrive* CopyDriveAt(int index);
CopyBay* CopyBayAt(int index);

// Size limit of the files copied through Windows.
constexpr uint64_t kSmallFileLimit = 1024;

// A copy of `source` may be dropped into `targetFolder`: a folder on a supported drive, an existing
// source, and a copy routine for the two drives' file systems. The source counts where its links
// lead, and that drive and the target's must be bay 0 and another bay of the dock.
bool CanCopyInto(const FileItem* targetFolder, const FileItem* source);
// The item whose data a file's copy takes: the end of its chain of links (the item itself when it
// has none).
const FileItem* RealSource(const FileItem* item);

bool RunCopy();
void SumCopyBytes(uint32_t step, uint64_t* toCopy, uint64_t* done, uint64_t* done2);
void SumCopyResult(uint64_t* records, uint64_t* bytes, uint64_t* copied, uint64_t* copiedBytes);
uint64_t RemainingRecords();
void FinishCopy();
// After FinishCopy, once the drive roots of the bays are there again: every file the run did not
// finish is selected again, from its source to its target, in the new trees.
void ReselectUnfinished();
void FreeOldTrees();
void FreeCopyState();
// Every record, for callers that report them (the console harness).
void ForEachCopyRecord(void (*visit)(CopyRecord* record, void* context), void* context);

// Power-off after a finished run goes through this seam; test builds record the call instead.
// The hook returns false when the machine is not going down.
typedef bool (*PowerOffHook)();
void SetPowerOffHook(PowerOffHook hook);
// Power-off is wanted and the run ended without an error and without a cancel request; read it
// before the copy status is reset.
bool PowerOffAllowed(bool wanted);
// Powers the machine off when PowerOffAllowed; true when the machine is going down.
bool PowerOffAfterCopy(bool wanted);
// The hook alone, for a caller that decided with PowerOffAllowed earlier.
bool PowerOffNow();

// Volume I/O on a drive's locked handle, offsets relative to the partition, in pieces of 1 MiB.
int ReadVolume(CopyDrive* drive, uint64_t offset, void* buffer, uint32_t length);
int WriteVolume(CopyDrive* drive, uint64_t offset, const void* buffer, uint32_t length);
// The drive's boot sector (bay's sector size) into a new buffer (free()); checks its kind (else 1).
int ReadDriveBootSector(CopyDrive* drive, uint8_t** sector, uint32_t* bytes);

// The same at any byte offset and length: whole sectors of the bay are read (and written back)
// around the range, for records smaller than a 4 KiB sector.
int ReadVolumeBytes(CopyDrive* drive, uint64_t offset, void* buffer, uint32_t length);
int WriteVolumeBytes(CopyDrive* drive, uint64_t offset, const void* buffer, uint32_t length);
