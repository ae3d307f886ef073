#pragma once
// Metadata that a folder walk will read, read ahead of it in one pass over the source in ascending
// sector order (near extents in one request, wide gaps skipped, as the data of diskordercopy.h) and
// kept until the walk asks for it: on a volume that years of use left shuffled, the folders' clusters
// lie all over the disk, and read as met each is a seek of its own on a spinning disk.
//
// The walk's reads go through ReadRunListSectors, which takes an extent from here (once) instead of
// reading it; anything not here is read as before. The read-ahead is silent: an extent it could not
// read is simply not here, and the walk reads it, and reports its errors, when it gets there. It holds
// at most its budget (the extents past it, in disk order, are read when asked), and whatever the walk
// never asked for goes with the partition's copy.

#include <cstdint>
#include <map>
#include <vector>

class clCustomDriveCloneProcess;

#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr uint64_t kPrefetchBytes = 48ull << 20;
#else
constexpr uint64_t kPrefetchBytes = 8ull << 20;
#endif

// What an extent held costs beside its bytes: its map node and the heap blocks of both (an extent of
// zeros packs to some 20 bytes, and counted alone they would let the budget hold millions).
constexpr uint64_t kPrefetchExtentBytes = 128;

struct SectorExtent {
  uint64_t sector = 0; // in the source partition
  uint32_t count = 0;
};

class clSectorPrefetch {
public:
  // Reads the extents (any order, may overlap) that fit what is left of the budget, in disk order; each
  // counts as read, with its bookkeeping.
  // 0, or 1223 when a cancel stopped it.
  uint32_t Read(clCustomDriveCloneProcess* process, std::vector<SectorExtent> extents);
  // Copies count sectors from sector on when one extent read ahead holds them all; Take also lets go
  // of the extent once it was taken whole.
  bool Peek(uint64_t sector, uint32_t count, uint32_t sectorBytes, uint8_t* out) const;
  bool Take(uint64_t sector, uint32_t count, uint32_t sectorBytes, uint8_t* out);

  uint64_t budgetBytes = kPrefetchBytes;
  uint64_t heldBytes = 0; // bytes held, with kPrefetchExtentBytes for each extent
  uint64_t requests = 0; // read requests made so far

private:
  // An extent as read, or LZO-compressed when that makes it smaller (folders' entries are much alike).
  struct Held {
    std::vector<uint8_t> bytes;
    uint32_t length = 0; // as read
  };
  std::map<uint64_t, Held> held_; // by first sector
};

// The process's read-ahead, made on first use; dropped by AfterClone.
uint32_t PrefetchSectors(clCustomDriveCloneProcess* process, std::vector<SectorExtent> extents);
bool PeekPrefetched(clCustomDriveCloneProcess* process, uint64_t sector, uint32_t count, uint8_t* out);
bool TakePrefetched(clCustomDriveCloneProcess* process, uint64_t sector, uint32_t count, uint8_t* out);
void DropPrefetched(clCustomDriveCloneProcess* process);
