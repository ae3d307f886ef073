/*
 * Forwards the NTFS structure code's error lines and its metadata-problem flag to the clone
 * context's logging, narrowing 64-bit values to the 32-bit ints the %i formats expect.
 */
#include "clone/ntfs/ntfslog.h"

#include <cstdio>

#include "clone/core/clonecontext.h"

void NtfsLogError(const char* text) { LogCloneError(text); }

void NtfsLogErrorCode(const char* text, int code) { LogCloneErrorCode(text, uint32_t(code)); }

// The formats carry %i conversions; values are narrowed the way the log shows them.
void NtfsLogErrorValue(const char* format, int64_t value) { LogCloneErrorValue(format, int32_t(value)); }

void NtfsLogErrorValues(const char* format, int64_t first, int64_t second) {
  char line[kCloneTextBufferBytes];
  // Both values are cut to int to match %i, and snprintf truncates any line longer than the
  // buffer.
  snprintf(line, sizeof line, format, int(first), int(second));
  LogCloneError(line);
}

void NtfsLogErrorValueCode(const char* format, int64_t value, int code) {
  LogCloneErrorValueCode(format, int32_t(value), uint32_t(code));
}

void NtfsMarkMetadataProblem() { MarkCloneMetadataProblem(); }
