/*
 * Reads one file's MFT base record and the extension records its attribute list names into a
 * FileRecords, and checks that they belong together. ReadFileRecords calls ReadFileRecord for the
 * base, ReadAttrList and SaveExtMftNo to collect the extension references, then reads and checks
 * each extension. Attributes builds one flat table of attribute pointers over all these buffers,
 * once per Clear. The Find functions return indexes into that table, and the loaders and
 * NormalizeExtentSizes work from it, so the record buffers must stay alive and unchanged while the
 * table is used. Failures return 1 or 4 for damage and 1450 for memory.
 */
#include "clone/ntfs/ntfsfilerecords.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfslog.h"


namespace {

// Data buffers of this layer are addressed with 32-bit lengths; nothing it loads (attribute
// lists, index allocations, index bitmaps) comes near this.
constexpr uint64_t kMaxLoadBytes = 0x7FFFFFFF;

// Appends a pointer to each attribute the walk yields, and keeps those found before a damaged one.
// An empty record adds nothing and counts as undamaged.
bool WalkInto(std::vector<uint8_t*>& table, const RecordBuffer& record) {
  if (record.Empty()) return true;
  NtfsAttributeWalk walk(record.Data(), record.Length());
  while (uint8_t* a = walk.Next()) table.push_back(a);
  return !walk.Damaged();
}

// The library's hash of a 64-bit number on a 32-bit build is its low half: references that differ
// only in their sequence number would all share one bucket. Every bit is mixed in instead.
struct ReferenceHash {
  // Rounds of xor-shift and multiply spread the high bits, such as a reference's sequence number,
  // into the low ones before size_t keeps its share.
  size_t operator()(uint64_t v) const {
    v ^= v >> 33;
    v *= 0xFF51AFD7ED558CCDull;
    v ^= v >> 33;
    v *= 0xC4CEB9FE1A85EC53ull;
    v ^= v >> 33;
    return size_t(v);
  }
};
using ReferenceSet = std::unordered_set<uint64_t, ReferenceHash>;

}  // namespace

// Built on the first call after a Clear and cached from then on. When memory runs out the table is
// left empty but still marked built, so later calls see no attributes until Clear.
std::vector<uint8_t*>& FileRecords::Attributes() {
  if (!built_) {
    attributes_.clear();
    try {
      // Room for a usual file's attributes at once: the walk builds two tables a file.
      if (attributes_.capacity() < 16) attributes_.reserve(16);
      WalkInto(attributes_, base);
      for (const RecordBuffer& e : extensions) WalkInto(attributes_, e);
    } catch (const std::bad_alloc&) {
      attributes_.clear();
    }
    built_ = true;
  }
  return attributes_;
}

// Gives the bytes from attribute to the end of the record buffer holding it, or 0 when it lies in
// none: an attribute at byte 400 of a 1024-byte record has 624.
uint32_t FileRecords::RoomAfter(const uint8_t* attribute) const {
  auto within = [attribute](const RecordBuffer& r) -> uint32_t {
    if (r.Empty() || attribute < r.Data() || attribute >= r.Data() + r.Length()) return 0;
    return uint32_t(r.Data() + r.Length() - attribute);
  };
  if (uint32_t room = within(base)) return room;
  for (const RecordBuffer& e : extensions) {
    if (uint32_t room = within(e)) return room;
  }
  return 0;
}

// Clearing built_ makes the next Attributes call rebuild the table from whatever records are
// loaded then.
void FileRecords::Clear() {
  baseReference = 0;
  base.Release();
  extensionReferences.clear();
  extensions.clear();
  attributes_.clear();
  built_ = false;
}

// high must be 0 and the number below the MFT's record count. A record from the MFT image or from
// CopyHeldRecord returns before NtfsCheckFileRecord runs; only one read from disk is checked here.
int ReadFileRecord(NtfsCloneHost& host, uint64_t recordNumber, uint32_t high, RecordBuffer& out) {
  out.Release();
  const uint32_t bytes = host.SourceGeometry().fileRecordBytes;
  if (high != 0 || recordNumber >= host.MftRecordCount()) {
    NtfsLogDamage("NTFS read FileRecord fail - index too large");
    return 1;
  }
  if (uint8_t* image = host.MftImage()) {
    out.Borrow(image + recordNumber * bytes, bytes);
    return 0;
  }
  const uint32_t sectorBytes = host.SourceGeometry().bytesPerSector;
  const uint64_t offset = recordNumber * bytes;
  // With 1024-byte records and 4096-byte sectors, record 5 sits at offset 5120, so skip is 1024
  // and one sector is read into a separate buffer. With 512-byte sectors, skip is 0 and two
  // sectors go straight into out.
  const uint32_t skip = uint32_t(offset % sectorBytes);
  const uint32_t sectors = (skip + bytes + sectorBytes - 1) / sectorBytes;
  if (!out.Allocate(bytes)) {
    NtfsLogErrorCode("NTFS read FileRecord fail - allocate buffer fail", 1450);
    return 1450;
  }
  if (host.CopyHeldRecord(recordNumber, out.Data())) return 0;
  // Records smaller than a sector are read with their sector and cut out of it.
  RecordBuffer read;
  if (skip + bytes != sectors * sectorBytes && !read.Allocate(sectors * sectorBytes)) {
    out.Release();
    NtfsLogErrorCode("NTFS read FileRecord fail - allocate buffer fail", 1450);
    return 1450;
  }
  uint8_t* into = read.Empty() ? out.Data() : read.Data();
  int code = host.ReadRunListSectors(host.MftRunList(), into, offset / sectorBytes, sectors);
  if (code != 0) {
    out.Release();
    NtfsLogDamageCode("NTFS read FileRecord fail - read sectors fail", code);
    return code;
  }
  if (!read.Empty()) memcpy(out.Data(), read.Data() + skip, bytes);
  if (!NtfsCheckFileRecord(out.Data(), bytes)) {
    out.Release();
    NtfsLogDamage("NTFS read FileRecord fail - convert fail");
    return 1;
  }
  return 0;
}

// A resident list is the attribute's own value. A nonresident one must begin at VCN 0; all its
// clusters are read, then the buffer is cut to the data size.
int ReadAttrList(NtfsCloneHost& host, RecordBuffer& out, uint8_t* attribute) {
  out.Release();
  if (!AttrNonResident(attribute)) {
    out.Borrow(AttrValue(attribute), AttrValueLength(attribute));
    return 0;
  }
  if (AttrLowestVcn(attribute) != 0) {
    NtfsLogDamage("NTFS ReadAttrList - StartVcn fail");
    return 1;
  }
  int code = 0;
  RunListPtr runs(LoadClusterList(attribute, &code));
  if (!runs) {
    NtfsLogDamageCode("NTFS ReadAttrList - Load ClusterList fail", code);
    return code;
  }
  const VolumeGeometry& g = host.SourceGeometry();
  // The whole allocation is read, so the buffer is sized by clusters rather than by the data size.
  uint64_t bytes = runs->totalClusters * g.bytesPerCluster;
  if (bytes > kMaxLoadBytes || !out.Allocate(uint32_t(bytes))) {
    NtfsLogDamageCode("NTFS ReadAttrList - allocate buffer fail", 1450);
    return 1450;
  }
  // A data size beyond the clusters read would send the list walk past the buffer.
  if (AttrDataSize(attribute) > bytes) {
    out.Release();
    NtfsLogDamage("NTFS ReadAttrList - DataSize too large");
    return 1;
  }
  code = host.ReadRunListSectors(runs.get(), out.Data(), 0, uint32_t(bytes / g.bytesPerSector));
  if (code != 0) {
    out.Release();
    NtfsLogDamageCode("NTFS ReadAttrList - read fail", code);
    return code;
  }
  out.Shorten(uint32_t(AttrDataSize(attribute)));
  return 0;
}

// Each entry has its length at bytes 4-5 and its reference at bytes 16-23. The base reference is
// entered first, so entries for the base record add nothing, and repeated references are kept
// once. More distinct references than length / 26 give code 4: a 260-byte list allows 10.
int SaveExtMftNo(FileRecords& records, const RecordBuffer& list) {
  const uint8_t* p = list.Data();
  const uint32_t length = list.Length();
  const size_t limit = length / 26;
  uint32_t pos = 0;
  try {
    // A damaged list may name records hundreds of thousands of times: each entry is looked up,
    // never compared with all the others.
    ReferenceSet known;
    known.insert(records.baseReference);
    while (pos < length) {
      // Six bytes are needed to read the entry length at offset 4.
      if (uint64_t(pos) + 6 > length) return 4;
      uint32_t entryLength = Get16(p + pos + 4);
      // The reference sits at bytes 16-23; a shorter entry cannot carry one.
      if (entryLength < 24 || uint64_t(pos) + entryLength > length) return 4;
      uint64_t reference = Get64(p + pos + 16);
      if (known.insert(reference).second) {
        if (records.extensionReferences.size() >= limit) return 4;
        records.extensionReferences.push_back(reference);
      }
      pos += entryLength;
    }
  } catch (const std::bad_alloc&) {
    return 1450;
  }
  return 0;
}

// Any failure clears out before returning its code. A record not in use also gives 0, with out
// cleared, so callers see no records rather than an error.
int ReadFileRecords(NtfsCloneHost& host, uint64_t recordNumber, uint32_t high, FileRecords& out) {
  out.Clear();
  int code = ReadFileRecord(host, recordNumber, high, out.base);
  if (code != 0) {
    NtfsLogDamageCode("NTFS read FileRecords - read base FileRecord fail", code);
    return code;
  }
  uint8_t* base = out.base.Data();
  const uint32_t bytes = out.base.Length();
  out.baseReference = NtfsFileReference(base, recordNumber);
  // The target slot is taken from the record's own number: one that names another slot than
  // the one it was read from would be written over that other file.
  if (NtfsReferenceNumber(out.baseReference) != recordNumber) {
    out.Clear();
    NtfsLogDamageCode("NTFS read FileRecords - check base FileRecord fail", 1);
    return 1;
  }
  // A base record must not name a base of its own; a nonzero one marks an extension, which gives
  // code 4.
  if (Get64(base + ntfsfile::kBaseReference) != 0) {
    out.Clear();
    NtfsLogDamageCode("NTFS read FileRecords - check base FileRecord fail", 4);
    return 4;
  }
  if (!(Get16(base + ntfsfile::kFlags) & ntfsfile::kInUse)) {
    out.Clear();
    return 0;
  }
  uint8_t* listAttribute = NtfsFindAttributeList(base, bytes);
  // Without an attribute list, the base record alone holds the file.
  if (!listAttribute) return 0;
  RecordBuffer list;
  code = ReadAttrList(host, list, listAttribute);
  if (code != 0) {
    out.Clear();
    NtfsLogDamageCode("NTFS read FileRecords - read AttrList fail", code);
    return code;
  }
  code = SaveExtMftNo(out, list);
  if (code != 0) {
    out.Clear();
    NtfsLogDamageCode("NTFS read FileRecords - SaveExtMftNo fail", code);
    return code;
  }
  try {
    // One buffer per reference, at the same index as extensionReferences.
    out.extensions.resize(out.extensionReferences.size());
  } catch (const std::bad_alloc&) {
    out.Clear();
    NtfsLogErrorCode("NTFS FileRecords allocate ext data fail", 1450);
    NtfsLogDamageCode("NTFS read FileRecords - read Ext fail", 1450);
    return 1450;
  }
  // A record is one file reference: a second reference to a record already read, under another
  // sequence number, is not that record's, and is judged without reading it again.
  ReferenceSet read;
  for (size_t i = 0; i < out.extensionReferences.size(); ++i) {
    uint64_t reference = out.extensionReferences[i];
    bool again;
    try {
      // The key is the record number alone, so the same record under two sequence numbers is
      // caught. When memory runs out, the entry counts as not seen before.
      again = !read.insert(NtfsReferenceNumber(reference)).second;
    } catch (const std::bad_alloc&) {
      again = false;
    }
    if (again) {
      out.Clear();
      NtfsLogDamageCode("NTFS read FileRecords - check ext FileRecoed fail", 1);
      return 1;
    }
    // The low 32 bits give the record number and bits 32-47 go as high, which ReadFileRecord
    // rejects unless 0.
    code = ReadFileRecord(host, reference & 0xFFFFFFFF, uint32_t((reference >> 32) & 0xFFFF), out.extensions[i]);
    if (code != 0) {
      out.Clear();
      NtfsLogErrorValueCode("NTFS FileRecords[%i] read fail", int64_t(i), code);
      NtfsLogDamageCode("NTFS read FileRecords - read Ext fail", code);
      return code;
    }
    const uint8_t* e = out.extensions[i].Data();
    uint64_t extBase = Get64(e + ntfsfile::kBaseReference);
    // An extension must point back to exactly this base reference, and its own reference, sequence
    // number included, must equal the one in the list.
    if (extBase == 0 || extBase != out.baseReference ||
        NtfsFileReference(e, NtfsReferenceNumber(reference)) != reference) {
      out.Clear();
      NtfsLogDamageCode("NTFS read FileRecords - check ext FileRecoed fail", 1);
      return 1;
    }
  }
  return 0;
}

// Returns the first resident match as an index into Attributes, or -1.
int FindResidentAttribute(FileRecords& records, const AttributeKey& key) {
  std::vector<uint8_t*>& table = records.Attributes();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] && !AttrNonResident(table[i]) && key.Matches(table[i])) return int(i);
  }
  return -1;
}

// Finds the extent of the keyed stream whose lowest VCN is lowestVcn; called with 0 it finds the
// first extent.
int FindNonResidentAttribute(FileRecords& records, const AttributeKey& key, uint64_t lowestVcn) {
  std::vector<uint8_t*>& table = records.Attributes();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] && AttrNonResident(table[i]) && key.Matches(table[i]) && AttrLowestVcn(table[i]) == lowestVcn) {
      return int(i);
    }
  }
  return -1;
}

namespace {

// A $FILE_NAME value long enough for the name it claims.
bool FileNameFits(const uint8_t* value, uint32_t valueBytes) {
  // The name length at byte 64 counts UTF-16 units from byte 66, so an 8-character name needs 82
  // bytes.
  return valueBytes >= 66 && 66u + 2u * value[64] <= valueBytes;
}

}  // namespace

// The index entry's key starts at byte 16. The match compares the parent reference, byte 65, the
// length and the name as raw bytes, with no case folding.
int FindFileNameForEntry(FileRecords& records, const uint8_t* entry, uint32_t entryBytes) {
  if (entryBytes < 16) return -1;
  const uint8_t* key = entry + 16;
  if (!FileNameFits(key, entryBytes - 16)) return -1;
  std::vector<uint8_t*>& table = records.Attributes();
  for (size_t i = 0; i < table.size(); ++i) {
    uint8_t* a = table[i];
    if (!a || AttrNonResident(a) || AttrType(a) != kAttrFileName) continue;
    const uint8_t* value = AttrValue(a);
    if (!FileNameFits(value, AttrValueLength(a))) continue;
    if (Get64(value) == Get64(key) && value[65] == key[65] && value[64] == key[64] &&
        memcmp(value + 66, key + 66, 2u * key[64]) == 0) {
      return int(i);
    }
  }
  return -1;
}

// Returns the first name whose byte 65 is not 2; kNoParent accepts any parent reference.
int FindLongName(FileRecords& records, uint64_t parentReference) {
  std::vector<uint8_t*>& table = records.Attributes();
  for (size_t i = 0; i < table.size(); ++i) {
    uint8_t* a = table[i];
    if (!a || AttrNonResident(a) || AttrType(a) != kAttrFileName) continue;
    const uint8_t* value = AttrValue(a);
    if (!FileNameFits(value, AttrValueLength(a))) continue;
    if ((parentReference == kNoParent || Get64(value) == parentReference) && value[65] != 2) return int(i);
  }
  return -1;
}

// out needs room for the name and a terminating 0. A name that does not fit and an empty name both
// give 0.
uint32_t NtfsCopyFileName(const uint8_t* value, uint32_t valueBytes, uint16_t* out, uint32_t outChars) {
  if (!FileNameFits(value, valueBytes) || value[64] + 1u > outChars) return 0;
  uint32_t length = value[64];
  for (uint32_t i = 0; i < length; ++i) out[i] = Get16(value + 66 + 2 * i);
  out[length] = 0;
  return length;
}

namespace {

// Counts (list null) or appends the runs of every extent from VCN 0 to expected clusters.
bool DecodeExtents(FileRecords& records, const AttributeKey& key, const uint8_t* first, uint64_t expected,
                   ClusterRunList* list, uint32_t* count) {
  // The extents are chained by VCN. With expected 100, an extent for 0..39 leads to the one whose
  // lowest VCN is 40, and if that ends at 99, vcn reaches 100 and the chain is complete.
  const uint8_t* extent = first;
  uint64_t vcn = 0;
  *count = 0;
  while (vcn < expected) {
    uint64_t last = AttrHighestVcn(extent);
    uint32_t offset = AttrRunsOffset(extent);
    // Each extent must end at or after its start, and below the allocated cluster count.
    if (last < vcn || last == kNtfsNoVcn || last >= expected) return false;
    uint32_t runs = NtfsDecodeDataRuns(list, extent + offset, AttrLength(extent) - offset, vcn, last);
    if (runs == 0) return false;
    *count += runs;
    vcn = last + 1;
    if (vcn == expected) break;
    int next = FindNonResidentAttribute(records, key, vcn);
    if (next < 0) return false;
    extent = records.Attributes()[size_t(next)];
  }
  return vcn == expected;
}

}  // namespace

// An attribute with no allocation and no VCN range returns null with code 0, which callers must
// tell apart from failure by the code. Runs are counted first and then decoded into a list of that
// size.
ClusterRunList* FileRecordsLoadClusterList(FileRecords& records, const AttributeKey& key, uint32_t clusterBytes,
                                           int* code) {
  *code = 0;
  int index = FindNonResidentAttribute(records, key, 0);
  if (index < 0) {
    NtfsLogError("NTFS FileRecords LoadClusterList - index not found");
    *code = 1;
    return nullptr;
  }
  const uint8_t* first = records.Attributes()[size_t(index)];
  uint64_t allocated = AttrAllocatedSize(first);
  uint64_t last = AttrHighestVcn(first);
  if (allocated == 0 && last == kNtfsNoVcn) return nullptr;
  if (allocated == 0 || last == kNtfsNoVcn || clusterBytes == 0) {
    NtfsLogError("NTFS FileRecords LoadClusterList - cluster count found");
    *code = 1;
    return nullptr;
  }
  // Allocated 40960 bytes with 4096-byte clusters expect 10 clusters, VCNs 0..9.
  uint64_t expected = allocated / clusterBytes;
  uint32_t count = 0;
  if (!DecodeExtents(records, key, first, expected, nullptr, &count)) {
    NtfsLogError("NTFS FileRecords LoadClusterList - ListCount fail");
    *code = 1;
    return nullptr;
  }
  ClusterRunList* list = AllocateRunList(count);
  if (!list) {
    NtfsLogError("NTFS FileRecords LoadClusterList - allocate fail");
    *code = 1450;
    return nullptr;
  }
  // Its result is not checked: the same bytes already passed the counting pass.
  DecodeExtents(records, key, first, expected, list, &count);
  list->totalBytes = AttrDataSize(first);
  return list;
}

namespace {

// Bytes past the initialized size are whatever the disk held; they must never pass as data.
void ZeroUninitialized(RecordBuffer& buffer, const uint8_t* firstExtent) {
  // The initialized size counts bytes from the start of the stream, so this is only right for a
  // buffer that starts at VCN 0.
  uint64_t initialized = AttrInitializedSize(firstExtent);
  if (initialized < buffer.Length()) memset(buffer.Data() + initialized, 0, buffer.Length() - initialized);
}

}  // namespace

// No extent at VCN 0 or an allocated size of 0 give an empty buffer with code 0. Otherwise the
// buffer holds the whole allocation, read cluster by cluster, and *dataSize gives the part that is
// data.
RecordBuffer NonResidentAttributeLoad(NtfsCloneHost& host, FileRecords& records, const AttributeKey& key,
                                      uint64_t* dataSize, int* code) {
  RecordBuffer data;
  *code = 0;
  *dataSize = 0;
  int index = FindNonResidentAttribute(records, key, 0);
  if (index < 0) return data;
  const uint8_t* first = records.Attributes()[size_t(index)];
  uint64_t allocated = AttrAllocatedSize(first);
  if (AttrDataSize(first) > allocated) {
    NtfsLogDamage("NonResidentAttributeLoad - RealSize > AllocSize");
    *code = 1;
    return data;
  }
  if (allocated == 0) return data;
  if (allocated > kMaxLoadBytes || !data.Allocate(uint32_t(allocated))) {
    NtfsLogDamageCode("NonResidentAttributeLoad - allocate fail", 1450);
    *code = 1450;
    return data;
  }
  const VolumeGeometry& g = host.SourceGeometry();
  RunListPtr runs(FileRecordsLoadClusterList(records, key, g.bytesPerCluster, code));
  if (!runs) {
    data.Release();
    NtfsLogDamageCode("NonResidentAttributeLoad - ClusterList fail", *code);
    return data;
  }
  // The run list's clusters are read in full; those past the initialized size are zeroed
  // afterwards.
  uint64_t sectors = runs->totalClusters * (g.bytesPerCluster / g.bytesPerSector);
  *code = host.ReadRunListSectors(runs.get(), data.Data(), 0, uint32_t(sectors));
  if (*code != 0) {
    data.Release();
    NtfsLogDamageCode("NonResidentAttributeLoad - read ListSectors fail", *code);
    return data;
  }
  ZeroUninitialized(data, first);
  *dataSize = AttrDataSize(first);
  return data;
}

// Loads one extent on its own, using that extent's runs only.
RecordBuffer NonResidentAttributeLoadData(NtfsCloneHost& host, const uint8_t* attribute, uint64_t* dataSize,
                                          int* code) {
  RecordBuffer data;
  *dataSize = 0;
  RunListPtr runs(LoadClusterList(attribute, code));
  if (!runs) {
    NtfsLogDamageCode("NTFS NonResidentAttributeLoadData - CLoad ClusterList fail", *code);
    return data;
  }
  const VolumeGeometry& g = host.SourceGeometry();
  uint64_t bytes = runs->totalClusters * g.bytesPerCluster;
  if (bytes > kMaxLoadBytes || !data.Allocate(uint32_t(bytes))) {
    NtfsLogDamageCode("NTFS NonResidentAttributeLoadData - allocate buffer fail", 1450);
    *code = 1450;
    return data;
  }
  // Only a first extent knows the stream's size; a later one stands for its clusters alone.
  uint64_t size = AttrLowestVcn(attribute) == 0 ? runs->totalBytes : bytes;
  if (size > bytes) {
    data.Release();
    NtfsLogDamage("NTFS NonResidentAttributeLoadData - DataSize too large");
    *code = 1;
    return data;
  }
  *code = host.ReadRunListSectors(runs.get(), data.Data(), 0, uint32_t(bytes / g.bytesPerSector));
  if (*code != 0) {
    data.Release();
    NtfsLogDamageCode("NTFS NonResidentAttributeLoadData - read fail", *code);
    return data;
  }
  // Only the first extent's sizes apply from the start of the stream, so only it is zeroed past
  // its initialized size.
  if (AttrLowestVcn(attribute) == 0) ZeroUninitialized(data, attribute);
  *dataSize = size;
  return data;
}

// Works on a copy of the table so that take can null out each extent it claims, and no extent is
// handled twice. For each stream, the chain from VCN 0 is followed while VCNs continue. Later
// extents get zero sizes, and the first gets (last + 1) * clusterBytes as its allocation: last 9
// with 4096-byte clusters gives 40960.
void NormalizeExtentSizes(FileRecords& records, uint32_t clusterBytes) {
  std::vector<uint8_t*> pending;
  try {
    pending = records.Attributes();
  } catch (const std::bad_alloc&) {
    return;
  }
  auto take = [&pending](const AttributeKey& key, uint64_t lowestVcn) -> uint8_t* {
    for (uint8_t*& a : pending) {
      if (a && AttrNonResident(a) && key.Matches(a) && AttrLowestVcn(a) == lowestVcn) {
        uint8_t* found = a;
        a = nullptr;
        return found;
      }
    }
    return nullptr;
  };
  for (uint8_t* a : pending) {
    // Attributes whose names are longer than 32 characters are left unchanged.
    if (!a || !AttrNonResident(a) || AttrNameLength(a) > 32) continue;
    AttributeKey key;
    key.type = AttrType(a);
    key.nameLength = AttrNameLength(a);
    const uint8_t* name = a + Get16(a + ntfsattr::kNameOffset);
    for (uint8_t i = 0; i < key.nameLength; ++i) key.name[i] = Get16(name + 2 * i);
    uint8_t* first = take(key, 0);
    if (!first) continue;
    uint64_t last = AttrHighestVcn(first);
    if (last == kNtfsNoVcn) continue;
    // The chain stops at a gap in VCNs or at an extent that ends before it starts; last then stays
    // at the end of the final extent accepted.
    while (uint8_t* extent = take(key, last + 1)) {
      if (AttrHighestVcn(extent) < last + 1) break;
      last = AttrHighestVcn(extent);
      Set64(extent + ntfsattr::kAllocatedSize, 0);
      Set64(extent + ntfsattr::kDataSize, 0);
      Set64(extent + ntfsattr::kInitializedSize, 0);
    }
    uint64_t allocated = (last + 1) * clusterBytes;
    Set64(first + ntfsattr::kAllocatedSize, allocated);
    if (AttrDataSize(first) > allocated) Set64(first + ntfsattr::kDataSize, allocated);
  }
}
