#include "clone/core/sectorprefetch.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "clone/core/clonecontext.h"
#include "clone/core/diskordercopy.h"
#include "clone/core/driveclone.h"
#include "clone/core/lzoready.h"

uint32_t clSectorPrefetch::Read(clCustomDriveCloneProcess* process, std::vector<SectorExtent> extents)
{
  const uint32_t sectorBytes = process->sourceDrive ? process->sourceDrive->geometry.bytesPerSector : 0;
  if (sectorBytes == 0 || sectorBytes > kDiskOrderRequestBytes)
    return 0;
  const uint64_t most = kDiskOrderRequestBytes / sectorBytes;
  const uint64_t gap = kDiskOrderGapBytes / sectorBytes;
  std::sort(extents.begin(), extents.end(), [](const SectorExtent& a, const SectorExtent& b) {
    return a.sector != b.sector ? a.sector < b.sector : a.count > b.count;
  });
  // What fits the budget, in disk order; an extent longer than a request is left to be read when asked.
  std::vector<SectorExtent> wanted;
  uint64_t bytes = heldBytes;
  for (const SectorExtent& e : extents) {
    if (e.count == 0 || e.count > most || held_.count(e.sector) ||
        (!wanted.empty() && wanted.back().sector == e.sector))
      continue;
    const uint64_t cost = uint64_t(e.count) * sectorBytes + kPrefetchExtentBytes;
    if (bytes + cost > budgetBytes)
      break;
    bytes += cost;
    wanted.push_back(e);
  }
  // Room for the largest request, taken once and never cleared: each request reads over what it uses
  // (sized request by request, the room was cleared wherever it grew, up to as many zeros as bytes read).
  std::unique_ptr<uint8_t[]> buffer;
  std::vector<uint8_t> packed, work;
  try {
    if (LzoReady())
      work.resize(LZO1X_1_MEM_COMPRESS);
  } catch (const std::bad_alloc&) {
    work.clear();
  }
  uint64_t last = 0; // where the request before ended
  for (size_t i = 0; i < wanted.size();) {
    // A request ended by its size: the next one follows on, through the small gap.
    const uint64_t at = wanted[i].sector;
    const bool follows = i > 0 && at >= last && at <= last + gap && at + wanted[i].count - last <= most;
    const uint64_t first = follows ? last : at;
    uint64_t end = at + wanted[i].count;
    size_t j = i + 1;
    while (j < wanted.size() && wanted[j].sector <= end + gap &&
           std::max(end, wanted[j].sector + wanted[j].count) - first <= most) {
      end = std::max(end, wanted[j].sector + wanted[j].count);
      j++;
    }
    if (IsCloneAborted())
      return ERROR_CANCELLED;
    if (!buffer) {
      buffer.reset(new (std::nothrow) uint8_t[size_t(most) * sectorBytes]);
      if (!buffer)
        return 0;
    }
    requests++;
    const uint32_t error = process->ReadSectors(buffer.get(), first, uint32_t(end - first));
    // The request may have read through files' data: the copy in disk order reads a bad sector there
    // alone, so that it is read twice at most.
    if (error != 0 && process->diskOrder)
      process->diskOrder->NoteUnreadable(first, end - first);
    if (error == 0) {
      for (; i < j; i++) {
        uint8_t* at = buffer.get() + size_t(wanted[i].sector - first) * sectorBytes;
        const uint32_t length = wanted[i].count * sectorBytes;
        try {
          Held& h = held_[wanted[i].sector];
          h.length = length;
          lzo_uint out = 0;
          packed.resize(size_t(length) + length / 16 + 64 + 3);
          if (!work.empty() && lzo1x_1_compress(at, length, packed.data(), &out, work.data()) == LZO_E_OK &&
              out < length) {
            h.bytes.assign(packed.data(), packed.data() + out);
          } else {
            h.bytes.assign(at, at + length);
          }
          heldBytes += h.bytes.size() + kPrefetchExtentBytes;
        } catch (const std::bad_alloc&) {
          held_.erase(wanted[i].sector);
          return 0;
        }
      }
    }
    last = end;
    i = j;
  }
  return 0;
}

bool clSectorPrefetch::Peek(uint64_t sector, uint32_t count, uint32_t sectorBytes, uint8_t* out) const
{
  auto it = held_.upper_bound(sector);
  if (it == held_.begin())
    return false;
  --it;
  const Held& h = it->second;
  const uint64_t at = (sector - it->first) * sectorBytes;
  const uint64_t bytes = uint64_t(count) * sectorBytes;
  if (at + bytes > h.length)
    return false;
  if (h.bytes.size() == h.length) {
    memcpy(out, h.bytes.data() + at, size_t(bytes));
    return true;
  }
  // A part of a compressed extent needs the whole of it unpacked first.
  std::vector<uint8_t> whole;
  uint8_t* into = out;
  if (at != 0 || bytes != h.length) {
    try {
      whole.resize(h.length);
    } catch (const std::bad_alloc&) {
      return false;
    }
    into = whole.data();
  }
  lzo_uint unpacked = h.length;
  if (lzo1x_decompress_safe(h.bytes.data(), h.bytes.size(), into, &unpacked, nullptr) != LZO_E_OK ||
      unpacked != h.length)
    return false;
  if (into != out)
    memcpy(out, whole.data() + at, size_t(bytes));
  return true;
}

bool clSectorPrefetch::Take(uint64_t sector, uint32_t count, uint32_t sectorBytes, uint8_t* out)
{
  if (!Peek(sector, count, sectorBytes, out))
    return false;
  auto it = held_.find(sector);
  if (it != held_.end() && it->second.length == uint64_t(count) * sectorBytes) {
    heldBytes -= it->second.bytes.size() + kPrefetchExtentBytes;
    held_.erase(it);
  }
  return true;
}

uint32_t PrefetchSectors(clCustomDriveCloneProcess* process, std::vector<SectorExtent> extents)
{
  if (!process->prefetch)
    process->prefetch.reset(new (std::nothrow) clSectorPrefetch);
  return process->prefetch ? process->prefetch->Read(process, std::move(extents)) : 0;
}

bool PeekPrefetched(clCustomDriveCloneProcess* process, uint64_t sector, uint32_t count, uint8_t* out)
{
  return process->prefetch && process->sourceDrive &&
         process->prefetch->Peek(sector, count, process->sourceDrive->geometry.bytesPerSector, out);
}

bool TakePrefetched(clCustomDriveCloneProcess* process, uint64_t sector, uint32_t count, uint8_t* out)
{
  return process->prefetch && process->sourceDrive &&
         process->prefetch->Take(sector, count, process->sourceDrive->geometry.bytesPerSector, out);
}

void DropPrefetched(clCustomDriveCloneProcess* process)
{
  process->prefetch.reset();
}
