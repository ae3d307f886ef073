// The NTFS partition clone: source MFT, target images, system records and the final writes.
#include <algorithm>
#include <cstring>
#include <new>

#include "clone/boot/bootsector.h"
#include "clone/core/bitmap.h"
#include "clone/ntfs/ntfsclone.h"
#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsfolderwalk.h"
#include "clone/ntfs/ntfslog.h"
#include "lib/base/lebytes.h"


namespace {

constexpr uint64_t kNoReference = ~uint64_t(0);
constexpr uint64_t kRecordMft = 0, kRecordMftMirr = 1, kRecordLogFile = 2, kRecordVolume = 3, kRecordRoot = 5,
                   kRecordBitmap = 6, kRecordBoot = 7, kRecordBadClus = 8, kFirstUserRecord = 16;

// Fast mode reads the whole source MFT at once only up to this; of a larger one it holds the
// records (without their slack, compressed) that fit this much memory, and reads the rest on
// demand with kMftPieces recent pieces of at most kMftPieceBytes (few: compressed, the records
// of 300,000 files fit, and the pieces' memory is better spent on records).
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr uint64_t kFastMftLimit = 96ull << 20;
#else
constexpr uint64_t kFastMftLimit = 32ull << 20;
#endif
constexpr uint64_t kMftPieceBytes = 1ull << 20;
constexpr size_t kMftPieces = 8;

// The target MFT is written out in pieces beyond this.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr uint64_t kTargetMftBudget = 64ull << 20;
#else
constexpr uint64_t kTargetMftBudget = 32ull << 20;
#endif

uint64_t LayoutRoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

bool Allocate(std::vector<uint8_t>& buffer, uint64_t bytes) {
  if (bytes > SIZE_MAX / 2) return false;
  try {
    buffer.assign(size_t(bytes), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

NtfsPartitionClone::NtfsPartitionClone(NtfsClonePartition& partition)
    : p_(partition), targetMftBudget_(kTargetMftBudget), fastMftLimit_(kFastMftLimit) {}

TargetFileRecords::~TargetFileRecords() { clone.CommitTargetRecords(*this); }

void NtfsPartitionClone::CommitTargetRecords(FileRecords& target) {
  if (!target.base.Empty()) targetMft_.Put(NtfsReferenceNumber(target.baseReference), target.base.Data());
  if (!target.base.Empty() && !target.extensionReferences.empty()) {
    try {
      extensionsOf_[NtfsReferenceNumber(target.baseReference)] = target.extensionReferences;
    } catch (const std::bad_alloc&) {
      Fail(1450);
    }
  }
  for (size_t i = 0; i < target.extensions.size() && i < target.extensionReferences.size(); ++i) {
    if (!target.extensions[i].Empty()) {
      targetMft_.Put(NtfsReferenceNumber(target.extensionReferences[i]), target.extensions[i].Data());
    }
  }
  target.Clear();
}

int NtfsPartitionClone::WriteMftBytes(const uint8_t* data, uint64_t offset, uint32_t bytes) {
  const VolumeGeometry& t = p_.TargetGeometry();
  const uint64_t sector = mftStart_ * (t.bytesPerCluster / t.bytesPerSector) + offset / t.bytesPerSector;
  // The MFT is the volume's, not the file being walked: a write of it that a target refuses names the
  // volume's root.
  wchar_t* path = p_.PathBuffer();
  const wchar_t kept = path[pathStart_];
  path[pathStart_] = 0;
  const int code = p_.WriteTargetSectors(data, sector, bytes / t.bytesPerSector);
  path[pathStart_] = kept;
  return code;
}

// The few records read after the walk come from the disk again, but one that was held blanked (it
// failed its check) still reads as not in use, as it did while held: no second line for it, and no
// system file failed for a record the walk passed over.
void NtfsPartitionClone::ReleaseHeldRecords() {
  const uint32_t bytes = p_.SourceGeometry().fileRecordBytes;
  const uint64_t count = !sourceMft_.empty() ? recordCount_ : mftCache_.Loaded() ? mftCache_.HeldRecords() : 0;
  std::vector<uint8_t> blank;
  try {
    blank.assign(size_t((count + 7) / 8), 0);
  } catch (const std::bad_alloc&) {
    return;  // they stay held
  }
  for (uint64_t n = 0; n < count; ++n) {
    const bool held = !sourceMft_.empty() ? memcmp(sourceMft_.data() + n * bytes, "FILE", 4) != 0 : mftCache_.HeldBlank(n);
    if (held) BitmapSetBit(blank.data(), n);
  }
  heldBlank_.swap(blank);
  heldBlankRecords_ = count;
  std::vector<uint8_t>().swap(sourceMft_);
  mftCache_.Clear();
}

bool NtfsPartitionClone::CopyHeldRecord(uint64_t recordNumber, uint8_t* out) {
  const auto standIn = standIns_.find(recordNumber);
  if (standIn != standIns_.end()) {
    memcpy(out, standIn->second.data(), standIn->second.size());
    return true;
  }
  if (mftCache_.CopyHeld(recordNumber, out)) return true;
  if (recordNumber >= heldBlankRecords_ || !BitmapTestBit(heldBlank_.data(), recordNumber)) return false;
  memset(out, 0, p_.SourceGeometry().fileRecordBytes);
  return true;
}

NtfsPartitionClone::~NtfsPartitionClone() {
  FreeRunList(mftRuns_);
  FreeRunList(mftBitmapRuns_);
}

int NtfsPartitionClone::ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector,
                                           uint32_t sectors) {
  if (list != mftRuns_) return p_.ReadRunListSectors(list, buffer, firstSector, sectors);
  const uint64_t sectorBytes = p_.SourceGeometry().bytesPerSector;
  if (mftCache_.Loaded()) return mftCache_.ReadStream(*this, buffer, firstSector * sectorBytes, sectors * sectorBytes);
  ++mftReads_;
  return p_.ReadRunListSectors(list, buffer, firstSector, sectors);
}

int NtfsPartitionClone::ReadMftBytes(uint8_t* buffer, uint64_t offset, uint64_t bytes) {
  const uint32_t sectorBytes = p_.SourceGeometry().bytesPerSector;
  ++mftReads_;
  int code = p_.ReadRunListSectors(mftRuns_, buffer, offset / sectorBytes, uint32_t(bytes / sectorBytes));
  if (code == 0) p_.AddBytesRead(bytes);
  return code;
}

// An MFT too large to be read whole: the records that fit the limit are held, read in record
// order, whatever order the walk then asks for them in.
int NtfsPartitionClone::LoadMftCache(const uint8_t* bitmap, uint64_t bitmapBytes) {
  const VolumeGeometry& g = p_.SourceGeometry();
  // Pieces of 1 MiB; smaller ones below a small limit, so that they take a small share of it.
  const uint64_t unit = std::max(g.bytesPerCluster, g.fileRecordBytes);
  NtfsMftCacheShape shape;
  shape.recordCount = recordCount_;
  shape.recordBytes = g.fileRecordBytes;
  shape.streamBytes = mftRuns_->totalClusters * g.bytesPerCluster;
  shape.budgetBytes = fastMftLimit_;
  shape.pieceBytes = LayoutRoundUp(std::max(std::min(kMftPieceBytes, fastMftLimit_ / (4 * kMftPieces)), unit), unit);
  shape.recentPieces = kMftPieces;
  return mftCache_.Load(*this, shape, bitmap, bitmapBytes * 8, [this](uint8_t* record) { NoteIndexBlocks(record); });
}

// Fast mode knows every folder before the walk meets it (in name order, their blocks all over the
// disk): their $I30 blocks are read ahead in disk order. A folder whose runs are damaged, or that
// keeps them in extension records, is left to the walk, which reports what it finds.
void NtfsPartitionClone::NoteIndexBlocks(uint8_t* record) {
  const VolumeGeometry& g = p_.SourceGeometry();
  const uint16_t flags = Get16(record + ntfsfile::kFlags);
  if ((flags & (ntfsfile::kInUse | ntfsfile::kDirectory)) != (ntfsfile::kInUse | ntfsfile::kDirectory) ||
      Get64(record + ntfsfile::kBaseReference) != 0 || g.bytesPerSector == 0)
    return;
  const uint8_t* a = NtfsFindNonResidentByKey(record, g.fileRecordBytes, AttributeKey::Make(kAttrIndexAllocation, u"$I30"));
  if (!a || AttrHighestVcn(a) == kNtfsNoVcn || AttrHighestVcn(a) < AttrLowestVcn(a)) return;
  const uint32_t length = AttrLength(a), offset = AttrRunsOffset(a);
  if (offset >= length) return;
  const uint32_t count = NtfsDecodeDataRuns(nullptr, a + offset, length - offset, 0, AttrHighestVcn(a));
  RunListPtr runs(count ? AllocateRunList(count) : nullptr);
  if (!runs) return;
  NtfsDecodeDataRuns(runs.get(), a + offset, length - offset, 0, AttrHighestVcn(a));
  const uint64_t perCluster = g.bytesPerCluster / g.bytesPerSector;
  try {
    for (uint32_t i = 0; i < runs->runCount; ++i) {
      const ClusterRun& r = runs->runs[i];
      if (IsSparseRun(r) || r.startCluster < g.firstDataCluster || r.clusterCount * perCluster > UINT32_MAX) continue;
      indexBlocks_.Add({(r.startCluster - g.firstDataCluster) * perCluster + g.firstDataSector,
                        uint32_t(r.clusterCount * perCluster)});
    }
  } catch (const std::bad_alloc&) {
  }
}

void NtfsPartitionClone::MarkTargetRecord(uint64_t recordNumber) {
  if (recordNumber < recordCount_) BitmapSetBit(mftBitmap_.data(), recordNumber);
}

bool NtfsPartitionClone::IsRecordCopied(uint64_t recordNumber) const {
  return recordNumber < recordCount_ && BitmapTestBit(mftBitmap_.data(), recordNumber);
}

// Every cluster handed out lies inside the target's cluster count: a partition whose used data
// does not fit fails as a whole with "disk full" instead of writing past its end.
int NtfsPartitionClone::TakeTargetClusters(uint64_t count, uint64_t* start) {
  if (full_ || count > targetClusters_ - cursor_) {
    if (!full_) NtfsLogErrorCode("NTFS Clone - target partition full", kNtfsTargetFullCode);
    full_ = true;
    return 112;
  }
  *start = cursor_;
  BitmapSetRange(clusterBitmap_.data(), cursor_, count);
  cursor_ += count;
  return 0;
}

int NtfsPartitionClone::WriteTargetClusters(const uint8_t* buffer, uint64_t cluster, uint32_t clusters) {
  if (clusters == 0) return 0;
  return p_.WriteClusters(buffer, cluster, clusters);
}

int NtfsPartitionClone::TouchSourceMft() {
  const VolumeGeometry& g = p_.SourceGeometry();
  const uint64_t mftStart = Get64(boot_.data() + 0x30);
  if (mftStart == ~uint64_t(0)) {
    NtfsLogDamageCode("NTFS TouchSourceMft - MftStart fail", 1);
    return 1;
  }
  const uint32_t bytes = g.fileRecordBytes;
  const uint32_t sectors = std::max(1u, bytes / g.bytesPerSector);
  RecordBuffer record;
  if (!record.Allocate(std::max(bytes, sectors * g.bytesPerSector))) {
    NtfsLogErrorCode("NTFS TouchSourceMft - allocate FileRecord buffer fail", 1450);
    return 1450;
  }
  // Record 0 is read straight from the boot sector's MFT cluster: the run list comes from it.
  ClusterRunList* first = AllocateRunList(1);
  if (!first) {
    NtfsLogErrorCode("NTFS TouchSourceMft - allocate FileRecord buffer fail", 1450);
    return 1450;
  }
  first->runCount = 1;
  first->runs[0].startCluster = mftStart;
  first->runs[0].clusterCount = (uint64_t(sectors) * g.bytesPerSector + g.bytesPerCluster - 1) / g.bytesPerCluster;
  first->totalClusters = first->runs[0].clusterCount;
  int code = p_.ReadRunListSectors(first, record.Data(), 0, sectors);
  FreeRunList(first);
  if (code != 0) {
    // The mirror's copy stands in for it from here on, for every reader of record 0.
    std::vector<uint8_t> mirrored;
    if (ReadMirrorRecord(kRecordMft, mirrored) != 0) {
      NtfsLogDamageCode("NTFS TouchSourceMft - Read MFT FileRecord fail", code);
      FailSystemFile("$MFT", code);
      return code;
    }
    memcpy(record.Data(), mirrored.data(), bytes);
    NtfsProtectFileRecord(record.Data(), bytes);
    try {
      standIns_[kRecordMft] = std::move(mirrored);
    } catch (const std::bad_alloc&) {
      return 1450;
    }
    p_.LogWarning("NTFS system file [$MFT] record read from $MFTMirr");
  }
  if (!NtfsCheckFileRecord(record.Data(), bytes)) {
    NtfsLogDamageCode("NTFS TouchSourceMft - FileRecord convert fail", 1);
    return 1;
  }
  const AttributeKey dataKey = AttributeKey::Make(kAttrData);
  const uint8_t* data = NtfsFindNonResidentByKey(record.Data(), bytes, dataKey);
  if (!data) {
    NtfsLogDamageCode("NTFS TouchSourceMft - Attr DATA not found", 1);
    return 1;
  }
  mftRuns_ = LoadClusterList(data, &code);
  if (!mftRuns_) {
    NtfsLogDamageCode("NTFS TouchSourceMft - Load DATA ClusterList fail", code);
    return code ? code : 1;
  }
  if (mftRuns_->runCount == 0 || mftRuns_->runs[0].startCluster != mftStart) {
    NtfsLogDamageCode("NTFS TouchSourceMft - ClusterOnDrive fail", 1);
    return 1;
  }
  recordCount_ = AttrDataSize(data) / bytes;

  // A fragmented MFT keeps further $DATA extents in extension records, named by an attribute
  // list; they are read through the first extent, which holds them.
  const bool hasList = NtfsFindAttributeList(record.Data(), bytes) != nullptr;
  FileRecords mft;
  const uint8_t* bitmap = NtfsFindNonResidentByKey(record.Data(), bytes, AttributeKey::Make(kAttrBitmap));
  if (hasList) {
    code = ReadFileRecords(*this, kRecordMft, 0, mft);
    if (code == 0 && mft.Empty()) code = 1;
    ClusterRunList* all = code == 0 ? FileRecordsLoadClusterList(mft, dataKey, g.bytesPerCluster, &code) : nullptr;
    if (!all) {
      NtfsLogDamageCode("NTFS TouchSourceMft - Load DATA ClusterList fail", code ? code : 1);
      FailSystemFile("$MFT", code);
      return code ? code : 1;
    }
    all->totalBytes = mftRuns_->totalBytes;
    FreeRunList(mftRuns_);
    mftRuns_ = all;
    int index = FindNonResidentAttribute(mft, AttributeKey::Make(kAttrBitmap), 0);
    bitmap = index >= 0 ? mft.Attributes()[index] : nullptr;
  }
  // Every slot of the target MFT stands for a source record: an MFT of no records, or of more than
  // its clusters hold or a record number can name, is damage, not a size to lay out.
  const uint64_t runClusters = mftRuns_->totalClusters;
  const uint64_t held = runClusters <= UINT64_MAX / g.bytesPerCluster ? runClusters * g.bytesPerCluster / bytes : 0;
  if (recordCount_ == 0 || recordCount_ > held || recordCount_ > UINT32_MAX) {
    NtfsLogDamageCode("NTFS TouchSourceMft - Record count fail", 1);
    return 1;
  }
  if (!bitmap) {
    NtfsLogDamageCode("NTFS TouchSourceMft - Attr BITMAP not found", 1);
    return 1;
  }
  mftBitmapRuns_ = LoadClusterList(bitmap, &code);
  if (!mftBitmapRuns_) {
    NtfsLogDamageCode("NTFS TouchSourceMft - Load BITMAP ClusterList fail", code);
    return code ? code : 1;
  }
  return 0;
}

// The source MFT's bitmap, its sectors that hold a bit for each record (a damaged one can claim far
// more): 0, 1 when it is shorter, 1450 without memory, or the read's code.
int NtfsPartitionClone::ReadMftBitmap(std::vector<uint8_t>& bitmap) {
  const VolumeGeometry& g = p_.SourceGeometry();
  const uint64_t whole = mftBitmapRuns_->totalClusters * g.bytesPerCluster;
  if (whole * 8 < recordCount_) return 1;
  const uint64_t bytes = std::min(whole, LayoutRoundUp((recordCount_ + 7) / 8, g.bytesPerSector));
  if (!Allocate(bitmap, bytes)) return 1450;
  const int code = p_.ReadRunListSectors(mftBitmapRuns_, bitmap.data(), 0, uint32_t(bytes / g.bytesPerSector));
  if (code == 0) p_.AddBytesRead(bytes);
  return code;
}

// Normal mode reads no MFT ahead; the target MFT still learns which records will come, so that
// it packs what it cannot hold (a bitmap that cannot be read only leaves it writing chunks). One
// held whole in memory needs nothing.
void NtfsPartitionClone::ExpectTargetRecords() {
  if (!targetMft_.Chunked()) return;
  std::vector<uint8_t> bitmap;
  if (ReadMftBitmap(bitmap) == 0) targetMft_.Expect(bitmap.data(), bitmap.size() * 8);
}

int NtfsPartitionClone::LoadMft() {
  const VolumeGeometry& g = p_.SourceGeometry();
  const uint64_t mftBytes = mftRuns_->totalClusters * g.bytesPerCluster;
  sourceMft_.clear();
  mftCache_.Clear();
  indexBlocks_.Reset(kPrefetchBytes, g.bytesPerSector);
  const bool whole = mftBytes <= fastMftLimit_;
  // Failing before the MFT's bitmap is read, normal mode takes over: the target MFT still learns
  // from it which records will come.
  if (mftBytes < recordCount_ * g.fileRecordBytes || (whole && !Allocate(sourceMft_, mftBytes))) {
    sourceMft_.clear();
    NtfsLogError("NTFS LoadMft - Load DATA fail");
    ExpectTargetRecords();
    return 1450;
  }
  int code = whole ? p_.ReadRunListSectors(mftRuns_, sourceMft_.data(), 0, uint32_t(mftBytes / g.bytesPerSector)) : 0;
  if (code != 0) {
    sourceMft_.clear();
    // A sector that cannot be read costs fast mode only: read one by one, each record that cannot
    // be read is reported (or made again) where it is met.
    p_.LogWarning("NTFS LoadMft - an MFT sector cannot be read");
    ExpectTargetRecords();
    return code;
  }
  if (whole) ++mftReads_;
  std::vector<uint8_t> bitmap;
  code = ReadMftBitmap(bitmap);
  if (code != 0) {
    sourceMft_.clear();
    // A bitmap too short is damage; one that cannot be read is named by the check after the walk.
    if (code == 1 || code == 1450) NtfsLogDamageCode("NTFS LoadMft - Load BITMAP fail", code);
    else p_.LogWarning("NTFS LoadMft - Load BITMAP fail");
    return code;
  }
  targetMft_.Expect(bitmap.data(), bitmap.size() * 8);
  if (!whole) {
    code = LoadMftCache(bitmap.data(), bitmap.size());
    if (code == 1450) NtfsLogErrorCode("NTFS LoadMft - Load DATA fail", code);
    else if (code != 0) p_.LogWarning("NTFS LoadMft - an MFT sector cannot be read");
    return code;
  }
  p_.AddBytesRead(mftBytes);
  // Records are lent out of the image from now on, so each must be in its checked form. One
  // that fails its check is blanked: it then reads as a record not in use.
  for (uint64_t n = 0; n < recordCount_; ++n) {
    uint8_t* record = sourceMft_.data() + n * g.fileRecordBytes;
    const bool inUse = BitmapTestBit(bitmap.data(), n);
    if (memcmp(record, "FILE", 4) == 0 && NtfsCheckFileRecord(record, g.fileRecordBytes)) {
      NoteIndexBlocks(record);
      continue;
    }
    if (inUse) {
      NtfsLogErrorValue("FileRecord[%i] convert fail", int64_t(n));
      NtfsMarkMetadataProblem();
    }
    memset(record, 0, g.fileRecordBytes);
  }
  return 0;
}

int NtfsPartitionClone::AllocateTargetImages() {
  const VolumeGeometry& t = p_.TargetGeometry();
  const uint64_t clusterBytes = t.bytesPerCluster;
  const uint64_t sectorsPerCluster = clusterBytes / t.bytesPerSector;
  targetClusters_ = t.totalSectors ? (t.totalSectors - 1) / sectorsPerCluster : 0;
  clusterBitmapBytes_ = LayoutRoundUp((targetClusters_ + 7) / 8, 8);
  bitmapClusters_ = (clusterBitmapBytes_ + clusterBytes - 1) / clusterBytes;
  mftBitmapBytes_ = LayoutRoundUp((recordCount_ + 7) / 8, 8);
  mftBitmapClusters_ = (mftBitmapBytes_ + clusterBytes - 1) / clusterBytes;
  mftClusters_ = (recordCount_ * t.fileRecordBytes + clusterBytes - 1) / clusterBytes;
  // The first piece of the target MFT holds the system records and what the mirror copies.
  const uint64_t firstPiece = std::max<uint64_t>(16ull * t.fileRecordBytes, clusterBytes);
  if (!Allocate(clusterBitmap_, bitmapClusters_ * clusterBytes) ||
      !Allocate(mftBitmap_, mftBitmapClusters_ * clusterBytes) ||
      targetMft_.Init(recordCount_, t.fileRecordBytes, mftClusters_ * clusterBytes, targetMftBudget_,
                      uint32_t(clusterBytes), t.bytesPerSector, firstPiece) != 0) {
    return 1450;
  }
  // Bits past the last cluster stay set, so nothing is ever placed there.
  BitmapSetRange(clusterBitmap_.data(), targetClusters_, clusterBitmapBytes_ * 8 - targetClusters_);
  return 0;
}

int NtfsPartitionClone::CreateTargetFileRecords(FileRecords& source, FileRecords& target) {
  target.Clear();
  const uint32_t bytes = TargetRecordBytes();
  auto slot = [&](uint64_t reference, const RecordBuffer& from, RecordBuffer& to) {
    const uint64_t number = NtfsReferenceNumber(reference);
    if (number >= recordCount_) return false;
    if (!to.Allocate(bytes)) return false;
    uint8_t* record = to.Data();
    NtfsNewFileRecord(record, bytes);
    NtfsCopyRecordHeader(from.Data(), record);
    Set32(record + ntfsfile::kRecordNumber, uint32_t(number));
    Set16(record + Get16(record + ntfsfile::kUsaOffset), Get16(record + ntfsfile::kSequence));
    return true;
  };
  // The set names its slots before any is made: a set that fails keeps its names and no
  // records, so nothing of it reaches the MFT and undoing it clears its own slots, never slot 0.
  target.baseReference = source.baseReference;
  try {
    target.extensionReferences = source.extensionReferences;
    target.extensions.resize(source.extensions.size());
  } catch (const std::bad_alloc&) {
    NtfsLogErrorCode("NTFS create target FileRecords - allocate ExtNo buffer fail", 1450);
    return 1450;
  }
  auto drop = [&target] {
    target.base.Release();
    for (RecordBuffer& e : target.extensions) e.Release();
  };
  if (!slot(source.baseReference, source.base, target.base)) {
    drop();
    NtfsLogDamageCode("NTFS create target FileRecords - create buffer fail", 1);
    return 1;
  }
  for (size_t i = 0; i < source.extensions.size(); ++i) {
    if (!slot(source.extensionReferences[i], source.extensions[i], target.extensions[i])) {
      drop();
      NtfsLogErrorValueCode("NTFS create target ext FileRecord[%i] fail", int64_t(i), 1);
      NtfsMarkMetadataProblem();
      return 1;
    }
  }
  return 0;
}

int NtfsPartitionClone::CopyRecord(const RecordBuffer& source, RecordBuffer& target) {
  const uint8_t* s = source.Data();
  uint8_t* t = target.Data();
  const uint32_t targetBytes = target.Length();
  const uint32_t used = std::min(Get32(s + ntfsfile::kUsedSize), source.Length());
  uint32_t sp = Get16(s + ntfsfile::kFirstAttribute);
  uint32_t tp = Get16(t + ntfsfile::kFirstAttribute);
  for (;;) {
    if (uint64_t(sp) + 4 > used || Get32(s + sp) == kAttrEnd) break;
    const uint32_t length = uint64_t(sp) + 8 <= used ? AttrLength(s + sp) : 0;
    if (length == 0) {
      NtfsLogDamageCode("NTFS copy FileRecord - Attr length zero", 1);
      return 1;
    }
    if (uint64_t(sp) + length >= used || !NtfsAttributeFits(s + sp, used - sp)) {
      NtfsLogDamageCode("NTFS copy FileRecord - source offset too big", 1);
      return 1;
    }
    if (uint64_t(tp) + length > targetBytes - 8) {
      NtfsLogDamageCode("NTFS copy FileRecord - taregt offset too big", 1);
      return 1;
    }
    memcpy(t + tp, s + sp, length);
    // The policy may rewrite runs; the room it gets keeps the end marker inside the record.
    int code = ApplyPolicy(t + tp, targetBytes - 8 - tp);
    if (code != 0) {
      NtfsLogDamageCode("NTFS copy FileRecord - copy fail", code);
      return code;
    }
    tp += AttrLength(t + tp);
    sp += length;
  }
  NtfsEndAttributes(t, tp);
  return 0;
}

int NtfsPartitionClone::CopyFileRecords(FileRecords& source, FileRecords& target) {
  MarkTargetRecord(NtfsReferenceNumber(source.baseReference));
  int code = CopyRecord(source.base, target.base);
  if (code != 0) {
    NtfsLogDamageCode("NTFS copy Base FileRecord fail", code);
    return code;
  }
  for (size_t i = 0; i < source.extensions.size(); ++i) {
    MarkTargetRecord(NtfsReferenceNumber(source.extensionReferences[i]));
    code = CopyRecord(source.extensions[i], target.extensions[i]);
    if (code != 0) {
      NtfsLogErrorValueCode("NTFS copy Ext FileRecord[%i] fail", int64_t(i), code);
      if (code != kNtfsTargetFullCode) NtfsMarkMetadataProblem();
      return code;
    }
  }
  return 0;
}

void NtfsPartitionClone::UndoFileCopy(FileRecords& target, uint64_t cursorBefore) {
  auto clear = [&](uint64_t reference) {
    const uint64_t number = NtfsReferenceNumber(reference);
    if (number >= recordCount_) return;
    BitmapClearBit(mftBitmap_.data(), number);
    targetMft_.Blank(number);
  };
  clear(target.baseReference);
  for (uint64_t reference : target.extensionReferences) clear(reference);
  target.Clear();
  ReleaseClustersFrom(cursorBefore);
}

// Clusters are handed out in order, so everything past an earlier cursor belongs to what was
// copied since.
void NtfsPartitionClone::ReleaseClustersFrom(uint64_t cursorBefore) {
  if (cursor_ <= cursorBefore) return;
  BitmapClearRange(clusterBitmap_.data(), cursorBefore, cursor_ - cursorBefore);
  cursor_ = cursorBefore;
  p_.DropCopiesFrom(cursorBefore);
}

// The target $MFT gets one record and one extent: a source MFT spread over extension records
// (an attribute list in record 0) is gathered, and its list and later extents are left out.
int NtfsPartitionClone::CopyMftRecord() {
  FileRecords source;
  int code = ReadFileRecords(*this, kRecordMft, 0, source);
  if (code != 0 || source.Empty()) {
    NtfsLogDamageCode("Ntfs CopyRootFile - ReadFileRecords fail", code ? code : 1);
    return code ? code : 1;
  }
  if (source.extensions.empty()) {
    TargetFileRecords target(*this);
    code = CreateTargetFileRecords(source, target);
    if (code == 0) code = CopyFileRecords(source, target);
    if (code != 0) NtfsLogDamageCode("Ntfs CopyRootFile - CopyFileRecords fail", code);
    return code;
  }
  // One base record built from every attribute of the set but the list and later extents,
  // in type order as a record keeps them.
  std::vector<uint8_t*> kept;
  for (uint8_t* a : source.Attributes()) {
    if (!a || AttrType(a) == kAttrAttributeList || (AttrNonResident(a) && AttrLowestVcn(a) != 0)) continue;
    kept.push_back(a);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const uint8_t* x, const uint8_t* y) { return AttrType(x) < AttrType(y); });
  FileRecords single;
  single.baseReference = source.baseReference;
  single.base.Borrow(source.base.Data(), source.base.Length());
  TargetFileRecords target(*this);
  code = CreateTargetFileRecords(single, target);
  if (code != 0) {
    NtfsLogDamageCode("Ntfs CopyRootFile - CreateTargetFileRecords fail", code);
    return code;
  }
  MarkTargetRecord(kRecordMft);
  uint8_t* t = target.base.Data();
  const uint32_t bytes = target.base.Length();
  uint32_t tp = Get16(t + ntfsfile::kFirstAttribute);
  for (uint8_t* a : kept) {
    const uint32_t length = AttrLength(a);
    if (uint64_t(tp) + length > bytes - 8) {
      NtfsLogDamageCode("NTFS copy FileRecord - taregt offset too big", 1);
      return 1;
    }
    memcpy(t + tp, a, length);
    code = ApplyPolicy(t + tp, bytes - 8 - tp);
    if (code != 0) {
      NtfsLogDamageCode("NTFS copy FileRecord - copy fail", code);
      return code;
    }
    tp += AttrLength(t + tp);
  }
  NtfsEndAttributes(t, tp);
  Set64(t + ntfsfile::kBaseReference, 0);
  return 0;
}

bool NtfsPartitionClone::IsRootFile(uint64_t recordNumber) {
  return recordNumber <= kRecordVolume || recordNumber == kRecordBitmap || recordNumber == kRecordBoot ||
         recordNumber == kRecordBadClus;
}

int NtfsPartitionClone::CopyRootFile(uint64_t recordNumber, NtfsCopyPolicy policy) {
  policy_ = policy;
  p_.SetCopyItem(recordNumber);
  if (recordNumber == kRecordMft) return CopyMftRecord();
  FileRecords source;
  int code = ReadFileRecords(*this, recordNumber, 0, source);
  if (code != 0) {
    NtfsLogDamageCode("Ntfs CopyRootFile - ReadFileRecords fail", code);
    return code;
  }
  if (source.Empty()) return 0;
  wchar_t* path = p_.PathBuffer();
  int name = FindLongName(source, rootReference_);
  path[pathStart_] = 0;
  if (name >= 0) {
    uint8_t* a = source.Attributes()[name];
    NtfsCopyFileName(AttrValue(a), AttrValueLength(a), reinterpret_cast<uint16_t*>(path + pathStart_),
                     kClonePathChars - pathStart_);
  }
  TargetFileRecords target(*this);
  code = CreateTargetFileRecords(source, target);
  if (code != 0) {
    NtfsLogDamageCode("Ntfs CopyRootFile - CreateTargetFileRecords fail", code);
    return code;
  }
  code = CopyFileRecords(source, target);
  if (code != 0) NtfsLogDamageCode("Ntfs CopyRootFile - CopyFileRecords fail", code);
  return code;
}

void NtfsPartitionClone::CopyReserveFiles() {
  policy_ = NtfsCopyPolicy::kNormal;
  for (uint64_t n = 0; n < kFirstUserRecord && n < recordCount_; ++n) {
    // A record a pass could not read is not tried again (its bad sectors read once more).
    if (IsRecordCopied(n) || lost_.count(n)) continue;
    // Extension records (of a fragmented $MFT, say) came along with their base record.
    RecordBuffer record;
    if (ReadFileRecord(*this, n, 0, record) != 0 || Get64(record.Data() + ntfsfile::kBaseReference) != 0) continue;
    FileRecords source;
    if (ReadFileRecords(*this, n, 0, source) != 0 || source.Empty()) continue;
    TargetFileRecords target(*this);
    int code = CreateTargetFileRecords(source, target);
    if (code != 0) {
      NtfsLogErrorValueCode("NTFS CopyReserveFiles[%i] fail", int64_t(n), code);
      NtfsMarkMetadataProblem();
      continue;
    }
    const uint64_t cursorBefore = cursor_;
    p_.SetCopyItem(n);
    const bool folder = FindResidentAttribute(source, AttributeKey::Make(kAttrIndexRoot, u"$I30")) >= 0;
    if ((folder ? CopyFolderOfCopied(source, target) : CopyFileRecords(source, target)) != 0) {
      UndoFileCopy(target, cursorBefore);
    }
  }
}

// A system folder the walk did not copy ($Extend left out by the filters): its index, copied as it
// stands, would name records that are not on the target; it keeps the entries of those that are.
int NtfsPartitionClone::CopyFolderOfCopied(FileRecords& source, FileRecords& target) {
  IndexData data;
  IndexBuilder builder;
  int code = ReadIndexData(*this, source, u"$I30", data);
  if (code == 0) code = IndexCreateInit(*this, data, builder);
  if (code == 0) code = IndexDataToItemList(builder.items, data);
  if (code != 0) return code;
  std::vector<IndexItem> kept;
  for (const IndexItem& item : builder.items) {
    if (item.length >= 8 && IsRecordCopied(NtfsReferenceNumber(Get64(item.entry)))) kept.push_back(item);
  }
  builder.items.swap(kept);
  code = IndexCreate(builder);
  if (code == 0) code = CloneIndexFileRecords(*this, source, target, builder);
  return code;
}

void NtfsPartitionClone::WriteBootSector(uint8_t* sector) {
  if (uint32_t heads = p_.TargetHeads()) Set16(sector + 26, uint16_t(heads));
  Set32(sector + 28, uint32_t(p_.TargetStartSector()));
  WriteNtfsBootFields(p_.TargetGeometry(), sector, mftStart_, mirrorStart_);
}

int NtfsPartitionClone::WriteTargetBuffer() {
  const VolumeGeometry& t = p_.TargetGeometry();
  p_.PathBuffer()[pathStart_] = 0; // the volume's own structures: named by its root

  int code = p_.WriteClusters(clusterBitmap_.data(), bitmapStart_, uint32_t(bitmapClusters_));
  if (code != 0) {
    NtfsLogErrorCode("Ntfs WriteTragetBuffer - bitmap fail", code);
    return code;
  }
  code = p_.WriteClusters(mftBitmap_.data(), mftBitmapStart_, uint32_t(mftBitmapClusters_));
  if (code != 0) {
    NtfsLogErrorCode("Ntfs WriteTragetBuffer - mft bitmap fail", code);
    return code;
  }
  // Slots of records not copied become blank records not in use, as a formatted MFT has them:
  // checkers read the mirrored ones (64 with 64 KiB clusters) and call zeros damage.
  targetMft_.Open(this);
  code = targetMft_.Finish();
  if (code != 0) {
    NtfsLogErrorCode("Ntfs WriteTragetBuffer - mft data fail", code);
    return code;
  }
  code = p_.WriteClusters(targetMft_.First(), mirrorStart_, uint32_t(mirrorClusters_));
  if (code != 0) {
    NtfsLogErrorCode("Ntfs WriteTragetBuffer - mft mirror fail", code);
    return code;
  }
  std::vector<uint8_t> sector(p_.SourceBootSector(), p_.SourceBootSector() + t.bytesPerSector);
  WriteBootSector(sector.data());
  // The backup boot sector lies in the partition's last sector, outside every cluster; a stale
  // one makes checkers call the volume damaged.
  code = p_.WriteTargetSectors(sector.data(), 0, 1);
  if (code == 0) code = p_.WriteLastSector(sector.data(), t.totalSectors - 1);
  if (code != 0) {
    NtfsLogErrorCode("Ntfs WriteTragetBuffer - boot fail", code);
    return code;
  }
  p_.AddBytesWritten(512);
  return 0;
}

int NtfsPartitionClone::Clone() {
  const VolumeGeometry& s = p_.SourceGeometry();
  boot_.assign(p_.SourceBootSector(), p_.SourceBootSector() + s.bytesPerSector);
  wchar_t* path = p_.PathBuffer();
  pathStart_ = 0;
  if (wchar_t letter = p_.SourceDriveLetter()) {
    path[pathStart_++] = letter;
    path[pathStart_++] = L':';
  }
  path[pathStart_++] = L'\\';
  path[pathStart_] = 0;
  objIdReference_ = reparseReference_ = kNoReference;
  cursor_ = 0;
  full_ = false;
  failed_ = 0;
  lost_.clear();
  extensionsOf_.clear();
  standIns_.clear();
  extendSystemFiles_.clear();

  int code = TouchSourceMft();
  if (code != 0) {
    NtfsLogDamageCode("NTFS Clone - Touch MFT fail", code);
    return code;
  }
  code = AllocateTargetImages();
  if (code != 0) {
    NtfsLogErrorCode("NTFS Clone - Allocate target buffer fail", code);
    return code;
  }
  if (p_.FastMode() && LoadMft() != 0) p_.LogWarning("NTFS Clone - Disable Fast Mode.");
  else if (p_.FastMode()) p_.Prefetch(indexBlocks_.Extents());
  else ExpectTargetRecords();
  indexBlocks_.Reset(0, 0);

  FileRecords rootSource;
  code = ReadFileRecords(*this, kRecordRoot, 0, rootSource);
  if (code != 0 || rootSource.Empty()) {
    NtfsLogDamageCode("NTFS Clone - Read ROOT fail", code ? code : 1);
    FailSystemFile(".", code);
    return code ? code : 1;
  }
  rootReference_ = rootSource.baseReference;
  code = ProvideSystemRecords();
  if (code != 0) return code;
  TargetFileRecords rootTarget(*this);
  code = CreateTargetFileRecords(rootSource, rootTarget);
  if (code != 0) {
    NtfsLogDamageCode("NTFS Clone - allocate target ROOT fail", code);
    return code;
  }

  struct SystemFile {
    uint64_t record;
    NtfsCopyPolicy policy;
  };
  static const SystemFile kSystemFiles[] = {
      {kRecordBoot, NtfsCopyPolicy::kBoot},          {kRecordBitmap, NtfsCopyPolicy::kBitmap},
      {kRecordMft, NtfsCopyPolicy::kMft},            {kRecordMftMirr, NtfsCopyPolicy::kMftMirror},
      {kRecordLogFile, NtfsCopyPolicy::kModifyData}, {kRecordVolume, NtfsCopyPolicy::kVolume},
  };
  for (const SystemFile& file : kSystemFiles) {
    patch_ = file.record == kRecordLogFile ? NtfsDataPatch::kLogFile : NtfsDataPatch::kNone;
    code = CopyRootFile(file.record, file.policy);
    patch_ = NtfsDataPatch::kNone;
    if (code != 0 && !full_ && failed_ == 0) FailSystemFile(SystemFileName(file.record), code);
    if (code != 0) return full_ ? 112 : code;
  }
  MarkTargetRecord(kRecordBadClus);
  // The MFT's place is known: pieces of it may go out from now on.
  targetMft_.Open(this);

  NtfsFolderWalk walk(*this);
  walk.CloneFolder(rootSource, rootTarget, pathStart_);
  walk.ReportUnreached();
  CommitTargetRecords(rootTarget);
  if (full_) return 112;
  if (failed_ != 0) return failed_;
  // Before the pass over the files' data, whose stage may take their memory: the source's records that
  // fast mode held for the walk go, and the target MFT goes out but its first chunk (a record put later
  // goes out alone).
  ReleaseHeldRecords();
  targetMft_.WriteOut();
  // The data of the files laid out so far, where the partition plans it for a pass in disk order;
  // the files it could not read leave the target.
  code = p_.FinishCopies();
  if (p_.Aborted()) {
    NtfsLogErrorCode("NTFS Clone - ", 1223);
    return 1223;
  }
  if (code != 0) return code;
  walk.LeaveOutLosses();
  if (failed_ != 0) return failed_;
  code = CopyRootFile(kRecordBadClus, NtfsCopyPolicy::kBad);
  if (code != 0 && !full_) FailSystemFile("$BadClus", code);
  if (code != 0) return full_ ? 112 : code;
  CopyReserveFiles();
  code = walk.CloneObjIdIndex();
  if (code == 0) code = walk.CloneReparseIndex();
  if (full_) return 112;
  if (code != 0) return code;
  if (failed_ != 0) return failed_;
  code = p_.FinishCopies();
  if (p_.Aborted()) {
    NtfsLogErrorCode("NTFS Clone - ", 1223);
    return 1223;
  }
  if (code != 0) return code;
  walk.LeaveOutLosses();
  if (failed_ != 0) return failed_;

  code = WriteTargetBuffer();
  if (code != 0) NtfsLogErrorCode("NTFS Clone - write buffer fail", code);
  return code;
}

int NtfsPartitionClone::ReadAllMetadata() {
  const VolumeGeometry& g = p_.SourceGeometry();
  boot_.assign(p_.SourceBootSector(), p_.SourceBootSector() + g.bytesPerSector);
  int code = TouchSourceMft();
  if (code != 0) return code;
  const uint64_t bitmapBytes = mftBitmapRuns_->totalClusters * g.bytesPerCluster;
  std::vector<uint8_t> bitmap;
  if (bitmapBytes * 8 < recordCount_ || !Allocate(bitmap, bitmapBytes)) return 1450;
  code = p_.ReadRunListSectors(mftBitmapRuns_, bitmap.data(), 0, uint32_t(bitmapBytes / g.bytesPerSector));
  if (code != 0) {
    NtfsLogDamageCode("NTFS LoadMft - Load BITMAP fail", code);
    return code;
  }
  if (p_.FastMode()) LoadMft();
  indexBlocks_.Reset(0, 0);
  const AttributeKey allocation = AttributeKey::Make(kAttrIndexAllocation, u"$I30");
  const AttributeKey indexBitmap = AttributeKey::Make(kAttrBitmap, u"$I30");
  for (uint64_t n = 0; n < recordCount_; ++n) {
    if (p_.Aborted()) return 1223;
    if (!BitmapTestBit(bitmap.data(), n)) continue;
    RecordBuffer record;
    if (ReadFileRecord(*this, n, 0, record) != 0 || Get64(record.Data() + ntfsfile::kBaseReference) != 0) continue;
    FileRecords set;
    if (ReadFileRecords(*this, n, 0, set) != 0 || set.Empty()) continue;
    uint64_t size = 0;
    int ignored = 0;
    NonResidentAttributeLoad(*this, set, allocation, &size, &ignored);
    NonResidentAttributeLoad(*this, set, indexBitmap, &size, &ignored);
  }
  return 0;
}
