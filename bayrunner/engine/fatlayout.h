// FAT12/16/32 volumes read and written raw while locked: each source and target file's clusters
// found through the folders above it, every target file given exactly the clusters its source
// needs, its directory entry set, and the changed folders and FATs written back at the end.
#pragma once

#include <cstdint>
#include <vector>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/extentlist.h"
#include "bayrunner/engine/fatlayoutparse.h"
#include "clone/fat/fattable.h"

// The boot sector's fields (FatBootFields) with the sectors read for them.
struct FatVolumeState : FileSystemState, FatBootFields {
  ~FatVolumeState() override;
  uint8_t* boot = nullptr;
  uint32_t sectorBytes = 0;
  uint8_t* fat = nullptr;
  bool fatChanged = false;

  // A view of the FAT bounded by the cluster count, so that no walk or allocation reaches entries
  // past the last data cluster however large the FAT is.
  FatTable Table();
};

struct FatDirData : LayoutData {
  ~FatDirData() override;
  ExtentList* extents = nullptr;  // null for the FAT12/16 root
  uint32_t length = 0;
  uint8_t* data = nullptr;
  bool changed = false;
};

struct FatFileData : LayoutData {
  ~FatFileData() override { delete extents; }
  const ExtentList* Extents() const override { return extents; }
  ExtentList* extents = nullptr;
};

// A data routine of the hardware copy (datacopy.h).
typedef int (*DataRoutine)(CopyDrive* source, CopyDrive* target, CopyRecord* record);

int LoadDriveFat(CopyDrive* drive);
int ReadFatFolder(CopyDrive* drive, FileItem* folder);
int ReadFatFile(CopyDrive* drive, FileItem* file);
int CopyIntoFat(CopyDrive* source, CopyDrive* target, CopyRecord* record, DataRoutine data);
int WriteFatFolder(CopyDrive* drive, FileItem* folder);
int WriteFatTables(CopyDrive* drive);
void ReleaseFat(CopyDrive* drive, FileItem* root);

// The extents of an item whose layout data is loaded (FAT or NTFS), or null.
const ExtentList* ItemExtents(const FileItem* item);
// Frees the layout data of every item below the root.
void ReleaseLayoutData(FileItem* root);
