// The partitions of the chosen source disk (clFunDrive, in FunDriveList): each bound to its drive
// letter and volume, opened for reading, with its file system, its folder tree for the filter, and
// the bytes the clone copies from it and the least its target partition may hold.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "lib/base/zerkobject.h"
#include "mirrorvale/app/model/folderitem.h"

class clDevice;

class clFunDrive : public clZerkObject {
public:
  clFunDrive() = default;
  ~clFunDrive() override;  // ReleaseFunDrive

  char DriveLetter = 0;
  std::wstring Label;         // cached; LabelCached says whether it was asked
  bool LabelCached = false;
  std::wstring VolumePath;    // "\\.\..." of its volume, empty when none
  std::wstring SnapshotPath;  // during a clone
  int32_t DiskNumber = -1;
  uint64_t Offset = 0;
  uint64_t Length = 0;
  uint8_t PlainData = 1;      // 0 for a GPT partition with attribute bits
  HANDLE Handle = INVALID_HANDLE_VALUE;
  mvfilter::FolderRootItem* FolderRoot = nullptr;  // owned
  uint8_t Kind = 255;         // FileSystemKind, 255 until detected
};

constexpr uint64_t kMinimumPartitionBytes = 0x800000;

// List.
bool CreateFunDriveList();
void ClearFunDriveList();
void DeleteFunDriveList();
bool BuildFunDriveList();
clFunDrive* FirstFunDrive();
clFunDrive* NextFunDrive(clFunDrive* drive);
clFunDrive* FindFunDriveByOffset(uint64_t offset);
clFunDrive* FindFunDriveByLetter(char letter);
void BindVolumeToFunDrive(clDevice* letter);
void UnbindVolumeFromFunDrive(clDevice* letter);
bool IsWindowsOnSourcePartitions();
void RecountAllFilterSizes();
uint64_t SelectedDataSize();

// One partition.
void OpenFunDrive(clFunDrive* drive);
void CloseFunDrive(clFunDrive* drive);
void CloseSnapshotVolume(clFunDrive* drive);
void RefreshFunDrive(clFunDrive* drive);
int ReadFunDrive(clFunDrive* drive, void* buffer, uint64_t offset, uint32_t length);
bool GetVolumeName(clFunDrive* drive, wchar_t* buffer, size_t capacity);
// Empty with the error set when the partition has neither letter nor volume path.
std::wstring FunDriveRootPath(clFunDrive* drive, int* error);
const wchar_t* FunDriveLabel(clFunDrive* drive);  // null when there is none
uint32_t FunDriveSectorSize(clFunDrive* drive);
int DetectFunDriveKind(clFunDrive* drive);
void SetRootCaption(clFunDrive* drive);
std::wstring HiddenPartitionCaption(const wchar_t* text, uint64_t length);

bool ComputeUsedBytes(clFunDrive* drive, bool leavePageFilesOut, uint64_t* used);
uint64_t RoundMinimum(clFunDrive* drive, uint64_t bytes);
uint64_t FunDriveCopyBytes(clFunDrive* drive);
uint64_t FunDriveMinimumBytes(clFunDrive* drive);

bool IsWhollyExcluded(clFunDrive* drive);
wchar_t* GetExcludedPaths(clFunDrive* drive);  // new MultiString (free) or null
void RestoreExcludedPaths(clFunDrive* drive, const wchar_t* list);
void RecountFilterSize(clFunDrive* drive);
