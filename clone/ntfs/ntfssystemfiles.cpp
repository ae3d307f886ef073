// The NTFS clone's system files when their sectors cannot be read. Records 0 to 3 come from
// $MFTMirr; the records and data whose contents NTFS fixes (the log, $Boot, $BadClus, $Bitmap,
// $UpCase, $AttrDef, the reserved records) are made again; a system file the clone can do neither
// for fails the partition with a line that names it, never left out as a user file is.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "clone/ntfs/ntfsclone.h"
#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsindex.h"
#include "clone/ntfs/ntfslog.h"
#include "clone/ntfs/ntfslogfile.h"
#include "clone/ntfs/ntfssystemtables.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint32_t kMirroredRecords = 4;
constexpr uint64_t kBootRecord = 7, kBadClusRecord = 8, kFirstReserved = 12, kLastReserved = 15;
constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kSystemFileAttributes = 0x06;  // hidden, system
constexpr uint8_t kWin32AndDosNames = 3;
constexpr uint64_t kBootBytes = 8192;
// A fresh log when the source's size is not known either: about a 64th of the volume.
constexpr uint64_t kFreshLogMin = 2ull << 20, kFreshLogMax = 64ull << 20;
constexpr uint32_t kChunkSectors = 128;

const char* const kSystemNames[] = {"$MFT",    "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".",
                                    "$Bitmap", "$Boot",    "$BadClus", "$Secure", "$UpCase",  "$Extend"};

// Builds a record attribute by attribute, in type order as a record keeps them.
class FreshRecord {
 public:
  FreshRecord(std::vector<uint8_t>& out, uint32_t bytes) : r_(out), bytes_(bytes) {
    at_ = Get16(r_.data() + ntfsfile::kFirstAttribute);
  }
  uint8_t* Resident(uint32_t type, const char16_t* name, const uint8_t* value, uint32_t length, uint8_t flags) {
    const uint32_t nameLength = Length(name);
    const uint32_t valueOffset = NtfsAlign8(ntfsattr::kResidentHeader + 2 * nameLength);
    const uint32_t total = NtfsAlign8(valueOffset + length);
    if (!Room(total)) return nullptr;
    uint8_t* a = Header(type, name, total, 0, ntfsattr::kResidentHeader);
    Set32(a + ntfsattr::kValueLength, length);
    Set16(a + ntfsattr::kValueOffset, uint16_t(valueOffset));
    a[22] = flags;
    if (length) memcpy(a + valueOffset, value, length);
    at_ += total;
    return a;
  }
  // One run of the bytes' clusters at start (all ones: a hole the clone's policies lay out).
  bool NonResident(const char16_t* name, uint32_t clusterBytes, uint64_t start, uint64_t bytes) {
    const uint32_t nameLength = Length(name);
    const uint32_t runsOffset = NtfsAlign8(ntfsattr::kNonResidentHeader + 2 * nameLength);
    if (!Room(runsOffset + 24)) return false;
    uint8_t* a = Header(kAttrData, name, runsOffset, 1, ntfsattr::kNonResidentHeader);
    Set16(a + ntfsattr::kRunsOffset, uint16_t(runsOffset));
    if (!NtfsMakeSingleRunAttribute(a, bytes_ - 8 - at_, clusterBytes, start, bytes)) return false;
    Set64(a + ntfsattr::kInitializedSize, bytes);
    at_ += AttrLength(a);
    return true;
  }
  void End() {
    NtfsEndAttributes(r_.data(), at_);
    Set16(r_.data() + ntfsfile::kNextAttributeId, id_);
  }

 private:
  static uint32_t Length(const char16_t* name) {
    uint32_t n = 0;
    while (name[n]) ++n;
    return n;
  }
  bool Room(uint32_t total) const { return uint64_t(at_) + total + 8 <= bytes_; }
  uint8_t* Header(uint32_t type, const char16_t* name, uint32_t length, uint8_t nonResident, uint32_t nameOffset) {
    uint8_t* a = r_.data() + at_;
    Set32(a + ntfsattr::kType, type);
    Set32(a + ntfsattr::kLength, length);
    a[ntfsattr::kNonResident] = nonResident;
    const uint32_t nameLength = Length(name);
    a[ntfsattr::kNameLength] = uint8_t(nameLength);
    Set16(a + ntfsattr::kNameOffset, uint16_t(nameLength ? nameOffset : 0));
    for (uint32_t i = 0; i < nameLength; ++i) Set16(a + nameOffset + 2 * i, uint16_t(name[i]));
    Set16(a + ntfsattr::kId, id_++);
    return a;
  }

  std::vector<uint8_t>& r_;
  uint32_t bytes_;
  uint32_t at_;
  uint16_t id_ = 0;
};

}  // namespace

const char* NtfsPartitionClone::SystemFileName(uint64_t recordNumber) {
  return recordNumber < sizeof(kSystemNames) / sizeof(kSystemNames[0]) ? kSystemNames[recordNumber] : nullptr;
}

const char* NtfsPartitionClone::SystemFileOf(uint64_t recordNumber) const {
  if (recordNumber <= kLastReserved) {
    return SystemFileName(recordNumber) ? SystemFileName(recordNumber) : "reserved record";
  }
  const auto found = extendSystemFiles_.find(recordNumber);
  return found == extendSystemFiles_.end() ? nullptr : found->second.c_str();
}

void NtfsPartitionClone::FailSystemFile(const char* name, int code) {
  char text[96];
  snprintf(text, sizeof text, "NTFS system file [%s] unreadable", name);
  NtfsLogErrorCode(text, code ? code : 1);
  NtfsMarkMetadataProblem();
  Fail(code ? code : 1);
}

// One record's bytes at an offset of a stream, read with the sectors around them.
int NtfsPartitionClone::ReadRecordSectors(const ClusterRunList* list, uint64_t offset, uint8_t* record) {
  const VolumeGeometry& g = p_.SourceGeometry();
  const uint32_t bytes = g.fileRecordBytes, sectorBytes = g.bytesPerSector;
  const uint32_t skip = uint32_t(offset % sectorBytes);
  const uint32_t sectors = (skip + bytes + sectorBytes - 1) / sectorBytes;
  std::vector<uint8_t> read;
  try {
    read.assign(size_t(sectors) * sectorBytes, 0);
  } catch (const std::bad_alloc&) {
    return 1450;
  }
  const int code = ReadRunListSectors(list, read.data(), offset / sectorBytes, sectors);
  if (code == 0) memcpy(record, read.data() + skip, bytes);
  return code;
}

// The mirror's copy of one of the first four records: sound, in use, and the record it names.
int NtfsPartitionClone::ReadMirrorRecord(uint64_t recordNumber, std::vector<uint8_t>& out) {
  const VolumeGeometry& g = p_.SourceGeometry();
  const uint64_t mirror = Get64(boot_.data() + 0x38);
  const uint32_t bytes = g.fileRecordBytes;
  if (recordNumber >= kMirroredRecords || mirror == 0 || mirror == ~uint64_t(0) || g.bytesPerCluster == 0) return 1;
  RunListPtr list(AllocateRunList(1));
  if (!list) return 1450;
  list->runCount = 1;
  list->runs[0].startCluster = mirror;
  list->runs[0].clusterCount = (uint64_t(kMirroredRecords) * bytes + g.bytesPerCluster - 1) / g.bytesPerCluster;
  list->totalClusters = list->runs[0].clusterCount;
  try {
    out.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return 1450;
  }
  const int code = ReadRecordSectors(list.get(), recordNumber * bytes, out.data());
  if (code != 0) return code;
  uint8_t* r = out.data();
  if (!NtfsCheckFileRecord(r, bytes) || !(Get16(r + ntfsfile::kFlags) & ntfsfile::kInUse) ||
      Get64(r + ntfsfile::kBaseReference) != 0 ||
      (Get16(r + ntfsfile::kUsaOffset) >= 48 && Get32(r + ntfsfile::kRecordNumber) != recordNumber)) {
    return 1;
  }
  return 0;
}

// Records 1 to 15 whose sectors cannot be read get their stand-ins before anything copies them;
// one the clone can neither mirror nor make again fails the partition. A record that reads but
// fails its checks is damage, met where the record is copied.
int NtfsPartitionClone::ProvideSystemRecords() {
  if (MftImage()) return 0;  // every record read with the whole MFT
  const uint32_t bytes = p_.SourceGeometry().fileRecordBytes;
  std::vector<uint8_t> record;
  try {
    record.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return 1450;
  }
  for (uint64_t n = 1; n <= kLastReserved && n < recordCount_; ++n) {
    if (n == 5 || standIns_.count(n)) continue;  // the root has been read
    const int code = ReadRecordSectors(mftRuns_, n * bytes, record.data());
    if (code == 0 || code == 1450) continue;
    const char* name = SystemFileName(n);
    std::vector<uint8_t> standIn;
    char text[128];
    if (ReadMirrorRecord(n, standIn) == 0) {
      snprintf(text, sizeof text, "NTFS system file [%s] record read from $MFTMirr", name);
    } else if (BuildFreshRecord(n, standIn)) {
      snprintf(text, sizeof text, "NTFS system file [%s] record unreadable, made afresh",
               name ? name : ("reserved record " + std::to_string(n)).c_str());
    } else {
      FailSystemFile(name ? name : ("reserved record " + std::to_string(n)).c_str(), code);
      return code;
    }
    try {
      standIns_[n] = std::move(standIn);
    } catch (const std::bad_alloc&) {
      return 1450;
    }
    p_.LogWarning(text);
  }
  return 0;
}

// A record as a formatted volume has it: $MFT's standard information (times, security), the name
// in the root, and the data the clone lays out or writes itself.
bool NtfsPartitionClone::BuildFreshRecord(uint64_t n, std::vector<uint8_t>& out) {
  const bool named = n == 1 || n == 2 || n == 4 || n == 6 || n == kBootRecord || n == kBadClusRecord || n == 10;
  if (!named && (n < kFirstReserved || n > kLastReserved)) return false;
  const VolumeGeometry& g = p_.SourceGeometry();
  const uint32_t bytes = g.fileRecordBytes, clusterBytes = g.bytesPerCluster;
  FileRecords mft;
  if (ReadFileRecords(*this, 0, 0, mft) != 0 || mft.Empty()) return false;
  const int si = FindResidentAttribute(mft, AttributeKey::Make(kAttrStandardInformation));
  if (si < 0 || AttrValueLength(mft.Attributes()[si]) < 48) return false;
  uint8_t* standard = AttrValue(mft.Attributes()[si]);
  const uint32_t standardBytes = std::min<uint32_t>(AttrValueLength(mft.Attributes()[si]), 72);
  try {
    out.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* r = out.data();
  NtfsNewFileRecord(r, bytes);
  Set16(r + ntfsfile::kSequence, uint16_t(n));
  Set16(r + ntfsfile::kLinkCount, named ? 1 : 0);
  Set16(r + ntfsfile::kFlags, ntfsfile::kInUse);
  Set32(r + ntfsfile::kRecordNumber, uint32_t(n));
  FreshRecord fresh(out, bytes);
  if (!fresh.Resident(kAttrStandardInformation, u"", standard, standardBytes, 0)) return false;
  uint64_t dataBytes = 0;
  switch (n) {
    case 1: dataBytes = std::max<uint64_t>(uint64_t(kMirroredRecords) * bytes, clusterBytes); break;
    case 2: {
      const uint64_t volume = targetClusters_ * clusterBytes;
      dataBytes = std::min(std::max(volume / 64, kFreshLogMin), kFreshLogMax) / clusterBytes * clusterBytes;
      break;
    }
    case 4: dataBytes = kNtfsAttrDefBytes; break;
    case 6: dataBytes = clusterBitmapBytes_; break;
    case kBootRecord: dataBytes = std::max<uint64_t>(kBootBytes, clusterBytes); break;
    case 10: dataBytes = kNtfsUpcaseBytes; break;
    default: break;
  }
  if (named) {
    const char* name = SystemFileName(n);
    const uint32_t chars = uint32_t(strlen(name));
    uint8_t value[66 + 2 * 16] = {};
    Set64(value, rootReference_);
    memcpy(value + 8, standard, 32);  // creation, change, record change and access times
    const uint64_t allocated = (dataBytes + clusterBytes - 1) / clusterBytes * clusterBytes;
    Set64(value + 40, allocated);
    Set64(value + 48, dataBytes);
    Set32(value + 56, kSystemFileAttributes);
    value[64] = uint8_t(chars);
    value[65] = kWin32AndDosNames;
    for (uint32_t i = 0; i < chars; ++i) Set16(value + 66 + 2 * i, uint8_t(name[i]));
    if (!fresh.Resident(kAttrFileName, u"", value, 66 + 2 * chars, 1)) return false;
  }
  bool made = true;
  if (n == kBadClusRecord) {
    made = fresh.Resident(kAttrData, u"", nullptr, 0, 0) &&
           fresh.NonResident(u"$Bad", clusterBytes, kSparseRunStart, targetClusters_ * clusterBytes);
  } else if (n == kBootRecord) {
    // The boot sectors lie at cluster 0 of every volume.
    made = fresh.NonResident(u"", clusterBytes, 0, kBootBytes);
  } else if (dataBytes) {
    made = fresh.NonResident(u"", clusterBytes, kSparseRunStart, dataBytes);
  } else {
    made = fresh.Resident(kAttrData, u"", nullptr, 0, 0) != nullptr;
  }
  if (!made) return false;
  fresh.End();
  return true;
}

bool NtfsPartitionClone::BuildFreshReparse(uint64_t reference, uint64_t parent, uint32_t entries,
                                           std::vector<uint8_t>& out) {
  constexpr uint32_t kReparseEntryBytes = 32, kMostRootEntries = 8;
  constexpr uint32_t kExtendFileAttributes = 0x20000026;  // archive, hidden, system, view index
  constexpr uint16_t kExtendRecordFlags = 0x0D;           // in use, an $Extend file, a view index
  constexpr uint32_t kCollationUlongs = 0x10;
  const VolumeGeometry& g = p_.SourceGeometry();
  const uint32_t bytes = g.fileRecordBytes;
  FileRecords mft;
  if (ReadFileRecords(*this, 0, 0, mft) != 0 || mft.Empty()) return false;
  const int si = FindResidentAttribute(mft, AttributeKey::Make(kAttrStandardInformation));
  if (si < 0 || AttrValueLength(mft.Attributes()[si]) < 48) return false;
  uint8_t standard[72] = {};
  const uint32_t standardBytes = std::min<uint32_t>(AttrValueLength(mft.Attributes()[si]), 72);
  memcpy(standard, AttrValue(mft.Attributes()[si]), standardBytes);
  Set32(standard + 32, kExtendFileAttributes);
  try {
    out.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* r = out.data();
  NtfsNewFileRecord(r, bytes);
  Set16(r + ntfsfile::kSequence, uint16_t(reference >> 48));
  Set16(r + ntfsfile::kLinkCount, 1);
  Set16(r + ntfsfile::kFlags, kExtendRecordFlags);
  Set32(r + ntfsfile::kRecordNumber, uint32_t(NtfsReferenceNumber(reference)));
  FreshRecord fresh(out, bytes);
  if (!fresh.Resident(kAttrStandardInformation, u"", standard, standardBytes, 0)) return false;
  uint8_t name[66 + 16] = {};
  Set64(name, parent);
  memcpy(name + 8, standard, 32);
  Set32(name + 56, kExtendFileAttributes);
  name[64] = 8;
  name[65] = kWin32AndDosNames;
  for (uint32_t i = 0; i < 8; ++i) Set16(name + 66 + 2 * i, uint8_t("$Reparse"[i]));
  if (!fresh.Resident(kAttrFileName, u"", name, 66 + 16, 1)) return false;
  // An index root of its end entry alone: no attribute is indexed, keys compare as 32-bit words. Its
  // length is the room the rebuilt index has in the root, as a root that held the entries would have.
  const uint32_t room = kReparseEntryBytes * std::min(entries, kMostRootEntries);
  std::vector<uint8_t> root(48 + room, 0);
  Set32(root.data() + 4, kCollationUlongs);
  Set32(root.data() + 8, g.indexRecordBytes);
  root[12] = NtfsIndexRecordUnits(g.bytesPerCluster, g.indexRecordBytes);
  Set32(root.data() + 16, 16);
  Set32(root.data() + 20, 32 + room);
  Set32(root.data() + 24, 32 + room);
  Set16(root.data() + 32 + 8, 16);
  Set16(root.data() + 32 + 12, 2);
  if (!fresh.Resident(kAttrIndexRoot, u"$R", root.data(), uint32_t(root.size()), 0)) return false;
  fresh.End();
  return true;
}

// $Boot: the boot sector is the clone's own (written last, so that the partition has none while its
// copy is unfinished); the loader's sectors after it are copied, and those that cannot be read stay
// zeros, which the log says.
int NtfsPartitionClone::CopyBootData(uint8_t* a, uint32_t room) {
  const VolumeGeometry& g = p_.SourceGeometry();
  const uint32_t clusterBytes = ClusterBytes(), sectorBytes = g.bytesPerSector;
  const uint64_t size = AttrDataSize(a);
  if (AttrLowestVcn(a) != 0 || size == 0 || size > (1u << 20)) return CopyNonResidentAttribute(a, room);
  int code = 0;
  RunListPtr runs(LoadClusterList(a, &code));
  if (!runs) {
    NtfsLogDamageCode("NTFS CopyAttributeNormal - Copy NonResidentAttribute fail", code ? code : 1);
    return code ? code : 1;
  }
  const uint64_t clusters = (size + clusterBytes - 1) / clusterBytes;
  const uint32_t sectors = uint32_t(std::min<uint64_t>((size + sectorBytes - 1) / sectorBytes,
                                                       runs->totalClusters * (clusterBytes / sectorBytes)));
  std::vector<uint8_t> data;
  try {
    data.assign(size_t(clusters * clusterBytes), 0);
  } catch (const std::bad_alloc&) {
    NtfsLogErrorCode("NTFS ModifyFileData - LoadClusterListData fail", 1450);
    return 1450;
  }
  int unread = 0;
  if (sectors > 1 && ReadRunListSectors(runs.get(), data.data() + sectorBytes, 1, sectors - 1) != 0) {
    for (uint32_t s = 1; s < sectors; ++s) {
      uint8_t* at = data.data() + uint64_t(s) * sectorBytes;
      const int read = ReadRunListSectors(runs.get(), at, s, 1);
      if (read != 0) {
        memset(at, 0, sectorBytes);
        unread = read;
      }
    }
  }
  p_.AddBytesRead(uint64_t(sectors) * sectorBytes);
  if (unread) NtfsLogErrorCode("NTFS system file [$Boot] boot code unreadable, left as zeros", unread);
  uint64_t start = 0;
  code = TakeTargetClusters(clusters, &start);
  if (code != 0) return code;
  if (!NtfsMakeSingleRunAttribute(a, room, clusterBytes, start, size)) {
    NtfsLogDamageCode("NTFS copy FileRecord - taregt offset too big", 1);
    return 1;
  }
  Set64(a + ntfsattr::kInitializedSize, size);
  Set16(a + ntfsattr::kFlags, 0);
  a[ntfsattr::kCompressionUnit] = 0;
  code = WriteTargetClusters(data.data(), start, uint32_t(clusters));
  if (code != 0) NtfsLogDamageCode("NTFS ModifyFileData - WriteClusters fail", code);
  return code;
}

int NtfsPartitionClone::LoadSystemData(const uint8_t* a, std::vector<uint8_t>& data, std::vector<uint8_t>& unknown) {
  const VolumeGeometry& g = p_.SourceGeometry();
  const uint32_t sectorBytes = g.bytesPerSector, perCluster = g.bytesPerCluster / sectorBytes;
  int code = 0;
  RunListPtr runs(LoadClusterList(a, &code));
  if (!runs) {
    NtfsLogDamageCode("NTFS ModifyFileData - LoadClusterListData fail", code ? code : 1);
    return code ? code : 1;
  }
  const uint64_t sectors = runs->totalClusters * perCluster;
  try {
    data.assign(size_t(sectors * sectorBytes), 0);
    unknown.assign(size_t(sectors), 0);
  } catch (const std::bad_alloc&) {
    NtfsLogErrorCode("NTFS ModifyFileData - LoadClusterListData fail", 1450);
    return 1450;
  }
  // A file whose contents NTFS fixes has no holes on a volume: one stands for contents not known.
  uint64_t sector = 0;
  for (uint32_t i = 0; i < runs->runCount; ++i) {
    const uint64_t count = runs->runs[i].clusterCount * perCluster;
    if (IsSparseRun(runs->runs[i])) memset(unknown.data() + sector, 1, size_t(std::min(count, sectors - sector)));
    sector += count;
  }
  for (uint64_t first = 0; first < sectors; first += kChunkSectors) {
    const uint32_t n = uint32_t(std::min<uint64_t>(kChunkSectors, sectors - first));
    if (ReadRunListSectors(runs.get(), data.data() + first * sectorBytes, first, n) == 0) continue;
    for (uint64_t s = first; s < first + n; ++s) {
      uint8_t* at = data.data() + s * sectorBytes;
      if (ReadRunListSectors(runs.get(), at, s, 1) != 0) {
        memset(at, 0, sectorBytes);
        unknown[size_t(s)] = 1;
      }
    }
  }
  return 0;
}

void NtfsPartitionClone::FillSystemData(NtfsDataPatch patch, std::vector<uint8_t>& data, uint64_t* size,
                                        const std::vector<uint8_t>& unknown) {
  const uint32_t sectorBytes = p_.SourceGeometry().bytesPerSector;
  const uint64_t sectors = std::min<uint64_t>((*size + sectorBytes - 1) / sectorBytes, unknown.size());
  bool missing = false, known = false;
  for (uint64_t s = 0; s < sectors; ++s) (unknown[size_t(s)] ? missing : known) = true;
  if (patch == NtfsDataPatch::kLogFile) {
    if (!missing) {
      RewriteLogFile(data.data(), *size);
      return;
    }
    // A log read in part is no log: an empty one (all ones) is what a formatted volume starts with.
    memset(data.data(), 0xFF, size_t(*size));
    p_.LogWarning("NTFS system file [$LogFile] unreadable, an empty log written in its place");
    return;
  }
  if (!missing) return;
  const bool upcase = patch == NtfsDataPatch::kUpcase;
  const uint32_t standardBytes = upcase ? kNtfsUpcaseBytes : kNtfsAttrDefBytes;
  const char* name = upcase ? "$UpCase" : "$AttrDef";
  std::vector<uint8_t> standard(standardBytes);
  if (upcase) NtfsStandardUpcase(standard.data());
  else NtfsStandardAttrDef(standard.data());
  // What could be read tells whether the source's table is the standard one.
  bool differs = *size != standardBytes;
  for (uint64_t s = 0; s < sectors; ++s) {
    const uint64_t from = s * sectorBytes, to = std::min<uint64_t>(*size, from + sectorBytes);
    const uint64_t common = from < standardBytes ? std::min<uint64_t>(to, standardBytes) - from : 0;
    if (unknown[size_t(s)]) {
      memset(data.data() + from, 0, size_t(to - from));
      if (common) memcpy(data.data() + from, standard.data() + from, size_t(common));
    } else if (common != to - from || memcmp(data.data() + from, standard.data() + from, size_t(common)) != 0) {
      differs = true;
    }
  }
  char text[200];
  // The definitions are the same on every volume since NTFS 3.0; up-case tables follow the
  // Unicode version of the system that formatted the volume.
  if (differs || (upcase && !known)) {
    snprintf(text, sizeof text, "NTFS system file [%s] unreadable, the standard table written where it could not be "
             "read: the source's may differ", name);
    NtfsLogError(text);
    NtfsMarkMetadataProblem();
  } else {
    snprintf(text, sizeof text, "NTFS system file [%s] unreadable%s, made again from the standard table", name,
             known ? " in part" : "");
    p_.LogWarning(text);
  }
}
