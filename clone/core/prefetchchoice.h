#pragma once
// Which extents a metadata read-ahead (sectorprefetch.h) takes, chosen without a list of them all; no
// Windows calls, so the NTFS clone's native build has it too.

#include <cstdint>
#include <map>
#include <vector>

#include "clone/core/sectorprefetch.h"

// The extents that a fresh read-ahead's Read, with this budget, takes of all those shown to it (in disk
// order until the budget is full), gathered one at a time in memory the budget bounds: damaged metadata
// can name runs many times the budget, and a list of them all would grow with them.
class clPrefetchChoice {
public:
  void Reset(uint64_t budgetBytes, uint32_t sectorBytes);
  // May throw std::bad_alloc.
  void Add(const SectorExtent& extent);
  std::vector<SectorExtent> Extents() const;
  size_t Count() const { return chosen_.size(); }

private:
  uint64_t budget_ = 0;
  uint32_t sectorBytes_ = 0;
  uint64_t most_ = 0;               // sectors of the longest extent a Read takes
  std::map<uint64_t, uint32_t> chosen_; // by first sector, the longest extent there
  uint64_t bytes_ = 0;
  uint64_t limit_ = UINT64_MAX;     // no extent from this sector on is taken any more
};
