#pragma once
// The up-case table exFAT's format recommends, which its formatters write: the clone writes it in
// place of a source's table it cannot read.

#include <cstdint>
#include <vector>

// The table as stored: each UTF-16 unit's capital, runs of 512 or more units that stay as they are
// given as 0xFFFF and their count (5836 bytes).
std::vector<uint8_t> StandardExFatUpcaseTable();
