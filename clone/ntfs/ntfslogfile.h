// The NTFS $LogFile as the clone copies it: loaded whole, its newer restart area pointed at the
// newest log record of the tail-copy pages, written back in its on-disk form. Nothing else in
// the log changes.
#pragma once

#include <cstdint>

constexpr uint32_t kLogPageBytes = 4096;

// True when the restart area was rewritten or already agreed with the newest record; false
// when the log is not one this understands (then its bytes are exactly as they were read) or
// the newest record could not be found (then the restart areas stay as they were).
bool RewriteLogFile(uint8_t* data, uint64_t size);
