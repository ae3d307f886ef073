// FAT allocation tables with their chains, and folder entries with long names.
#include <cstring>

#include "clone/core/runlist.h"
#include "clone/fat/fatentry.h"
#include "clone/fat/fattable.h"
#include "lib/base/lebytes.h"
#include "randominput.h"

namespace {

// Byte 0 picks the width; the rest is the table: chains of a few runs each.
Bytes MakeTable(Rng& rng) {
  // The width is used as a bit count: a table takes (entries * width + 7) / 8 bytes after byte 0.
  // For example, 100 entries at 12 bits take 150 bytes.
  static const FatWidth kWidths[] = {FatWidth12, FatWidth16, FatWidth32};
  const FatWidth width = kWidths[rng.Below(3)];
  const uint32_t entries = 16 + uint32_t(rng.Below(2000));
  Bytes bytes(1 + (size_t(entries) * width + 7) / 8, 0);
  bytes[0] = uint8_t(width);
  FatTable t{width, bytes.data() + 1, bytes.size() - 1};
  InitFatStart(t);
  // Runs start at cluster 2 and are 8 to 39 entries apart, each 1 to 8 clusters long; first + 8 <
  // entries keeps the longest run inside the table.
  for (uint32_t first = 2; first + 8 < entries; first += 8 + uint32_t(rng.Below(32))) LinkRun(t, first, 1 + uint32_t(rng.Below(8)));
  return bytes;
}

void ParseTable(uint8_t* data, size_t size, Rng& rng) {
  if (size < 2) return;
  FatTable t;
  // Any byte 0 other than 12 or 32 reads as 16-bit, so every input picks some width.
  t.width = data[0] == 12 ? FatWidth12 : data[0] == 32 ? FatWidth32 : FatWidth16;
  t.bytes = data + 1;
  t.size = size - 1;
  IsFatStart(t);
  // As in the exFAT target, entries, highest and first can each go past the table, so out-of-range
  // clusters reach the walkers.
  const uint32_t entries = t.Entries() + uint32_t(rng.Below(4));
  const uint32_t highest = uint32_t(rng.Below(uint64_t(entries) + 8));
  for (int i = 0; i < 8; ++i) {
    const uint32_t first = uint32_t(rng.Below(uint64_t(entries) + 4));
    if (ClusterRunList* list = ChainRunListBytes(t, highest, first, 512)) FreeRunList(list);
    if (ClusterRunList* list = FileRunList(t, rng.Below(1 << 20), highest, first, 4096)) FreeRunList(list);
    // Runs over entries, which may include up to 3 entries past the table.
    FreeRunLength(t, first, entries);
  }
  FindFreeRun(t, entries, 1 + uint32_t(rng.Below(64)));
  const uint32_t chain = AllocateChain(t, entries, 1 + uint32_t(rng.Below(16)));
  if (chain != 0) {
    ResizeChain(t, chain, entries, uint32_t(rng.Below(32)));
    ExtendChainAt(t, chain, entries, uint32_t(rng.Below(8)));
    FreeChain(t, chain);
  }
}

void PutShort(uint8_t* e, const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
  memcpy(e, name11, 11);
  e[11] = attributes;
  SetFatEntryFirstCluster(e, cluster);
  SetFatEntrySize(e, size);
}

// Rotates the sum right by one bit and adds each of the 11 name bytes, modulo 256. This is the
// value stored at byte 13 of each long-name entry.
uint8_t ShortNameSum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

// A folder: ".", "..", a volume label, and files with long names of 1 to 3 entries.
Bytes MakeFolder(Rng& rng) {
  const uint32_t files = 1 + uint32_t(rng.Below(12));
  // Each file needs at most 4 entries (3 long, 1 short). The three leading entries use 3 of the 4
  // fixed slots, so at least one zeroed entry ends the folder, plus up to 3 more.
  Bytes folder(size_t(4 + files * 4) * kFatEntryBytes + kFatEntryBytes * rng.Below(4), 0);
  uint8_t* e = folder.data();
  PutShort(e, ".          ", kFatAttrFolder, 5, 0);
  PutShort(e += 32, "..         ", kFatAttrFolder, 0, 0);
  PutShort(e += 32, "LABEL      ", kFatAttrVolumeLabel, 0, 0);
  e += 32;
  for (uint32_t f = 0; f < files; ++f) {
    char name11[12];
    // name11 holds the 11 characters plus the terminator snprintf writes; f % 10000 keeps the
    // number to 4 digits.
    snprintf(name11, sizeof name11, "FILE%04uTXT", f % 10000u);
    const uint32_t parts = 1 + uint32_t(rng.Below(3));
    const uint8_t sum = ShortNameSum(reinterpret_cast<uint8_t*>(name11));
    // Long entries are written from the highest ordinal down, and only the first one written gets
    // 0x40. For parts = 3, the ordinals are 0x43, 2 and 1.
    for (uint32_t p = parts; p >= 1; --p) {
      e[0] = uint8_t(p | (p == parts ? 0x40 : 0));
      e[11] = kFatAttrLongName;
      e[13] = sum;
      static const int kUnits[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      // kUnits are the byte offsets of the 13 UTF-16 units. The highest-ordinal entry holds
      // letters in units 0–4, a zero in unit 5, and 0xFFFF after that; the other entries hold
      // letters in all 13 units.
      for (int u = 0; u < 13; ++u) Set16(e + kUnits[u], uint16_t(p == parts && u > 4 ? (u == 5 ? 0 : 0xFFFF) : 'a' + u));
      e += 32;
    }
    PutShort(e, name11, rng.OneIn(4) ? kFatAttrFolder : 0x20, 3 + f, uint32_t(rng.Below(100000)));
    e += 32;
  }
  return folder;
}

void ParseFolder(uint8_t* data, size_t size, Rng& rng) {
  // Static, so the buffer is shared across calls.
  static WideChar name[kFatNameCapacity];
  for (size_t at = 0; at + kFatEntryBytes <= size;) {
    uint8_t* entry = data + at;
    if (IsFatEntryEnd(entry)) break;
    const uint32_t length = FatEntryLength(entry, size - at);
    // A zero length, or one running past the input, ends the walk.
    if (length == 0 || length > size - at) break;
    if (IsFatEntryInUse(entry)) {
      FatEntryName(entry, name, kFatNameCapacity);
      FatEntryAttributes(entry);
      FatEntrySize(entry);
      FatEntryFirstCluster(entry);
      // Writes a random cluster into each in-use entry of the input, after its fields have been
      // read.
      SetFatGroupFirstCluster(entry, uint32_t(rng.Next()));
    }
    at += length;
  }
  FindFatVolumeLabelEntry(data, uint32_t(size));
  FixFatDotEntries(data, uint32_t(size), 7, 9);
}

}  // namespace

RANDOM_INPUT_TARGET(FatTable, MakeTable, ParseTable);
RANDOM_INPUT_TARGET(FatFolder, MakeFolder, ParseFolder);
