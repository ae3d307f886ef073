#pragma once
// One partition, sector-addressed relative to its start, with its file-system geometry.

#include <cstdint>

#include "clone/core/diskobject.h"
#include "clone/core/filesystemkind.h"
#include "clone/core/volumegeometry.h"
#include "lib/base/zerkobject.h"

class clCustomDriveObject : public clZerkObject {
public:
  clCustomDriveObject() = default;

  bool readable = false;
  bool writable = false;
  VolumeGeometry geometry;
  uint64_t startSector = 0; // first sector on its disk
  uint64_t writtenEnd = 0;  // one past the highest sector written by the partition clone process
  char driveLetter = 0;
  FileSystemKind fileSystemKind = FsNotFormatted;
  uint32_t highestCluster = 0; // highest cluster number the allocation table can hold
  uint32_t biosDriveNumber = 0x80;

  virtual uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error);
  virtual uint32_t ReadAllBytes(void* buffer, uint64_t offset, uint32_t length);
  virtual uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error);
  virtual uint32_t WriteAllBytes(const void* buffer, uint64_t offset, uint32_t length);
  virtual uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count);
  virtual uint32_t WriteSectors(const void* buffer, uint64_t sector, uint32_t count);
  // As the disk object's: room to read a write's data into, or null (then WriteSectors).
  virtual uint8_t* WriteRoom(uint64_t sector, uint32_t count);
  virtual uint32_t CommitWriteRoom(uint64_t sector, uint32_t count);
  virtual uint32_t ClearSectors(uint64_t sector, uint32_t count);
  virtual const wchar_t* GetLabel();
  virtual uint64_t GetCopyBytes();
  virtual uint64_t GetMinimumBytes();
  virtual void SetCopyBytes(uint64_t bytes);
  virtual uint32_t GetHeads();
  virtual uint32_t GetDiskSignature();
  // As the disk object's: its writes are gathered and land later.
  virtual bool GathersWrites() const { return false; }
};

// A window onto a disk object from a start sector. The disk is not owned.
class clDiskDriveObject : public clCustomDriveObject {
public:
  clCustomDiskObject* disk = nullptr;

  uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count) override;
  uint32_t WriteSectors(const void* buffer, uint64_t sector, uint32_t count) override;
  // The disk's room; a subclass that changes WriteSectors must change these two as well.
  uint8_t* WriteRoom(uint64_t sector, uint32_t count) override;
  uint32_t CommitWriteRoom(uint64_t sector, uint32_t count) override;
  uint32_t ClearSectors(uint64_t sector, uint32_t count) override;
  const wchar_t* GetLabel() override;
  uint64_t GetCopyBytes() override;
  uint64_t GetMinimumBytes() override;
  void SetCopyBytes(uint64_t bytes) override;
  uint32_t GetHeads() override;
  uint32_t GetDiskSignature() override;
  bool GathersWrites() const override { return disk != nullptr && disk->GathersWrites(); }

private:
  uint64_t ByteOffset() const { return startSector * geometry.bytesPerSector; }
  // What every write forwarder answers before the disk is asked: 0 when the write may go on.
  uint32_t WriteRefusal() const;
  std::wstring label_;
};
