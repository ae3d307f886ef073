// One file's FILE records (the base record and its extension records named by the attribute
// list), the finders over all their attributes, and the loading of non-resident data.
#pragma once
#include <cstdint>
#include <vector>

#include "clone/core/runlist.h"
#include "clone/ntfs/ntfshost.h"
#include "clone/ntfs/ntfsrecord.h"

struct FileRecords {
  uint64_t baseReference = 0;
  RecordBuffer base;
  std::vector<uint64_t> extensionReferences;  // attribute-list order, no duplicates, never the base
  std::vector<RecordBuffer> extensions;       // same order

  // Every attribute of the base record, then of each extension in order; built on first use.
  // A consumer may null an entry to take that attribute out of further consideration.
  std::vector<uint8_t*>& Attributes();
  // After attributes moved inside the records: the table is built again on next use.
  void ForgetAttributes() {
    attributes_.clear();
    built_ = false;
  }
  // The record that holds attribute i and the bytes left from the attribute to the record's end.
  uint32_t RoomAfter(const uint8_t* attribute) const;

  void Clear();
  bool Empty() const { return base.Empty(); }

 private:
  std::vector<uint8_t*> attributes_;
  bool built_ = false;
};

int ReadFileRecord(NtfsCloneHost& host, uint64_t recordNumber, uint32_t high, RecordBuffer& out);
// 0 with an empty set when the record is not in use.
int ReadFileRecords(NtfsCloneHost& host, uint64_t recordNumber, uint32_t high, FileRecords& out);
// A resident list is borrowed from the attribute; a non-resident one is read.
int ReadAttrList(NtfsCloneHost& host, RecordBuffer& out, uint8_t* attribute);
int SaveExtMftNo(FileRecords& records, const RecordBuffer& list);

// Finders over the set's attributes: the index into Attributes(), or -1.
int FindResidentAttribute(FileRecords& records, const AttributeKey& key);
int FindNonResidentAttribute(FileRecords& records, const AttributeKey& key, uint64_t lowestVcn);
// The $FILE_NAME that a $I30 index entry (entryBytes long) was made from.
int FindFileNameForEntry(FileRecords& records, const uint8_t* entry, uint32_t entryBytes);
// The first non-DOS $FILE_NAME under the parent (any parent for kNoParent).
constexpr uint64_t kNoParent = ~uint64_t(0);
int FindLongName(FileRecords& records, uint64_t parentReference);
// Copies the name of a $FILE_NAME value and terminates it; returns its length, 0 when it does
// not fit the value or the buffer.
uint32_t NtfsCopyFileName(const uint8_t* value, uint32_t valueBytes, uint16_t* out, uint32_t outChars);

// All extents of a non-resident attribute as one list. Null with *code 0 when the attribute
// has no clusters; null with *code set on failure.
ClusterRunList* FileRecordsLoadClusterList(FileRecords& records, const AttributeKey& key, uint32_t clusterBytes,
                                           int* code);

// The whole data of a non-resident attribute, its bytes past the initialized size read as
// zeros. Empty with *code 0 when there is none or it has no clusters.
RecordBuffer NonResidentAttributeLoad(NtfsCloneHost& host, FileRecords& records, const AttributeKey& key,
                                      uint64_t* dataSize, int* code);
RecordBuffer NonResidentAttributeLoadData(NtfsCloneHost& host, const uint8_t* attribute, uint64_t* dataSize,
                                          int* code);

// After a file was copied: only the first extent of each attribute carries sizes, matching
// the clusters its extents really map.
void NormalizeExtentSizes(FileRecords& records, uint32_t clusterBytes);
