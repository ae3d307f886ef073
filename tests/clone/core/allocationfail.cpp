/*
 * Replaces the global operator new: while a nonzero threshold is set, requests of at least that
 * size from any thread but the spared one throw std::bad_alloc and are counted.
 */
#include "allocationfail.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> g_least{0};
std::atomic<DWORD> g_spared{0};
std::atomic<long> g_failed{0};
}  // namespace

FailLargeAllocations::FailLargeAllocations(size_t bytes, DWORD spared)
{
  // Set before the threshold, since a nonzero threshold is what turns failing on.
  g_spared = spared;
  g_least = bytes;
}

FailLargeAllocations::~FailLargeAllocations() { g_least = 0; }

long FailLargeAllocations::Failed() { return g_failed.load(); }

// The library's nothrow form and operator new[] call this one.
void* operator new(std::size_t bytes)
{
  const size_t least = g_least.load();
  if (least != 0 && bytes >= least && GetCurrentThreadId() != g_spared.load()) {
    g_failed++;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, so a zero-byte request asks for one byte.
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p)
    throw std::bad_alloc();
  return p;
}
