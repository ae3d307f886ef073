/*
 * Implements the progress tree. Planned and done byte counts are added to a step and to each of
 * its ancestors, while the abort flag and the last tick are kept on the root, which Root() reaches
 * by walking up the parent pointers. Start resets a single step, and Stop reconciles that step's
 * plan with what was actually done. GetPercent and GetTimes turn the counters into the panel's
 * figures.
 */
#include "clone/core/clonestep.h"

#include <windows.h>

#include <algorithm>

clStep* clStep::Root()
{
  clStep* step = this;
  while (step->parent != nullptr)
    step = step->parent;
  return step;
}

const clStep* clStep::Root() const
{
  const clStep* step = this;
  while (step->parent != nullptr)
    step = step->parent;
  return step;
}

void clStep::AddToRead(uint64_t bytes)
{
  for (clStep* s = this; s != nullptr; s = s->parent)
    s->bytesToRead += bytes;
}

void clStep::AddToWrite(uint64_t bytes)
{
  for (clStep* s = this; s != nullptr; s = s->parent)
    s->bytesToWrite += bytes;
}

void clStep::AddRead(uint64_t bytes)
{
  // A step whose plan has no reads ignores reads reported through it, so done work never builds up
  // against a zero total.
  for (clStep* s = this; s != nullptr; s = s->parent)
    if (s->bytesToRead != 0)
      s->bytesRead += bytes;
}

void clStep::AddWritten(uint64_t bytes)
{
  for (clStep* s = this; s != nullptr; s = s->parent)
    if (s->bytesToWrite != 0)
      s->bytesWritten += bytes;
}

void clStep::Start()
{
  startTick = GetTickCount();
  bytesRead = 0;
  bytesWritten = 0;
  aborted = false;
}

void clStep::Stop()
{
  // Unsigned wrap-around carries a negative difference (more done than planned) just as well.
  const uint64_t readDiff = bytesRead - bytesToRead;
  // Example: planned 100, read 90. readDiff wraps to 2^64 - 10, and adding it to a parent's 500
  // wraps back to 490.
  const uint64_t writeDiff = bytesWritten - bytesToWrite;
  bytesToRead = bytesRead;
  bytesToWrite = bytesWritten;
  for (clStep* s = parent; s != nullptr; s = s->parent) {
    s->bytesToRead += readDiff;
    s->bytesToWrite += writeDiff;
  }
}

void clStep::Abort()
{
  for (clStep* s = this; s != nullptr; s = s->parent)
    s->aborted = true;
}

bool clStep::IsAborted() const
{
  return Root()->aborted;
}

bool clStep::StampTick()
{
  Root()->lastTick = GetTickCount();
  return true;
}

float clStep::GetPercent() const
{
  const float total = float(bytesToRead + bytesToWrite);
  // doneOnTargets starts at UINT64_MAX, so min leaves the done count unchanged until a target
  // stores a limit.
  const float done = float(std::min(bytesRead + bytesWritten, doneOnTargets.load()));
  if (total == 0)
    return 0;
  if (done >= total)
    return 100;
  return done * 100 / total;
}

void GetTimes(const clStep* step, float percent, float* elapsed, float* estimatedTotal)
{
  if (step == nullptr)
    return;
  // Unsigned subtraction keeps the difference correct across a GetTickCount wrap.
  const uint32_t ms = step->lastTick - step->startTick;
  // Integer division drops the fractional second before the conversion to float.
  const float seconds = float(ms / 1000);
  if (elapsed != nullptr)
    *elapsed = seconds;
  if (estimatedTotal != nullptr) {
    if (percent >= 100)
      *estimatedTotal = seconds;
    else if (percent == 0)
      *estimatedTotal = 0;
    else
      *estimatedTotal = float(ms) / percent / 10;
  }
}
