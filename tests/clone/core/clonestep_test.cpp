#include <gtest/gtest.h>

#include "clone/core/clonestep.h"

namespace {

struct Tree {
  clStep root;
  clStep partA;
  clStep partB;
  Tree()
  {
    partA.parent = &root;
    partB.parent = &root;
  }
};

TEST(CloneStep, AdditionsReachEveryAncestorAtOnce)
{
  Tree t;
  clStep leaf;
  leaf.parent = &t.partA;
  leaf.AddToRead(100);
  leaf.AddToWrite(50);
  t.partB.AddToRead(7);
  EXPECT_EQ(t.partA.bytesToRead, 100u);
  EXPECT_EQ(t.root.bytesToRead, 107u);
  EXPECT_EQ(t.root.bytesToWrite, 50u);
  leaf.AddRead(30);
  leaf.AddWritten(20);
  EXPECT_EQ(t.root.bytesRead, 30u);
  EXPECT_EQ(t.partA.bytesWritten, 20u);
}

TEST(CloneStep, DoneCountsOnlyWhereSomethingIsPlanned)
{
  Tree t;
  t.root.AddToRead(10); // root plans reads, the partition plans nothing
  t.partA.AddRead(4);
  t.partA.AddWritten(4);
  EXPECT_EQ(t.partA.bytesRead, 0u);
  EXPECT_EQ(t.root.bytesRead, 4u);
  EXPECT_EQ(t.root.bytesWritten, 0u);
}

TEST(CloneStep, StopCorrectsAncestorsToWhatWasDone)
{
  Tree t;
  t.partA.AddToRead(1000);
  t.partA.AddToWrite(1000);
  t.partB.AddToRead(500);
  t.partB.AddToWrite(500);
  t.partA.AddRead(600);
  t.partA.AddWritten(600);
  t.partA.Stop();
  EXPECT_EQ(t.partA.bytesToRead, 600u);
  EXPECT_EQ(t.root.bytesToRead, 1100u);
  EXPECT_EQ(t.root.bytesToWrite, 1100u);
  t.partB.AddRead(500);
  t.partB.AddWritten(500);
  t.partB.Stop();
  EXPECT_EQ(t.root.GetPercent(), 100.0f);
}

TEST(CloneStep, StopAfterMoreThanPlannedRaisesAncestors)
{
  Tree t;
  t.partA.AddToRead(10);
  t.partA.AddRead(25);
  t.partA.Stop();
  EXPECT_EQ(t.root.bytesToRead, 25u);
}

TEST(CloneStep, PercentCases)
{
  // A target that writes behind the clone holds done (read plus written) to what its disks have.
  constexpr uint64_t kNone = clStep::kNoTargetLimit;
  struct Case {
    uint64_t toRead, toWrite, read, written, onTargets;
    float percent;
  } cases[] = {
      {0, 0, 0, 0, kNone, 0},         // nothing planned: 0, not 100
      {100, 100, 50, 50, kNone, 50},
      {100, 100, 100, 100, kNone, 100},
      {100, 0, 150, 0, kNone, 100},   // more done than planned still reads 100
      {400, 0, 1, 0, kNone, 0.25f},
      {100, 100, 100, 100, 160, 80},  // all read and handed over, not all on the disks: not 100
      {100, 100, 60, 50, 10, 5},
      {100, 100, 30, 20, 0, 0},
      {100, 100, 30, 20, 90, 25},     // the disks never count more than was done
      {100, 0, 150, 0, 110, 100},     // what was done beyond the plan still reads 100
  };
  for (const Case& c : cases) {
    clStep s;
    s.bytesToRead = c.toRead;
    s.bytesToWrite = c.toWrite;
    s.bytesRead = c.read;
    s.bytesWritten = c.written;
    s.doneOnTargets = c.onTargets;
    EXPECT_FLOAT_EQ(s.GetPercent(), c.percent) << c.read << "+" << c.written << " of " << c.toRead << "+"
                                                << c.toWrite << ", " << c.onTargets << " on the targets";
  }
}

// A stopped clone reads 100 % only once its targets have taken everything.
TEST(CloneStep, StoppedStepWaitsForTheTargets)
{
  Tree t;
  t.partA.AddToRead(1000);
  t.partA.AddToWrite(1000);
  t.partA.AddRead(800);
  t.partA.AddWritten(800);
  t.partA.Stop();
  t.root.doneOnTargets = 1000;
  EXPECT_FLOAT_EQ(t.root.GetPercent(), 62.5f);
  float elapsed = 0, total = 0;
  t.root.startTick = 0;
  t.root.lastTick = 10000;
  GetTimes(&t.root, t.root.GetPercent(), &elapsed, &total);
  EXPECT_FLOAT_EQ(total, 16); // the remaining time follows the targets too
  t.root.doneOnTargets = clStep::kNoTargetLimit;
  EXPECT_FLOAT_EQ(t.root.GetPercent(), 100);
}

TEST(CloneStep, AbortMarksTheChainAndStartClearsOnlyItself)
{
  Tree t;
  EXPECT_FALSE(t.partB.IsAborted());
  t.partA.Abort();
  EXPECT_TRUE(t.root.aborted);
  EXPECT_TRUE(t.partB.IsAborted()); // the chain's root decides
  t.partA.bytesRead = 5;
  t.partA.Start();
  EXPECT_FALSE(t.partA.aborted);
  EXPECT_EQ(t.partA.bytesRead, 0u);
  EXPECT_TRUE(t.root.aborted);
}

TEST(CloneStep, TimesFromTicks)
{
  clStep s;
  s.startTick = 1000;
  s.lastTick = 11500; // 10.5 s
  float elapsed = -1, total = -1;
  GetTimes(&s, 50, &elapsed, &total);
  EXPECT_FLOAT_EQ(elapsed, 10); // whole seconds
  EXPECT_FLOAT_EQ(total, 21);
  GetTimes(&s, 0, &elapsed, &total);
  EXPECT_FLOAT_EQ(total, 0);
  GetTimes(&s, 100, &elapsed, &total);
  EXPECT_FLOAT_EQ(total, 10);
}

} // namespace
