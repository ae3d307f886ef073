// How attributes reach the target: the copy policies, cluster copies with new runs, and the
// load-patch-write path for files whose contents change ($LogFile, the boot files).
#include <algorithm>
#include <cstring>
#include <new>

#include "clone/ntfs/ntfsclone.h"
#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfslog.h"
#include "clone/ntfs/ntfslogfile.h"
#include "lib/base/lebytes.h"


namespace {

// Files patched in memory are boot files and the log; anything larger is copied unpatched.
constexpr uint64_t kMaxPatchBytes = 0x7FFFFFFF;

bool IsUnnamedData(const uint8_t* a) { return AttrType(a) == kAttrData && AttrNameLength(a) == 0; }

const char* NonResidentFailText(NtfsCopyPolicy policy) {
  switch (policy) {
    case NtfsCopyPolicy::kNormal: return "NTFS CopyAttributeNormal - Copy NonResidentAttribute fail";
    case NtfsCopyPolicy::kBitmap: return "NTFS CopyAttributeBitmap - CopyNonResidentAttribute fail";
    case NtfsCopyPolicy::kMft: return "NTFS CopyAttributeMft - CopyNonResidentAttribute fail";
    case NtfsCopyPolicy::kMftMirror: return "NTFS CopyAttributeMftMirror - CopyNonResidentAttribute fail";
    case NtfsCopyPolicy::kModifyData: return "NTFS CopyAttributeModifyData - CopyNonResidentAttribute fail";
    case NtfsCopyPolicy::kVolume: return "NTFS CopyAttributeVol - CopyNonResidentAttribute fail";
    case NtfsCopyPolicy::kBad: return "NTFS CopyAttributeBad - CopyNonResidentAttribute fail";
    case NtfsCopyPolicy::kBoot: return "NTFS CopyAttributeNormal - Copy NonResidentAttribute fail";
  }
  return "";
}

}  // namespace

int NtfsPartitionClone::ApplyPolicy(uint8_t* a, uint32_t room) {
  const uint32_t type = AttrType(a);
  const uint32_t clusterBytes = ClusterBytes();
  uint64_t start = 0;
  int code = 0;
  if (AttrNonResident(a)) {
    // The structures the clone builds itself get one run at the cursor.
    uint64_t clusters = 0, size = 0, *where = nullptr;
    if (policy_ == NtfsCopyPolicy::kBitmap && type == kAttrData) {
      clusters = bitmapClusters_, size = clusterBitmapBytes_, where = &bitmapStart_;
    } else if (policy_ == NtfsCopyPolicy::kMft && type == kAttrData) {
      // The data size counts the records only: slack of a large last cluster holds none.
      clusters = mftClusters_, size = recordCount_ * TargetRecordBytes(), where = &mftStart_;
    } else if (policy_ == NtfsCopyPolicy::kMft && type == kAttrBitmap) {
      clusters = mftBitmapClusters_, size = mftBitmapBytes_, where = &mftBitmapStart_;
    } else if (policy_ == NtfsCopyPolicy::kMftMirror && type == kAttrData) {
      size = std::max<uint64_t>(4ull * TargetRecordBytes(), clusterBytes);
      clusters = mirrorClusters_ = (size + clusterBytes - 1) / clusterBytes;
      where = &mirrorStart_;
    } else if (policy_ == NtfsCopyPolicy::kBad && type == kAttrData) {
      // The target has no known bad clusters: $Bad is one hole over the whole volume.
      if (!NtfsMakeSingleRunAttribute(a, room, clusterBytes, kSparseRunStart, targetClusters_ * clusterBytes)) {
        return 1;
      }
      return 0;
    } else if (policy_ == NtfsCopyPolicy::kModifyData && IsUnnamedData(a) && patch_ != NtfsDataPatch::kNone) {
      return ModifyFileData(a, room);
    } else if (policy_ == NtfsCopyPolicy::kBoot && IsUnnamedData(a)) {
      return CopyBootData(a, room);
    }
    if (where) {
      code = TakeTargetClusters(clusters, &start);
      if (code != 0) return code;
      *where = start;
      if (!NtfsMakeSingleRunAttribute(a, room, clusterBytes, start, size)) return 1;
      // The clone writes these whole and plain: all of it initialized, nothing compressed, sparse or
      // encrypted, whatever the source's fields said (the system never stores them so).
      Set64(a + ntfsattr::kInitializedSize, size);
      Set16(a + ntfsattr::kFlags, 0);
      a[ntfsattr::kCompressionUnit] = 0;
      return 0;
    }
    code = CopyNonResidentAttribute(a, room);
    if (code != 0) NtfsLogDamageCode(NonResidentFailText(policy_), code);
    return code;
  }

  uint8_t* value = AttrValue(a);
  const uint32_t valueLength = AttrValueLength(a);
  switch (policy_) {
    case NtfsCopyPolicy::kNormal:
    case NtfsCopyPolicy::kBoot:
      if (type == kAttrIndexRoot && valueLength >= 16) {
        const VolumeGeometry& t = p_.TargetGeometry();
        Set32(value + 8, t.indexRecordBytes);
        value[12] = NtfsIndexRecordUnits(t.bytesPerCluster, t.indexRecordBytes);
      }
      return 0;
    case NtfsCopyPolicy::kBitmap:
      if (type == kAttrFileName && valueLength >= 56) {
        Set64(value + 40, bitmapClusters_ * clusterBytes);
        Set64(value + 48, clusterBitmapBytes_);
      }
      return 0;
    case NtfsCopyPolicy::kVolume:
      if (type == kAttrVolumeName) return SetVolumeName(a, room);
      if (type == 0x70 && valueLength >= 12) Set16(value + 10, 0);
      return 0;
    case NtfsCopyPolicy::kModifyData:
      if (IsUnnamedData(a) && patch_ != NtfsDataPatch::kNone) return PatchResidentData(a, room);
      return 0;
    default:
      return 0;
  }
}

// Copies one extent's clusters to new clusters at the cursor and rewrites its runs: every
// stretch of data between holes becomes one run, the holes stay where they were.
int NtfsPartitionClone::CopyNonResidentAttribute(uint8_t* a, uint32_t room) {
  int code = 0;
  RunListPtr source(LoadClusterList(a, &code));
  if (!source) {
    NtfsLogDamageCode("NTFS CopyNonResidentAttribute - Load ClusterList fail", code ? code : 1);
    return code ? code : 1;
  }
  const ClusterRunList* s = source.get();
  RunListPtr target(AllocateRunList(2 * s->runCount + 1));
  if (!target) {
    NtfsLogErrorCode("NTFS CopyNonResidentAttribute - allocate TargetClusterList fail", 1450);
    return 1450;
  }
  uint64_t dataClusters = 0;
  for (uint32_t i = 0; i < s->runCount; ++i) {
    if (!IsSparseRun(s->runs[i])) dataClusters += s->runs[i].clusterCount;
  }
  uint64_t start = 0;
  code = TakeTargetClusters(dataClusters, &start);
  if (code != 0) return code;
  ClusterRunList* t = target.get();
  uint64_t pending = 0;
  auto flush = [&]() {
    if (!pending) return;
    t->runs[t->runCount].startCluster = start;
    t->runs[t->runCount++].clusterCount = pending;
    start += pending;
    pending = 0;
  };
  for (uint32_t i = 0; i < s->runCount; ++i) {
    if (IsSparseRun(s->runs[i])) {
      flush();
      t->runs[t->runCount++] = s->runs[i];
    } else {
      pending += s->runs[i].clusterCount;
    }
  }
  flush();
  t->totalClusters = s->totalClusters;
  t->totalBytes = s->totalBytes;

  code = p_.CopyClusterList(s, t);
  if (code != 0) {
    NtfsLogDamageCode("NTFS CopyNonResidentAttribute - Copy ClusterList fail", code);
    return code;
  }
  Set64(a + ntfsattr::kHighestVcn, AttrLowestVcn(a) + t->totalClusters - 1);
  if (AttrLowestVcn(a) != 0) Set64(a + ntfsattr::kAllocatedSize, 0);
  if (!NtfsSetAttributeRuns(t, a, room)) {
    NtfsLogDamageCode("NTFS copy FileRecord - taregt offset too big", 1);
    return 1;
  }
  return 0;
}

void NtfsPartitionClone::ApplyDataPatch(std::vector<uint8_t>& data, uint64_t* size) {
  const NtfsDataPatch patch = patch_;
  patch_ = NtfsDataPatch::kNone;  // a patch lives for one file
  if (patch == NtfsDataPatch::kLogFile) RewriteLogFile(data.data(), *size);
  if (patch == NtfsDataPatch::kFilePatcher) p_.PatchFileData(data, size);
}

// The whole $DATA is loaded, patched and written to new clusters as one run. Only a first
// extent that maps the whole stream qualifies; anything else is copied as it is.
int NtfsPartitionClone::ModifyFileData(uint8_t* a, uint32_t room) {
  const uint32_t clusterBytes = ClusterBytes();
  const uint64_t allocatedClusters = AttrAllocatedSize(a) / clusterBytes;
  if (AttrLowestVcn(a) != 0 || AttrHighestVcn(a) + 1 != allocatedClusters || AttrDataSize(a) > kMaxPatchBytes) {
    patch_ = NtfsDataPatch::kNone;
    return CopyNonResidentAttribute(a, room);
  }
  uint64_t size = 0;
  int code = 0;
  std::vector<uint8_t> data;
  if (patch_ == NtfsDataPatch::kLogFile || patch_ == NtfsDataPatch::kUpcase || patch_ == NtfsDataPatch::kAttrDef) {
    // Contents NTFS fixes: what cannot be read is made again, never a reason to leave the file out.
    std::vector<uint8_t> unknown;
    code = LoadSystemData(a, data, unknown);
    if (code != 0) return code;
    size = std::min<uint64_t>(AttrDataSize(a), data.size());
    p_.AddBytesRead(size);
    const NtfsDataPatch patch = patch_;
    patch_ = NtfsDataPatch::kNone;
    FillSystemData(patch, data, &size, unknown);
  } else {
    RecordBuffer loaded = NonResidentAttributeLoadData(*this, a, &size, &code);
    if (loaded.Empty() && size != 0) {
      NtfsLogDamageCode("NTFS ModifyFileData - LoadClusterListData fail", code ? code : 1);
      return code ? code : 1;
    }
    p_.AddBytesRead(size);
    try {
      data.assign(loaded.Data(), loaded.Data() + size);
      loaded.Release();
      ApplyDataPatch(data, &size);
    } catch (const std::bad_alloc&) {
      NtfsLogErrorCode("NTFS ModifyFileData - LoadClusterListData fail", 1450);
      return 1450;
    }
  }
  try {
    data.resize(size_t((size + clusterBytes - 1) / clusterBytes * clusterBytes), 0);
  } catch (const std::bad_alloc&) {
    NtfsLogErrorCode("NTFS ModifyFileData - LoadClusterListData fail", 1450);
    return 1450;
  }
  const uint64_t clusters = data.size() / clusterBytes;
  uint64_t start = 0;
  code = TakeTargetClusters(clusters, &start);
  if (code != 0) return code;
  if (!NtfsMakeSingleRunAttribute(a, room, clusterBytes, start, size)) {
    NtfsLogDamageCode("NTFS copy FileRecord - taregt offset too big", 1);
    return 1;
  }
  code = WriteTargetClusters(data.data(), start, uint32_t(clusters));
  if (code != 0) {
    NtfsLogDamageCode("NTFS ModifyFileData - WriteClusters fail", code);
    return code;
  }
  return 0;
}

// A small boot file lives inside its record. It is patched there; when it grows past the room
// of the record it becomes non-resident, at new clusters.
int NtfsPartitionClone::PatchResidentData(uint8_t* a, uint32_t room) {
  const uint32_t valueOffset = Get16(a + ntfsattr::kValueOffset);
  uint64_t size = AttrValueLength(a);
  std::vector<uint8_t> data(AttrValue(a), AttrValue(a) + size);
  ApplyDataPatch(data, &size);
  if (uint64_t(valueOffset) + size <= room && ((valueOffset + size + 7) & ~7ull) <= room) {
    if (size != 0) memcpy(a + valueOffset, data.data(), size_t(size));
    Set32(a + ntfsattr::kValueLength, uint32_t(size));
    NtfsSetResidentLength(a);
    return 0;
  }
  const uint32_t clusterBytes = ClusterBytes();
  const uint8_t nameLength = AttrNameLength(a);
  const uint32_t runsOffset = NtfsAlign8(ntfsattr::kNonResidentHeader + 2u * nameLength);
  if (runsOffset + 16 > room) {
    NtfsLogDamageCode("NTFS copy FileRecord - taregt offset too big", 1);
    return 1;
  }
  uint8_t name[64];
  memcpy(name, a + Get16(a + ntfsattr::kNameOffset), 2u * nameLength);
  const uint16_t flags = Get16(a + ntfsattr::kFlags), id = Get16(a + ntfsattr::kId);
  memset(a + 8, 0, runsOffset - 8);
  a[ntfsattr::kNonResident] = 1;
  a[ntfsattr::kNameLength] = nameLength;
  Set16(a + ntfsattr::kNameOffset, ntfsattr::kNonResidentHeader);
  Set16(a + ntfsattr::kFlags, flags);
  Set16(a + ntfsattr::kId, id);
  Set16(a + ntfsattr::kRunsOffset, uint16_t(runsOffset));
  Set64(a + ntfsattr::kInitializedSize, size);
  memcpy(a + ntfsattr::kNonResidentHeader, name, 2u * nameLength);
  data.resize(size_t((size + clusterBytes - 1) / clusterBytes * clusterBytes), 0);
  const uint64_t clusters = data.size() / clusterBytes;
  uint64_t start = 0;
  int code = TakeTargetClusters(clusters, &start);
  if (code != 0) return code;
  if (!NtfsMakeSingleRunAttribute(a, room, clusterBytes, start, size)) return 1;
  code = WriteTargetClusters(data.data(), start, uint32_t(clusters));
  if (code != 0) NtfsLogDamageCode("NTFS ModifyFileData - WriteClusters fail", code);
  return code;
}

int NtfsPartitionClone::SetVolumeName(uint8_t* a, uint32_t room) {
  const char* label = p_.NewVolumeLabel();
  if (!label) return 0;
  size_t chars = strlen(label);
  while (chars && label[chars - 1] == ' ') --chars;
  if (chars == 0) return 0;
  chars = std::min<size_t>(chars, 32);
  const uint32_t valueOffset = Get16(a + ntfsattr::kValueOffset);
  if (NtfsAlign8(valueOffset + 2 * uint32_t(chars)) > room) {
    NtfsLogDamageCode("NTFS copy FileRecord - taregt offset too big", 1);
    return 1;
  }
  for (size_t i = 0; i < chars; ++i) Set16(a + valueOffset + 2 * i, uint8_t(label[i]));
  Set32(a + ntfsattr::kValueLength, uint32_t(2 * chars));
  NtfsSetResidentLength(a);
  return 0;
}
