// File-system-aware copy of an NTFS partition onto a target partition of any size that holds
// its used data: records in use and the clusters of copied files are carried over and laid out
// again from cluster 0, every file's data contiguous (holes kept); the target gets its own
// cluster bitmap, MFT bitmap, MFT, MFT mirror, log and boot sector, and each folder's index is
// rebuilt from the entries that remain.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clone/core/diskordercopy.h"
#include "clone/core/runlist.h"
#include "clone/core/prefetchchoice.h"
#include "clone/core/sectorprefetch.h"
#include "clone/core/volumegeometry.h"
#include "clone/ntfs/ntfsfilerecords.h"
#include "clone/ntfs/ntfshost.h"
#include "clone/ntfs/ntfsindex.h"
#include "clone/ntfs/ntfsmftcache.h"
#include "clone/ntfs/ntfsrecordstore.h"

constexpr uint32_t kClonePathChars = 32771;  // the shared current-path buffer, in UTF-16 units

// What the NTFS clone asks of the partition clone process that runs it. Sector and cluster
// numbers are relative to the partition; error results are 0 or a Win32 code.
class NtfsClonePartition {
 public:
  virtual ~NtfsClonePartition() = default;

  virtual const VolumeGeometry& SourceGeometry() = 0;
  virtual const VolumeGeometry& TargetGeometry() = 0;
  virtual const uint8_t* SourceBootSector() = 0;  // partition sector 0 of the source

  virtual int ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector,
                                 uint32_t sectors) = 0;
  virtual int CopyClusterList(const ClusterRunList* source, const ClusterRunList* target) = 0;
  // A partition that plans the cluster copies and makes them later, in disk order: the copies planned
  // so far are made by now (0, 1223 cancelled, or a write's code) ...
  virtual int FinishCopies() { return 0; }
  // ... and those planned onto the target from this cluster on are dropped (the clusters went back),
  // or onto these clusters (the walk writes them itself).
  virtual void DropCopiesFrom(uint64_t cluster) {}
  virtual int DropCopies(uint64_t cluster, uint64_t count) { return 0; }
  // Such a partition reads these source extents ahead of the walk, in disk order, and the walk's
  // reads of them come from memory (sectorprefetch.h).
  virtual void Prefetch(const std::vector<SectorExtent>& extents) {}
  // The copies planned from now on are for this item (a base record's number); the items a pass
  // could not read come back as losses. CopiesFailure: the code that keeps the copies from being
  // finished (a refused write), 0 while there is none.
  virtual void SetCopyItem(uint64_t item) {}
  virtual std::vector<DiskOrderLoss> TakeCopyLosses() { return std::vector<DiskOrderLoss>(); }
  virtual int CopiesFailure() { return 0; }
  // Reads back sectors the clone wrote to the target partition; 0 or the code.
  virtual int ReadTargetSectors(uint8_t* buffer, uint64_t sector, uint32_t count) { return 1; }
  virtual int WriteClusters(const uint8_t* buffer, uint64_t cluster, uint32_t clusters) = 0;
  virtual int WriteTargetSectors(const uint8_t* buffer, uint64_t sector, uint32_t count) = 0;
  // The partition's last sector (the backup boot sector), outside the copied clusters.
  virtual int WriteLastSector(const uint8_t* buffer, uint64_t sector) = 0;

  virtual uint32_t TargetHeads() = 0;
  virtual uint64_t TargetStartSector() = 0;  // on the target disk, for the boot sector
  virtual wchar_t SourceDriveLetter() = 0;   // 0 without one
  virtual const char* NewVolumeLabel() = 0;  // null to keep the source's

  virtual bool IsExcludedBuiltIn(const wchar_t* folderPath, const wchar_t* name, bool folder) = 0;
  virtual bool IsExcludedByUser(const wchar_t* fullPath) = 0;
  // Picks the patcher for the file at this path (the boot files); true when one was picked.
  virtual bool SelectFilePatcher(const wchar_t* path) = 0;
  // Runs the picked patcher once over the file's data, which it may replace, and drops it.
  virtual void PatchFileData(std::vector<uint8_t>& data, uint64_t* size) = 0;

  virtual bool FastMode() = 0;
  virtual bool Aborted() = 0;
  virtual void AddBytesRead(uint64_t bytes) = 0;
  virtual void AddBytesWritten(uint64_t bytes) = 0;
  // The shared current-path buffer (kClonePathChars units); the progress display reads it.
  virtual wchar_t* PathBuffer() = 0;
  // "[path] - text, Error(code)"; counts an error and marks the metadata problem.
  virtual void LogPathError(const wchar_t* path, const char* text, int code) = 0;
  virtual void LogWarning(const char* text) = 0;
};

// How an attribute just copied into a target record is adapted.
enum class NtfsCopyPolicy { kNormal, kBitmap, kMft, kMftMirror, kModifyData, kVolume, kBad, kBoot };

// What the next file's $DATA goes through on its way to the target.
// The system files whose contents the clone knows are loaded whole, and where the source cannot be
// read they get what NTFS gives them: a fresh (empty) log, the standard tables.
enum class NtfsDataPatch { kNone, kLogFile, kFilePatcher, kUpcase, kAttrDef };

// The target FILE records of one file while it is copied: owned buffers that reach the target MFT
// when the set goes out of scope (or is committed), unless the copy was undone.
struct TargetFileRecords : FileRecords {
  explicit TargetFileRecords(class NtfsPartitionClone& owner) : clone(owner) {}
  ~TargetFileRecords();
  TargetFileRecords(const TargetFileRecords&) = delete;
  TargetFileRecords& operator=(const TargetFileRecords&) = delete;
  NtfsPartitionClone& clone;
};

class NtfsPartitionClone : public NtfsCloneHost, private NtfsRecordSink, private NtfsMftReader {
 public:
  explicit NtfsPartitionClone(NtfsClonePartition& partition);
  ~NtfsPartitionClone() override;
  NtfsPartitionClone(const NtfsPartitionClone&) = delete;
  NtfsPartitionClone& operator=(const NtfsPartitionClone&) = delete;

  // The whole copy; 0 or the code of the failure that ended it (1223 cancelled, 112 full).
  int Clone();
  // Reads every metadata structure of the source (for the metadata image): the MFT, and the
  // folder indexes of every record in use.
  int ReadAllMetadata();

  // NtfsCloneHost
  const VolumeGeometry& SourceGeometry() const override { return p_.SourceGeometry(); }
  const VolumeGeometry& TargetGeometry() const override { return p_.TargetGeometry(); }
  int ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector,
                         uint32_t sectors) override;
  const ClusterRunList* MftRunList() const override { return mftRuns_; }
  uint64_t MftRecordCount() const override { return recordCount_; }
  uint8_t* MftImage() override { return sourceMft_.empty() ? nullptr : sourceMft_.data(); }
  bool CopyHeldRecord(uint64_t recordNumber, uint8_t* out) override;
  void MarkTargetRecord(uint64_t recordNumber) override;
  int TakeTargetClusters(uint64_t count, uint64_t* start) override;
  int WriteTargetClusters(const uint8_t* buffer, uint64_t cluster, uint32_t clusters) override;
  int DropPlannedCopies(uint64_t cluster, uint64_t count) override { return p_.DropCopies(cluster, count); }
  int CopyNonResidentAttribute(uint8_t* attribute, uint32_t room) override;

  // Memory the target MFT may hold before it goes out in pieces (tests set a small one).
  void SetTargetMftBudget(uint64_t bytes) { targetMftBudget_ = bytes; }
  // The largest source MFT that fast mode reads whole; a larger one is held in part within it.
  void SetFastMftLimit(uint64_t bytes) { fastMftLimit_ = bytes; }
  // Puts the set's records into the target MFT and empties the set.
  void CommitTargetRecords(FileRecords& target);

  // Clusters handed out go free again (a lost file's, an index's that shrank).
  void FreeClusters(uint64_t first, uint64_t count);
  // The copy cannot be finished (logged where it happened): the walk stops and nothing is written
  // that would make the target look whole.
  void Fail(int code) {
    if (failed_ == 0) failed_ = code;
  }
  bool Stopped() { return full_ || failed_ != 0 || p_.CopiesFailure() != 0; }
  // A file whose data a pass in disk order could not read (ntfslost.cpp): its code and the path its
  // data was planned under.
  struct LostRecord {
    int code = 0;
    std::wstring path;
  };

  // A system file (records 0 to 15, $Extend's indexes) that the clone can neither read nor make
  // again: the partition cannot be copied. Logs "NTFS system file [name] unreadable".
  void FailSystemFile(const char* name, int code);
  // Records 0 to 15 by their names (null for the reserved 12 to 15).
  static const char* SystemFileName(uint64_t recordNumber);

  // Where things landed, for tests and the log.
  uint64_t TargetClusterCount() const { return targetClusters_; }
  uint64_t NextTargetCluster() const { return cursor_; }
  // Reads of the source MFT's stream that reached the partition.
  uint64_t SourceMftReads() const { return mftReads_; }
  uint64_t TargetMftRecordsWrittenAlone() const { return targetMft_.AloneWrites(); }

 private:
  friend class NtfsFolderWalk;

  // Target layout and system files (ntfsclonelayout.cpp).
  int TouchSourceMft();
  int ReadMftBitmap(std::vector<uint8_t>& bitmap);
  void ExpectTargetRecords();
  int LoadMft();
  void ReleaseHeldRecords();
  int LoadMftCache(const uint8_t* bitmap, uint64_t bitmapBytes);
  // The index blocks of a folder's record, noted for the read-ahead of fast mode.
  void NoteIndexBlocks(uint8_t* record);
  int ReadMftBytes(uint8_t* buffer, uint64_t offset, uint64_t bytes) override;
  int AllocateTargetImages();
  int CreateTargetFileRecords(FileRecords& source, FileRecords& target);
  int WriteMftBytes(const uint8_t* data, uint64_t offset, uint32_t bytes) override;
  int ReadBackMftBytes(uint8_t* data, uint64_t offset, uint32_t bytes) override;
  // The records of a file as the target MFT holds them (an empty set when the slot is not in use).
  int ReadTargetRecords(uint64_t recordNumber, FileRecords& out);
  // Records the clone copies apart from the walk, which it cannot do without.
  static bool IsRootFile(uint64_t recordNumber);
  int CopyFileRecords(FileRecords& source, FileRecords& target);
  int CopyRecord(const RecordBuffer& source, RecordBuffer& target);
  int CopyMftRecord();
  int CopyRootFile(uint64_t recordNumber, NtfsCopyPolicy policy);

  // System files that cannot be read (ntfssystemfiles.cpp): records 0 to 3 from $MFTMirr, records
  // whose contents the clone knows made afresh; each stands in for the source's record from then on.
  int ReadRecordSectors(const ClusterRunList* list, uint64_t offset, uint8_t* record);
  int ReadMirrorRecord(uint64_t recordNumber, std::vector<uint8_t>& out);
  int ProvideSystemRecords();
  bool BuildFreshRecord(uint64_t recordNumber, std::vector<uint8_t>& out);
  // $Extend's $Reparse as a formatted volume has it, its $R index empty (the walk fills it) with room
  // for this many entries in its root.
  bool BuildFreshReparse(uint64_t reference, uint64_t parent, uint32_t entries, std::vector<uint8_t>& out);
  int CopyBootData(uint8_t* attribute, uint32_t room);
  // The data of a system file whose contents the clone knows: sectors that cannot be read (or that
  // the source does not hold) are marked in unknown, one byte a sector.
  int LoadSystemData(const uint8_t* attribute, std::vector<uint8_t>& data, std::vector<uint8_t>& unknown);
  void FillSystemData(NtfsDataPatch patch, std::vector<uint8_t>& data, uint64_t* size,
                      const std::vector<uint8_t>& unknown);
  void CopyReserveFiles();
  int CopyFolderOfCopied(FileRecords& source, FileRecords& target);
  int WriteTargetBuffer();
  void WriteBootSector(uint8_t* sector);
  // Gives back what a failed file copy took: its record bits and slots, and its clusters.
  void UndoFileCopy(FileRecords& target, uint64_t cursorBefore);
  void ReleaseClustersFrom(uint64_t cursorBefore);

  // Attribute policies and file data (ntfsclonedata.cpp).
  int ApplyPolicy(uint8_t* attribute, uint32_t room);
  int ModifyFileData(uint8_t* attribute, uint32_t room);
  int PatchResidentData(uint8_t* attribute, uint32_t room);
  void ApplyDataPatch(std::vector<uint8_t>& data, uint64_t* size);
  int SetVolumeName(uint8_t* attribute, uint32_t room);

  bool IsRecordCopied(uint64_t recordNumber) const;
  uint32_t TargetRecordBytes() const { return p_.TargetGeometry().fileRecordBytes; }
  uint32_t ClusterBytes() const { return p_.TargetGeometry().bytesPerCluster; }

  NtfsClonePartition& p_;
  std::vector<uint8_t> boot_;
  uint64_t recordCount_ = 0;
  ClusterRunList* mftRuns_ = nullptr;
  ClusterRunList* mftBitmapRuns_ = nullptr;
  std::vector<uint8_t> sourceMft_;  // fast mode only, the whole MFT when it is small enough
  NtfsMftCache mftCache_;           // fast mode with a larger MFT
  // Once those go (ReleaseHeldRecords): the records they held blanked, one bit each.
  std::vector<uint8_t> heldBlank_;
  uint64_t heldBlankRecords_ = 0;
  clPrefetchChoice indexBlocks_;  // of the folders that the read-ahead takes, while the MFT is loaded
  uint64_t mftReads_ = 0;
  std::vector<uint8_t> clusterBitmap_;
  uint64_t clusterBitmapBytes_ = 0;  // B: the $Bitmap data size
  uint64_t targetClusters_ = 0;      // N
  std::vector<uint8_t> mftBitmap_;
  uint64_t mftBitmapBytes_ = 0;  // M
  NtfsRecordStore targetMft_;
  uint64_t targetMftBudget_;
  uint64_t fastMftLimit_;
  uint64_t rootReference_ = 0;
  uint64_t objIdReference_ = ~uint64_t(0);
  uint64_t reparseReference_ = ~uint64_t(0);
  uint64_t reparseParent_ = 0;  // the folder its entry names ($Extend)
  uint64_t bitmapStart_ = 0, bitmapClusters_ = 0;
  uint64_t mirrorStart_ = 0, mirrorClusters_ = 0;
  uint64_t mftStart_ = 0, mftClusters_ = 0;
  uint64_t mftBitmapStart_ = 0, mftBitmapClusters_ = 0;
  uint64_t cursor_ = 0;
  bool full_ = false;  // a handout did not fit: the clone cannot succeed
  int failed_ = 0;     // a lost file could not be left out: the clone cannot succeed
  std::map<uint64_t, LostRecord> lost_;
  // The extension records of the record sets put into the target MFT (the few that have them), by base
  // record: a lost file's are taken from here, never from its attribute list on the target, whose
  // clusters may never have got their data.
  std::map<uint64_t, std::vector<uint64_t>> extensionsOf_;
  NtfsCopyPolicy policy_ = NtfsCopyPolicy::kNormal;
  NtfsDataPatch patch_ = NtfsDataPatch::kNone;
  uint32_t pathStart_ = 0;  // after the prefix
  // Source records that could not be read, as the mirror or the clone itself gives them.
  std::map<uint64_t, std::vector<uint8_t>> standIns_;
  // The system files among $Extend's entries the walk met ($Quota, $ObjId, $Reparse), by record.
  std::map<uint64_t, std::string> extendSystemFiles_;
  // The name of a system file by its record, null for any other record.
  const char* SystemFileOf(uint64_t recordNumber) const;
};
