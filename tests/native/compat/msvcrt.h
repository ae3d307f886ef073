// The msvcrt functions that engine units call beyond standard C, for the native build: every
// native unit gets this header first (see CMakeLists.txt).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

// msvcrt's _snprintf: a result longer than count is cut to count characters without a NUL and
// gives -1. Its "%I64" size prefix is read as "%ll".
inline int _snprintf(char* buffer, size_t count, const char* format, ...)
{
  std::vector<char> translated;
  for (const char* f = format; *f; f++) {
    translated.push_back(*f);
    if (*f == '%' && strncmp(f + 1, "I64", 3) == 0) {
      translated.push_back('l');
      translated.push_back('l');
      f += 3;
    }
  }
  translated.push_back(0);
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, translated.data(), args);
  std::vector<char> full(n > 0 ? size_t(n) + 1 : 1);
  vsnprintf(full.data(), full.size(), translated.data(), again);
  va_end(again);
  va_end(args);
  if (n < 0)
    return -1;
  if (size_t(n) > count) {
    memcpy(buffer, full.data(), count);
    return -1;
  }
  memcpy(buffer, full.data(), size_t(n) < count ? size_t(n) + 1 : count);
  return n;
}
