#pragma once
// A disk reached through a Windows handle (\\.\PhysicalDriveN, opened by the application).

#include <windows.h>

#include "clone/core/diskobject.h"

class clWinDiskObject : public clCustomDiskObject {
public:
  clWinDiskObject() = default;
  ~clWinDiskObject() override;

  // At most 1 MiB per call; reports the bytes really moved, and a transfer that moves nothing is an
  // error (38 at the end of the disk), so nobody takes stale buffer bytes for data.
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  uint32_t DeletePartitions() override;
  uint32_t WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature) override;
  // Closes the handle, whatever ok says.
  uint32_t EndWrite(bool ok) override;
  DiskSeeks QuerySeeks() override;

  void CloseHandle();

  HANDLE handle = INVALID_HANDLE_VALUE; // owned
};
