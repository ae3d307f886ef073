#include <gtest/gtest.h>

#include "clone/core/readorder.h"

// Every pair of what the source and the targets say: as met only where the source does not seek and a
// target does, the long sweeps where both seek, and today's disk order wherever either is not known.
TEST(ReadOrder, ChoiceForEveryPairOfDisks)
{
  using S = DiskSeeks;
  using O = CloneReadOrder;
  const struct {
    S source, targets;
    O order;
  } cases[] = {
      {S::kNo, S::kYes, O::kAsMet},          {S::kYes, S::kYes, O::kDiskOrderSweeps},
      {S::kYes, S::kNo, O::kDiskOrder},      {S::kNo, S::kNo, O::kDiskOrder},
      {S::kUnknown, S::kYes, O::kDiskOrder}, {S::kYes, S::kUnknown, O::kDiskOrder},
      {S::kNo, S::kUnknown, O::kDiskOrder},  {S::kUnknown, S::kNo, O::kDiskOrder},
      {S::kUnknown, S::kUnknown, O::kDiskOrder},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseReadOrder(c.source, c.targets), c.order) << int(c.source) << " " << int(c.targets);
}

// The third-fastest timed read decides: a busy machine slows reads and a disk's cache serves one or
// two at once, neither of which changes what the disk is. Readings between the bounds tell nothing.
TEST(ReadOrder, TimedReadsJudgedByTheThirdFastest)
{
  const struct {
    std::vector<double> ms;
    DiskSeeks seeks;
  } cases[] = {
      {{}, DiskSeeks::kUnknown},
      {{8.1, 12.0, 9.5, 0.1, 11.0, 7.7, 0.2, 10.4, 9.9}, DiskSeeks::kYes},  // two served from a cache
      {{3.0, 0.1, 5.0, 0.09, 4.2, 0.12, 6.0, 2.5, 3.3}, DiskSeeks::kNo},    // most slowed by other work
      {{1.0, 1.2, 0.9, 1.1, 1.0, 0.8, 1.3, 1.0, 1.1}, DiskSeeks::kUnknown},
      {{kSeekingReadMs, kSeekingReadMs, kSeekingReadMs}, DiskSeeks::kUnknown},
      {{kSolidReadMs, kSolidReadMs, kSolidReadMs}, DiskSeeks::kUnknown},
      {{0.1}, DiskSeeks::kNo},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SeeksFromTimes(c.ms), c.seeks) << c.ms.size() << " readings";
}
