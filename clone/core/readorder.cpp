/*
 * Learns whether the source and target disks seek, and picks the clone's read order from that.
 * LearnDiskSeeks tries the disk's own answer, then what is known of it, then times nine one-sector
 * reads spread over the disk. SeeksFromTimes reduces those timings to a single reading.
 * ChooseReadOrder maps the two answers to an order, and the name functions turn orders and answers
 * into text.
 */
#include "clone/core/readorder.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <new>

CloneReadOrder ReadOrderSetting = CloneReadOrder::kAuto;
CloneReadOrder ReadOrderTaken = CloneReadOrder::kDiskOrder;
DiskSeekKind ReadOrderSource;
DiskSeekKind ReadOrderTargets;

namespace {

// Reads timed: one sector each, at points spread over the disk and visited out of order, so that no
// read follows the one before it.
constexpr int kTimedReads = 9;
constexpr int kTimedOrder[kTimedReads] = {4, 0, 7, 2, 5, 1, 8, 3, 6};

std::vector<double> TimeScatteredReads(clCustomDiskObject* disk)
{
  std::vector<double> times;
  const uint32_t bytes = disk->bytesPerSector;
  // At least 18 sectors keep step at 2 or more; with 900 sectors, step is 100 and the reads land
  // at sectors 450, 50, 750 and so on.
  if (!disk->readable || bytes == 0 || disk->sectorCount < 2 * kTimedReads)
    return times;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
  LARGE_INTEGER frequency;
  if (!buffer || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0)
    return times;
  const uint64_t step = disk->sectorCount / kTimedReads;
  for (int k : kTimedOrder) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    const uint32_t error = disk->ReadSectors(buffer.get(), uint64_t(k) * step + step / 2, 1);
    QueryPerformanceCounter(&end);
    // Any failed read discards every timing, so the caller gets kUnknown rather than a verdict
    // from fewer reads.
    if (error != 0)
      return std::vector<double>();
    times.push_back(double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart));
  }
  return times;
}

} // namespace

DiskSeeks SeeksFromTimes(std::vector<double> milliseconds)
{
  if (milliseconds.empty())
    return DiskSeeks::kUnknown;
  // Index 2 after nth_element is the third-fastest reading, or the slowest when there are fewer
  // than three. Times {0.1, 0.2, 8, 9} give 8, which is above kSeekingReadMs, so the result is
  // kYes.
  const size_t third = std::min<size_t>(2, milliseconds.size() - 1);
  std::nth_element(milliseconds.begin(), milliseconds.begin() + third, milliseconds.end());
  const double ms = milliseconds[third];
  if (ms > kSeekingReadMs)
    return DiskSeeks::kYes;
  if (ms < kSolidReadMs)
    return DiskSeeks::kNo;
  return DiskSeeks::kUnknown;
}

DiskSeekKind LearnDiskSeeks(clCustomDiskObject* disk)
{
  DiskSeekKind kind;
  if (disk == nullptr)
    return kind;
  kind.seeks = disk->QuerySeeks();
  if (kind.seeks != DiskSeeks::kUnknown) {
    kind.from = SeeksFrom::kQuery;
    return kind;
  }
  kind.seeks = disk->seeksKnown;
  if (kind.seeks != DiskSeeks::kUnknown) {
    kind.from = SeeksFrom::kKnown;
    return kind;
  }
  kind.seeks = SeeksFromTimes(TimeScatteredReads(disk));
  kind.from = kind.seeks != DiskSeeks::kUnknown ? SeeksFrom::kTiming : SeeksFrom::kNothing;
  return kind;
}

CloneReadOrder ChooseReadOrder(DiskSeeks source, DiskSeeks targets)
{
  if (source == DiskSeeks::kNo && targets == DiskSeeks::kYes)
    return CloneReadOrder::kAsMet;
  if (source == DiskSeeks::kYes && targets == DiskSeeks::kYes)
    return CloneReadOrder::kDiskOrderSweeps;
  return CloneReadOrder::kDiskOrder;
}

const char* ReadOrderName(CloneReadOrder order)
{
  switch (order) {
  case CloneReadOrder::kAuto:
    return "chosen from the disks";
  case CloneReadOrder::kDiskOrder:
    return "disk order";
  case CloneReadOrder::kAsMet:
    return "as met";
  case CloneReadOrder::kDiskOrderSweeps:
    return "disk order, long target sweeps";
  }
  // Reached only for a value outside the enum's four.
  return "";
}

const char* DiskSeeksName(DiskSeekKind kind)
{
  static const char* const kNames[3][4] = {
      {"not known", "not known", "not known", "not known"},
      {"seeks", "seeks (it says)", "seeks (its rotation rate)", "seeks (timed reads)"},
      {"does not seek", "does not seek (it says)", "does not seek (its rotation rate)", "does not seek (timed reads)"},
  };
  // Columns follow SeeksFrom's declaration order, so the kNothing column holds the bare phrase
  // with no source named.
  return kNames[int(kind.seeks)][int(kind.from)];
}
