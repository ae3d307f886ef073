// Rebuilding an NTFS index ($I30 of a folder, $O of $ObjId, $R of $Reparse) for the target:
// the source index is flattened into its entries in collation order, the caller drops the
// entries it does not carry over, and a new B+tree is built bottom-up from the rest and written
// into the target's FILE records. No collation is evaluated: the order is kept as found.
//
// Child VCNs count in units of the cluster size when clusters are at most the index-record
// size, else in 512-byte units, as Windows numbers them; source and target each use their own.
#pragma once
#include <cstdint>
#include <vector>

#include "clone/ntfs/ntfsfilerecords.h"
#include "clone/ntfs/ntfshost.h"
#include "clone/ntfs/ntfsrecord.h"

// Bytes per index VCN for a volume.
uint32_t NtfsIndexVcnUnit(uint32_t clusterBytes, uint32_t indexRecordBytes);
// The $INDEX_ROOT's "clusters per index record" value (the record size in VCN units).
uint8_t NtfsIndexRecordUnits(uint32_t clusterBytes, uint32_t indexRecordBytes);

// Where an INDX record's entries lie: offset from the record's start (the node header's entries
// offset + 24) and byte length (up to the node's index length). False when the node header puts
// them outside the record.
bool NtfsIndexRecordEntries(const uint8_t* record, uint32_t recordBytes, uint32_t* offset, uint32_t* length);

// The source index of one record set.
struct IndexData {
  uint8_t* root = nullptr;  // resident $INDEX_ROOT, borrowed from the record set
  RecordBuffer allocation;  // the INDX records; empty when the index lives in the root alone
  uint32_t recordCount = 0;
  uint32_t recordBytes = 0;
  uint32_t vcnUnit = 0;
  RecordBuffer bitmap;  // borrowed from a resident $BITMAP or loaded
  char16_t name[8] = {};
  // Slots of INDX records in use that failed their checks; a walk that meets one treats it as
  // a damaged node.
  std::vector<bool> badRecords;
};

// A node of a source index left out because it is damaged: its VCN and the entries of its own
// that could still be counted (its subtrees are lost with it).
struct IndexDamage {
  uint64_t vcn = 0;
  uint32_t entries = 0;
};

struct IndexItem {
  const uint8_t* entry = nullptr;  // borrowed from the source record set or index data
  uint32_t length = 0;             // without a trailing child VCN
  uint64_t childVcn = kNtfsNoVcn;
};

struct IndexNode {
  uint64_t vcn = kNtfsNoVcn;
  bool hasChildren = false;
  uint32_t used = 0;  // entries, their child VCNs and the end entry
  uint64_t endChildVcn = kNtfsNoVcn;
  std::vector<IndexItem> items;
};

struct IndexBuilder {
  uint32_t recordBytes = 0;  // target index-record bytes
  uint32_t clusterBytes = 0;  // target cluster bytes
  uint32_t rootCapacity = 0;  // the entries space of the source root
  std::vector<IndexItem> items;  // the flattened entries; the caller removes what it drops
  uint64_t logSequence = 0;
  uint32_t vcnStep = 0;  // VCN units per index record
  uint16_t usaCount = 0;
  uint16_t usaOffset = 40;
  uint32_t entriesOffset = 0;  // of the first entry in an INDX record
  uint32_t nodeCapacity = 0;
  std::vector<IndexNode> nodes;  // in VCN order; the root is not among them
  std::vector<uint8_t> rootEntries;
  bool rootHasChildren = false;
  RecordBuffer records;  // nodes.size() serialized INDX records
  char16_t name[8] = {};
};

int ReadIndexData(NtfsCloneHost& host, FileRecords& records, const char16_t* name, IndexData& out);
int IndexCreateInit(NtfsCloneHost& host, const IndexData& data, IndexBuilder& out);
// 0, or 4 when the source index is damaged (bad entries, a child that is missing, not in use,
// or met twice). With `damage`, a damaged INDX node is skipped with its subtrees and listed
// there, and the walk goes on; only a damaged root then fails.
int IndexDataToItemList(std::vector<IndexItem>& items, const IndexData& data,
                        std::vector<IndexDamage>* damage = nullptr);
// Builds and serializes the tree from builder.items: 0, 1450 without memory, 1 when an entry
// cannot share a node with anything (an index-record size too small for the keys).
int IndexCreate(IndexBuilder& builder);
// Writes the base and extension records of the index's file into the target set.
int CloneIndexFileRecords(NtfsCloneHost& host, FileRecords& source, FileRecords& target, IndexBuilder& builder);
