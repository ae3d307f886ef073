/*
 * Formats NTFS error lines into 1024-byte stack buffers with snprintf, so longer text is cut at
 * 1023 characters, and hands each line to one process-wide sink. NtfsLogErrorValueCode builds its
 * text first, then passes it through the same code suffix as NtfsLogErrorCode. With no sink
 * installed, every line and every metadata mark is dropped.
 */
#include "clone/ntfslog.h"

#include <cinttypes>
#include <cstdio>

namespace {
// One sink for the whole process. SetNtfsLogSink replaces it, and every log call reads it afresh.
NtfsLogSink* g_sink = nullptr;

void Emit(const char* line) {
  if (g_sink) g_sink->ErrorLine(line);
}
}  // namespace

void SetNtfsLogSink(NtfsLogSink* sink) { g_sink = sink; }

void NtfsLogError(const char* text) { Emit(text); }

void NtfsLogErrorCode(const char* text, int code) {
  char line[1024];
  snprintf(line, sizeof line, "%s, Error(%d)", text, code);
  Emit(line);
}

// The formats carry one or two %i conversions; values are narrowed the way the log shows them.
void NtfsLogErrorValue(const char* format, int64_t value) {
  char line[1024];
  snprintf(line, sizeof line, format, int(value));
  Emit(line);
}

void NtfsLogErrorValues(const char* format, int64_t first, int64_t second) {
  char line[1024];
  snprintf(line, sizeof line, format, int(first), int(second));
  Emit(line);
}

void NtfsLogErrorValueCode(const char* format, int64_t value, int code) {
  char text[1024];
  snprintf(text, sizeof text, format, int(value));
  NtfsLogErrorCode(text, code);
}

void NtfsMarkMetadataProblem() {
  if (g_sink) g_sink->MetadataProblem();
}
