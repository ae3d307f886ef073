// FAT allocation-table images in memory and the walks over their cluster
// chains. A FatTable is a view: the caller owns the bytes. Every access is
// checked against the image's size; an entry past its end reads as free and
// cannot be written.
#pragma once

#include <cstdint>

#include "clone/core/runlist.h"

enum FatWidth : uint8_t { FatWidth12 = 12, FatWidth16 = 16, FatWidth32 = 32 };

struct FatTable {
  FatWidth width = FatWidth16;
  uint8_t* bytes = nullptr;
  uint64_t size = 0;

  // Whole entries the image holds.
  uint32_t Entries() const;
  uint32_t BadValue() const;      // 0xFF7, 0xFFF7, 0x0FFFFFF7; larger values end a chain
  uint32_t EndValue() const;      // what a chain's last entry is given
};

// Entries 0 and 1: the media byte (0xF8 for fixed disks) and an end value
// with the clean-shutdown bits set.
void InitFatStart(FatTable& t, uint8_t media = 0xF8);
// The media byte may be 0xF0 or 0xF8 to 0xFF; the clean-shutdown and
// hard-error bits of FAT16/32 entry 1 are not looked at (a volume in use has
// them clear).
bool IsFatStart(const FatTable& t);

// FAT32 entries are read as their low 28 bits; writing keeps the top 4 bits.
uint32_t GetFatEntry(const FatTable& t, uint32_t n);
bool SetFatEntry(FatTable& t, uint32_t n, uint32_t value);

// Walks the chain from `first`; returns its run count, 0 for an invalid chain
// (a free or reserved link, a cluster above `highest`, a loop). With `list`
// (room for the runs counted by a first call) the runs and total clusters are
// filled in.
uint32_t ChainToRunList(const FatTable& t, uint32_t highest, uint32_t first, ClusterRunList* list);
ClusterRunList* ChainRunList(const FatTable& t, uint32_t highest, uint32_t first);
ClusterRunList* ChainRunListBytes(const FatTable& t, uint32_t highest, uint32_t first, uint32_t bytesPerCluster);
// The clusters a file of fileSize bytes uses: null when the chain is shorter;
// a longer chain is cut to the clusters the size needs.
ClusterRunList* FileRunList(const FatTable& t, uint64_t fileSize, uint32_t highest, uint32_t first,
                            uint32_t bytesPerCluster);

void FreeChain(FatTable& t, uint32_t first);
void LinkRun(FatTable& t, uint32_t first, uint32_t count);
uint32_t FreeRunLength(const FatTable& t, uint32_t start, uint32_t limit);
// `entries` bounds the clusters handed out (the volume's clusters + 2 at most).
uint32_t FindFreeRun(const FatTable& t, uint32_t entries, uint32_t wanted);
// The allocations give 0 (false) and leave the table as it was when the free clusters cannot hold
// the request, or when the little memory they need for it cannot be had: *noMemory tells the two apart.
uint32_t AllocateChain(FatTable& t, uint32_t entries, uint32_t wanted, bool* noMemory = nullptr);
uint32_t ExtendChainAt(FatTable& t, uint32_t start, uint32_t entries, uint32_t wanted, bool* noMemory = nullptr);
bool ResizeChain(FatTable& t, uint32_t first, uint32_t entries, uint32_t newLength, bool* noMemory = nullptr);
