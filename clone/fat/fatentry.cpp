#include "clone/fat/fatentry.h"

#include <windows.h>

#include <cstring>

#include "lib/base/lebytes.h"

bool IsFatEntryFree(const uint8_t* entry) { return entry[0] == 0 || entry[0] == 0xE5; }

bool IsFatEntryEnd(const uint8_t* entry) { return entry[0] == 0; }

// The label bit makes an entry the volume's label whatever else it carries beside it (systems set the
// archive bit on it too); with the folder bit it is no label but a damaged folder, which checkers
// walk as a folder, and 0x0F is a long-name entry.
bool IsFatLabelEntry(const uint8_t* entry) {
  const uint8_t attributes = entry[11];
  return !IsFatEntryFree(entry) && attributes != kFatAttrLongName && (attributes & kFatAttrVolumeLabel) &&
         !(attributes & kFatAttrFolder);
}

bool IsFatEntryInUse(const uint8_t* entry) { return !IsFatEntryFree(entry) && !IsFatLabelEntry(entry); }

uint32_t FatLfnEntryCount(const uint8_t* entry) {
  return entry[11] == kFatAttrLongName ? entry[0] & 0x3Fu : 0;
}

const uint8_t* FatShortEntryOf(const uint8_t* group) { return group + FatLfnEntryCount(group) * kFatEntryBytes; }

uint8_t* FatShortEntryOf(uint8_t* group) { return group + FatLfnEntryCount(group) * kFatEntryBytes; }

uint8_t FatEntryAttributes(const uint8_t* group) { return FatShortEntryOf(group)[11]; }

uint32_t FatEntrySize(const uint8_t* group) { return Get32(FatShortEntryOf(group) + 28); }

uint32_t FatEntryFirstCluster(const uint8_t* group) {
  const uint8_t* e = FatShortEntryOf(group);
  return (uint32_t(Get16(e + 20)) << 16) | Get16(e + 26);
}

uint32_t FatEntryLength(const uint8_t* entry, uint64_t bytesLeft) {
  if (bytesLeft < kFatEntryBytes) return 0;
  uint32_t length = IsFatEntryInUse(entry) ? (FatLfnEntryCount(entry) + 1) * kFatEntryBytes : kFatEntryBytes;
  return length <= bytesLeft ? length : 0;
}

namespace {

// One part of an 8.3 name in the system's OEM code page, as Windows shows it: the blanks that pad it
// are dropped, a blank inside it stays ("EA DATA. SF", as OS/2 names its extended attributes), a NUL
// ends it; the case bit lowers its letters A to Z (after the conversion, so that the second byte of a
// double-byte character is never taken for a letter).
uint32_t ShortNamePartToWide(const uint8_t* bytes, uint32_t width, bool lower, WideChar* out) {
  char text[8];
  uint32_t n = 0;
  while (n < width && bytes[n] != 0) {
    text[n] = char(bytes[n]);
    ++n;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  if (n == 0) return 0;
  int w = MultiByteToWideChar(CP_OEMCP, 0, text, int(n), out, int(width));
  if (w <= 0) {
    // Every byte stands for a character in the code pages Windows has; should one not, keep the byte.
    for (w = 0; uint32_t(w) < n; ++w) out[w] = WideChar(uint8_t(text[w]));
  }
  if (lower)
    for (int i = 0; i < w; ++i)
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = WideChar(out[i] + 32);
  return uint32_t(w);
}

}  // namespace

uint32_t FatShortNameToWide(const uint8_t* e, WideChar* name, uint32_t capacity) {
  if (capacity < 13) return 0;
  uint8_t base[8];
  std::memcpy(base, e, 8);
  // A name that begins with the byte 0xE5 (a lead byte in several Far-East code pages) stores it as
  // 0x05, since 0xE5 there marks a deleted entry.
  if (base[0] == 0x05) base[0] = 0xE5;
  uint32_t n = ShortNamePartToWide(base, 8, (e[12] & 0x08) != 0, name);
  const uint32_t extension = ShortNamePartToWide(e + 8, 3, (e[12] & 0x10) != 0, name + n + 1);
  if (extension) {
    name[n] = WIDE('.');
    n += 1 + extension;
  }
  name[n] = 0;
  return n;
}

uint32_t FatLongNameToWide(const uint8_t* shortEntry, const uint8_t* groupStart, WideChar* name,
                           uint32_t capacity) {
  static const uint8_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  uint32_t n = 0;
  for (uint32_t seq = 1;; ++seq) {
    const uint8_t* e = shortEntry - seq * kFatEntryBytes;
    if (e < groupStart || e[11] != kFatAttrLongName || (e[0] & 0x3Fu) != seq) break;
    for (uint8_t offset : kUnitOffsets) {
      if (n + 1 >= capacity) return 0;
      name[n++] = WideChar(Get16(e + offset));
    }
    if (e[0] & 0x40) {
      name[n] = 0;
      uint32_t length = 0;
      while (name[length]) ++length;
      return length;
    }
  }
  if (capacity) name[0] = 0;
  return 0;
}

uint32_t FatEntryName(const uint8_t* group, WideChar* name, uint32_t capacity) {
  if (FatLfnEntryCount(group)) return FatLongNameToWide(FatShortEntryOf(group), group, name, capacity);
  return FatShortNameToWide(group, name, capacity);
}

bool IsFatShortNameValid(const uint8_t* e) {
  static const char kReserved[] = "*?<>|\"\\/:.";
  // A blank is padding or part of the name anywhere but in front: the format allows "A B.TXT", and
  // Windows' and dosfstools' checkers take it; a name that begins with one names nothing.
  if (e[0] == ' ') return false;
  for (uint32_t i = 0; i < 11; ++i) {
    const uint8_t c = e[i];
    // 0x05 in the first byte stands for a name beginning with 0xE5.
    if ((c < 0x20 && !(i == 0 && c == 0x05)) || c == 0x7F || (c && std::strchr(kReserved, c))) return false;
  }
  return true;
}

uint8_t FatShortNameChecksum(const uint8_t* e) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + e[i]);
  return sum;
}

bool IsFatLongNameSound(const uint8_t* group, uint32_t lfnEntries) {
  if (lfnEntries == 0) return true;
  if (!(group[0] & 0x40) || (group[0] & 0x3Fu) != lfnEntries) return false;
  const uint8_t sum = FatShortNameChecksum(group + lfnEntries * kFatEntryBytes);
  for (uint32_t i = 0; i < lfnEntries; ++i) {
    const uint8_t* l = group + i * kFatEntryBytes;
    if (l[11] != kFatAttrLongName || l[12] != 0 || (l[0] & 0x3Fu) != lfnEntries - i || (i && (l[0] & 0x40)) ||
        l[13] != sum || Get16(l + 26) != 0)
      return false;
  }
  return true;
}

void SetFatEntryFirstCluster(uint8_t* e, uint32_t cluster) {
  Set16(e + 20, uint16_t(cluster >> 16));
  Set16(e + 26, uint16_t(cluster));
}

void SetFatGroupFirstCluster(uint8_t* group, uint32_t cluster) {
  SetFatEntryFirstCluster(FatShortEntryOf(group), cluster);
}

void SetFatEntrySize(uint8_t* e, uint32_t size) { Set32(e + 28, size); }

uint32_t FixFatDotEntries(uint8_t* folder, uint32_t bytes, uint32_t parentCluster, uint32_t ownCluster) {
  uint32_t offset = 0;
  while (offset < bytes) {
    uint8_t* e = folder + offset;
    if (IsFatEntryEnd(e)) break;
    uint32_t length = FatEntryLength(e, bytes - offset);
    if (length == 0) return 0;
    if (IsFatEntryInUse(e)) {
      if (std::memcmp(e, "..      ", 8) == 0)
        SetFatGroupFirstCluster(e, parentCluster);
      else if (std::memcmp(e, ".       ", 8) == 0)
        SetFatGroupFirstCluster(e, ownCluster);
    }
    offset += length;
  }
  return offset;
}

int64_t FindFatVolumeLabelEntry(const uint8_t* folder, uint32_t bytes) {
  uint32_t offset = 0;
  while (offset + kFatEntryBytes <= bytes) {
    const uint8_t* e = folder + offset;
    if (IsFatEntryEnd(e)) break;
    if (IsFatLabelEntry(e)) return offset;
    offset += IsFatEntryFree(e) ? kFatEntryBytes : (FatLfnEntryCount(e) + 1) * kFatEntryBytes;
  }
  return -1;
}
