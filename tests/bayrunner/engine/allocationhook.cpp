#include "tests/bayrunner/engine/allocationhook.h"

#include <cstdlib>
#include <new>

namespace {
long g_left = -1;
uint64_t g_largest = 0;
}  // namespace

void FailAllocationsAfter(long count) { g_left = count; }

uint64_t LargestAllocation() {
  const uint64_t n = g_largest;
  g_largest = 0;
  return n;
}

// The library's nothrow form and operator new[] call this one.
void* operator new(std::size_t bytes) {
  if (g_left == 0) throw std::bad_alloc();
  if (g_left > 0) --g_left;
  if (bytes > g_largest) g_largest = bytes;
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
