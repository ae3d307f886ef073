// Error lines of the NTFS structure code. Every line counts one error in the clone's log.
// The clone context is not wired into the engine yet, so the lines go to a sink that the owner
// of the clone (or a test) installs; without one they are dropped.
#pragma once
#include <cstdint>

class NtfsLogSink {
 public:
  virtual ~NtfsLogSink() = default;
  virtual void ErrorLine(const char* line) = 0;
  virtual void MetadataProblem() = 0;
};

void SetNtfsLogSink(NtfsLogSink* sink);

void NtfsLogError(const char* text);
// "text, Error(code)"; the clone context adds the system's text for the code.
void NtfsLogErrorCode(const char* text, int code);
void NtfsLogErrorValue(const char* format, int64_t value);
void NtfsLogErrorValues(const char* format, int64_t first, int64_t second);
void NtfsLogErrorValueCode(const char* format, int64_t value, int code);
// Damaged metadata was met: the application then keeps a metadata image of the source.
void NtfsMarkMetadataProblem();

// The common pair: an error line and the metadata flag.
inline void NtfsLogDamage(const char* text) {
  NtfsLogError(text);
  NtfsMarkMetadataProblem();
}
inline void NtfsLogDamageCode(const char* text, int code) {
  NtfsLogErrorCode(text, code);
  NtfsMarkMetadataProblem();
}
