// Lists of strings stored back to back, each ended by NUL, the list ended by one more NUL.
// A null pointer is an empty list. Offsets and sizes are in characters. The W lists made here are
// heap blocks (release with free()); the operations that replace a list free the old one.
#pragma once

#include <cstddef>

#include "lib/base/widechar.h"

size_t MultiStringCountA(const char* list);
// The index-th string (from 0), or null past the end.
const char* MultiStringItemA(const char* list, size_t index);
const WideChar* MultiStringItemW(const WideChar* list, size_t index);

// The whole list with its final NUL: 0 for null, 1 for an empty list.
size_t MultiStringSizeW(const WideChar* list);
// Offset of the last string equal to `text` (case-insensitive, as SameTextW), or -1. `total`
// receives the characters before the final NUL (0 for a null list or text).
ptrdiff_t MultiStringFindW(const WideChar* list, const WideChar* text, size_t* total);
// Appends `text` unless an equal string is present; returns the list to keep. On failure the old
// list comes back unchanged.
WideChar* MultiStringAddW(WideChar* list, const WideChar* text);
// a's strings followed by b's in a new list; both inputs are freed. With a null input the other
// one is returned itself. Null when memory runs out (the inputs are then kept).
WideChar* MultiStringJoinW(WideChar* a, WideChar* b);
