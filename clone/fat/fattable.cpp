#include "clone/fat/fattable.h"

#include <algorithm>
#include <new>
#include <vector>

#include "lib/base/lebytes.h"

uint32_t FatTable::Entries() const {
  uint64_t n = width == FatWidth12 ? size * 2 / 3 : size / (width / 8);
  return uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu));
}

uint32_t FatTable::BadValue() const {
  return width == FatWidth12 ? 0xFF7 : width == FatWidth16 ? 0xFFF7 : 0x0FFFFFF7;
}

uint32_t FatTable::EndValue() const {
  return width == FatWidth12 ? 0xFFF : width == FatWidth16 ? 0xFFFF : 0x0FFFFFFF;
}

void InitFatStart(FatTable& t, uint8_t media) {
  if (t.size < (t.width == FatWidth32 ? 8u : t.width == FatWidth16 ? 4u : 3u)) return;
  switch (t.width) {
    case FatWidth12:
      t.bytes[0] = media;
      t.bytes[1] = 0xFF;
      t.bytes[2] = 0xFF;
      break;
    case FatWidth16:
      Set16(t.bytes, uint16_t(0xFF00 | media));
      Set16(t.bytes + 2, 0xFFFF);
      break;
    case FatWidth32:
      Set32(t.bytes, 0x0FFFFF00u | media);
      Set32(t.bytes + 4, 0xFFFFFFFFu);
      break;
  }
}

namespace {

bool IsMediaByte(uint32_t b) { return b == 0xF0 || b >= 0xF8; }

}  // namespace

bool IsFatStart(const FatTable& t) {
  if (t.Entries() < 2) return false;
  switch (t.width) {
    case FatWidth12:
      return IsMediaByte(t.bytes[0]) && t.bytes[1] == 0xFF && t.bytes[2] == 0xFF;
    case FatWidth16:
      return IsMediaByte(t.bytes[0]) && t.bytes[1] == 0xFF && (Get16(t.bytes + 2) | 0xC000) == 0xFFFF;
    case FatWidth32: {
      uint32_t e0 = Get32(t.bytes) & 0x0FFFFFFF, e1 = Get32(t.bytes + 4) & 0x0FFFFFFF;
      return (e0 >> 8) == 0xFFFFF && IsMediaByte(e0 & 0xFF) && (e1 | 0x0C000000) == 0x0FFFFFFF;
    }
  }
  return false;
}

uint32_t GetFatEntry(const FatTable& t, uint32_t n) {
  if (n >= t.Entries()) return 0;
  switch (t.width) {
    case FatWidth12: {
      uint32_t v = Get16(t.bytes + uint64_t(n) * 3 / 2);
      return n & 1 ? v >> 4 : v & 0xFFF;
    }
    case FatWidth16:
      return Get16(t.bytes + uint64_t(n) * 2);
    case FatWidth32:
      return Get32(t.bytes + uint64_t(n) * 4) & 0x0FFFFFFF;
  }
  return 0;
}

bool SetFatEntry(FatTable& t, uint32_t n, uint32_t value) {
  if (n >= t.Entries()) return false;
  switch (t.width) {
    case FatWidth12: {
      uint8_t* p = t.bytes + uint64_t(n) * 3 / 2;
      uint32_t v = Get16(p);
      v = n & 1 ? (v & 0x000F) | ((value & 0xFFF) << 4) : (v & 0xF000) | (value & 0xFFF);
      Set16(p, uint16_t(v));
      return true;
    }
    case FatWidth16:
      Set16(t.bytes + uint64_t(n) * 2, uint16_t(value));
      return true;
    case FatWidth32: {
      uint8_t* p = t.bytes + uint64_t(n) * 4;
      Set32(p, (Get32(p) & 0xF0000000) | (value & 0x0FFFFFFF));
      return true;
    }
  }
  return false;
}

uint32_t ChainToRunList(const FatTable& t, uint32_t highest, uint32_t first, ClusterRunList* list) {
  highest = std::min(highest, t.Entries() ? t.Entries() - 1 : 0);
  const uint32_t bad = t.BadValue();
  uint32_t c = first, runs = 0;
  uint64_t clusters = 0;
  while (c > 1) {
    if (c > bad) {
      if (list) {
        list->runCount = runs;
        list->totalClusters = clusters;
        list->totalBytes = 0;
      }
      return runs;
    }
    if (c > highest) return 0;
    // A chain visits each cluster once; more steps than clusters is a loop.
    if (clusters + 2 > highest) return 0;
    if (list) {
      ClusterRun& run = list->runs[runs];
      if (run.clusterCount == 0) run.startCluster = c;
      ++run.clusterCount;
    }
    uint32_t next = GetFatEntry(t, c);
    ++clusters;
    if (next != c + 1) ++runs;
    c = next;
  }
  return 0;
}

ClusterRunList* ChainRunList(const FatTable& t, uint32_t highest, uint32_t first) {
  uint32_t runs = ChainToRunList(t, highest, first, nullptr);
  if (runs == 0) return nullptr;
  ClusterRunList* list = AllocateRunList(runs);
  if (!list) return nullptr;
  if (ChainToRunList(t, highest, first, list) != runs) {
    FreeRunList(list);
    return nullptr;
  }
  return list;
}

ClusterRunList* ChainRunListBytes(const FatTable& t, uint32_t highest, uint32_t first, uint32_t bytesPerCluster) {
  ClusterRunList* list = ChainRunList(t, highest, first);
  if (list) list->totalBytes = list->totalClusters * bytesPerCluster;
  return list;
}

ClusterRunList* FileRunList(const FatTable& t, uint64_t fileSize, uint32_t highest, uint32_t first,
                            uint32_t bytesPerCluster) {
  if (bytesPerCluster == 0) return nullptr;
  ClusterRunList* list = ChainRunList(t, highest, first);
  if (!list) return nullptr;
  const uint64_t needed = (fileSize + bytesPerCluster - 1) / bytesPerCluster;
  if (list->totalClusters < needed) {
    FreeRunList(list);
    return nullptr;
  }
  // Clusters past the size hold nothing of the file; the target gets only what the size needs.
  uint64_t kept = 0;
  uint32_t runs = 0;
  while (runs < list->runCount && kept < needed) {
    ClusterRun& run = list->runs[runs++];
    // The run list is packed: its fields are read by value, never bound to std::min's references.
    const uint64_t count = run.clusterCount;
    run.clusterCount = std::min(count, needed - kept);
    kept += run.clusterCount;
  }
  list->runCount = runs;
  list->totalClusters = kept;
  list->totalBytes = fileSize;
  return list;
}

void FreeChain(FatTable& t, uint32_t first) {
  const uint32_t bad = t.BadValue(), entries = t.Entries();
  uint32_t c = first;
  for (uint32_t steps = 0; c >= 2 && c <= bad && c < entries && steps < entries; ++steps) {
    uint32_t next = GetFatEntry(t, c);
    SetFatEntry(t, c, 0);
    c = next;
  }
}

void LinkRun(FatTable& t, uint32_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) SetFatEntry(t, first + i, first + i + 1);
}

uint32_t FreeRunLength(const FatTable& t, uint32_t start, uint32_t limit) {
  const uint32_t entries = t.Entries();
  uint32_t n = 0;
  while (n < limit && start + n < entries && GetFatEntry(t, start + n) == 0) ++n;
  return n;
}

uint32_t FindFreeRun(const FatTable& t, uint32_t entries, uint32_t wanted) {
  entries = std::min(entries, t.Entries());
  if (wanted == 0) return 0;
  uint32_t runStart = 2, runLength = 0;
  for (uint32_t c = 2; c < entries; ++c) {
    if (GetFatEntry(t, c) != 0) {
      runLength = 0;
      continue;
    }
    if (runLength++ == 0) runStart = c;
    if (runLength == wanted) return runStart;
  }
  return 0;
}

namespace {

// Calls visit(start, length) for every free run from cluster 2 below `entries`, lowest first, until it
// returns false. A run is reported whole, or cut at `cap` clusters.
template <class Visit>
void ForEachFreeRun(const FatTable& t, uint32_t entries, uint32_t cap, Visit visit) {
  uint32_t runStart = 0, runLength = 0;
  for (uint32_t c = 2; c < entries; ++c) {
    if (GetFatEntry(t, c) == 0) {
      if (runLength++ == 0) runStart = c;
      if (runLength < cap) continue;
      if (!visit(runStart, runLength)) return;
      runLength = 0;
      // The rest of a cut run is not a run of its own: skip to its end.
      while (c + 1 < entries && GetFatEntry(t, c + 1) == 0) ++c;
      continue;
    }
    if (runLength && !visit(runStart, runLength)) return;
    runLength = 0;
  }
  if (runLength) visit(runStart, runLength);
}

// The free runs of one length: how many there are, how many the chain takes whole, and, while the
// second scan links them, the first cluster of the first one taken and the last of the last.
struct LengthGroup {
  uint32_t length;
  uint32_t count;
  uint32_t take;
  uint32_t first;
  uint32_t last;
};

// Where the group of a length is, or would go: the groups are kept in ascending length order.
std::vector<LengthGroup>::iterator GroupAt(std::vector<LengthGroup>& groups, uint32_t length) {
  return std::lower_bound(groups.begin(), groups.end(), length,
                          [](const LengthGroup& g, uint32_t n) { return g.length < n; });
}

}  // namespace

// The chain is built as if each step took, at the lowest place where it fits, a run as long as the
// rest of the request or as the longest free run, whichever is shorter. That is: whole free runs,
// longest first (the lower of equal ones first), while the rest is at least the longest one left; then
// the rest from the lowest run that holds it. Two scans of the table find and link those runs, so the
// cost does not grow with the request's length times the table's on a fragmented volume. The only
// memory taken is one group per distinct free-run length (fewer than the square root of twice the free
// clusters), however long the runs or however many of them the chain takes.
uint32_t AllocateChain(FatTable& t, uint32_t entries, uint32_t wanted, bool* noMemory) {
  if (noMemory) *noMemory = false;
  entries = std::min(entries, t.Entries());
  if (wanted == 0) return 0;
  // First scan: a run that holds the whole request ends it (the lowest such run); else count the runs
  // by length.
  uint32_t whole = 0;
  uint64_t free = 0;
  std::vector<LengthGroup> groups;
  try {
    ForEachFreeRun(t, entries, wanted, [&](uint32_t start, uint32_t length) {
      if (length == wanted) {
        whole = start;
        return false;
      }
      auto at = GroupAt(groups, length);
      if (at == groups.end() || at->length != length) at = groups.insert(at, LengthGroup{length, 0, 0, 0, 0});
      ++at->count;
      free += length;
      return true;
    });
  } catch (const std::bad_alloc&) {
    if (noMemory) *noMemory = true;
    return 0;
  }
  if (whole) {
    LinkRun(t, whole, wanted - 1);
    SetFatEntry(t, whole + wanted - 1, t.EndValue());
    return whole;
  }
  if (free < wanted) return 0;
  // Every run longer than the edge group's is taken whole, and the lowest `take` runs of the edge
  // group; `rest` clusters then come from the lowest run left that holds them.
  uint64_t rest = wanted;
  for (size_t i = groups.size(); i-- > 0;) {
    LengthGroup& g = groups[i];
    g.take = uint32_t(std::min<uint64_t>(g.count, rest / g.length));
    rest -= uint64_t(g.take) * g.length;
    if (g.take < g.count || rest == 0) break;
  }
  // Second scan, in table order: each group's runs are linked to one another as they are met.
  uint32_t restAt = 0;
  uint64_t collected = 0;
  const uint64_t wholeClusters = wanted - rest;
  ForEachFreeRun(t, entries, wanted, [&](uint32_t start, uint32_t length) {
    auto g = GroupAt(groups, length);
    if (g != groups.end() && g->length == length && g->take) {
      --g->take;
      LinkRun(t, start, length - 1);
      if (g->first == 0)
        g->first = start;
      else
        SetFatEntry(t, g->last, start);
      g->last = start + length - 1;
      collected += length;
    } else if (rest && !restAt && length >= rest) {
      restAt = start;
    }
    return collected < wholeClusters || (rest && !restAt);
  });
  // The groups joined longest first, then the rest.
  uint32_t first = 0, last = 0;
  auto join = [&](uint32_t from, uint32_t to) {
    if (first == 0)
      first = from;
    else
      SetFatEntry(t, last, from);
    last = to;
  };
  for (size_t i = groups.size(); i-- > 0;)
    if (groups[i].first) join(groups[i].first, groups[i].last);
  if (rest) {
    LinkRun(t, restAt, uint32_t(rest) - 1);
    join(restAt, restAt + uint32_t(rest) - 1);
  }
  SetFatEntry(t, last, t.EndValue());
  return first;
}

uint32_t ExtendChainAt(FatTable& t, uint32_t start, uint32_t entries, uint32_t wanted, bool* noMemory) {
  if (noMemory) *noMemory = false;
  entries = std::min(entries, t.Entries());
  if (wanted > 0 && start >= 2 && uint64_t(start) + wanted < entries && FreeRunLength(t, start, wanted) == wanted) {
    LinkRun(t, start, wanted - 1);
    SetFatEntry(t, start + wanted - 1, t.EndValue());
    return start;
  }
  return AllocateChain(t, entries, wanted, noMemory);
}

bool ResizeChain(FatTable& t, uint32_t first, uint32_t entries, uint32_t newLength, bool* noMemory) {
  if (noMemory) *noMemory = false;
  entries = std::min(entries, t.Entries());
  const uint32_t bad = t.BadValue();
  if (newLength == 0 || first < 2 || first >= entries) return false;
  uint32_t c = first;
  for (uint32_t count = 1; count <= entries; ++count) {
    uint32_t next = GetFatEntry(t, c);
    if (count == newLength) {
      SetFatEntry(t, c, t.EndValue());
      if (next >= 2 && next <= bad) FreeChain(t, next);
      return true;
    }
    if (next > bad) {
      uint32_t added = ExtendChainAt(t, c + 1, entries, newLength - count, noMemory);
      if (added == 0) return false;
      SetFatEntry(t, c, added);
      return true;
    }
    if (next < 2 || next >= entries) return false;
    c = next;
  }
  return false;
}
