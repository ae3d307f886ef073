// NTFS data runs (mapping pairs): decoding into cluster run lists and encoding them back into
// non-resident attributes.
#pragma once
#include <cstdint>

#include "clone/core/runlist.h"

// Decodes runs from firstVcn to lastVcn. Returns the run count, 0 when the runs are damaged
// (a bad field size, a length that is not positive, an LCN below 0, a run past lastVcn, or an
// end that does not land on lastVcn + 1). With a list, the runs are appended at its run count
// and its run count and total clusters grow; the list must have room (count first, then fill).
uint32_t NtfsDecodeDataRuns(ClusterRunList* list, const uint8_t* bytes, uint32_t length, uint64_t firstVcn,
                            uint64_t lastVcn);

// Bytes the encoding of a run list takes, the terminating 0 included.
uint32_t NtfsEncodedRunsLength(const ClusterRunList* list);
// Encodes into out (capacity bytes); returns the length with the terminating 0, or 0 when it
// does not fit.
uint32_t NtfsEncodeDataRuns(const ClusterRunList* list, uint8_t* out, uint32_t capacity);

// Encodes the runs at the attribute's run offset and sets its length (rounded up to 8). room is
// what the attribute may occupy from its start; false when the runs do not fit there.
bool NtfsSetAttributeRuns(const ClusterRunList* list, uint8_t* attribute, uint32_t room);

// One run of byteSize rounded up to clusters at startCluster (kSparseRunStart: a hole), lowest
// VCN 0, sizes set; the initialized size follows the data size unless it was 0.
bool NtfsMakeSingleRunAttribute(uint8_t* attribute, uint32_t room, uint32_t clusterBytes, uint64_t startCluster,
                                uint64_t byteSize);

// Where cluster `vcn` of a stream lies: in a real run (at *lcn), in a hole, or past the list's last run.
enum NtfsClusterState : uint8_t { kClusterPastEnd, kClusterHole, kClusterAllocated };
NtfsClusterState NtfsRunListClusterState(const ClusterRunList* list, uint64_t vcn, uint64_t* lcn);

// The run list of one non-resident extent, total bytes = its data size; an extent without
// clusters gives an empty list. Null with *code set (1 damaged, 1450 no memory) on failure.
ClusterRunList* LoadClusterList(const uint8_t* attribute, int* code);
