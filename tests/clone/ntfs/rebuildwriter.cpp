// Rebuilds the $I30 index of every fixture folder of a volume image in place: the folder's
// records are written back with the new index, the old index clusters are freed and the new
// ones taken from the volume's bitmap. check-rebuilt.sh then judges the volume with ntfs-3g's
// and sleuthkit's tools. Usage: ntfs_rebuild_writer IMAGE FOLDERS-LIST
#include <cstdio>
#include <fstream>
#include <string>

#include "clone/ntfs/ntfsindex.h"
#include "imagehost.h"

namespace {

int Fail(const std::string& what, int code = 1) {
  fprintf(stderr, "ntfs_rebuild_writer: %s (%d)\n", what.c_str(), code);
  return code ? code : 1;
}

// What the partition clone does before it copies a record set: fresh target records with the
// source's header.
bool MakeTargetRecords(const FileRecords& source, FileRecords& target, uint32_t bytes) {
  auto make = [bytes](const RecordBuffer& from, RecordBuffer& to, uint64_t reference) {
    if (!to.Allocate(bytes)) return false;
    NtfsNewFileRecord(to.Data(), bytes);
    NtfsCopyRecordHeader(from.Data(), to.Data());
    Set32(to.Data() + ntfsfile::kRecordNumber, uint32_t(NtfsReferenceNumber(reference)));
    Set16(to.Data() + 48, Get16(from.Data() + ntfsfile::kSequence));
    return true;
  };
  target.baseReference = source.baseReference;
  target.extensionReferences = source.extensionReferences;
  target.extensions.resize(source.extensions.size());
  if (!make(source.base, target.base, source.baseReference)) return false;
  for (size_t i = 0; i < source.extensions.size(); ++i) {
    if (!make(source.extensions[i], target.extensions[i], source.extensionReferences[i])) return false;
  }
  return true;
}

void FreeIndexClusters(ImageHost& host, FileRecords& records) {
  for (uint32_t type : {uint32_t(kAttrIndexAllocation), uint32_t(kAttrBitmap)}) {
    int code = 0;
    ClusterRunList* runs =
        FileRecordsLoadClusterList(records, AttributeKey::Make(type, u"$I30"), host.SourceGeometry().bytesPerCluster,
                                   &code);
    if (runs) host.FreeClusters(runs);
    FreeRunList(runs);
  }
}

int Rebuild(ImageHost& host, uint64_t record) {
  FileRecords source;
  int code = ReadFileRecords(host, record, 0, source);
  if (code != 0) return Fail("ReadFileRecords", code);
  IndexData data;
  if ((code = ReadIndexData(host, source, u"$I30", data)) != 0) return Fail("ReadIndexData", code);
  IndexBuilder builder;
  if ((code = IndexCreateInit(host, data, builder)) != 0) return Fail("IndexCreateInit", code);
  if ((code = IndexDataToItemList(builder.items, data)) != 0) return Fail("IndexDataToItemList", code);
  const size_t entries = builder.items.size();
  if ((code = IndexCreate(builder)) != 0) return Fail("IndexCreate", code);
  FreeIndexClusters(host, source);
  FileRecords target;
  if (!MakeTargetRecords(source, target, host.SourceGeometry().fileRecordBytes)) return Fail("target records");
  if ((code = CloneIndexFileRecords(host, source, target, builder)) != 0) return Fail("CloneIndexFileRecords", code);
  if (!host.WriteFileRecord(record, target.base.Data())) return Fail(host.Error());
  for (size_t i = 0; i < target.extensions.size(); ++i) {
    if (!host.WriteFileRecord(NtfsReferenceNumber(target.extensionReferences[i]), target.extensions[i].Data())) {
      return Fail(host.Error());
    }
  }
  printf("record %llu: %zu entries, %zu index records, root %s\n", (unsigned long long)record, entries,
         builder.nodes.size(), builder.rootHasChildren ? "points down" : "holds all");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: ntfs_rebuild_writer IMAGE FOLDERS-LIST");
  ImageHost host;
  if (!host.Open(argv[1], true) || !host.LoadBitmap()) return Fail(host.Error());
  std::ifstream folders(argv[2]);
  uint64_t record;
  std::string name;
  int folderCount = 0;
  while (folders >> record >> name) {
    if (int code = Rebuild(host, record)) return code;
    ++folderCount;
  }
  if (folderCount == 0) return Fail("no folders listed");
  if (!host.SaveBitmap()) return Fail(host.Error());
  return 0;
}
