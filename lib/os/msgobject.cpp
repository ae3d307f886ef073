// Parsing one language table and looking texts up in it: byte work only, also built natively.
#include "lib/os/langtable.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

#include "lib/base/textutil.h"

namespace {

// Character 0x1A is treated like CR and LF: each becomes a NUL that ends the line.
bool IsLineEnd(WideChar c) { return c == WIDE('\r') || c == WIDE('\n') || c == 0x1A; }

// The id in front of a line, as the C library's wcstol reads it with Windows' 32-bit long.
int32_t ParseId(const WideChar* line) {
#ifdef _WIN32
  return static_cast<int32_t>(wcstol(line, nullptr, 10));
#else
  // Follows wcstol: leading white space (space, and tab through CR) is skipped, then one sign,
  // then digits up to the first non-digit.
  while (*line == WIDE(' ') || (*line >= WIDE('\t') && *line <= WIDE('\r')))
    ++line;
  const bool negative = *line == WIDE('-');
  if (*line == WIDE('-') || *line == WIDE('+'))
    ++line;
  int64_t value = 0;
  for (; *line >= WIDE('0') && *line <= WIDE('9'); ++line) {
    value = value * 10 + (*line - WIDE('0'));
    // Clamping at INT32_MAX + 1 keeps the int64 from overflowing and still lets "-2147483648"
    // become INT32_MIN; larger values saturate at INT32_MAX or INT32_MIN.
    if (value > int64_t(INT32_MAX) + 1)
      value = int64_t(INT32_MAX) + 1;
  }
  if (negative)
    return value > INT32_MAX ? INT32_MIN : int32_t(-value);
  return value > INT32_MAX ? INT32_MAX : int32_t(value);
#endif
}

}  // namespace

bool clMsgObject::Load(const WideChar* text, size_t byte_count) {
  try {
    // A trailing odd byte is no character; the extra NUL ends a last line without line end.
    size_t chars = byte_count / sizeof(WideChar);
    copy_.assign(chars + 1, 0);
    if (chars)
      memcpy(copy_.data(), text, chars * sizeof(WideChar));
    for (size_t i = 0; i < chars; ++i)
      if (IsLineEnd(copy_[i]))
        copy_[i] = 0;

    entries_.clear();
    size_t expanded_chars = 0;
    for (size_t i = 0; i < chars;) {
      // The runs of NULs left by CR LF pairs and blank lines are stepped over, so they produce no
      // entry.
      if (copy_[i] == 0) {
        ++i;
        continue;
      }
      const WideChar* line = &copy_[i];
      size_t length = WideLength(line);
      i += length;
      Entry entry = {0, nullptr, 0, nullptr};
      // The first tab or space ends the id. A line that has none, or starts with one, keeps id 0
      // and a null text but still takes a slot in entries_.
      size_t separator = 0;
      while (separator < length && line[separator] != WIDE('\t') && line[separator] != WIDE(' '))
        ++separator;
      if (separator < length && separator > 0) {
        entry.id = ParseId(line);
        entry.text = line + separator + 1;
        entry.length = static_cast<uint32_t>(length - separator - 1);
        // This first pass only adds up the room for expanded texts (stored length plus a NUL
        // each), so expanded_ is allocated once and the pointers into it stay fixed.
        if (HasEscapes(entry.text))
          expanded_chars += entry.length + 1;
      }
      entries_.push_back(entry);
    }

    expanded_.assign(expanded_chars, 0);
    size_t used = 0;
    for (Entry& entry : entries_) {
      entry.shown = entry.text;
      // The second pass walks the entries in the same order as the first, so used steps through
      // exactly the sizes counted there. Texts without escapes point shown straight into copy_.
      if (entry.text && HasEscapes(entry.text)) {
        WideChar* target = expanded_.data() + used;
        ExpandEscapes(entry.text, target);
        entry.shown = target;
        used += entry.length + 1;
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    // All three vectors are emptied so that no entry is left holding a pointer into text that was
    // released.
    copy_.clear();
    expanded_.clear();
    entries_.clear();
    return false;
  }
}

const clMsgObject::Entry* clMsgObject::FindEntry(int32_t id) const {
  // Id 0 marks unusable lines, so it never matches. The lookup is a linear scan, and the first of
  // several entries with the same id wins.
  if (id == 0)
    return nullptr;
  for (const Entry& entry : entries_)
    if (entry.id == id)
      return &entry;
  return nullptr;
}

const WideChar* clMsgObject::Find(int32_t id) const {
  const Entry* entry = FindEntry(id);
  return entry ? entry->text : nullptr;
}

const WideChar* clMsgObject::GetText(int32_t id) const {
  const Entry* entry = FindEntry(id);
  // An entry that exists but has an empty text gives null here, while Find still returns its
  // stored pointer.
  if (!entry || entry->length == 0)
    return nullptr;
  return entry->shown;
}

void clMsgObject::SetLanguageCode(const char* code) {
  // At most three chars are kept; the zeroed fourth byte keeps code_ terminated, because strncpy
  // adds no NUL when it stops at 3.
  memset(code_, 0, sizeof(code_));
  if (code)
    strncpy(code_, code, 3);
}
