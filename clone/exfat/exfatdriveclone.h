// The exFAT folder clone: the target gets a fresh exFAT laid out for its own size (allocation bitmap,
// up-case table, root, then each folder's files and subfolders depth first, every stream on
// consecutive clusters) with the folders and files that pass the exclusion rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clone/exfat/exfatformat.h"
#include "clone/fat/fatfolderclone.h"

class clxFatDriveFoldersClone : public clCustomFatDriveFoldersClone {
public:
  using clCustomFatDriveFoldersClone::clCustomFatDriveFoldersClone;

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
  std::string EntryKey(const uint8_t* entry) override;
  const wchar_t* EntryDamage(const uint8_t* entry, uint32_t length) override;
  uint32_t FolderGroupLength(uint8_t* entry) override;
  bool HasNoFolderClusters(uint64_t sourceCluster) override { return sourceCluster == 0; }
  void EndFolderEntries() override { ForgetJudgedSet(); }
  void FolderWritten(uint8_t* entry, uint32_t ownCluster, uint32_t clusters) override;
  bool TargetChain(const uint8_t* entry, uint32_t* first, uint32_t* clusters) override;
  void FreeTargetChain(uint32_t first, uint32_t clusters) override;
  bool IsFolderToRead(const uint8_t* entry, uint32_t length) override;

  std::vector<uint8_t> sourceFat;
  std::vector<uint8_t> targetFat;
  uint32_t sourceRootCluster = 0;
  uint32_t targetRootCluster = 0;
  uint32_t targetRootClusters = 0;
  std::vector<uint8_t> targetBitmap; // whole clusters
  uint32_t bitmapBytes = 0;

  ExFatTable SourceTable();
  ExFatTable TargetTable();
  // Clusters of the target's heap (the bitmap's bits).
  uint64_t TargetClusterCount() const;
  // While the root's sets are judged: the bitmap, up-case, label and the benign system entries
  // belong there and nowhere else.
  bool judgingRoot = false;
  // The source's up-case table, every UTF-16 unit mapped (empty when it could not be read), and
  // whether it was read whole and matches its entry's checksum.
  std::vector<uint16_t> upcase;
  bool upcaseSound = false;
  // The read error that kept the source's table from being read (0: read, or never tried); such a
  // table is written afresh as the standard one.
  uint32_t upcaseReadError = 0;
  void LoadUpcase(const uint8_t* root, uint32_t bytes);
  bool NameLengthHolds(const uint8_t* set, uint32_t length);
  bool NameHashHolds(const uint8_t* set, uint32_t length);

private:
  // The set last judged, its length in the folder and what is wrong with it (null: sound). The names
  // of a set are read no further than that length.
  const uint8_t* judgedSet = nullptr;
  uint32_t judgedLength = 0;
  const wchar_t* judgedDamage = nullptr;
  // Once its folder's entries are copied: the buffer is freed, and its address may come back.
  void ForgetJudgedSet() { judgedSet = nullptr; judgedDamage = nullptr; }

  void CopyVolume();
  bool BuildRoot(const uint8_t* root, uint32_t rootBytes, uint8_t* target, uint32_t capacity, uint32_t pathEnd,
                 uint32_t* written);
  uint32_t WriteBootRegions();
  bool WriteStandardUpcase(const uint8_t* sourceEntry, uint8_t* targetEntry);
  void ReadSystemStreams(const uint8_t* root, uint32_t bytes);
  void FreeImages();
};

// Null when the source's boot sector does not describe a sound exFAT or no target layout exists.
// `noLayout` as for the FAT factories (fatdriveclone.h).
clCustomDriveClone* CreateExFatDriveClone(clCustomDriveCloneProcess* process, std::string* noLayout = nullptr);
