// This test program's operator new, made to fail on purpose: large allocations of every thread but
// one throw std::bad_alloc while a FailLargeAllocations is alive.
#pragma once

#include <windows.h>

#include <cstddef>

class FailLargeAllocations {
public:
  // Allocations of at least `bytes` fail, except on the thread `spared` (0: on every thread).
  FailLargeAllocations(size_t bytes, DWORD spared);
  ~FailLargeAllocations();
  FailLargeAllocations(const FailLargeAllocations&) = delete;
  FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
  // How many allocations failed so far.
  static long Failed();
};
