#pragma once
// Progress counters of a clone, as a tree: the whole disk at the root, one step per partition below it.
// Every change is carried up to the root at once, so the progress panel reads the root alone.

#include <atomic>
#include <cstdint>

class clStep {
public:
  clStep() = default;
  virtual ~clStep() = default;
  clStep(const clStep&) = delete;
  clStep& operator=(const clStep&) = delete;

  clStep* parent = nullptr; // not owned
  uint64_t bytesRead = 0;
  uint64_t bytesWritten = 0;
  uint64_t bytesToRead = 0;
  uint64_t bytesToWrite = 0;
  bool aborted = false;
  uint32_t startTick = 0;
  uint32_t lastTick = 0;
  // Kept on the root by a target that writes behind the clone (any thread): read plus written as they
  // stood when the data its disks have taken so far was handed to it, so the percentage counts
  // nothing the disks do not have yet. kNoTargetLimit while the target holds nothing.
  static constexpr uint64_t kNoTargetLimit = UINT64_MAX;
  std::atomic<uint64_t> doneOnTargets{kNoTargetLimit};

  // Planned totals, added to this step and every ancestor.
  void AddToRead(uint64_t bytes);
  void AddToWrite(uint64_t bytes);
  // Work done; each step of the chain counts it only while it has a planned total.
  void AddRead(uint64_t bytes);
  void AddWritten(uint64_t bytes);
  // This step only: start tick now, done counters and the abort flag cleared.
  void Start();
  // The planned totals become what was really done, here and in every ancestor.
  void Stop();
  void Abort();
  bool IsAborted() const;
  bool StampTick();
  // Done over planned, where done (read plus written) goes no further than doneOnTargets.
  float GetPercent() const;

  clStep* Root();
  const clStep* Root() const;
};

// Seconds since the root's start; the estimate is the whole run's length judged from percent.
void GetTimes(const clStep* step, float percent, float* elapsed, float* estimatedTotal);
