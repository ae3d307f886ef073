// Error lines of the NTFS structure code, written through the clone context; every line counts
// one error. This is the structure code's one tie to the context, so a native build of it (for
// the sanitizers) links a stand-in for these few functions instead.
#pragma once
#include <cstdint>

// The code of lines that name an item left out of the copy because the source's metadata is
// damaged (ERROR_FILE_CORRUPT: "The file or directory is corrupted and unreadable.").
constexpr int kNtfsLeftOutCode = 1392;
// The code of a copy that found the target full (ERROR_DISK_FULL): a target too small for the data,
// no damage of the source's.
constexpr int kNtfsTargetFullCode = 112;

void NtfsLogError(const char* text);
// "text, Error(code) system text".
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
  if (code != kNtfsTargetFullCode) NtfsMarkMetadataProblem();
}
