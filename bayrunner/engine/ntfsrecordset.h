// A file held in several FILE records (an attribute list in its base record): its unnamed $DATA
// rebuilt over new runs across the set, without any I/O. The old $DATA pieces leave every record,
// the new attribute goes whole into the first record with room or, split at run boundaries, into
// the extension records (new ones when needed), and the attribute list names exactly what the
// records hold. Extension records left empty are freed.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "clone/core/runlist.h"

struct NtfsSetRecord {
  enum State : uint8_t { kKept, kAdded, kFreed };
  std::vector<uint8_t> data;  // unprotected, recordBytes long
  uint64_t number = 0;        // MFT record number
  State state = kKept;
};

// A free MFT record for a new extension record: its number and the sequence number it takes;
// false when none is free.
using NtfsRecordSource = std::function<bool(uint64_t* number, uint16_t* sequence)>;

// set: base first. A non-resident attribute list comes in longList (its value) and the new value
// goes out there, for the caller to write to new clusters and name with SetLongAttributeList;
// room for that is kept in the base. 0; ERROR_NOT_SUPPORTED (50) when the set cannot be made
// consistent (the base record without room for the grown list, no free record, a non-resident
// list without longList); 1 when a record or the list is damaged. On failure the set is as it
// was; records taken from source are in *taken either way, so that a caller can give them back.
int RebuildRecordSetData(std::vector<NtfsSetRecord>* set, uint32_t recordBytes, uint32_t clusterBytes,
                         const ClusterRunList* runs, const NtfsRecordSource& source, std::vector<uint64_t>* taken,
                         std::vector<uint8_t>* longList);

// The base record's non-resident attribute list over new runs holding size bytes. 0, 50 when the
// base has no room for the longer attribute, 1 when the list is missing or damaged.
int SetLongAttributeList(std::vector<uint8_t>* base, uint32_t clusterBytes, const ClusterRunList* runs, uint64_t size);
