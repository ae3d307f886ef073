// The bytes of an NTFS volume that Bayrunner's raw layout reads and changes, handled without any
// I/O: the boot sector's fields, attribute-list entries, index nodes and their entries, and the
// unnamed $DATA attribute and sizes of a FILE record. Every reader stays inside the length it is
// given; damaged bytes give a failure, never a read past them.
#pragma once

#include <cstdint>
#include <vector>

#include "clone/core/runlist.h"
#include "lib/base/widechar.h"

constexpr uint64_t kNtfsReferenceMask = 0xFFFFFFFFFFFFull;

struct NtfsBootFields {
  uint32_t clusterBytes = 0;
  uint32_t recordBytes = 0;
  uint32_t indexBytes = 0;
  uint64_t totalClusters = 0;
  uint64_t mftCluster = 0;
};

// 0, or 1 when the boot sector is too short or its sizes are out of range.
int ParseNtfsBootFields(const uint8_t* boot, uint32_t bytes, NtfsBootFields* fields);

// The records an attribute list's value names besides own, each once, in order; 1 when an entry is
// damaged.
int ParseAttributeListReferences(const uint8_t* value, uint32_t length, uint64_t own, std::vector<uint64_t>* references);

// Whether an $INDEX_ROOT value is long enough for its node header and names the volume's index
// record size.
bool IsIndexRootSound(const uint8_t* value, uint32_t length, uint32_t indexBytes);

// Whether an INDX record at position of its index's allocation carries the VCN that position has.
bool IsIndexRecordAt(const uint8_t* record, uint32_t bytes, uint64_t position, uint32_t clusterBytes,
                     uint32_t indexBytes);

// One entry of an index node with a $FILE_NAME key.
struct NtfsIndexItem {
  WideString name;
  uint64_t reference = 0;
  uint32_t attributes = 0;
};

// The named entries of the index node whose header starts at node (available bytes from there).
void ParseIndexNode(const uint8_t* node, uint32_t available, std::vector<NtfsIndexItem>* items);

// The file attributes that say how a file's unnamed $DATA is stored: they must agree with the
// attribute's own flags.
constexpr uint32_t kNtfsFileSparse = 0x200, kNtfsFileCompressed = 0x800;

// Sets the allocated and real size in the node's entries that name reference, and of their file
// attributes the sparse-file and compressed flags to dataFlags (those two bits); true when any byte
// changed.
bool SetIndexEntrySizes(uint8_t* node, uint32_t available, uint64_t reference, uint64_t allocated, uint64_t size,
                        uint32_t dataFlags);

// The same in a FILE record's $STANDARD_INFORMATION (flags only) and $FILE_NAME values, and the data
// and initialized size of its unnamed non-resident $DATA piece with lowest VCN 0 when its allocated
// size holds the new size; *changed set when any byte changed. False when the record's attributes
// are damaged (those before the damage are set).
bool SetFileRecordSizes(uint8_t* record, uint32_t recordBytes, uint64_t allocated, uint64_t size, uint32_t dataFlags,
                        bool* changed);

// Puts a new unnamed $DATA over runs into a base record, in type order, in place of every unnamed
// $DATA there; other attributes keep their place and ids. 0, ERROR_NOT_SUPPORTED (50) for a record
// with an attribute list, or 1 when the record is damaged or the attribute does not fit.
int RebuildDataAttribute(uint8_t* base, uint32_t recordBytes, uint32_t clusterBytes, const ClusterRunList* runs);

bool RunsHaveHoles(const ClusterRunList* runs);
