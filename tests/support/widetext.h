// Assertions on UTF-16 text that build on Windows (wchar_t) and natively (char16_t).
#pragma once
#include <gtest/gtest.h>

#include "lib/base/widechar.h"

inline WideString WideText(const WideChar* text)
{
  return text ? WideString(text) : WideString(WIDE("<null>"));
}

#define EXPECT_WIDE_EQ(expected, actual) EXPECT_EQ(WideText(expected), WideText(actual))
