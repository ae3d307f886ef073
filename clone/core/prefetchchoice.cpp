#include "clone/core/prefetchchoice.h"

#include <iterator>

#include "clone/core/diskordercopy.h"

void clPrefetchChoice::Reset(uint64_t budgetBytes, uint32_t sectorBytes)
{
  budget_ = budgetBytes;
  sectorBytes_ = sectorBytes <= kDiskOrderRequestBytes ? sectorBytes : 0;
  most_ = sectorBytes_ ? kDiskOrderRequestBytes / sectorBytes_ : 0;
  std::map<uint64_t, uint32_t>().swap(chosen_);
  bytes_ = 0;
  limit_ = UINT64_MAX;
}

void clPrefetchChoice::Add(const SectorExtent& extent)
{
  // As Read skips them: empty or longer than a request, or a shorter one where a longer one starts.
  if (extent.count == 0 || extent.count > most_ || extent.sector >= limit_)
    return;
  auto it = chosen_.find(extent.sector);
  if (it != chosen_.end()) {
    if (it->second >= extent.count)
      return;
    bytes_ -= uint64_t(it->second) * sectorBytes_;
    it->second = extent.count;
  } else {
    chosen_.emplace(extent.sector, extent.count);
    bytes_ += kPrefetchExtentBytes;
  }
  bytes_ += uint64_t(extent.count) * sectorBytes_;
  // Read stops at the first extent in disk order that does not fit: it and all past it are never read,
  // whatever comes later (an extent shown later only adds before them).
  while (bytes_ > budget_) {
    const auto last = std::prev(chosen_.end());
    bytes_ -= uint64_t(last->second) * sectorBytes_ + kPrefetchExtentBytes;
    limit_ = last->first;
    chosen_.erase(last);
  }
}

std::vector<SectorExtent> clPrefetchChoice::Extents() const
{
  std::vector<SectorExtent> extents;
  extents.reserve(chosen_.size());
  for (const auto& c : chosen_)
    extents.push_back({c.first, c.second});
  return extents;
}
