// File-system-aware copy of FAT-family partitions: the target gets a fresh
// file system laid out for its own size and only the folders and files that
// pass the exclusion rules, each placed on consecutive target clusters in one
// ascending sequence. This header holds the strategy base with its entry
// operations and the folder walks (the copy, and the metadata read) that the
// FAT and exFAT strategies share: recursion, loop and depth guard, exclusion
// test, progress and cancel check are written here once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clone/core/driveclone.h"
#include "clone/core/runlist.h"

class clCustomFatDriveFoldersClone : public clCustomDriveClone {
public:
  using clCustomDriveClone::clCustomDriveClone;

  virtual uint32_t EntryLength(const uint8_t* entry, uint64_t bytesLeft) { return 0; }
  virtual bool IsCopyableEntry(const uint8_t* entry) { return false; }
  virtual uint32_t EntryAttributes(const uint8_t* entry) { return 0; }
  // Writes the name and a NUL (at most capacity units in all); returns its length.
  virtual uint32_t EntryName(const uint8_t* entry, wchar_t* name, uint32_t capacity) { return 0; }
  // The file's source clusters (null for an empty file or an invalid chain); size gets the entry's size.
  virtual ClusterRunList* EntryClusterList(const uint8_t* entry, uint64_t* size) { return nullptr; }
  // Takes count clusters from the next target cluster on as one chain; false (nothing taken) when the
  // target has no room for them.
  virtual bool AppendTargetChain(uint32_t count) { return false; }
  // Whether count more clusters fit on the target from the next target cluster on.
  virtual bool HasTargetRoom(uint64_t count) { return false; }
  virtual void SetEntryFirstCluster(uint8_t* entry, uint32_t cluster) {}
  virtual uint8_t* LoadFolder(const uint8_t* entry, uint32_t* bytes) { return nullptr; }

  // The first entry of a folder's unused tail: nothing after it is live.
  virtual bool IsEndEntry(const uint8_t* entry) { return false; }
  // A file whose data could not be copied keeps its entry with no clusters and size 0.
  virtual void ClearEntryData(uint8_t* entry) {}
  // A folder that could not be copied is dropped from its parent.
  virtual void MarkEntryDeleted(uint8_t* entry, uint32_t length) {}
  // The entry's first cluster on the source (to notice folders that contain themselves).
  virtual uint64_t EntrySourceCluster(const uint8_t* entry) { return 0; }
  // What the walk does with the entry group at entry, and the bytes it takes in the folder
  // (0 when the folder cannot be walked on from there).
  enum GroupVerdict { kCopyGroup, kCopyLastEntryOnly, kLeaveGroupOut };
  virtual GroupVerdict JudgeEntryGroup(const uint8_t* entry, uint64_t bytesLeft, uint32_t* length) {
    *length = EntryLength(entry, bytesLeft);
    return kCopyGroup;
  }
  // The name of the group's last entry alone (a FAT short name); 0 when it has none.
  virtual uint32_t LastEntryName(const uint8_t* entry, uint32_t length, wchar_t* name, uint32_t capacity) {
    return 0;
  }
  // The key under which no two entries of one folder may be copied (a FAT short name); empty when
  // names need no such check.
  virtual std::string EntryKey(const uint8_t* entry) { return std::string(); }
  // What is wrong with a group left out, for its error line; null when the line says enough.
  virtual const wchar_t* EntryDamage(const uint8_t* entry, uint32_t length) { return nullptr; }
  // A folder's entry in its parent carries no size.
  virtual void ClearFolderEntrySize(uint8_t* entry) {}

  // The bytes a subfolder's entry group takes in its parent's copy.
  virtual uint32_t FolderGroupLength(uint8_t* entry) { return EntryLength(entry, UINT32_MAX); }
  // A folder without clusters of its own (an empty exFAT folder) holds no ancestor: no loop test.
  virtual bool HasNoFolderClusters(uint64_t sourceCluster) { return false; }
  // Copies what opens every folder of this file system (FAT's "." and "..") from source to target
  // and gives its length; false when it is damaged and the folder cannot be copied.
  virtual bool CopyFolderStart(const uint8_t* source, uint32_t bytes, uint8_t* target, uint32_t* length) {
    *length = 0;
    return true;
  }
  // A folder's entries are copied: the source buffer goes away.
  virtual void EndFolderEntries() {}
  // The folder's copy has its clusters from ownCluster on: what points at itself and its parent.
  virtual void PlaceFolder(uint8_t* folder, uint32_t bytes, uint32_t parentCluster, uint32_t ownCluster) {}
  // The folder's copy is written: its entry in the parent points at it.
  virtual void FolderWritten(uint8_t* entry, uint32_t ownCluster, uint32_t clusters) {
    SetEntryFirstCluster(entry, ownCluster);
  }
  // Whether the metadata read walks into the folder of this entry group.
  virtual bool IsFolderToRead(const uint8_t* entry, uint32_t length);
  // The clusters of the folder this entry group names, for the read-ahead of folders; null when it
  // has none or they cannot be told (the walk reads that folder, and reports it, when it gets there).
  virtual ClusterRunList* FolderClusterList(const uint8_t* entry) { return nullptr; }
  // The target clusters a file's entry group was given, one chain from first on; false for none.
  virtual bool TargetChain(const uint8_t* entry, uint32_t* first, uint32_t* clusters) { return false; }
  // Gives such a chain back: its clusters are free on the target.
  virtual void FreeTargetChain(uint32_t first, uint32_t clusters) {}

  // The folder copies the walk holds in memory, to be written later (the root and the folders being
  // walked): a file lost by a pass in disk order is left out of them there, from any other folder on
  // the target. firstByte is the copy's place in the target partition.
  struct HeldFolder {
    uint64_t firstByte = 0;
    uint64_t bytes = 0;
    uint8_t* data = nullptr;
  };
  std::vector<HeldFolder> heldFolders;
  // Clusters given back after they were handed out (files lost in disk order).
  uint64_t freedClusters = 0;

  // Source first clusters of the folders being copied, root first.
  std::vector<uint64_t> folderStack;
};

// Deeper folders are not copied: the walk recurses once per level.
constexpr size_t kMaxFolderDepth = 1024;

bool ShouldCopyEntry(clCustomFatDriveFoldersClone* strategy, uint32_t attributes, uint32_t namePos,
                     uint32_t nameLength);
bool CopyFolderEntries(clCustomFatDriveFoldersClone* strategy, uint32_t pathEnd, const uint8_t* source,
                       uint32_t bytes, uint8_t* target, uint32_t capacity, uint32_t* written);
bool CopyRootFolder(clCustomFatDriveFoldersClone* strategy, uint32_t pathEnd, const uint8_t* source,
                    uint32_t bytes, uint8_t* target, uint32_t capacity, uint32_t* written);
bool CopyFolderFiles(clCustomFatDriveFoldersClone* strategy, uint8_t* folder, uint32_t bytes, uint32_t pathEnd);
uint32_t CopyFileData(clCustomFatDriveFoldersClone* strategy, uint8_t* entry);
bool CopyFolders(clCustomFatDriveFoldersClone* strategy, uint8_t* folder, uint32_t bytes, uint32_t ownCluster,
                 uint32_t pathEnd);
bool CopySubfolder(clCustomFatDriveFoldersClone* strategy, uint8_t* entry, uint32_t parentCluster,
                   uint32_t pathEnd);
// While the files are copied in disk order (diskordercopy.h): every file a pass could not read is left
// out of the target, as the copy as met leaves it out, its clusters given back, but the file whose
// copy is being planned (current, the target byte of its entry group): its loss's code is returned, 0
// when it was not lost. A loss that cannot be mended fails the partition's copy (the plan's Failure).
uint32_t LeaveOutLostFiles(clCustomFatDriveFoldersClone* strategy, uint64_t current);
// The last pass of the walk's copies: every lost file left out, the plan ended. False when the copy
// cannot be finished (cancelled, a write failed, a loss not mended).
bool FinishFolderCopies(clCustomFatDriveFoldersClone* strategy);
// Holds a folder copy in memory from byte firstByte of the target partition on, and lets it go.
void HoldFolder(clCustomFatDriveFoldersClone* strategy, uint64_t firstByte, uint64_t bytes, uint8_t* data);
void ReleaseFolder(clCustomFatDriveFoldersClone* strategy, const uint8_t* data);
// The target partition byte where a data cluster starts.
uint64_t TargetClusterByte(clCustomFatDriveFoldersClone* strategy, uint64_t cluster);
// The walk goes no further: the clone was cancelled, or its copies cannot be finished.
bool WalkStops(clCustomFatDriveFoldersClone* strategy);
// Reads every folder below this one, for the metadata image; folderStack holds the folder itself.
void ReadFolderTree(clCustomFatDriveFoldersClone* strategy, const uint8_t* folder, uint32_t bytes);
// While the files are copied in disk order (diskordercopy.h): reads the folders below this one (whose
// entries are given) ahead of the walk, level by level, each level in one pass in disk order
// (sectorprefetch.h).
void PrefetchFolders(clCustomFatDriveFoldersClone* strategy, const uint8_t* folder, uint32_t bytes);
