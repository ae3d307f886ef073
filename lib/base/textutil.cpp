/*
 * Formatting, parsing and case-insensitive comparison helpers. Formatted results go into a
 * per-thread scratch buffer, and the next formatting call on the same thread overwrites it, so
 * callers must copy any result they want to keep. Comparisons treat null as empty and fold case
 * through FoldUpperW, whose range of letters depends on the current program profile.
 */
#include "lib/base/textutil.h"
#include "lib/base/programprofile.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The interface thread and the clone worker both format into these, so each thread has its own:
// a grow on one thread must never free the text another thread is still reading.
struct ScratchBuffer {
  unsigned char* data = nullptr;
  size_t size = 0;

  ~ScratchBuffer()
  {
    free(data);
    data = nullptr;
    size = 0;
  }

  // Grows to the next multiple of 256 above n (300 gives 512, and 256 also gives 512) and frees
  // the old block, so earlier results on this thread become invalid. A reused block has only its
  // first n bytes cleared. Zero or a failed allocation yields null.
  void* Get(size_t n)
  {
    if (n == 0)
      return nullptr;
    if (size < n) {
      free(data);
      size = 0;
      size_t grown = (n / 256 + 1) * 256;
      data = static_cast<unsigned char*>(calloc(1, grown));
      if (!data)
        return nullptr;
      size = grown;
      return data;
    }
    memset(data, 0, n);
    return data;
  }
};

thread_local ScratchBuffer byteScratch;
thread_local ScratchBuffer wideScratch;

const size_t kFormatBytes = 2048;

const WideChar* VFormatToScratchW(const WideChar* format, va_list args)
{
  WideChar* buffer = GetWideScratchBuffer(kFormatBytes);
  // With no format, the zeroed buffer comes back as an empty string.
  if (!buffer || !format)
    return buffer;
  // _snwprintf leaves a truncated result unterminated, so it gets one character less than the
  // buffer and the last one is always the terminator.
  const size_t chars = kFormatBytes / sizeof(WideChar);
  FormatWideV(buffer, chars - 1, format, args);
  buffer[chars - 1] = WIDE('\0');
  return buffer;
}

const WideChar kEmptyW[] = WIDE("");

const WideChar* OrEmpty(const WideChar* text)
{
  return text ? text : kEmptyW;
}

}  // namespace

char* GetScratchBuffer(size_t n)
{
  return static_cast<char*>(byteScratch.Get(n));
}

WideChar* GetWideScratchBuffer(size_t n)
{
  return static_cast<WideChar*>(wideScratch.Get(n));
}

const WideChar* FormatToScratchW(const WideChar* format, ...)
{
  va_list args;
  va_start(args, format);
  const WideChar* result = VFormatToScratchW(format, args);
  va_end(args);
  return result;
}

// Formats the same way, into the same per-thread buffer, as FormatToScratchW.
const WideChar* FormatToScratchW2(const WideChar* format, ...)
{
  va_list args;
  va_start(args, format);
  const WideChar* result = VFormatToScratchW(format, args);
  va_end(args);
  return result;
}

const char* FormatSizeA(uint64_t bytes)
{
  char* buffer = GetScratchBuffer(kFormatBytes);
  if (!buffer)
    return nullptr;
  if (bytes < 1024) {
    _snprintf(buffer, kFormatBytes - 1, "%u", static_cast<unsigned>(bytes));
    return buffer;
  }
  // Single precision throughout: it decides the last digit of large sizes, and the texts must
  // match what users have seen before.
  static const char* const kUnits[] = {"%.2fK", "%.2fM", "%.2fG"};
  // 1536 gives 1.50K, while 1048576 reaches 1024.0 as K and prints 1.00M. Past G the value is
  // shown in T however large it is.
  float v = static_cast<float>(bytes) / 1024.0f;
  for (const char* unit : kUnits) {
    if (v < 1024.0f) {
      _snprintf(buffer, kFormatBytes - 1, unit, static_cast<double>(v));
      return buffer;
    }
    v = v / 1024.0f;
  }
  _snprintf(buffer, kFormatBytes - 1, "%.2fT", static_cast<double>(v));
  return buffer;
}

const char* FormatVersionA(uint32_t n)
{
  char* buffer = GetScratchBuffer(kFormatBytes);
  if (!buffer)
    return nullptr;
  // Each lower part gets two digits: 10203 prints 1.02.03.
  _snprintf(buffer, kFormatBytes - 1, "%i.%02i.%02i", static_cast<int>(n / 10000),
            static_cast<int>((n % 10000) / 100), static_cast<int>(n % 100));
  return buffer;
}

int FormatThousandsW(WideChar* buffer, uint64_t value)
{
  if (value < 1000)
    return FormatWide(buffer, 4, WIDE("%i"), static_cast<int>(value));
  // Recursion writes the higher groups first: 1234567 becomes 1, then ,234, then ,567. Each piece
  // starts where the previous count says the last one ended.
  int written = FormatThousandsW(buffer, value / 1000);
  return written + FormatWide(buffer + written, 5, WIDE(",%03u"), static_cast<unsigned>(value % 1000));
}

const char* BoolTextA(bool flag)
{
  return flag ? "true" : "false";
}

uint64_t ParseDecimal64A(const char* text)
{
  uint64_t value = 0;
  if (!text)
    return 0;
  // Reading stops at the first non-digit, so a sign or a leading space gives 0; values past 64
  // bits wrap.
  for (; *text >= '0' && *text <= '9'; text++)
    value = value * 10 + static_cast<uint64_t>(*text - '0');
  return value;
}

uint64_t DivideRoundUp64(uint64_t a, uint64_t b)
{
  // Subtracting first keeps a+b-1 from overflowing: 10 and 4 give 9/4+1 = 3. b must not be 0.
  return a == 0 ? 0 : (a - 1) / b + 1;
}

uint16_t Swap16(uint16_t v)
{
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

uint32_t Swap32(uint32_t v)
{
  // 0x11223344 becomes 0x44332211.
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

WideChar FoldUpperW(WideChar c)
{
  if (c >= WIDE('a') && c <= WIDE('z'))
    return static_cast<WideChar>(c - 32);
  // Under the ASCII-only profile nothing else is folded.
  if (CurrentProgramProfile().caseFolding == CaseFolding::AsciiOnly)
    return c;
  if ((c >= 945 && c <= 969) || (c >= 0xFF41 && c <= 0xFF5A))
    return static_cast<WideChar>(c - 32);
  return c;
}

WideChar FoldWidthW(WideChar c)
{
  // Fullwidth digits and letters map to their ASCII forms; for example, 0xFF10 minus 0xFEE0 is
  // '0'.
  if ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A))
    return static_cast<WideChar>(c - 0xFEE0);
  return c;
}

bool SameTextW(const WideChar* a, const WideChar* b)
{
  a = OrEmpty(a);
  b = OrEmpty(b);
  for (;; a++, b++) {
    if (FoldUpperW(*a) != FoldUpperW(*b))
      return false;
    // FoldUpperW maps only NUL to NUL, so b ends here too.
    if (*a == WIDE('\0'))
      return true;
  }
}

bool EndsWithTextW(const WideChar* text, const WideChar* suffix)
{
  text = OrEmpty(text);
  suffix = OrEmpty(suffix);
  const size_t textLength = WideLength(text);
  const size_t suffixLength = WideLength(suffix);
  // An empty suffix always matches.
  return textLength >= suffixLength && SameTextW(text + textLength - suffixLength, suffix);
}

int CompareFoldedW(const WideChar* a, const WideChar* b)
{
  a = OrEmpty(a);
  b = OrEmpty(b);
  int tieBreak = 0;
  for (;; a++, b++) {
    const WideChar x = FoldUpperW(*a);
    const WideChar y = FoldUpperW(*b);
    // Case and width are ignored first, and the first case-folded difference only breaks ties. So
    // ABC sorts before a fullwidth A followed by BC, while abc and ABC compare equal.
    const int widthless = static_cast<int>(FoldWidthW(x)) - static_cast<int>(FoldWidthW(y));
    if (widthless != 0)
      return widthless;
    if (x == WIDE('\0'))
      return tieBreak;
    if (tieBreak == 0)
      tieBreak = static_cast<int>(x) - static_cast<int>(y);
  }
}

char* DuplicateTextA(const char* text)
{
  // Null or empty input gives null; the copy is the caller's to free.
  if (!text || !*text)
    return nullptr;
  const size_t bytes = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(bytes));
  if (copy)
    memcpy(copy, text, bytes);
  return copy;
}

WideChar* DuplicateTextW(const WideChar* text)
{
  if (!text || !*text)
    return nullptr;
  const size_t bytes = (WideLength(text) + 1) * sizeof(WideChar);
  WideChar* copy = static_cast<WideChar*>(malloc(bytes));
  if (copy)
    memcpy(copy, text, bytes);
  return copy;
}

bool HasEscapes(const WideChar* text)
{
  if (!text)
    return false;
  for (; *text; text++) {
    if (*text != WIDE('\\') && *text != WIDE('%'))
      continue;
    // A doubled backslash or percent is a literal pair and is skipped; a lone one, even at the
    // end, counts as an escape.
    if (text[1] != *text)
      return true;
    text++;
  }
  return false;
}

size_t ExpandEscapes(const WideChar* source, WideChar* target)
{
  size_t written = 0;
  if (!target)
    return 0;
  // Only \n and \r are translated, and everything else, doubled backslashes included, is copied as
  // is. So the output never grows past the source, and target needs room for the source length
  // plus one.
  for (const WideChar* s = OrEmpty(source); *s; s++) {
    if (s[0] == WIDE('\\') && s[1] == WIDE('n')) {
      target[written++] = WIDE('\n');
      s++;
    } else if (s[0] == WIDE('\\') && s[1] == WIDE('r')) {
      target[written++] = WIDE('\r');
      s++;
    } else {
      target[written++] = *s;
    }
  }
  target[written] = WIDE('\0');
  return written;
}
