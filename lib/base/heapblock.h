// An owner of a block from malloc/calloc: the block goes back with free() on every path out.
#pragma once

#include <cstdlib>
#include <memory>

namespace zerk {

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// For the library's functions that return a new block for the caller to free().
template <typename T>
using HeapBlock = std::unique_ptr<T, FreeDeleter>;

}  // namespace zerk
