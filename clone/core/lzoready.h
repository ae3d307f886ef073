#pragma once
// minilzo's one-time set-up, made on first use.

#include "minilzo.h"

inline bool LzoReady()
{
  static const bool ready = lzo_init() == LZO_E_OK;
  return ready;
}
