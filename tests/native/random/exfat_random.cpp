// exFAT: the 32-bit FAT with its chains, and folders of entry sets with their names and checksums.
#include <cstring>
#include <string>

#include "clone/core/runlist.h"
#include "clone/exfat/exfatformat.h"
#include "lib/base/lebytes.h"
#include "randominput.h"

namespace {

// A table of chains of a few clusters each, some of them with gaps.
Bytes MakeTable(Rng& rng) {
  // Between 16 and 2015 entries of 4 bytes each.
  const uint32_t entries = 16 + uint32_t(rng.Below(2000));
  Bytes bytes(size_t(entries) * 4, 0);
  ExFatTable t{bytes.data(), bytes.size()};
  InitExFatStart(t);
  // Chains start at cluster 2 and are 16 to 47 entries apart. Because first + 16 < entries, a
  // chain's last cluster (at most first + 14) always falls inside the table.
  for (uint32_t first = 2; first + 16 < entries; first += 16 + uint32_t(rng.Below(32))) {
    const uint32_t n = 1 + uint32_t(rng.Below(8));
    // Links every other cluster, so each chain has gaps. With first = 2 and n = 3, the links are
    // 2→4, 4→6 and 6→end of chain.
    for (uint32_t i = 0; i < n; i++) t.Set(first + 2 * i, i + 1 < n ? first + 2 * i + 2 : kExFatEndOfChain);
  }
  return bytes;
}

void ParseTable(uint8_t* data, size_t size, Rng& rng) {
  ExFatTable t{data, size};
  IsExFatStart(t);
  // entries can run up to 3 past the table, highest up to 7 past entries, and first up to 3 past
  // entries. This lets cluster numbers beyond the table reach the chain walkers.
  const uint32_t entries = uint32_t(t.Entries()) + uint32_t(rng.Below(4));
  const uint32_t highest = uint32_t(rng.Below(uint64_t(entries) + 8));
  for (int i = 0; i < 8; ++i) {
    const uint32_t first = uint32_t(rng.Below(uint64_t(entries) + 4));
    const uint64_t length = rng.Below(1 << 20);
    // Each run list that comes back is freed; a null result is skipped.
    if (ClusterRunList* list = ExFatChainToRunList(t, highest, first, length, 4096)) FreeRunList(list);
    if (ClusterRunList* list = ExFatContiguousRunList(highest, first, length, 512)) FreeRunList(list);
    if (ClusterRunList* list = ExFatWholeChain(t, highest, first, 512)) FreeRunList(list);
  }
  // The chain is resized to between 0 and 31 clusters and then freed, but only when the allocation
  // returned a non-zero first cluster.
  const uint32_t chain = ExFatAllocateChain(t, entries, 1 + uint32_t(rng.Below(16)));
  if (chain != 0) {
    ExFatResizeChain(t, chain, entries, uint32_t(rng.Below(32)));
    ExFatFreeChain(t, chain);
  }
}

// Appends one entry set: a 0x85 primary entry, a 0xC0 stream entry, and one 0xC1 name entry per 15
// UTF-16 units. For example, a 20-unit name takes 2 name entries, so set[1] is 3 and the set is
// 128 bytes long.
void PutSet(Bytes& folder, const std::u16string& name, uint16_t attributes, uint64_t length) {
  const size_t at = folder.size();
  const uint32_t nameEntries = uint32_t((name.size() + 14) / 15);
  folder.resize(at + (2 + nameEntries) * 32, 0);
  uint8_t* set = folder.data() + at;
  set[0] = 0x85;
  set[1] = uint8_t(1 + nameEntries);
  Set16(set + 4, attributes);
  set[32] = 0xC0;
  set[33] = 0x01;
  set[35] = uint8_t(name.size());
  Set64(set + 40, length);
  Set32(set + 52, 9);
  Set64(set + 56, length);
  for (uint32_t i = 0; i < nameEntries; i++) {
    set[(2 + i) * 32] = 0xC1;
    for (uint32_t k = 0; k < 15 && i * 15 + k < name.size(); k++) Set16(set + (2 + i) * 32 + 2 + 2 * k, name[i * 15 + k]);
  }
  // The checksum is stamped last, after every field of the set is written.
  StampExFatSetChecksum(set);
}

// A root: label, bitmap and up-case entries, then file and folder sets with short, long and CJK names.
Bytes MakeFolder(Rng& rng) {
  Bytes folder(3 * 32, 0);
  folder[0] = 0x83;
  folder[1] = 4;
  folder[32] = 0x81;
  folder[64] = 0x82;
  const int sets = 1 + int(rng.Below(6));
  for (int i = 0; i < sets; ++i) {
    const std::u16string names[] = {u"a.txt", u"A rather long name of more than thirty units.bin", u"日本語のファイル名.txt"};
    PutSet(folder, names[rng.Below(3)], rng.OneIn(3) ? 0x10 : 0x20, rng.Below(100000));
  }
  // Zero to two zeroed entries follow the last set.
  folder.resize(folder.size() + 32 * rng.Below(3), 0);
  return folder;
}

void ParseFolder(uint8_t* data, size_t size, Rng& rng) {
  const uint32_t bytes = uint32_t(size);
  FindExFatEntry(data, bytes, 0x82);
  for (uint32_t at = 0; at + 32 <= bytes;) {
    uint8_t* set = data + at;
    const uint32_t length = ExFatEntrySetLength(set, bytes - at);
    // A zero length ends the walk, so each pass of the loop moves forward.
    if (length == 0) break;
    if (set[0] == 0x85) {
      wchar_t name[kExFatMaxNameUnits + 1];
      // The capacity given ranges from 1 unit to the full buffer of kExFatMaxNameUnits + 1, so
      // long names get cut at random lengths.
      ExFatSetName(set, length, name, 1 + uint32_t(rng.Below(kExFatMaxNameUnits + 1)));
      // The checksum is restamped only when ExFatSetDamage returns null.
      if (ExFatSetDamage(set, length) == nullptr) StampExFatSetChecksum(set);
    }
    at += length;
  }
  uint8_t entry[32];
  MakeExFatLabelEntry(L"LABEL", entry);
  // The bit count is size * 8, which covers every bit of the input.
  CountExFatBitmapClusters(data, uint64_t(size) * 8);
}

}  // namespace

RANDOM_INPUT_TARGET(ExFatTable, MakeTable, ParseTable);
RANDOM_INPUT_TARGET(ExFatFolder, MakeFolder, ParseFolder);
