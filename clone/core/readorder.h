#pragma once
// The order a clone reads its source's file data in, chosen from its disks at the clone's start.
// Reading in disk order (diskordercopy.h) moves the seeks of a shuffled volume from the source to the
// targets: a large win when only the source seeks (an old spinning disk onto a solid-state one), a large
// loss when only a target does (a solid-state disk backed up onto a spinning one), where the copy as
// met writes the target in one sweep. Where both seek, disk order still, with a stage as large as
// memory allows: each of its sorted flushes carries more pieces to the target, so they lie closer
// together there (the target's costs fall with the stage's size, the source's stay those of one pass).
// On a sound source the target gets the same bytes whatever the order. Where sectors cannot be read, the
// same files are left out, but the other files' places may differ, as between the copy as met and disk order.

#include <cstdint>
#include <vector>

#include "clone/core/diskobject.h"

enum class CloneReadOrder : uint8_t { kAuto, kDiskOrder, kAsMet, kDiskOrderSweeps };

// How a disk's seeks were learnt: it said so (the storage query), the application knew (IDENTIFY's
// rotation rate), a few reads spread over it were timed, or nothing told.
enum class SeeksFrom : uint8_t { kNothing, kQuery, kKnown, kTiming };

struct DiskSeekKind {
  DiskSeeks seeks = DiskSeeks::kUnknown;
  SeeksFrom from = SeeksFrom::kNothing;
};

// Asks the disk, then takes what the application knows of it, then times a few reads spread over it
// (milliseconds each on a spinning disk, well under one on a solid-state one).
DiskSeekKind LearnDiskSeeks(clCustomDiskObject* disk);
// A spinning disk's scattered read takes at least this long, a solid-state disk's at most the other.
constexpr double kSeekingReadMs = 2.0;
constexpr double kSolidReadMs = 0.5;
// The third-fastest of the timed reads' milliseconds: kYes above kSeekingReadMs, kNo below kSolidReadMs,
// kUnknown between them or without readings. A busy machine only slows reads, and a disk's cache may
// serve one or two of them at once: the third-fastest is the disk's own.
DiskSeeks SeeksFromTimes(std::vector<double> milliseconds);

// The order for a source and its targets (targets: kYes when one of them seeks, kNo when none does).
// Where a disk cannot tell, today's order: disk order.
CloneReadOrder ChooseReadOrder(DiskSeeks source, DiskSeeks targets);

// kAuto: each clone chooses from its disks (the programs); the clone harness may set one.
extern CloneReadOrder ReadOrderSetting;
// The order the clone under way took (disk order outside a whole-disk clone), and what its disks said.
extern CloneReadOrder ReadOrderTaken;
extern DiskSeekKind ReadOrderSource;
extern DiskSeekKind ReadOrderTargets;

const char* ReadOrderName(CloneReadOrder order);
const char* DiskSeeksName(DiskSeekKind kind);
