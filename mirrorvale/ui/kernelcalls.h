// What the window asks of the clone kernel.
#pragma once

#include <cstdint>

bool InitCloneKernel();
// Runs the whole clone, pumping messages, and returns after its result box.
void StartClone();
// True when the clone was told to stop.
bool CancelClone();
// Bytes written to the metadata image so far.
uint64_t GetMetadataImageBytes();
