// Files that a pass in disk order could not read. The walk laid them out and named them in their
// folders before their data was read; each is left out afterwards as the copy as met leaves it out:
// its records go, its clusters go free, and every folder index that names it is built again without
// it. A folder whose index is on the target already is read back from there (records from the target
// MFT, blocks from the target's clusters), so a sound volume costs nothing for this.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>

#include "clone/core/bitmap.h"
#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsfolderwalk.h"
#include "clone/ntfs/ntfsindex.h"
#include "clone/ntfs/ntfslog.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint32_t kNameKey = 16;  // a $I30 key is a $FILE_NAME value
constexpr uint32_t kRecordInUse = 1;

// The target seen as a volume to read: both geometries are the target's, reads come back from the
// target partition, and the clusters an index takes are first those its earlier form had.
class TargetSide : public NtfsCloneHost {
 public:
  explicit TargetSide(NtfsPartitionClone& clone, NtfsClonePartition& partition) : c_(clone), p_(partition) {}
  ~TargetSide() override {
    for (size_t i = next_; i < reserve_.size(); ++i) c_.FreeClusters(reserve_[i].first, reserve_[i].second);
  }
  TargetSide(const TargetSide&) = delete;
  TargetSide& operator=(const TargetSide&) = delete;

  const VolumeGeometry& SourceGeometry() const override { return c_.TargetGeometry(); }
  const VolumeGeometry& TargetGeometry() const override { return c_.TargetGeometry(); }
  int ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector,
                         uint32_t sectors) override {
    const VolumeGeometry& g = c_.TargetGeometry();
    RunListCursor cursor;
    for (uint32_t done = 0; done < sectors;) {
      uint64_t place = 0;
      const uint64_t run = GetRunListSectors(&g, list, firstSector + done, &place, &cursor);
      if (run == 0) return 1;
      const uint32_t n = uint32_t(std::min<uint64_t>(run, sectors - done));
      uint8_t* at = buffer + uint64_t(done) * g.bytesPerSector;
      if (place == kSparseRunStart) {
        memset(at, 0, size_t(n) * g.bytesPerSector);
      } else {
        const int code = p_.ReadTargetSectors(at, g.firstDataSector + place, n);
        if (code != 0) return code;
      }
      done += n;
    }
    return 0;
  }
  const ClusterRunList* MftRunList() const override { return nullptr; }
  uint64_t MftRecordCount() const override { return 0; }
  uint8_t* MftImage() override { return nullptr; }
  void MarkTargetRecord(uint64_t recordNumber) override { c_.MarkTargetRecord(recordNumber); }
  // An index built again takes the clusters of its earlier form, in the order it took them, as far
  // as they reach; the rest of them go free, and a longer one takes new clusters.
  int TakeTargetClusters(uint64_t count, uint64_t* start) override {
    if (next_ < reserve_.size()) {
      const std::pair<uint64_t, uint64_t> had = reserve_[next_++];
      if (count <= had.second) {
        *start = had.first;
        c_.FreeClusters(had.first + count, had.second - count);
        return 0;
      }
      c_.FreeClusters(had.first, had.second);
    }
    return c_.TakeTargetClusters(count, start);
  }
  int WriteTargetClusters(const uint8_t* buffer, uint64_t cluster, uint32_t clusters) override {
    return c_.WriteTargetClusters(buffer, cluster, clusters);
  }
  int DropPlannedCopies(uint64_t cluster, uint64_t count) override { return c_.DropPlannedCopies(cluster, count); }
  // The records read back are the target's: their other attributes lie where they are.
  int CopyNonResidentAttribute(uint8_t*, uint32_t) override { return 0; }

  // The clusters of an attribute of the earlier form: its first run is taken again, the others go.
  void Reserve(const uint8_t* attribute) {
    int code = 0;
    RunListPtr runs(LoadClusterList(attribute, &code));
    if (!runs) return;
    bool first = true;
    for (uint32_t i = 0; i < runs->runCount; ++i) {
      const ClusterRun& r = runs->runs[i];
      if (IsSparseRun(r)) continue;
      if (first) reserve_.emplace_back(r.startCluster, r.clusterCount);
      else c_.FreeClusters(r.startCluster, r.clusterCount);
      first = false;
    }
  }

 private:
  NtfsPartitionClone& c_;
  NtfsClonePartition& p_;
  std::vector<std::pair<uint64_t, uint64_t>> reserve_;
  size_t next_ = 0;
};

// The name an index entry carries, and whether it is a DOS name.
std::wstring IndexEntryName(const uint8_t* entry, uint32_t length, bool* dos) {
  std::wstring name;
  *dos = false;
  if (length < kNameKey + 66) return name;
  const uint32_t chars = entry[kNameKey + 64];
  *dos = entry[kNameKey + 65] == kNtfsDosNameSpace;
  for (uint32_t i = 0; i < chars && kNameKey + 66 + 2 * i + 2 <= length; ++i) {
    name += wchar_t(Get16(entry + kNameKey + 66 + 2 * i));
  }
  return name;
}

}  // namespace

void NtfsPartitionClone::FreeClusters(uint64_t first, uint64_t count) {
  if (count == 0 || first >= targetClusters_) return;
  BitmapClearRange(clusterBitmap_.data(), first, std::min(count, targetClusters_ - first));
}

int NtfsPartitionClone::ReadBackMftBytes(uint8_t* data, uint64_t offset, uint32_t bytes) {
  const VolumeGeometry& t = p_.TargetGeometry();
  const uint64_t sector = mftStart_ * (t.bytesPerCluster / t.bytesPerSector) + offset / t.bytesPerSector;
  return p_.ReadTargetSectors(data, sector, bytes / t.bytesPerSector);
}

int NtfsPartitionClone::ReadTargetRecords(uint64_t recordNumber, FileRecords& out) {
  out.Clear();
  const uint32_t bytes = TargetRecordBytes();
  if (!out.base.Allocate(bytes)) return 1450;
  int code = targetMft_.Get(recordNumber, out.base.Data());
  if (code != 0) return code;
  uint8_t* base = out.base.Data();
  if (memcmp(base, "FILE", 4) != 0 || !(Get16(base + ntfsfile::kFlags) & kRecordInUse)) {
    out.Clear();
    return 0;
  }
  out.baseReference = NtfsFileReference(base, recordNumber);
  const auto extensions = extensionsOf_.find(recordNumber);
  if (extensions == extensionsOf_.end()) return 0;
  try {
    out.extensionReferences = extensions->second;
    out.extensions.resize(out.extensionReferences.size());
  } catch (const std::bad_alloc&) {
    return 1450;
  }
  for (size_t i = 0; i < out.extensions.size(); ++i) {
    if (!out.extensions[i].Allocate(bytes)) return 1450;
    code = targetMft_.Get(NtfsReferenceNumber(out.extensionReferences[i]), out.extensions[i].Data());
    if (code != 0) return code;
  }
  return 0;
}

int NtfsFolderWalk::TakeLoss(uint64_t record) {
  try {
    for (DiskOrderLoss& loss : c_.p_.TakeCopyLosses()) pending_.push_back(std::move(loss));
  } catch (const std::bad_alloc&) {
    c_.Fail(1450);
    return 0;
  }
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].item != record) continue;
    const int code = int(pending_[i].code);
    NoteLost(record, code, pending_[i].path);
    pending_.erase(pending_.begin() + ptrdiff_t(i));
    return code;
  }
  return 0;
}

void NtfsFolderWalk::NoteLost(uint64_t record, int code, const std::wstring& path) {
  try {
    c_.lost_[record] = LostRecord{code, path};
  } catch (const std::bad_alloc&) {
    c_.Fail(1450);
  }
}

const NtfsFolderWalk::LostRecord* NtfsFolderWalk::Lost(uint64_t record) const {
  const auto found = c_.lost_.find(record);
  return found == c_.lost_.end() ? nullptr : &found->second;
}

void NtfsFolderWalk::CloseFolder(uint64_t record) {
  if (record >= c_.recordCount_) return;
  try {
    if (closed_.size() < c_.recordCount_) closed_.resize(size_t(c_.recordCount_), false);
  } catch (const std::bad_alloc&) {
    c_.Fail(1450);
    return;
  }
  closed_[size_t(record)] = true;
}

void NtfsFolderWalk::LogLostName(const LostRecord& lost, const std::wstring& path) {
  if (path == lost.path) return;
  NtfsMarkMetadataProblem();
  c_.p_.LogPathError(path.c_str(), "NTFS Clone File fail", lost.code);
}

void NtfsFolderWalk::DropLostItems(std::vector<IndexItem>& kept, uint32_t pathPosition) {
  if (c_.lost_.empty()) return;
  wchar_t* path = c_.p_.PathBuffer();
  const std::wstring folder(path, pathPosition);
  size_t out = 0;
  for (const IndexItem& item : kept) {
    const LostRecord* lost = item.length >= 8 ? Lost(NtfsReferenceNumber(Get64(item.entry))) : nullptr;
    if (!lost) {
      kept[out++] = item;
      continue;
    }
    bool dos = false;
    const std::wstring name = IndexEntryName(item.entry, item.length, &dos);
    if (!dos) LogLostName(*lost, folder + name);
  }
  kept.resize(out);
  path[pathPosition] = 0;
}

void NtfsFolderWalk::LeaveOutLosses() {
  try {
    for (DiskOrderLoss& loss : c_.p_.TakeCopyLosses()) pending_.push_back(std::move(loss));
  } catch (const std::bad_alloc&) {
    c_.Fail(1450);
    return;
  }
  if (pending_.empty()) return;
  std::vector<DiskOrderLoss> losses;
  losses.swap(pending_);
  // Folders whose index on the target names a lost file, and which of their entries go.
  std::map<uint64_t, std::set<uint64_t>> rebuild;
  for (const DiskOrderLoss& loss : losses) {
    if (!LeaveOutRecord(loss, rebuild)) return;
  }
  for (const auto& folder : rebuild) {
    if (!RebuildWithout(folder.first, folder.second)) return;
  }
}

// The records and clusters of one lost file go; the folders that name it are noted.
bool NtfsFolderWalk::LeaveOutRecord(const DiskOrderLoss& loss, std::map<uint64_t, std::set<uint64_t>>& rebuild) {
  const uint64_t n = loss.item;
  const int code = int(loss.code);
  if (n >= c_.recordCount_ || c_.SystemFileOf(n)) {
    // A system file the target cannot do without: the copy fails, as it does when copied as met.
    NtfsLogDamageCode("Ntfs CopyRootFile - CopyFileRecords fail", code);
    c_.FailSystemFile(n < c_.recordCount_ ? c_.SystemFileOf(n) : "$MFT", code);
    return false;
  }
  // Lost once already (its copy planned over two passes): it went then.
  if (Lost(n)) return true;
  NoteLost(n, code, loss.path);
  NtfsMarkMetadataProblem();
  c_.p_.LogPathError(loss.path.c_str(), "NTFS Clone File fail", code);
  if (!c_.IsRecordCopied(n)) return true;
  // A folder that goes is never built again: its index is gone with it.
  if (n < closed_.size()) closed_[size_t(n)] = false;
  FileRecords target;
  int read = c_.ReadTargetRecords(n, target);
  if (read != 0) {
    NtfsLogErrorCode("NTFS lost file - read target records fail", read);
    c_.Fail(read);
    return false;
  }
  try {
    for (uint8_t* a : target.Attributes()) {
      if (!a) continue;
      if (AttrNonResident(a)) {
        int ignored = 0;
        RunListPtr runs(LoadClusterList(a, &ignored));
        for (uint32_t i = 0; runs && i < runs->runCount; ++i) {
          if (!IsSparseRun(runs->runs[i])) c_.FreeClusters(runs->runs[i].startCluster, runs->runs[i].clusterCount);
        }
      } else if (AttrType(a) == kAttrFileName && AttrValueLength(a) >= 66) {
        const uint64_t parent = NtfsReferenceNumber(Get64(AttrValue(a)));
        if (parent < closed_.size() && closed_[size_t(parent)]) rebuild[parent].insert(n);
      }
    }
  } catch (const std::bad_alloc&) {
    c_.Fail(1450);
    return false;
  }
  c_.UndoFileCopy(target, c_.cursor_);
  return true;
}

// A folder on the target gets its index again without the entries of these records.
bool NtfsFolderWalk::RebuildWithout(uint64_t folder, const std::set<uint64_t>& records) {
  auto fail = [this](const char* text, int code) {
    NtfsLogErrorCode(text, code);
    c_.Fail(code);
    return false;
  };
  FileRecords built;
  int code = c_.ReadTargetRecords(folder, built);
  if (code != 0) return fail("NTFS lost file - read target folder fail", code);
  // A folder left out itself meanwhile has no index to mend.
  if (built.Empty() || !c_.IsRecordCopied(folder)) return true;
  TargetSide side(c_, c_.p_);
  IndexData data;
  code = ReadIndexData(side, built, u"$I30", data);
  if (code != 0) return fail("NTFS lost file - read target index fail", code);
  IndexBuilder builder;
  code = IndexCreateInit(side, data, builder);
  if (code == 0) code = IndexDataToItemList(builder.items, data);
  if (code != 0) return fail("NTFS lost file - read target index fail", code);
  std::vector<IndexItem> kept;
  std::vector<IndexItem> dropped;
  try {
    for (const IndexItem& item : builder.items) {
      const bool lost = item.length >= 8 && records.count(NtfsReferenceNumber(Get64(item.entry))) != 0;
      (lost ? dropped : kept).push_back(item);
    }
  } catch (const std::bad_alloc&) {
    return fail("NTFS lost file - rebuild index fail", 1450);
  }
  if (dropped.empty()) return true;
  builder.items.swap(kept);
  code = IndexCreate(builder);
  if (code != 0) return fail("NTFS lost file - rebuild index fail", code);
  for (uint8_t* a : built.Attributes()) {
    if (a && AttrNonResident(a) && AttrLowestVcn(a) == 0 &&
        (AttributeKey::Make(kAttrIndexAllocation, u"$I30").Matches(a) ||
         AttributeKey::Make(kAttrBitmap, u"$I30").Matches(a))) {
      side.Reserve(a);
    }
  }
  TargetFileRecords fresh(c_);
  code = c_.CreateTargetFileRecords(built, fresh);
  if (code == 0) code = CloneIndexFileRecords(side, built, fresh, builder);
  if (code != 0) {
    // The records as they were stay: the index on the target is whole, only its lost entries are left.
    fresh.Clear();
    return fail("NTFS lost file - rebuild index fail", code);
  }
  NormalizeExtentSizes(fresh, c_.ClusterBytes());
  std::wstring path;
  bool resolved = true;
  if (FolderPath(folder, &path, &resolved)) {
    for (const IndexItem& item : dropped) {
      bool dos = false;
      const std::wstring name = IndexEntryName(item.entry, item.length, &dos);
      const LostRecord* lost = Lost(NtfsReferenceNumber(Get64(item.entry)));
      if (!dos && lost) LogLostName(*lost, path + name);
    }
  }
  return true;
}
