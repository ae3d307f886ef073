/*
 * Recognises ReAgent.xml and Boot\BCD by their path below the volume root and rewrites the
 * partition offsets they hold. ReAgent.xml is scanned element by element. Each element whose name
 * ends in Location has its first offset attribute parsed and passed to the map, and the moved
 * values are spliced into a fresh copy of the text. In the BCD store the bytes are searched for
 * 28-byte records that carry the disk signature, and each matching record's offset is overwritten
 * in place.
 */
#include "clone/boot/bootfixups.h"

#include <cstring>

#include "lib/base/lebytes.h"
#include "lib/base/textutil.h"

namespace {

// The part of a path below the volume root: "\x" -> "x", "D:\x" -> "x".
const WideChar* BelowRoot(const WideChar* path) {
  // A leading backslash drops one character. Any other path must have at least three characters
  // and drops exactly three, whatever they are. Null or a shorter path gives null, so both path
  // checks are then false.
  if (!path) return nullptr;
  if (path[0] == WIDE('\\')) return path + 1;
  if (!path[0] || !path[1] || !path[2]) return nullptr;
  return path + 3;
}

// Only ASCII letters fold; every other byte, including UTF-8, compares as it is.
char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool SameAsciiNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One replacement in the text: bytes [begin, end) become `text`.
struct Replacement {
  // begin and end are byte offsets into the original text, with end exclusive. text holds the new
  // digits, NUL-terminated; a u64 has at most 20 digits.
  size_t begin;
  size_t end;
  char text[24];
};

// Decimal digits of a u64; the old msvcrt of Windows XP knows no "%llu".
void FormatDecimal(uint64_t value, char* text) {
  // Digits come out least significant first and are reversed into text: 1234 yields "4321" in
  // digits and "1234" in text. The do-while writes "0" for zero.
  char digits[21];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = 0;
}

// End of the element that starts at `lt` (the '>' outside quotes), or `length` when unclosed.
size_t ElementEnd(const char* text, size_t length, size_t lt) {
  // A '>' inside a double-quoted value does not end the element. Returning length makes the
  // caller's next position length + 1, which ends its scan.
  bool quoted = false;
  for (size_t i = lt + 1; i < length; ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == '>' && !quoted) return i;
  }
  return length;
}

// Location elements name where a recovery image lives: WinreLocation, ImageLocation,
// PBRImageLocation, PBRCustomImageLocation, DownlevelWinreLocation.
bool IsLocationElement(const char* text, size_t begin, size_t end) {
  // The name runs up to the first space or '/'. A closing tag starts with '/', so its name is
  // empty and never matches. "<WinreLocation offset=..." gives "WinreLocation", whose last eight
  // characters match case-insensitively.
  size_t nameEnd = begin;
  while (nameEnd < end && !IsXmlSpace(text[nameEnd]) && text[nameEnd] != '/') ++nameEnd;
  static const char kSuffix[] = "Location";
  const size_t suffix = sizeof(kSuffix) - 1;
  return nameEnd - begin >= suffix && SameAsciiNoCase(text + nameEnd - suffix, kSuffix, suffix);
}

// Finds the offset="digits" value inside the element [begin, end) and asks the map to move it.
bool MovedOffset(const char* text, size_t begin, size_t end, const SourceOffsetMap& map,
                 Replacement* out) {
  static const char kName[] = "offset";
  const size_t nameLength = sizeof(kName) - 1;
  // eq starts nameLength past begin, so the six bytes before it lie inside the element. Only the
  // first '=' preceded by "offset" is used, since the function returns whatever it finds there.
  for (size_t eq = begin + nameLength; eq < end; ++eq) {
    if (text[eq] != '=' || !SameAsciiNoCase(text + eq - nameLength, kName, nameLength)) continue;
    size_t open = eq + 1;
    while (open < end && text[open] != '"') ++open;
    // An attribute with no opening quote before the element's end is left alone.
    if (open >= end) return false;
    size_t digits = open + 1;
    uint64_t value = 0;
    size_t i = digits;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Testing before the multiply keeps value * 10 + 9 within 64 bits.
      if (value > (UINT64_MAX - 9) / 10) return false;  // not an offset any disk has
      value = value * 10 + uint64_t(text[i] - '0');
    }
    // Zero, including an empty digit run, is never mapped.
    if (value == 0) return false;
    uint64_t moved = 0;
    // An offset the map rejects or maps to itself yields no replacement, so an untouched file
    // comes back false.
    if (!map || !map(value, &moved) || moved == value) return false;
    out->begin = digits;
    out->end = i;
    FormatDecimal(moved, out->text);
    return true;
  }
  return false;
}

}  // namespace

bool IsReAgentPath(const WideChar* path) {
  const WideChar* rest = BelowRoot(path);
  return rest && (SameTextW(rest, WIDE("Windows\\System32\\Recovery\\ReAgent.xml")) ||
                  SameTextW(rest, WIDE("Recovery\\WindowsRE\\ReAgent.xml")));
}

bool IsBcdPath(const WideChar* path) {
  const WideChar* rest = BelowRoot(path);
  return rest && SameTextW(rest, WIDE("Boot\\BCD"));
}

BootFilePatch BootFilePatchForPath(const WideChar* path) {
  if (IsReAgentPath(path)) return BootFilePatch::kReAgentXml;
  if (IsBcdPath(path)) return BootFilePatch::kBcdStore;
  return BootFilePatch::kNone;
}

bool PatchReAgentXmlText(const uint8_t* data, uint32_t length, const SourceOffsetMap& map,
                         std::vector<uint8_t>* patched) {
  patched->clear();
  if (!data) return false;
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<Replacement> moves;
  size_t pos = 0;
  // Elements are visited in text order, so moves are collected in ascending, non-overlapping
  // order, which the splice below relies on.
  while (pos < length) {
    const void* found = memchr(text + pos, '<', length - pos);
    if (!found) break;
    size_t lt = size_t(static_cast<const char*>(found) - text);
    size_t gt = ElementEnd(text, length, lt);
    Replacement move;
    if (IsLocationElement(text, lt + 1, gt) && MovedOffset(text, lt + 1, gt, map, &move)) {
      moves.push_back(move);
    }
    pos = gt + 1;
  }
  if (moves.empty()) return false;

  size_t copied = 0;
  // Each move copies the untouched bytes up to its digits, then the new digits. offset="1048576"
  // moved to 2097152 keeps seven digits, but a move to 10485760 adds one, so the output length can
  // differ from length.
  for (const Replacement& move : moves) {
    patched->insert(patched->end(), data + copied, data + move.begin);
    patched->insert(patched->end(), move.text, move.text + strlen(move.text));
    copied = move.end;
  }
  patched->insert(patched->end(), data + copied, data + length);
  return true;
}

uint32_t PatchBcdStoreData(uint8_t* data, uint32_t length, uint32_t diskSignature,
                           const SourceOffsetMap& map) {
  // A zero signature or an empty map patches nothing and returns 0.
  if (!data || diskSignature == 0 || !map) return 0;
  const uint64_t kRecordBytes = 28;
  uint32_t changed = 0;
  uint64_t p = 0;
  // p is 64-bit, so p + 28 cannot wrap for any 32-bit length.
  while (p + kRecordBytes <= length) {
    uint8_t* record = data + p;
    uint64_t moved = 0;
    // A record may start at any 4-byte step. It matches when the u32 at 20 is 1, the u32 at 24
    // equals the signature and the map accepts the u64 at 0.
    if (Get32(record + 20) == 1 && Get32(record + 24) == diskSignature &&
        map(Get64(record), &moved)) {
      // Only records whose offset really changes are counted, though the mapped value is written
      // back either way.
      if (moved != Get64(record)) ++changed;
      Set64(record, moved);
      // A patched record is skipped whole, so its own bytes are not searched again.
      p += kRecordBytes;
    } else {
      p += 4;
    }
  }
  return changed;
}
