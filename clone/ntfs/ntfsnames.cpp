/*
 * Finds every name of a file from the $FILE_NAME attributes of its base record and of the
 * extension records its attribute list points to. ReadRecord takes a record from the whole-MFT
 * image, from the held records, or from a sector read of the MFT's run list, and runs the full
 * check only on the sector read. ListedNameRecords gathers the distinct extension references from
 * a resident or non-resident list. NtfsReadNames reads each listed record and keeps it only when
 * it points back to the base under the same reference; CollectNames appends its names. Running out
 * of memory gives kUnreadable.
 */
#include "clone/ntfs/ntfsnames.h"

#include <cstring>
#include <new>

#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"

namespace {

// Attribute lists of real files stay far below this; a longer one is taken for damage.
constexpr uint64_t kMaxListBytes = 1u << 24;

// Record n in its checked form, or false.
bool ReadRecord(NtfsCloneHost& host, uint64_t n, RecordBuffer& out) {
  const VolumeGeometry& g = host.SourceGeometry();
  const uint32_t bytes = g.fileRecordBytes;
  if (n >= host.MftRecordCount()) return false;
  const uint64_t offset = n * bytes;
  // skip is where the record starts inside its sector; sectors covers skip plus the record. For
  // example, 1024-byte records with 4096-byte sectors give record 5 an offset of 5120, a skip of
  // 1024 and 1 sector.
  const uint32_t skip = uint32_t(offset % g.bytesPerSector);
  const uint32_t sectors = (skip + bytes + g.bytesPerSector - 1) / g.bytesPerSector;
  // The buffer holds whole sectors so the device read fits; the record is moved to its start
  // later.
  if (!out.Allocate(sectors * g.bytesPerSector)) return false;
  if (uint8_t* image = host.MftImage()) {
    memcpy(out.Data(), image + offset, bytes);
  } else if (host.CopyHeldRecord(n, out.Data())) {
    // Held records too are kept in their checked form.
    return memcmp(out.Data(), "FILE", 4) == 0;
  } else {
    if (host.ReadRunListSectors(host.MftRunList(), out.Data(), offset / g.bytesPerSector, sectors) != 0) return false;
    // memmove because the source and target overlap inside one buffer.
    if (skip) memmove(out.Data(), out.Data() + skip, bytes);
  }
  // The whole-MFT image holds records already checked; a second check would fail their fixups.
  if (host.MftImage()) return memcmp(out.Data(), "FILE", 4) == 0;
  return NtfsCheckFileRecord(out.Data(), bytes);
}

void CollectNames(uint8_t* record, uint32_t bytes, std::vector<NtfsName>* names) {
  NtfsAttributeWalk walk(record, bytes);
  while (uint8_t* a = walk.Next()) {
    if (AttrType(a) != kAttrFileName || AttrNonResident(a)) continue;
    const uint8_t* value = AttrValue(a);
    const uint32_t length = AttrValueLength(a);
    // The fixed part of a $FILE_NAME value is 66 bytes; byte 64 is the name length in UTF-16 units
    // and byte 65 the namespace. The value must lie inside the attribute and the name inside the
    // value: a name of 8 units needs 82 bytes.
    if (length < 66 || uint64_t(Get16(a + ntfsattr::kValueOffset)) + length > AttrLength(a) ||
        66u + 2u * value[64] > length)
      continue;
    NtfsName name;
    name.parent = Get64(value);
    name.space = value[65];
    name.name.assign(value[64], L'?');
    for (uint32_t i = 0; i < value[64]; ++i) name.name[i] = wchar_t(Get16(value + 66 + 2 * i));
    names->push_back(std::move(name));
  }
}

// The records named by $FILE_NAME entries of the list, other than the base.
bool ListedNameRecords(NtfsCloneHost& host, uint8_t* list, uint64_t baseReference, std::vector<uint64_t>* out) {
  RecordBuffer read;
  const uint8_t* p;
  uint64_t length;
  if (!AttrNonResident(list)) {
    p = AttrValue(list);
    length = AttrValueLength(list);
  } else {
    // Only a list whose extent starts at VCN 0 is read, since that extent carries the data size
    // used below.
    if (AttrLowestVcn(list) != 0) return false;
    int code = 0;
    RunListPtr runs(LoadClusterList(list, &code));
    const VolumeGeometry& g = host.SourceGeometry();
    if (!runs) return false;
    // The whole cluster run is read; the data size must fit inside it and under kMaxListBytes.
    const uint64_t bytes = runs->totalClusters * g.bytesPerCluster;
    length = AttrDataSize(list);
    if (bytes > kMaxListBytes || length > bytes || !read.Allocate(uint32_t(bytes))) return false;
    if (host.ReadRunListSectors(runs.get(), read.Data(), 0, uint32_t(bytes / g.bytesPerSector)) != 0) return false;
    p = read.Data();
  }
  // Each entry has its type at +0, its 16-bit length at +4 and its file reference at +16. A short
  // or overrunning entry ends the scan but keeps what was already collected.
  for (uint64_t pos = 0; pos + 24 <= length;) {
    const uint32_t entryLength = Get16(p + pos + 4);
    if (entryLength < 24 || pos + entryLength > length) break;
    const uint64_t reference = Get64(p + pos + 16);
    if (Get32(p + pos) == kAttrFileName && reference != baseReference) {
      bool known = false;
      // A file with several names in one extension record lists that record once per name, so
      // duplicates are dropped.
      for (uint64_t r : *out) known = known || r == reference;
      if (!known) out->push_back(reference);
    }
    pos += entryLength;
  }
  return true;
}

}  // namespace

NtfsNamesRead NtfsReadNames(NtfsCloneHost& host, uint64_t n, std::vector<NtfsName>* names) {
  names->clear();
  try {
    RecordBuffer base;
    if (!ReadRecord(host, n, base)) return NtfsNamesRead::kUnreadable;
    uint8_t* r = base.Data();
    const uint32_t bytes = host.SourceGeometry().fileRecordBytes;
    // A record that is not in use, or that names a base record, is not a base record itself.
    if (!(Get16(r + ntfsfile::kFlags) & ntfsfile::kInUse) || Get64(r + ntfsfile::kBaseReference) != 0) {
      return NtfsNamesRead::kNotBase;
    }
    // The reference includes the sequence number. An extension must carry exactly this value, and
    // its own reference must match the list's, so a record reused by another file is skipped.
    const uint64_t baseReference = NtfsFileReference(r, n);
    CollectNames(r, bytes, names);
    uint8_t* list = NtfsFindAttributeList(r, bytes);
    std::vector<uint64_t> extensions;
    if (list) ListedNameRecords(host, list, baseReference, &extensions);
    for (uint64_t reference : extensions) {
      const uint64_t number = NtfsReferenceNumber(reference);
      RecordBuffer extension;
      if (!ReadRecord(host, number, extension)) continue;
      uint8_t* e = extension.Data();
      if (Get64(e + ntfsfile::kBaseReference) != baseReference || NtfsFileReference(e, number) != reference) continue;
      CollectNames(e, bytes, names);
    }
  } catch (const std::bad_alloc&) {
    return NtfsNamesRead::kUnreadable;
  }
  return NtfsNamesRead::kNames;
}

// The first non-DOS name in the folder returns at once; a DOS-only name is kept only as the
// fallback. For example, ["PROGRA~1" (DOS), "Program Files" (Win32)] in folder 5 gives the second
// name. Namespace 3 counts as long.
const NtfsName* NtfsLongName(const std::vector<NtfsName>& names, uint64_t folderNumber) {
  const NtfsName* any = nullptr;
  for (const NtfsName& name : names) {
    if (folderNumber != kNtfsAnyFolder && NtfsReferenceNumber(name.parent) != folderNumber) continue;
    if (name.space != kNtfsDosNameSpace) return &name;
    if (!any) any = &name;
  }
  return any;
}
