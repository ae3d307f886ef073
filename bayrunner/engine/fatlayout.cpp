/*
 * Gives the copy engine its FAT view of a drive. LoadDriveFat reads the boot sector and the first
 * FAT into a FatVolumeState hung on drive->state; every later call reaches the state through that
 * pointer, so LoadDriveFat must come first. ReadFatFolder and ReadFatFile attach directory bytes
 * or cluster extents to FileItems as layout data, and CopyIntoFat fits a target file's chain to
 * its source size and runs the data routine. Changes stay in memory until WriteFatFolder and
 * WriteFatTables write them back. ReleaseFat frees the layout data and the state.
 */
#include "bayrunner/engine/fatlayout.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clone/boot/bootsector.h"
#include "clone/core/filesystemkind.h"
#include "clone/fat/fatentry.h"
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"
#include "lib/base/textutil.h"

namespace {

FatVolumeState* FatStateOf(CopyDrive* drive) { return static_cast<FatVolumeState*>(drive->state); }

// dynamic_cast gives null when the item's layout is of another kind, and callers treat that as not
// found.
FatDirData* DirOf(FileItem* item) { return dynamic_cast<FatDirData*>(item->layout); }
FatFileData* FileOf(FileItem* item) { return dynamic_cast<FatFileData*>(item->layout); }

// Copies each parsed entry's offset, attributes and first cluster onto the child of the same name.
// Entries with no such child are skipped.
void FindFolderItems(FileItem* folder, const uint8_t* data, uint32_t length) {
  std::vector<FatFolderItem> items;
  ParseFatFolderItems(data, length, &items);
  for (const FatFolderItem& item : items)
    if (FileItem* child = FindChild(folder, item.name.c_str())) {
      child->entryOffset = int32_t(item.entryOffset);
      child->attributes = item.attributes;
      child->firstCluster = item.firstCluster;
    }
}

int ChainExtents(FatVolumeState* st, uint32_t first, uint64_t dataSize, ExtentList** out) {
  *out = nullptr;
  // Clusters 0 and 1 are not data clusters, so such a start means there is no chain.
  if (first < 2) return ERROR_FILE_NOT_FOUND;
  FatTable t = st->Table();
  ClusterRunList* list = ChainRunList(t, st->clusterCount + 1, first);
  // An unreadable chain fails with 1. The run list is freed once the extents are built.
  if (!list) return 1;
  ExtentList* ex = BuildExtentList(list, st->clusterBytes, st->dataOffset, true, dataSize);
  FreeRunList(list);
  if (!ex) return ERROR_NO_SYSTEM_RESOURCES;
  *out = ex;
  return 0;
}

// Links a chain's old runs again, its last cluster holding the end value it had.
void RelinkChain(FatTable& t, const ClusterRunList* runs, uint32_t endValue) {
  for (uint32_t i = 0; i < runs->runCount; ++i) {
    const uint32_t start = uint32_t(runs->runs[i].startCluster), count = uint32_t(runs->runs[i].clusterCount);
    LinkRun(t, start, count - 1);
    SetFatEntry(t, start + count - 1, i + 1 < runs->runCount ? uint32_t(runs->runs[i + 1].startCluster) : endValue);
  }
}

// Rounds up. Example: 4097 bytes with 4096-byte clusters need 2 clusters, and 0 bytes need none.
uint64_t FatClustersFor(uint64_t bytes, uint32_t clusterBytes) { return bytes ? (bytes - 1) / clusterBytes + 1 : 0; }

int SetFatDirEntry(FileItem* t, uint32_t first, uint32_t size) {
  FatDirData* dir = t->parent ? DirOf(t->parent) : nullptr;
  // The entry must lie wholly inside the parent's loaded directory bytes.
  if (!dir || t->entryOffset < 0 || uint64_t(t->entryOffset) + kFatEntryBytes > dir->length) return ERROR_FILE_NOT_FOUND;
  uint8_t* e = dir->data + t->entryOffset;
  // The first cluster is split into a high word at byte 20 and a low word at byte 26. The
  // directory is marked changed only when a field differs, so untouched folders are not written
  // back.
  if (first != (uint32_t(Get16(e + 20)) << 16 | Get16(e + 26))) {
    SetFatEntryFirstCluster(e, first);
    dir->changed = true;
  }
  t->firstCluster = first;
  if (size != Get32(e + 28)) {
    SetFatEntrySize(e, size);
    dir->changed = true;
  }
  t->size = size;
  return 0;
}

}  // namespace

FatVolumeState::~FatVolumeState() {
  free(boot);
  free(fat);
}

FatTable FatVolumeState::Table() {
  FatTable t;
  t.width = width;
  t.bytes = fat;
  const uint64_t entries = uint64_t(clusterCount) + 2;
  // FAT12 packs 1.5 bytes per entry, rounded up, so 1002 entries take 1503 bytes. The result is
  // clamped to the FAT's size on disk.
  uint64_t bytes = width == FatWidth32 ? entries * 4 : width == FatWidth16 ? entries * 2 : (entries * 3 + 1) / 2;
  t.size = bytes < fatBytes ? bytes : fatBytes;
  return t;
}

FatDirData::~FatDirData() {
  delete extents;
  free(data);
}

const ExtentList* ItemExtents(const FileItem* item) { return item->layout ? item->layout->Extents() : nullptr; }

void ReleaseLayoutData(FileItem* item) {
  // Children are released first, so the whole subtree loses its layout data.
  for (FileItem* c = item->firstChild; c; c = c->next) ReleaseLayoutData(c);
  delete item->layout;
  item->layout = nullptr;
}

int LoadDriveFat(CopyDrive* drive) {
  FatVolumeState* st = new (std::nothrow) FatVolumeState;
  if (!st) return ERROR_NO_SYSTEM_RESOURCES;
  // The state is attached before any read, so ReleaseFat frees it after a failure too.
  drive->state = st;
  int e = ReadDriveBootSector(drive, &st->boot, &st->sectorBytes);
  if (e) return e;
  // A null boot sector means there was no bay or sector size, so nothing was read.
  if (!st->boot) return 1;
  // Any kind other than FAT12 or FAT16 is read as FAT32.
  const FatWidth width = drive->kind == FsFat12 ? FatWidth12 : drive->kind == FsFat16 ? FatWidth16 : FatWidth32;
  if (ParseFatBootFields(st->boot, st->sectorBytes, width, st)) return 1;
  st->fat = static_cast<uint8_t*>(malloc(st->fatBytes));
  if (!st->fat) return ERROR_NO_SYSTEM_RESOURCES;
  // Only the first FAT copy is read; WriteFatTables later writes it over every copy.
  return ReadVolume(drive, st->firstFatOffset, st->fat, st->fatBytes);
}

int ReadFatFolder(CopyDrive* drive, FileItem* folder) {
  // A folder that is already loaded is kept as it is, so reading it again costs nothing.
  if (folder->layout) return 0;
  FatVolumeState* st = FatStateOf(drive);
  FatDirData* dir = new (std::nothrow) FatDirData;
  if (!dir) return ERROR_NO_SYSTEM_RESOURCES;
  int e = 0;
  // FAT12 and FAT16 roots sit in a fixed area and get no extents. WriteFatFolder uses the missing
  // extents to tell them apart.
  if (folder->isRoot && st->width != FatWidth32) {
    dir->length = st->rootBytes;
    dir->data = static_cast<uint8_t*>(malloc(dir->length ? dir->length : 1));
    e = dir->data ? ReadVolume(drive, st->rootOffset, dir->data, dir->length) : ERROR_NO_SYSTEM_RESOURCES;
  } else {
    if (folder->isRoot) {
      folder->firstCluster = st->rootCluster;
      folder->entryOffset = 0;
    }
    if (folder->firstCluster == ~uint64_t(0)) e = ERROR_FILE_NOT_FOUND;
    else e = ChainExtents(st, uint32_t(folder->firstCluster), 0, &dir->extents);
    // An empty chain, or one over 256 MiB, fails with 1.
    if (!e && (dir->extents->totalBytes == 0 || dir->extents->totalBytes > 0x10000000)) e = 1;
    if (!e) {
      dir->length = uint32_t(dir->extents->totalBytes);
      dir->data = static_cast<uint8_t*>(malloc(dir->length));
      if (!dir->data) e = ERROR_NO_SYSTEM_RESOURCES;
      for (uint32_t i = 0; !e && i < dir->extents->count; ++i) {
        const Extent& x = dir->extents->entries[i];
        // Each extent's bytes land at their file position, so the buffer holds the folder in
        // order.
        e = ReadVolume(drive, x.offset, dir->data + x.start, uint32_t(x.length));
      }
    }
  }
  if (e) {
    delete dir;
    return e;
  }
  folder->layout = dir;
  FindFolderItems(folder, dir->data, dir->length);
  return 0;
}

int ReadFatFile(CopyDrive* drive, FileItem* file) {
  if (file->layout) return 0;
  // An all-ones first cluster marks a file whose entry was not found.
  if (file->firstCluster == ~uint64_t(0)) return ERROR_FILE_NOT_FOUND;
  FatVolumeState* st = FatStateOf(drive);
  FatFileData* data = new (std::nothrow) FatFileData;
  if (!data) return ERROR_NO_SYSTEM_RESOURCES;
  if (file->firstCluster >= 2) {
    int e = ChainExtents(st, uint32_t(file->firstCluster), file->size, &data->extents);
    // The chain must hold exactly the clusters the size needs. Example: a size of 10000 with
    // 4096-byte clusters needs 3.
    if (!e && (data->extents->totalBytes / st->clusterBytes != FatClustersFor(file->size, st->clusterBytes))) e = 1;
    if (e) {
      delete data;
      return e;
    }
  } else if (file->exists && file->size) {
    delete data;
    return ERROR_FILE_NOT_FOUND;
  }
  file->layout = data;
  return 0;
}

int CopyIntoFat(CopyDrive* source, CopyDrive* target, CopyRecord* record, DataRoutine routine) {
  FatVolumeState* st = FatStateOf(target);
  FileItem* s = record->sourceItem;
  FileItem* t = record->targetItem;
  FatFileData* tf = FileOf(t);
  if (!tf) return ERROR_FILE_NOT_FOUND;
  // FAT entries hold a 32-bit size, so the source size is taken at that width.
  const uint32_t size = uint32_t(s->size);
  const uint64_t n = FatClustersFor(size, st->clusterBytes);
  // m is the number of clusters the target holds now, and n the number the source size needs.
  const uint64_t m = tf->extents ? tf->extents->totalBytes / st->clusterBytes : 0;
  const uint32_t first = tf->extents ? uint32_t(t->firstCluster) : 0;
  FatTable table = st->Table();
  const uint32_t entries = st->clusterCount + 2;
  // With the same cluster count the chain is reused as it stands and only the entry's size is set.
  // first is 0 when the target has no chain.
  if (n == m) {
    int e = routine(source, target, record);
    if (!e) e = SetFatDirEntry(t, first, size);
    return e;
  }
  // With no chain yet, a new one of n clusters is allocated. An allocation failure is
  // ERROR_DISK_FULL unless memory ran out.
  if (m == 0) {
    bool noMemory = false;
    uint32_t chain = AllocateChain(table, entries, uint32_t(n), &noMemory);
    if (!chain) return noMemory ? ERROR_NO_SYSTEM_RESOURCES : ERROR_DISK_FULL;
    st->fatChanged = true;
    int e = ChainExtents(st, chain, size, &tf->extents);
    if (!e) {
      t->firstCluster = chain;
      e = routine(source, target, record);
    }
    if (!e) e = SetFatDirEntry(t, chain, size);
    if (e) {
      // No entry points at the new chain: give it back rather than leave it lost.
      FreeChain(table, chain);
      delete tf->extents;
      tf->extents = nullptr;
      t->firstCluster = 0;
    }
    return e;
  }
  // An existing chain is cut, grown or freed only as far as its entry follows: on a failure the
  // chain goes back to its old clusters and every cluster taken for it is free again. The old chain
  // is kept as its runs, so that this costs what the file's pieces do, not a copy of the whole FAT.
  RunListPtr old(ChainRunList(table, st->clusterCount + 1, first));
  if (!old || !old->runCount) return ERROR_NO_SYSTEM_RESOURCES;  // the same chain gave the extents
  const ClusterRun& tail = old->runs[old->runCount - 1];
  // The value in the old chain's last entry, which RelinkChain puts back if the change is undone.
  const uint32_t endValue = GetFatEntry(table, uint32_t(tail.startCluster + tail.clusterCount - 1));
  const bool changedBefore = st->fatChanged;
  // Frees whatever chain now starts at first, relinks the old runs, restores the changed flag, and
  // then returns e.
  auto undo = [&](int e) {
    FreeChain(table, first);
    RelinkChain(table, old.get(), endValue);
    st->fatChanged = changedBefore;
    return e;
  };
  // When the size needs no clusters, the chain is freed and the entry points at cluster 0.
  if (n == 0) {
    FreeChain(table, first);
    st->fatChanged = true;
    int e = SetFatDirEntry(t, 0, size);
    if (e) return undo(e);
    delete tf->extents;
    tf->extents = nullptr;
    return 0;
  }
  bool noMemory = false;
  // ResizeChain works on the in-memory FAT. On failure, undo puts the old chain back.
  if (!ResizeChain(table, first, entries, uint32_t(n), &noMemory))
    return undo(noMemory ? ERROR_NO_SYSTEM_RESOURCES : ERROR_DISK_FULL);
  st->fatChanged = true;
  ExtentList* x = nullptr;
  int e = ChainExtents(st, first, size, &x);
  if (e) return undo(e);
  e = SetFatDirEntry(t, first, size);
  if (e) {
    delete x;
    return undo(e);
  }
  delete tf->extents;
  tf->extents = x;
  // The data routine runs only after the chain and the entry are final. Its error is returned
  // without undoing them.
  return routine(source, target, record);
}

int WriteFatFolder(CopyDrive* drive, FileItem* folder) {
  FatDirData* dir = DirOf(folder);
  // Only folders that were loaded and changed are written.
  if (!dir || !dir->changed) return 0;
  FatVolumeState* st = FatStateOf(drive);
  int e = 0;
  if (!dir->extents) e = WriteVolume(drive, st->rootOffset, dir->data, dir->length);
  else
    for (uint32_t i = 0; !e && i < dir->extents->count; ++i) {
      const Extent& x = dir->extents->entries[i];
      e = WriteVolume(drive, x.offset, dir->data + x.start, uint32_t(x.length));
    }
  // changed is cleared only on success, so a folder that failed is written again on a later call.
  if (!e) dir->changed = false;
  return e;
}

namespace {
void LogFsInfo(const CopyDrive* drive, const char* what, uint32_t number) {
  char line[160];
  snprintf(line, sizeof line, "Bayrunner: FSInfo of drive %c: left alone: %s %u\n", drive->letter ? drive->letter : '?', what,
           unsigned(number));
  OutputDebugStringA(line);
}
}  // namespace

int WriteFatTables(CopyDrive* drive) {
  FatVolumeState* st = FatStateOf(drive);
  if (!st) return 1;
  if (!st->fatChanged) return 0;
  for (uint32_t i = 0; i < st->numberOfFats; ++i) {
    // Each FAT copy lies fatBytes after the one before it.
    int e = WriteVolume(drive, st->firstFatOffset + uint64_t(i) * st->fatBytes, st->fat, st->fatBytes);
    if (e) return e;
  }
  // The FSInfo sector only carries hints: a number or a sector that is not what it should be is
  // left alone rather than written over whatever lies there.
  const uint32_t fsInfo = st->width == FatWidth32 ? FsInfoSectorNumber(st->boot, st->sectorBytes) : 0;
  // When no FSInfo sector number is usable, the logged value is the one read from boot sector
  // offset 48.
  if (st->width == FatWidth32 && !fsInfo)
    LogFsInfo(drive, "sector number outside the reserved area", st->sectorBytes >= 50 ? Get16(st->boot + 48) : 0);
  if (fsInfo) {
    // The sector number is scaled by bytesPerSector, while the read and the write use the bay's
    // sector size.
    const uint64_t at = uint64_t(fsInfo) * st->bytesPerSector;
    zerk::HeapBlock<uint8_t> sector(static_cast<uint8_t*>(calloc(1, st->sectorBytes)));
    if (!sector) return ERROR_NO_SYSTEM_RESOURCES;
    int e = ReadVolume(drive, at, sector.get(), st->sectorBytes);
    if (!e && !IsFsInfoSector(sector.get(), st->sectorBytes)) {
      LogFsInfo(drive, "no FSInfo signatures in sector", fsInfo);
    } else if (!e) {
      InitFat32FsInfo(sector.get());
      e = WriteVolume(drive, at, sector.get(), st->sectorBytes);
    }
    if (e) return e;
  }
  // The flag is cleared only after every FAT copy and the FSInfo step have succeeded, so a failure
  // leaves the FAT marked for another try.
  st->fatChanged = false;
  return 0;
}

void ReleaseFat(CopyDrive* drive, FileItem* root) {
  // Layout data is freed before the state, and drive->state is nulled, so a later WriteFatTables
  // fails with 1.
  if (root) ReleaseLayoutData(root);
  delete drive->state;
  drive->state = nullptr;
}
