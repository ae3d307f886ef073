// The FAT12, FAT16 and FAT32 folder-clone strategies and the table, root and
// boot-area steps they are built from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clone/core/filesystemkind.h"
#include "clone/fat/fatfolderclone.h"
#include "clone/fat/fattable.h"

class clFatDriveFoldersClone : public clCustomFatDriveFoldersClone {
public:
  clFatDriveFoldersClone(clCustomDriveCloneProcess* process, FatWidth width);

  void Clone() override;
  void ReadAllMetadata() override;

  uint32_t EntryLength(const uint8_t* entry, uint64_t bytesLeft) override;
  bool IsCopyableEntry(const uint8_t* entry) override;
  uint32_t EntryAttributes(const uint8_t* entry) override;
  uint32_t EntryName(const uint8_t* entry, wchar_t* name, uint32_t capacity) override;
  ClusterRunList* EntryClusterList(const uint8_t* entry, uint64_t* size) override;
  bool AppendTargetChain(uint32_t count) override;
  bool HasTargetRoom(uint64_t count) override;
  void SetEntryFirstCluster(uint8_t* entry, uint32_t cluster) override;
  uint8_t* LoadFolder(const uint8_t* entry, uint32_t* bytes) override;
  ClusterRunList* FolderClusterList(const uint8_t* entry) override;
  bool IsEndEntry(const uint8_t* entry) override;
  void ClearEntryData(uint8_t* entry) override;
  void MarkEntryDeleted(uint8_t* entry, uint32_t length) override;
  uint64_t EntrySourceCluster(const uint8_t* entry) override;
  GroupVerdict JudgeEntryGroup(const uint8_t* entry, uint64_t bytesLeft, uint32_t* length) override;
  uint32_t LastEntryName(const uint8_t* entry, uint32_t length, wchar_t* name, uint32_t capacity) override;
  void ClearFolderEntrySize(uint8_t* entry) override;
  std::string EntryKey(const uint8_t* entry) override;
  bool CopyFolderStart(const uint8_t* source, uint32_t bytes, uint8_t* target, uint32_t* length) override;
  void PlaceFolder(uint8_t* folder, uint32_t bytes, uint32_t parentCluster, uint32_t ownCluster) override;
  bool TargetChain(const uint8_t* entry, uint32_t* first, uint32_t* clusters) override;
  void FreeTargetChain(uint32_t first, uint32_t clusters) override;

  const FatWidth width;
  std::vector<uint8_t> sourceFat; // the source's first FAT as read
  std::vector<uint8_t> targetFat; // built during the clone
  uint32_t sourceRootCluster = 0; // FAT32
  uint32_t targetRootCluster = 0; // FAT32
  uint32_t targetRootClusters = 0;

  FatTable SourceTable();
  FatTable TargetTable();
  FileSystemKind Kind() const;
  const char* Name() const;

private:
  void CopyFat1216();
  void CopyFat32();
  void FreeImages();
};

class clFat12DriveFoldersClone : public clFatDriveFoldersClone {
public:
  explicit clFat12DriveFoldersClone(clCustomDriveCloneProcess* p) : clFatDriveFoldersClone(p, FatWidth12) {}
};

class clFat16DriveFoldersClone : public clFatDriveFoldersClone {
public:
  explicit clFat16DriveFoldersClone(clCustomDriveCloneProcess* p) : clFatDriveFoldersClone(p, FatWidth16) {}
};

class clFat32DriveFoldersClone : public clFatDriveFoldersClone {
public:
  explicit clFat32DriveFoldersClone(clCustomDriveCloneProcess* p) : clFatDriveFoldersClone(p, FatWidth32) {}
};

// Strategy factories: null when the source's layout cannot be read or no target layout exists (logged).
// With `noLayout` (the target partition could take the source's sectors as they are), a target
// layout that cannot be had, or that may not hold the source's data, gives null with the reason in
// it and no line in the log: the caller copies the partition sector by sector.
clCustomDriveClone* CreateFat12DriveClone(clCustomDriveCloneProcess* process, std::string* noLayout = nullptr);
clCustomDriveClone* CreateFat16DriveClone(clCustomDriveCloneProcess* process, std::string* noLayout = nullptr);
clCustomDriveClone* CreateFat32DriveClone(clCustomDriveCloneProcess* process, std::string* noLayout = nullptr);

// The source's first FAT into image; the error code (1 for a table that does not start as a FAT).
uint32_t LoadFat(clCustomDriveCloneProcess* process, FatWidth width, std::vector<uint8_t>& image);
// The first FAT's sectors; one that cannot be read is read from the second FAT where the volume keeps
// one in step with the first (a warning line names it). The first read error when neither reads.
uint32_t ReadFatImage(clCustomDriveCloneProcess* process, FatWidth width, uint8_t* image, uint32_t sectors);
// The source's boot area (FAT: its reserved sectors; exFAT: both boot regions) for the rebuild. A
// sector that cannot be read costs nothing where the rebuild writes it afresh (FAT32's FSInfo and
// backup boot sectors, exFAT's checksum sector and backup region) or its copy reads (FAT32's backup
// boot sectors and the first three, exFAT's two regions: a warning line); any other is left zeros, with
// an error line naming it (boot code: the volume and its files stand without it). Always 0.
uint32_t ReadSourceBootArea(clCustomDriveCloneProcess* process, FileSystemKind kind, uint8_t* area, uint32_t sectors);
// The target table to both FAT copies.
uint32_t WriteFat(clCustomDriveCloneProcess* process, const std::vector<uint8_t>& image);
// FAT12/16 root area of the source (malloc'd; caller frees).
uint8_t* FatLoadRoot(clCustomDriveCloneProcess* process, uint32_t* bytes, uint32_t* error);
uint8_t* AllocTargetRoot(clCustomDriveCloneProcess* process);
uint32_t WriteRoot(clCustomDriveCloneProcess* process, const uint8_t* root);
// The target's reserved area from the source's, with the target layout. freeClusters and nextFree
// go into a FAT32 FSInfo.
uint32_t RebuildBoot(clCustomDriveCloneProcess* process, FileSystemKind kind, uint32_t rootCluster,
                     uint32_t freeClusters, uint32_t nextFree);
// Reads the source FAT through the shared sector buffer (for the data hook).
void ReadFatSectors(clCustomDriveCloneProcess* process);
