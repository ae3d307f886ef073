// The standard contents of $UpCase and $AttrDef, as a volume formatted by Windows Vista and later
// (and by mkntfs) holds them.
#pragma once
#include <cstdint>

constexpr uint32_t kNtfsUpcaseBytes = 2 * 65536;
constexpr uint32_t kNtfsAttrDefBytes = 2560;

void NtfsStandardUpcase(uint8_t* out);   // kNtfsUpcaseBytes
void NtfsStandardAttrDef(uint8_t* out);  // kNtfsAttrDefBytes
