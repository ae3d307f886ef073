// The walkers over SMBIOS structure tables: byte work only, also built natively.
#include "lib/os/smbios.h"

#include <cstring>

namespace {

const uint8_t kEndOfTable = 127;
const uint8_t kOemStrings = 11;
const size_t kMinimumLeft = 5;

// One step of a walk: the structure at offset, when the walk may look at it.
struct Structure {
  uint8_t type;
  size_t strings;  // offset of the string area
  size_t next;     // offset of the next structure
};
bool StructureAt(const uint8_t* table, size_t length, size_t offset, Structure* out) {
  if (offset > length || length - offset < kMinimumLeft)
    return false;
  uint8_t formatted = table[offset + 1];
  if (formatted < 4)
    return false;
  out->type = table[offset];
  // A formatted area cut off by the end of the table has no strings to read.
  out->strings = offset + formatted < length ? offset + formatted : length;
  out->next = SmbiosNextStructure(table, length, out->strings);
  return true;
}

}  // namespace

size_t SmbiosNextStructure(const uint8_t* table, size_t length, size_t offset) {
  for (size_t i = offset; i + 1 < length; ++i)
    if (table[i] == 0 && table[i + 1] == 0)
      return i + 2;
  return length;
}

long FindSmbiosStructure(const uint8_t* table, size_t length, uint8_t type) {
  Structure s = {};
  for (size_t offset = 0; StructureAt(table, length, offset, &s); offset = s.next) {
    if (s.type == type)
      return static_cast<long>(offset);
    if (s.type == kEndOfTable)
      break;
  }
  return -1;
}

const char* GetSmbiosString(const uint8_t* table, size_t length, size_t offset, unsigned n) {
  Structure s = {};
  if (n == 0 || !StructureAt(table, length, offset, &s))
    return nullptr;
  size_t p = s.strings;
  for (unsigned i = 1;; ++i) {
    if (p >= length || table[p] == 0)
      return nullptr;  // past the table, or the strings ended before the n-th
    const void* end = memchr(table + p, 0, length - p);
    if (!end)
      return nullptr;
    if (i == n)
      return reinterpret_cast<const char*>(table + p);
    p = static_cast<const uint8_t*>(end) - table + 1;
  }
}

unsigned CountSmbiosStructures(const uint8_t* table, size_t length) {
  unsigned count = 0;
  Structure s = {};
  for (size_t offset = 0; StructureAt(table, length, offset, &s); offset = s.next) {
    ++count;
    if (s.type == kEndOfTable)
      break;
  }
  return count;
}

bool SmbiosTablesEqual(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length) {
  size_t oa = 0, ob = 0;
  for (;;) {
    Structure sa = {}, sb = {};
    bool has_a = StructureAt(a, a_length, oa, &sa);
    bool has_b = StructureAt(b, b_length, ob, &sb);
    if (has_a != has_b)
      return false;
    if (!has_a)
      return true;
    if (sa.type != sb.type || a[oa + 1] != b[ob + 1])
      return false;
    if (sa.type != kOemStrings && sa.type != kEndOfTable) {
      size_t a_bytes = sa.next - sa.strings, b_bytes = sb.next - sb.strings;
      if (a_bytes != b_bytes || memcmp(a + sa.strings, b + sb.strings, a_bytes) != 0)
        return false;
    }
    if (sa.type == kEndOfTable)
      return true;
    oa = sa.next;
    ob = sb.next;
  }
}
