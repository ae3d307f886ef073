// This test program's operator new, made to fail on purpose and counting what it hands out, so that
// the engine's allocation failures and its memory use can be tested.
#pragma once

#include <cstdint>

// The allocations after the next `count` throw std::bad_alloc (their nothrow forms give null);
// -1: none fails.
void FailAllocationsAfter(long count);
// The largest single allocation since the last call (then reset).
uint64_t LargestAllocation();
