// UTF-16 text units. Windows' wchar_t is one; the native sanitizer build on Linux (tests/native),
// whose wchar_t has 4 bytes, uses char16_t instead, so that text lies in memory exactly as on
// Windows. Code built on both sides writes WideChar, WIDE("...") and WideString.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#ifdef _WIN32
typedef wchar_t WideChar;
#define WIDE(text) L##text
#else
typedef char16_t WideChar;
#define WIDE(text) u##text
#endif
static_assert(sizeof(WideChar) == 2, "UTF-16 units are two bytes");

typedef std::basic_string<WideChar> WideString;

// Units before the terminating NUL.
inline size_t WideLength(const WideChar* text)
{
  size_t n = 0;
  while (text[n] != 0)
    n++;
  return n;
}

// msvcrt's _vsnwprintf: %s is wide text, %hs narrow; a cut result is not terminated. Natively a
// stand-in of the same conversions (tests/native/support/wideformat.cpp).
#ifdef _WIN32
#include <cwchar>
inline int FormatWideV(WideChar* buffer, size_t count, const WideChar* format, va_list args)
{
  return _vsnwprintf(buffer, count, format, args);
}
#else
int FormatWideV(WideChar* buffer, size_t count, const WideChar* format, va_list args);
#endif

inline int FormatWide(WideChar* buffer, size_t count, const WideChar* format, ...)
{
  va_list args;
  va_start(args, format);
  const int n = FormatWideV(buffer, count, format, args);
  va_end(args);
  return n;
}
