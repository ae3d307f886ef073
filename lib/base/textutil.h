// Small text and number jobs: scratch buffers, size/version/thousands texts, case-insensitive
// comparison of UTF-16 text, text copies and escape expansion, byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/base/widechar.h"

// Scratch buffers, one pair per thread. A result living in one is valid until the next use of the
// same buffer on the same thread; copy it at once. Returns at least n bytes with the first n
// zeroed; null for n = 0 or when memory runs out.
char* GetScratchBuffer(size_t n);
WideChar* GetWideScratchBuffer(size_t n);

// _snwprintf into the wide scratch buffer (at most 1023 characters, always terminated).
const WideChar* FormatToScratchW(const WideChar* format, ...);
const WideChar* FormatToScratchW2(const WideChar* format, ...);

// "0", "1023", "1.50K", "931.51G" ... in the byte scratch buffer.
const char* FormatSizeA(uint64_t bytes);
// 10203 -> "1.02.03" in the byte scratch buffer.
const char* FormatVersionA(uint32_t n);
// 1234567 -> "1,234,567"; the buffer must hold 27 characters. Returns the characters written.
int FormatThousandsW(WideChar* buffer, uint64_t value);
const char* BoolTextA(bool flag);

// Leading decimal digits; null gives 0. No sign, no overflow check.
uint64_t ParseDecimal64A(const char* text);
// (a - 1) / b + 1, 0 for a = 0; b must not be 0.
uint64_t DivideRoundUp64(uint64_t a, uint64_t b);
uint16_t Swap16(uint16_t v);
uint32_t Swap32(uint32_t v);

// Folds ASCII, Greek small alpha..omega and full-width small letters to capitals; nothing else.
// Under a profile that folds ASCII only (lib/base/programprofile.h), ASCII letters alone.
WideChar FoldUpperW(WideChar c);
// Full-width digits and letters to their ASCII characters.
WideChar FoldWidthW(WideChar c);
// Null text counts as empty in the comparisons.
bool SameTextW(const WideChar* a, const WideChar* b);
bool EndsWithTextW(const WideChar* text, const WideChar* suffix);
// Case is ignored; texts that differ only in letter or digit width are ordered by the first such
// difference.
int CompareFoldedW(const WideChar* a, const WideChar* b);

// Heap copies (release with free()); null for a null or empty text or when memory runs out.
char* DuplicateTextA(const char* text);
WideChar* DuplicateTextW(const WideChar* text);

// True when the text holds a lone backslash or a lone percent sign (doubled ones don't count).
bool HasEscapes(const WideChar* text);
// Copies the text with "\n" turned into LF and "\r" into CR; the target must hold one character
// more than the source. Returns the characters written, the terminator not counted.
size_t ExpandEscapes(const WideChar* source, WideChar* target);
