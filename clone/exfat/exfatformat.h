// exFAT on-disk structures: boot-sector fields, the 32-bit FAT and its cluster chains, directory entry
// sets, names and checksums. Pure byte work; every read is bounded by the buffer it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clone/core/runlist.h"

constexpr uint32_t kExFatEntryBytes = 32;
constexpr uint32_t kExFatBootRegionSectors = 12;
constexpr uint32_t kExFatFirstCluster = 2;
constexpr uint32_t kExFatEndOfChain = 0xFFFFFFFF;
constexpr uint32_t kExFatNameUnitsPerEntry = 15;
constexpr uint32_t kExFatMaxNameUnits = 255;
constexpr uint32_t kExFatLabelUnits = 11;
constexpr uint16_t kExFatDirectoryAttribute = 0x10;
// The up-case table maps at most the 65,536 UTF-16 units.
constexpr uint64_t kExFatMaxUpcaseBytes = 2 * 65536;
// A directory may be at most 256 MiB.
constexpr uint64_t kExFatMaxDirectoryBytes = 256ull << 20;

namespace exfat {
// Boot sector fields.
constexpr size_t kPartitionOffset = 64;
constexpr size_t kVolumeLength = 72;
constexpr size_t kFatOffset = 80;
constexpr size_t kFatLength = 84;
constexpr size_t kHeapOffset = 88;
constexpr size_t kClusterCount = 92;
constexpr size_t kRootCluster = 96;
constexpr size_t kVolumeFlags = 106;
constexpr size_t kSectorShift = 108;
constexpr size_t kClusterShift = 109;
constexpr size_t kFatCount = 110;
constexpr size_t kPercentInUse = 112;
constexpr uint16_t kVolumeDirty = 0x0002;
constexpr uint16_t kActiveFat = 0x0001;

// Entry types.
constexpr uint8_t kEndOfDirectory = 0x00;
constexpr uint8_t kBitmap = 0x81;
constexpr uint8_t kUpcase = 0x82;
constexpr uint8_t kLabel = 0x83;
constexpr uint8_t kFile = 0x85;
constexpr uint8_t kStream = 0xC0;
constexpr uint8_t kName = 0xC1;
constexpr uint8_t kInUse = 0x80;
constexpr uint8_t kSecondary = 0x40;

// Entry fields.
constexpr size_t kSecondaryCount = 1;
constexpr size_t kTableChecksum = 4;
constexpr size_t kSetChecksum = 2;
constexpr size_t kAttributes = 4;
constexpr size_t kStreamFlags = 1;
constexpr size_t kNameLength = 3;
constexpr size_t kNameHash = 4;
constexpr size_t kValidDataLength = 8;
constexpr size_t kFirstCluster = 20;
constexpr size_t kDataLength = 24;
constexpr uint8_t kNoFatChain = 0x02;
} // namespace exfat

// The 32-bit FAT as an image in memory. Entries past the image read as free.
struct ExFatTable {
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  uint64_t Entries() const { return size / 4; }
  uint32_t Get(uint32_t cluster) const;
  bool Set(uint32_t cluster, uint32_t value);
};

// Entries 0 and 1 as a fresh FAT holds them.
void InitExFatStart(ExFatTable& t);
bool IsExFatStart(const ExFatTable& t);

// The clusters of a stream of dataLength bytes, walked from first along the FAT; only the clusters the
// length needs are taken (a longer chain is cut). Null for a length of 0, or when the chain meets a free
// or reserved entry or a cluster above `highest`, or ends before the length is covered.
ClusterRunList* ExFatChainToRunList(const ExFatTable& t, uint32_t highest, uint32_t first, uint64_t dataLength,
                                    uint32_t clusterBytes);
// A stream stored without a FAT chain: one run from first. Null for a length of 0 or a run that does
// not lie within clusters 2 to `highest`.
ClusterRunList* ExFatContiguousRunList(uint32_t highest, uint32_t first, uint64_t dataLength, uint32_t clusterBytes);
// A chain of unknown length (the root directory) to its end: null when it is broken or longer than the
// volume has clusters. totalBytes is the whole chain.
ClusterRunList* ExFatWholeChain(const ExFatTable& t, uint32_t highest, uint32_t first, uint32_t clusterBytes);

// Chain operations on a FAT image: every entry set to 0 up to the chain's end, a fresh chain in free
// entries, and a chain grown or cut to a length. entries bounds the clusters handed out. A chain
// that loops, meets a free or reserved entry or leaves the table is not resized (false, nothing changed).
void ExFatFreeChain(ExFatTable& t, uint32_t first);
uint32_t ExFatAllocateChain(ExFatTable& t, uint32_t entries, uint32_t wanted);
bool ExFatResizeChain(ExFatTable& t, uint32_t first, uint32_t entries, uint32_t newLength);

// Bytes of the entry set at entry: the primary and the in-use secondary entries that follow it, within
// bytesLeft; one entry for anything else. 0 when bytesLeft is below one entry.
uint32_t ExFatEntrySetLength(const uint8_t* entry, uint64_t bytesLeft);
uint16_t ExFatSetChecksum(const uint8_t* set, uint32_t bytes);
// Recomputes the file entry's set checksum over its secondary count's entries (which must be there).
void StampExFatSetChecksum(uint8_t* set);
uint32_t ExFatBootChecksum(const uint8_t* region, uint32_t bytesPerSector);
// The up-case table's checksum, over its data length; its entry keeps it at kTableChecksum.
uint32_t ExFatTableChecksum(const uint8_t* table, uint64_t length);
uint16_t ExFatChecksum16(const uint8_t* bytes, uint32_t length, const size_t* skip, size_t skipCount);

// Why a file entry set cannot be used as it stands; nullptr when it is sound. The set is length bytes.
const wchar_t* ExFatSetDamage(const uint8_t* set, uint32_t length);
// The set's name (the stream extension must follow the file entry): at most capacity - 1 units and a
// NUL are written; returns the length, 0 when the set has none.
uint32_t ExFatSetName(const uint8_t* set, uint32_t length, wchar_t* name, uint32_t capacity);

// Stream extension of a file set (the entry after the file entry).
inline uint8_t* ExFatStream(uint8_t* set) { return set + kExFatEntryBytes; }
inline const uint8_t* ExFatStream(const uint8_t* set) { return set + kExFatEntryBytes; }

// The first entry of the given type in a folder's entries, or -1.
int64_t FindExFatEntry(const uint8_t* folder, uint32_t bytes, uint8_t type);
// A volume-label entry for label (trailing blanks dropped, at most 11 units); false when nothing is left.
bool MakeExFatLabelEntry(const wchar_t* label, uint8_t entry[kExFatEntryBytes]);

// Used clusters of an allocation bitmap of clusterCount bits.
uint64_t CountExFatBitmapClusters(const uint8_t* bitmap, uint64_t clusterCount);
