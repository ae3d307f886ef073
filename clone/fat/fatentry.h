// FAT directory entries: 32-byte short entries, preceded by their long-name
// entries in an entry group. A group pointer is valid for the operations below
// only after FatEntryLength has found the whole group inside the folder data.
#pragma once

#include <cstdint>

#include "lib/base/widechar.h"

constexpr uint32_t kFatEntryBytes = 32;
constexpr uint8_t kFatAttrVolumeLabel = 0x08;
constexpr uint8_t kFatAttrLongName = 0x0F;
constexpr uint8_t kFatAttrFolder = 0x10;
// Longest name a group can carry: 63 long-name entries of 13 units, and a NUL.
constexpr uint32_t kFatNameCapacity = 63 * 13 + 1;

bool IsFatEntryFree(const uint8_t* entry);
// First byte 0: this entry and every one after it are unused.
bool IsFatEntryEnd(const uint8_t* entry);
// Not free, and not the volume's label.
bool IsFatEntryInUse(const uint8_t* entry);
// A label entry: the label bit without the folder bit, and no long-name entry.
bool IsFatLabelEntry(const uint8_t* entry);
uint32_t FatLfnEntryCount(const uint8_t* entry);
const uint8_t* FatShortEntryOf(const uint8_t* group);
uint8_t* FatShortEntryOf(uint8_t* group);
uint8_t FatEntryAttributes(const uint8_t* group);
uint32_t FatEntrySize(const uint8_t* group);
uint32_t FatEntryFirstCluster(const uint8_t* group);
uint32_t FatEntryLength(const uint8_t* entry, uint64_t bytesLeft);

// Writes the name and a NUL into `name` (capacity units, at least
// kFatNameCapacity to hold any name) and returns its length; 0 when the group
// has no usable name.
uint32_t FatEntryName(const uint8_t* group, WideChar* name, uint32_t capacity);
uint32_t FatShortNameToWide(const uint8_t* shortEntry, WideChar* name, uint32_t capacity);
uint32_t FatLongNameToWide(const uint8_t* shortEntry, const uint8_t* groupStart, WideChar* name,
                           uint32_t capacity);

// Whether a short entry's 11 name bytes form a name file-system checkers accept: no control or
// reserved characters (a dot among them) and no leading blank; blanks inside the base name or the
// extension are part of the name.
bool IsFatShortNameValid(const uint8_t* shortEntry);
// The checksum of a short name that each of its long-name entries carries at offset 13.
uint8_t FatShortNameChecksum(const uint8_t* shortEntry);
// Whether the long-name entries before the group's short entry belong to it: a whole sequence
// from the highest ordinal down to 1, each with the short name's checksum, no cluster and a zero type.
bool IsFatLongNameSound(const uint8_t* group, uint32_t lfnEntries);

void SetFatEntryFirstCluster(uint8_t* shortEntry, uint32_t cluster);
void SetFatGroupFirstCluster(uint8_t* group, uint32_t cluster);
void SetFatEntrySize(uint8_t* shortEntry, uint32_t size);

// Points "." at ownCluster and ".." at parentCluster; returns the bytes walked.
uint32_t FixFatDotEntries(uint8_t* folder, uint32_t bytes, uint32_t parentCluster, uint32_t ownCluster);
// Byte offset of the volume label entry, or -1.
int64_t FindFatVolumeLabelEntry(const uint8_t* folder, uint32_t bytes);
