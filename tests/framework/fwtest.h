// Helpers of the framework tests.
#pragma once

#include "framework/forms.h"

#include <functional>

// Handles messages until the condition holds; false when it did not within a generous bound.
inline bool PumpUntil(const std::function<bool()>& done, DWORD boundMs = 10000) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > boundMs) return false;
    if (!fw::Application->ProcessMessage()) Sleep(1);
  }
  return true;
}

inline void PumpAll() { fw::Application->ProcessMessages(); }
