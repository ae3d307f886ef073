#include "clone/disk/layoutplan.h"

#include <algorithm>
#include <cstring>

#include "clone/core/filesystemkind.h"
#include "clone/core/partitiontable.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint64_t kMbrGap = 2048;
constexpr uint64_t kMbrFirstStart = 4096;
constexpr uint64_t kMbrLimit = 0xFFFFFFFFull;
constexpr uint64_t kGptClassicFirst = 34;
constexpr uint32_t kConvertedEntries = 128;
constexpr uint32_t kConvertedEntryBytes = 128;
constexpr size_t kConvertedTableBytes = 0x4400;
// Boundaries a moved partition starts on: 1 MiB (SSD erase blocks, RAID stripes, what Windows and
// every partitioning tool use), else 4 KiB (the physical sector behind 512-byte logical ones).
constexpr uint64_t kBoundaryBytes[] = {1 << 20, 4096};

// EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 as stored.
const uint8_t kBasicDataType[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                    0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
const wchar_t kBasicDataName[] = L"Basic data partition";

// The end of the room a GPT gives its partitions, as an exclusive bound: the sector after the last
// usable one (LastUsableLBA, before the backup entry array and the backup header at the disk's end).
uint64_t GptPartitionsEnd(uint64_t n, uint64_t arraySectors) { return n - arraySectors - 1; }

bool IsPlaced(const PlannedPartition& p) { return p.start != 0; }
bool IsScalable(const PlannedPartition& p) { return p.start != 0 && p.minimumBytes != 0; }
bool IsFixed(const PlannedPartition& p) { return p.start != 0 && p.minimumBytes == 0; }

// Whole sectors for the minimum, without overflow for a minimum near 2^64 (damaged sizes).
uint64_t MinimumSectors(const PlannedPartition& p, uint32_t sectorBytes)
{
  return p.minimumBytes / sectorBytes + (p.minimumBytes % sectorBytes != 0 ? 1 : 0);
}

uint64_t RoundUp(uint64_t value, uint64_t grain) { return (value + grain - 1) / grain * grain; }

size_t PlacedCount(const std::vector<PlannedPartition>& parts)
{
  return size_t(std::count_if(parts.begin(), parts.end(), IsPlaced));
}

// Budget less the fixed partitions, and the total of the scalable ones. False when the fixed ones
// alone take more than the budget.
bool SplitBudget(const std::vector<PlannedPartition>& parts, uint64_t room, uint64_t* budget, uint64_t* total,
                 bool* anyScalable)
{
  uint64_t fixed = 0;
  *total = 0;
  *anyScalable = false;
  for (const PlannedPartition& p : parts) {
    if (IsFixed(p))
      fixed += p.size;
    else if (IsScalable(p)) {
      *total += p.size;
      *anyScalable = true;
    }
  }
  if (fixed > room)
    return false;
  *budget = room - fixed;
  return true;
}

// Where the placed partitions go: the first from `first`, each further one at least `gap` sectors
// behind the end of the one before (room for its EBR), all ending by `limit`.
struct Frame {
  uint64_t first;
  uint64_t gap;
  uint64_t limit;
};

// The boundaries in target sectors, coarsest first, ending with one sector.
std::vector<uint64_t> StartGrains(uint32_t sectorBytes)
{
  std::vector<uint64_t> grains;
  for (uint64_t bytes : kBoundaryBytes)
    if (bytes % sectorBytes == 0 && bytes / sectorBytes > 1 &&
        (grains.empty() || grains.back() != bytes / sectorBytes))
      grains.push_back(bytes / sectorBytes);
  grains.push_back(1);
  return grains;
}

// Every placed partition at the first multiple of its grain (`each`, in placement order) where it
// may start. False when the layout does not fit.
bool Place(std::vector<PlannedPartition>* parts, uint32_t sectorBytes, const Frame& frame,
           const std::vector<uint64_t>& each)
{
  uint64_t next = frame.first;
  size_t k = 0;
  for (PlannedPartition& p : *parts) {
    if (!IsPlaced(p))
      continue;
    if (next >= frame.limit)
      return false;
    p.start = RoundUp(next, each[k++]);
    if (p.start >= frame.limit || p.size > frame.limit - p.start)
      return false;
    next = p.start + p.size + frame.gap;
  }
  return LayoutFits(*parts, sectorBytes, frame.limit);
}

// Every start on `floor`; then, finest boundary first and in placement order, each start moved on to
// a coarser boundary while the whole layout still fits, so that every partition gets 4 KiB before any
// gets 1 MiB and those that do not fit on a boundary stay packed.
bool PlaceOnBoundaries(std::vector<PlannedPartition>* parts, uint32_t sectorBytes, const Frame& frame, uint64_t floor,
                       const std::vector<uint64_t>& grains)
{
  std::vector<uint64_t> each(PlacedCount(*parts), floor);
  if (!Place(parts, sectorBytes, frame, each))
    return false;
  for (auto level = grains.rbegin(); level != grains.rend(); ++level) {
    for (uint64_t& grain : each) {
      if (grain >= *level)
        continue;
      const uint64_t was = grain;
      grain = *level;
      if (!Place(parts, sectorBytes, frame, each))
        grain = was;
    }
  }
  return Place(parts, sectorBytes, frame, each);
}

// Scales the scalable partitions into the frame, less the most that starts on `grain` can cost. True
// when the sizes came within that room (or there was nothing to scale); false when the room was
// short even at every partition's minimum, or when the gaps or the fixed partitions alone take it
// all (then nothing is scaled).
bool ScaleForGrain(std::vector<PlannedPartition>* parts, uint32_t sectorBytes, const Frame& frame, uint64_t grain)
{
  const uint64_t placed = PlacedCount(*parts);
  if (placed == 0)
    return true;
  const uint64_t taken =
      (placed - 1) * frame.gap + (RoundUp(frame.first, grain) - frame.first) + (placed - 1) * (grain - 1);
  if (frame.limit < frame.first || frame.limit - frame.first < taken)
    return false;
  uint64_t budget = 0, total = 0;
  bool anyScalable = false;
  if (!SplitBudget(*parts, frame.limit - frame.first - taken, &budget, &total, &anyScalable))
    return false;
  if (!anyScalable || total == 0)
    return true;
  return ScaleTargetPartitions(parts, sectorBytes, budget, total);
}

// Scales the scalable partitions (a missing scalable partition only skips the scaling) and places
// every placed one in the frame, trying in turn: sizes that leave room for every start on 1 MiB, all
// there; the same for 4 KiB; sizes that leave room for 4 KiB, with the starts that fit on a boundary
// there and the rest packed; the plain packing from the frame's first sector. Each try takes only
// sectors the packing would have had, so a layout that packs also fits here.
bool ScaleAndPlace(std::vector<PlannedPartition>* parts, uint32_t sectorBytes, const Frame& frame)
{
  struct Attempt {
    uint64_t room;  // the grain whose gaps the sizes leave room for
    uint64_t floor; // every start on at least this grain
    bool needsRoom; // the sizes must have come within that room
  };
  const std::vector<uint64_t> grains = StartGrains(sectorBytes);
  std::vector<Attempt> attempts;
  for (uint64_t grain : grains)
    if (grain > 1)
      attempts.push_back({grain, grain, true});
  if (grains.size() > 1)
    attempts.push_back({grains[grains.size() - 2], 1, false});
  attempts.push_back({1, 1, false});
  std::vector<PlannedPartition> trial;
  for (const Attempt& a : attempts) {
    trial = *parts;
    if (!ScaleForGrain(&trial, sectorBytes, frame, a.room) && a.needsRoom)
      continue;
    if (PlaceOnBoundaries(&trial, sectorBytes, frame, a.floor, grains)) {
      *parts = std::move(trial);
      return true;
    }
  }
  *parts = std::move(trial);
  return false;
}

void ClearTable(clCustomDiskObject* table)
{
  table->tableStyle = TableStyleNone;
  table->tableEntryCount = 0;
  table->mbrTable.clear();
  table->gptTable = GptTableBuffer();
}

void CopySourceTable(const clCustomDiskObject& source, clCustomDiskObject* table)
{
  table->tableStyle = source.tableStyle;
  table->tableEntryCount = source.tableEntryCount;
  table->mbrTable = source.mbrTable;
  table->gptTable = source.gptTable;
}

bool BuildGptTable(const clCustomDiskObject& source, const std::vector<PlannedPartition>& parts,
                   clCustomDiskObject* table)
{
  const GptTableBuffer& from = source.gptTable;
  GptTableBuffer to(from.ArrayBytes());
  memcpy(to.Data(), from.Data(), 2 * gpt::kHeaderBytes);
  const uint32_t entryBytes = from.EntrySize();
  uint32_t slot = 0;
  for (const PlannedPartition& p : parts) {
    if (p.start == 0)
      continue;
    const uint8_t* entry = from.Entry(p.entryIndex);
    uint8_t* out = to.Entry(slot++);
    if (entry == nullptr || out == nullptr)
      return false;
    memcpy(out, entry, entryBytes);
    Set64(out + gpt::kEntryStartingLba, p.start);
    Set64(out + gpt::kEntryEndingLba, p.start + p.size - 1);
  }
  table->tableStyle = TableStyleGpt;
  table->tableEntryCount = source.tableEntryCount;
  table->mbrTable.clear();
  table->gptTable = std::move(to);
  return true;
}

bool PlanGptTarget(const clCustomDiskObject& source, const LayoutTarget& target,
                   std::vector<PlannedPartition>* parts, clCustomDiskObject* table)
{
  uint64_t arraySectors = 0;
  const uint64_t first = GptFirstUsableSector(source, target.bytesPerSector, &arraySectors);
  const uint64_t n = target.sectorCount;
  if (n < first + arraySectors + 2)
    return false;
  const uint64_t limit = GptPartitionsEnd(n, arraySectors);
  uint64_t budget = 0, total = 0;
  bool anyScalable = false;
  if (!SplitBudget(*parts, limit - first, &budget, &total, &anyScalable))
    return false;
  if (!anyScalable || total == 0) {
    if (!LayoutFits(*parts, target.bytesPerSector, limit))
      return false;
    CopySourceTable(source, table);
    return true;
  }
  if (!ScaleAndPlace(parts, target.bytesPerSector, Frame{first, 0, limit}))
    return false;
  return BuildGptTable(source, *parts, table);
}

void SetGptHeader(uint8_t* h, uint64_t myLba, uint64_t alternate, uint64_t lastUsable, uint64_t entryLba,
                  const uint8_t diskGuid[16])
{
  memcpy(h + gpt::kSignature, "EFI PART", 8);
  Set32(h + 8, 0x00010000);
  Set32(h + gpt::kHeaderSize, 92);
  Set64(h + gpt::kMyLba, myLba);
  Set64(h + gpt::kAlternateLba, alternate);
  Set64(h + gpt::kFirstUsableLba, kGptClassicFirst);
  Set64(h + gpt::kLastUsableLba, lastUsable);
  memcpy(h + gpt::kDiskGuid, diskGuid, 16);
  Set64(h + gpt::kEntryLba, entryLba);
  Set32(h + gpt::kEntryCount, kConvertedEntries);
  Set32(h + gpt::kEntrySize, kConvertedEntryBytes);
}

bool ConvertToGpt(const LayoutTarget& target, std::vector<PlannedPartition>* parts, clCustomDiskObject* table,
                  NewGuidFunction newGuid)
{
  const uint64_t n = target.sectorCount;
  // The new table is laid out as on 512-byte sectors (its 32 array sectors after LBA 2), whatever
  // the target's sectors: its last usable sector is n - 34.
  if (!ScaleAndPlace(parts, target.bytesPerSector,
                     Frame{kGptClassicFirst, 0, GptPartitionsEnd(n, kGptClassicFirst - 2)}))
    return false;
  GptTableBuffer to(kConvertedTableBytes - 2 * gpt::kHeaderBytes);
  uint8_t diskGuid[16];
  newGuid(diskGuid);
  SetGptHeader(to.Primary(), 1, n - 1, n - kGptClassicFirst, 2, diskGuid);
  SetGptHeader(to.Backup(), n - 1, 1, n - kGptClassicFirst, n - 33, diskGuid);
  uint32_t slot = 0;
  for (const PlannedPartition& p : *parts) {
    if (p.start == 0)
      continue;
    uint8_t* e = to.Entry(slot++);
    if (e == nullptr)
      return false;
    memcpy(e, kBasicDataType, 16);
    newGuid(e + 16);
    Set64(e + gpt::kEntryStartingLba, p.start);
    Set64(e + gpt::kEntryEndingLba, p.start + p.size - 1);
    for (size_t i = 0; kBasicDataName[i] != 0; i++)
      Set16(e + 56 + 2 * i, uint16_t(kBasicDataName[i]));
  }
  table->tableStyle = TableStyleGpt;
  table->tableEntryCount = kConvertedEntries;
  table->mbrTable.clear();
  table->gptTable = std::move(to);
  return true;
}

MbrPartitionEntry LinkEntry(uint8_t type, uint64_t start, uint64_t n)
{
  MbrPartitionEntry e{};
  e.type = type;
  e.startSector = uint32_t(start - kMbrGap);
  e.sectorCount = uint32_t(n - e.startSector);
  SetMbrEntryChs(&e);
  return e;
}

void BuildMbrTable(const clCustomDiskObject& source, const std::vector<PlannedPartition>& parts, uint64_t n,
                   clCustomDiskObject* table)
{
  std::vector<const PlannedPartition*> placed;
  for (const PlannedPartition& p : parts)
    if (p.start != 0)
      placed.push_back(&p);
  const size_t count = placed.size() <= 3 ? 4 : 4 * placed.size() - 8;
  std::vector<MbrPartitionEntry> entries(count, MbrPartitionEntry{});
  size_t previousLogical = 0;
  for (size_t k = 0; k < placed.size(); k++) {
    const PlannedPartition& p = *placed[k];
    MbrPartitionEntry e = p.entryIndex < source.mbrTable.size() ? source.mbrTable[p.entryIndex] : MbrPartitionEntry{};
    e.startSector = uint32_t(p.start);
    e.sectorCount = uint32_t(p.size);
    // The source's CHS fields describe where the partition was.
    SetMbrEntryChs(&e);
    size_t at = k;
    if (k == 3) {
      entries[3] = LinkEntry(0x0F, p.start, n);
      at = 4;
    } else if (k > 3) {
      entries[previousLogical + 1] = LinkEntry(0x05, p.start, n);
      at = 4 * (k - 2);
    }
    entries[at] = e;
    if (k >= 3)
      previousLogical = at;
  }
  table->tableStyle = TableStyleMbr;
  table->tableEntryCount = uint32_t(count);
  table->mbrTable = std::move(entries);
  table->gptTable = GptTableBuffer();
}

bool PlanMbrTarget(const clCustomDiskObject& source, uint64_t n, uint32_t sectorBytes,
                   std::vector<PlannedPartition>* parts, clCustomDiskObject* table)
{
  const uint64_t reserved = kMbrGap * (parts->size() + 1);
  uint64_t budget = 0, total = 0;
  bool anyScalable = false;
  // The room for the EBRs matters only to a layout that is rebuilt: partitions that all keep their
  // places need only fit the disk (one may end on its last sector).
  const bool room = SplitBudget(*parts, n > reserved ? n - reserved : 0, &budget, &total, &anyScalable);
  if (!anyScalable || total == 0) {
    if (!LayoutFits(*parts, sectorBytes, n))
      return false;
    CopySourceTable(source, table);
    return true;
  }
  if (!room)
    return false;
  // Every start is at least kMbrGap behind the end before it; the boundaries divide kMbrGap, so
  // each logical partition's EBR, kMbrGap before it, lies on the same boundary as its data.
  if (!ScaleAndPlace(parts, sectorBytes, Frame{kMbrFirstStart, kMbrGap, n}))
    return false;
  BuildMbrTable(source, *parts, n, table);
  return true;
}

}  // namespace

std::vector<SourceEntry> ListPlannedEntries(const clCustomDiskObject& source)
{
  std::vector<SourceEntry> out;
  if (source.tableStyle == TableStyleGpt) {
    for (uint32_t i = 0; i < source.gptTable.EntryCount(); i++) {
      const uint8_t* e = source.gptTable.Entry(i);
      if (e == nullptr)
        break;
      const uint64_t first = Get64(e + gpt::kEntryStartingLba);
      const uint64_t last = Get64(e + gpt::kEntryEndingLba);
      if (first == 0 || last < first)
        continue;
      out.push_back({i, first, last - first + 1, Get64(e + 48)});
    }
    return out;
  }
  for (uint32_t i = 0; i < source.mbrTable.size(); i++) {
    const MbrPartitionEntry& e = source.mbrTable[i];
    if (IsMbrDataPartition(e))
      out.push_back({i, e.startSector, e.sectorCount, 0});
  }
  return out;
}

namespace {

// The rebuilt MBR puts every partition from the fourth on behind an EBR 2048 sectors before it, and
// chains the EBRs in process order.
bool RoomForEbrs(const std::vector<PlannedPartition>& parts)
{
  uint64_t end = 0;
  size_t k = 0;
  for (const PlannedPartition& p : parts) {
    if (p.start == 0)
      continue;
    const uint64_t before = k++ >= 3 ? kMbrGap : 0;
    if (p.start < end + before)
      return false;
    end = p.start + p.size;
  }
  return true;
}

}  // namespace

bool TableForPlaces(const LayoutSource& source, const LayoutTarget& target, const std::vector<PlannedPartition>& parts,
                    bool moved, clCustomDiskObject* table)
{
  ClearTable(table);
  if (source.disk == nullptr || target.bytesPerSector == 0)
    return false;
  const clCustomDiskObject& from = *source.disk;
  bool ok = false;
  if (from.tableStyle == TableStyleGpt) {
    uint64_t arraySectors = 0;
    const uint64_t first = GptFirstUsableSector(from, target.bytesPerSector, &arraySectors);
    if (target.sectorCount >= first + arraySectors + 2) {
      ok = LayoutFits(parts, target.bytesPerSector, GptPartitionsEnd(target.sectorCount, arraySectors));
      if (ok && moved)
        ok = BuildGptTable(from, parts, table);
      else if (ok)
        CopySourceTable(from, table);
    }
  } else {
    const uint64_t n = std::min(target.sectorCount, kMbrLimit);
    ok = LayoutFits(parts, target.bytesPerSector, n) && (!moved || RoomForEbrs(parts));
    if (ok && moved)
      BuildMbrTable(from, parts, n, table);
    else if (ok)
      CopySourceTable(from, table);
  }
  if (!ok)
    ClearTable(table);
  return ok;
}

uint64_t GptFirstUsableSector(const clCustomDiskObject& source, uint32_t targetSectorBytes, uint64_t* arraySectors)
{
  const GptTableBuffer& t = source.gptTable;
  uint64_t entryLba = t.Empty() ? 2 : Get64(t.Primary() + gpt::kEntryLba);
  if (entryLba < 2)
    entryLba = 2;
  const uint64_t bytes = t.Empty() ? 0 : uint64_t(t.EntryCount()) * t.EntrySize();
  const uint64_t sectors = targetSectorBytes ? (bytes + targetSectorBytes - 1) / targetSectorBytes : 0;
  *arraySectors = sectors;
  return std::max<uint64_t>(entryLba + sectors, sectors == 0 ? kGptClassicFirst : 0);
}

bool ScaleTargetPartitions(std::vector<PlannedPartition>* parts, uint32_t sectorBytes, uint64_t budget,
                           uint64_t total)
{
  if (total == 0 || sectorBytes == 0)
    return false;
  const float factor = float(budget) / float(total);
  uint64_t sum = 0;
  for (PlannedPartition& p : *parts) {
    if (!IsScalable(p))
      continue;
    if (p.kind != FsUnknown) {
      const uint64_t scaled = uint64_t(static_cast<long double>(p.size) * static_cast<long double>(factor));
      p.size = std::max(scaled, MinimumSectors(p, sectorBytes));
    }
    sum += p.size;
  }
  while (sum > budget) {
    const int i = FindMostSlackPartition(*parts, sectorBytes);
    if (i < 0)
      return false;
    PlannedPartition& p = (*parts)[size_t(i)];
    const uint64_t slack = p.size - MinimumSectors(p, sectorBytes);
    const uint64_t cut = std::min(sum - budget, slack);
    p.size -= cut;
    sum -= cut;
  }
  return true;
}

int FindMostSlackPartition(const std::vector<PlannedPartition>& parts, uint32_t sectorBytes)
{
  // Slack in whole sectors: a partition less than a sector above its minimum cannot give anything.
  int best = -1;
  uint64_t bestSlack = 0;
  for (size_t i = 0; i < parts.size(); i++) {
    const PlannedPartition& p = parts[i];
    if (!IsScalable(p))
      continue;
    const uint64_t minimum = MinimumSectors(p, sectorBytes);
    const uint64_t slack = p.size > minimum ? p.size - minimum : 0;
    if (slack > bestSlack) {
      bestSlack = slack;
      best = int(i);
    }
  }
  return best;
}

bool LayoutFits(const std::vector<PlannedPartition>& parts, uint32_t sectorBytes, uint64_t limit)
{
  // A partition of no sectors has no place: its entry would be empty (MBR) or end before it starts
  // (GPT).
  for (const PlannedPartition& p : parts) {
    if (p.size == 0 || p.start >= limit || p.size > limit - p.start)
      return false;
    if (sectorBytes == 0 ? p.minimumBytes != 0 : p.size < MinimumSectors(p, sectorBytes))
      return false;
  }
  return true;
}

bool PlanTargetLayout(const LayoutSource& source, const LayoutTarget& target, std::vector<PlannedPartition>* parts,
                      clCustomDiskObject* table, NewGuidFunction newGuid)
{
  ClearTable(table);
  if (source.disk == nullptr || target.bytesPerSector == 0 || target.sectorCount < 2 * kMbrFirstStart)
    return false;
  bool ok = false;
  if (source.disk->tableStyle == TableStyleGpt) {
    ok = PlanGptTarget(*source.disk, target, parts, table);
  } else {
    uint64_t n = target.sectorCount;
    if (n > kMbrLimit && !source.systemDisk)
      ok = ConvertToGpt(target, parts, table, newGuid);
    else
      ok = PlanMbrTarget(*source.disk, std::min(n, kMbrLimit), target.bytesPerSector, parts, table);
  }
  if (!ok)
    ClearTable(table);
  return ok;
}
