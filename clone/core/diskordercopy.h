#pragma once
// The copies of a partition's file data, planned while a folder walk lays the files out on the target
// and done in passes over the source in ascending sector order. A walk meets the files in the order of
// their folders, which on a volume that years of use left shuffled is no order on the disk at all: read
// as met, every small file is a seek of its own on a spinning disk. A pass reads what lies near together
// in one request (the gap between two pieces read and passed over), skips wide gaps, and hands every
// piece to the place the layout gave it; the target gets the same bytes as from copies made as met.
//
// The plan is bounded: once its pieces and names take kDiskOrderPlanBytes, the pass runs at once and
// the walk goes on with an empty plan, so a large volume is copied in several passes, each in disk order.
//
// Unreadable sectors: a request that fails is read again piece by piece, each in chunks of at most
// kCopyChunkBytes. A chunk that still fails loses its item: the pass logs "CopySectors read fail" with
// the code, reads and writes nothing more of that item, and keeps a loss (the item the walk named when
// it planned the copy, its path, the code). The walk takes the losses (TakeLosses) and leaves each
// item out of the target, as a copy made as met leaves out a file it cannot read: the layout was made
// before the read, so what the item took on the target goes free. Sectors in a gap that no piece
// needs are never reported, and a bad sector is read twice at most: in its request, then alone. A range
// the metadata read-ahead could not read (NoteUnreadable) counts as that request: a piece there is read
// alone at once, and no request reads through it.
// The target: a pass's reads land one after another in its stage; when the stage is full (and at the
// pass's end) the pieces it holds go to the target sorted by target sector, pieces that follow each
// other there joined into one write. The layout puts the files one after another in the walk's order,
// so the writes ascend, and a stage of many requests joins files that the source keeps apart.
// Cancel: the pass looks for it before every read and every write; it logs "CopySectors Cancelled",
// drops the rest of the plan and returns 1223. A write that fails ("CopySectors write fail" and a
// path line) ends the pass the same way with its code, and the plan keeps failing with it: the
// partition cannot be finished, whichever files the dropped pieces were. A joined write that fails is
// written again piece by piece: the path line names the file of the piece whose write failed. A target
// that gathers its writes and reports a refused one at a later write (paralleltargets.h) is given each
// piece alone with its file in the current path, joins them itself and names the file whose sectors
// it refused; the pass then names none.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class clCustomDriveCloneProcess;

#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr uint64_t kDiskOrderPlanBytes = 24ull << 20;
#else
constexpr uint64_t kDiskOrderPlanBytes = 6ull << 20;
#endif
// One read request at most, and the widest gap read through rather than skipped: about what a spinning
// disk moves in the time of one seek.
constexpr uint32_t kDiskOrderRequestBytes = 4u << 20;
constexpr uint32_t kDiskOrderGapBytes = 1u << 20;
// The stage, held while a pass runs (at least a request), and the buffer of the joined writes.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr uint32_t kDiskOrderStageBytes = 8u << 20;
#else
constexpr uint32_t kDiskOrderStageBytes = 4u << 20;
#endif
constexpr uint32_t kDiskOrderJoinBytes = 1u << 20;
// Where source and targets seek, a pass's stage may grow to this while the working set stays below the
// budget: the benchmarks' caps (256 MiB x64, 128 MiB x86) with room to spare.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr uint32_t kDiskOrderSweepStageBytes = 64u << 20;
constexpr uint64_t kDiskOrderMemoryBudget = 224ull << 20;
#else
constexpr uint32_t kDiskOrderSweepStageBytes = 32u << 20;
constexpr uint64_t kDiskOrderMemoryBudget = 112ull << 20;
#endif

// What the path line of a failed write says of its file.
struct DiskOrderFailure {
  const wchar_t* text = L"Copy fail";
};

// An item whose data a pass could not read: what the walk named it when it planned the copy, the
// current path then, and the read's code.
struct DiskOrderLoss {
  uint64_t item = 0;
  std::wstring path;
  uint32_t code = 0;
};
constexpr uint64_t kNoDiskOrderItem = ~0ull;

class clDiskOrderCopy {
public:
  clDiskOrderCopy(clCustomDriveCloneProcess* process, const DiskOrderFailure& failure);
  ~clDiskOrderCopy();
  clDiskOrderCopy(const clDiskOrderCopy&) = delete;
  clDiskOrderCopy& operator=(const clDiskOrderCopy&) = delete;

  // The item whose copies are planned from now on (a loss names it).
  void SetItem(uint64_t item) { item_ = item; }
  // Plans a copy of count sectors from the source partition onto the target partition for the item
  // named last, whose path is the current path. 0, or the code of the pass that a full plan ran first,
  // when that pass was cancelled or failed a write (or a write failed before).
  uint32_t Add(uint64_t sourceSector, uint64_t targetSector, uint64_t count);
  // The walk gave back the target from this sector on: planned copies onto it are dropped.
  void DropFrom(uint64_t targetSector);
  // The walk writes these target sectors itself: what was planned onto them so far never lands there
  // (what is planned later does). Kept aside and applied when the pass sorts its plan. 0, or the code
  // of the pass run at once when there was no room to keep it.
  uint32_t DropRange(uint64_t targetSector, uint64_t count);
  // Copies everything planned and empties the plan: 0, 1223 when cancelled, or a write's code.
  uint32_t Run();
  // The items the passes so far could not read, in the order met; the list is emptied.
  std::vector<DiskOrderLoss> TakeLosses();
  bool HasLosses() const { return !losses_.empty(); }
  // The code of a failed write, or of a failure the walk had (Fail): the partition cannot be finished,
  // and every call that copies returns it from then on.
  uint32_t Failure() const { return failure_; }
  void Fail(uint32_t code);
  // Drops the plan unread.
  void Clear();
  // Source sectors [first, first + count) were read in vain, by a request that may have read through
  // files' data: a bad sector among them is read only alone from now on.
  void NoteUnreadable(uint64_t first, uint64_t count);

  bool Empty() const { return pieces_.empty(); }
  uint64_t PlanBytes() const;
  // Counts since the start: passes run, read requests made, sectors read through gaps.
  uint64_t passes = 0;
  uint64_t requests = 0;
  uint64_t gapSectors = 0;
  uint64_t writes = 0;
  uint64_t planBytesLimit = kDiskOrderPlanBytes; // tests set a small one
  uint32_t stageBytes = kDiskOrderStageBytes;    // and a small stage
  // Where the targets seek as well (readorder.h): the stage of a pass grows to at most this, while the
  // process's working set stays below kDiskOrderMemoryBudget (0: it does not grow).
  uint32_t stageMostBytes = 0;

private:
  struct Piece {
    uint64_t source = 0;
    uint64_t target = 0;
    uint32_t count = 0;
    uint32_t owner = 0;
  };
  struct Sub {
    const Piece* piece = nullptr;
    uint32_t offset = 0; // sectors into the piece
    uint32_t count = 0;
    uint32_t at = 0;     // sectors into the request
  };
  // A piece read into the stage, waiting for its write.
  struct Staged {
    uint64_t target = 0;
    uint32_t count = 0;
    uint32_t at = 0;    // sectors into the stage
    uint32_t owner = 0;
    uint32_t order = 0; // its place in the pass: pieces that overlap on the target are written in it
  };
  // A path is kept as the characters it does not share with the path before it; every kCheckpoint-th
  // in full.
  struct Owner {
    uint32_t text = 0;   // first character in names_
    uint32_t shared = 0; // leading characters taken from the path before
    uint64_t item = kNoDiskOrderItem;
  };
  static constexpr uint32_t kCheckpoint = 64;

  // Sectors [first, end) of the target dropped for the pieces planned before this many.
  struct Drop {
    uint64_t first = 0;
    uint64_t end = 0;
    size_t before = 0;
  };
  bool ApplyDrops(); // false: no memory for it, the plan unchanged
  uint32_t OwnerOfCurrentPath();
  std::wstring OwnerPath(uint32_t owner) const;
  // OwnerPath, kept for the next call (owners come mostly one after another).
  const std::wstring& PathOf(uint32_t owner);
  static void SetCurrentPath(const std::wstring& path);
  // Reads the sectors of the subs, one request for all (alone: each sub by itself at once).
  uint32_t Request(uint64_t first, uint32_t sectors, std::vector<Sub>& subs, bool alone = false);
  bool Unreadable(uint64_t first, uint64_t end) const;
  uint32_t ReadAlone(uint8_t* data, std::vector<Sub>& subs);
  void Lose(uint32_t owner, uint32_t code);
  uint32_t Flush();
  uint32_t Write(size_t first, size_t end, uint32_t sectors);
  uint32_t Stop(uint32_t code);
  void FreeBuffers();

  clCustomDriveCloneProcess* process_;
  DiskOrderFailure text_;
  std::vector<Piece> pieces_;
  std::vector<Drop> drops_;
  std::vector<Owner> owners_;
  std::vector<wchar_t> names_;
  std::wstring lastPath_;
  static constexpr uint32_t kNoOwner = ~0u;
  uint32_t pathOwner_ = kNoOwner; // PathOf's
  std::wstring path_;
  std::vector<Staged> staged_;
  std::vector<bool> lost_; // of the pass's owners
  std::vector<DiskOrderLoss> losses_;
  std::map<uint64_t, uint64_t> unreadable_; // first sector -> end, apart
  uint64_t item_ = kNoDiskOrderItem;
  uint32_t failure_ = 0;
  uint8_t* stage_ = nullptr; // from the page allocator, while a pass runs
  uint8_t* join_ = nullptr;  // kDiskOrderJoinBytes, likewise
  uint32_t stageSectors_ = 0;
  uint32_t stageUsed_ = 0;   // sectors
  uint32_t sectorBytes_ = 0;
};

// On in the programs. The clone harness turns it off (--as-met) to copy every file as the walk meets
// it, which must give the same target.
extern bool DiskOrderCopyEnabled;
// The bytes a plan takes before its pass runs (kDiskOrderPlanBytes; the clone harness sets a smaller one
// to make many passes).
extern uint64_t DiskOrderPlanLimit;


// The process's plan: begun by a folder-walking strategy before its walk (nothing while the switch is
// off); while it exists, the cluster list copies plan their sectors instead of copying them. Finish runs
// what is left (the plan stays for its losses); Drop ends the plan.
bool BeginDiskOrderCopy(clCustomDriveCloneProcess* process, const DiskOrderFailure& failure);
uint32_t FinishDiskOrderCopy(clCustomDriveCloneProcess* process);
void DropDiskOrderCopy(clCustomDriveCloneProcess* process);
// Names the item whose copies follow (nothing without a plan).
void SetDiskOrderItem(clCustomDriveCloneProcess* process, uint64_t item);
// The plan's losses so far (none without a plan).
std::vector<DiskOrderLoss> TakeDiskOrderLosses(clCustomDriveCloneProcess* process);
// The plan's lasting failure (diskordercopy Failure), 0 without a plan.
uint32_t DiskOrderFailureCode(clCustomDriveCloneProcess* process);
// CopySectors of the process, or a planned copy while the process has a plan.
uint32_t CopyOrPlanSectors(clCustomDriveCloneProcess* process, uint64_t sourceSector, uint64_t targetSector,
                           uint64_t count);
// The target from this sector on was given back: nothing planned may land there any more.
void DropPlannedCopies(clCustomDriveCloneProcess* process, uint64_t targetSector);
// These target sectors are written by the walk: nothing planned so far may land there (0, or the code
// of a pass that had to run first).
uint32_t DropPlannedCopies(clCustomDriveCloneProcess* process, uint64_t targetSector, uint64_t count);
