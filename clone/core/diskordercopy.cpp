#include "clone/core/diskordercopy.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "clone/core/clonecontext.h"
#include "clone/core/driveclone.h"
#include "clone/core/readorder.h"
#include "clone/core/sectorbuffer.h"
#include "lib/os/sysinfo.h"

namespace {

constexpr uint64_t kMostPieceSectors = 0x80000000u;

} // namespace

clDiskOrderCopy::clDiskOrderCopy(clCustomDriveCloneProcess* process, const DiskOrderFailure& failure)
  : process_(process), text_(failure)
{
}

clDiskOrderCopy::~clDiskOrderCopy()
{
  FreeBuffers();
}

void clDiskOrderCopy::FreeBuffers()
{
  if (stage_ != nullptr)
    VirtualFree(stage_, 0, MEM_RELEASE);
  if (join_ != nullptr)
    VirtualFree(join_, 0, MEM_RELEASE);
  stage_ = join_ = nullptr;
  std::vector<Staged>().swap(staged_);
  stageUsed_ = 0;
}

uint64_t clDiskOrderCopy::PlanBytes() const
{
  return pieces_.size() * sizeof(Piece) + owners_.size() * sizeof(Owner) + names_.size() * sizeof(wchar_t);
}

uint32_t clDiskOrderCopy::Add(uint64_t sourceSector, uint64_t targetSector, uint64_t count)
{
  if (failure_ != 0)
    return failure_;
  if (count == 0)
    return 0;
  if (PlanBytes() >= planBytesLimit) {
    const uint32_t code = Run();
    if (code != 0)
      return code;
  }
  try {
    const uint32_t owner = OwnerOfCurrentPath();
    for (uint64_t done = 0; done < count;) {
      const uint32_t n = uint32_t(std::min(count - done, kMostPieceSectors));
      pieces_.push_back(Piece{sourceSector + done, targetSector + done, n, owner});
      done += n;
    }
  } catch (const std::bad_alloc&) {
    // No room to plan more: what is planned goes now, and this piece is copied as met.
    const uint32_t code = Run();
    if (code != 0)
      return code;
    return process_->CopySectors(sourceSector, targetSector, count);
  }
  return 0;
}

void clDiskOrderCopy::DropFrom(uint64_t targetSector)
{
  // Pieces leave the plan: a drop kept aside counts again the pieces before it that stay.
  size_t kept = 0;
  size_t drop = 0; // drops_ are in the order made, their counts ascending
  for (size_t i = 0; i < pieces_.size(); i++) {
    for (; drop < drops_.size() && drops_[drop].before <= i; drop++)
      drops_[drop].before = kept;
    Piece p = pieces_[i];
    if (p.target >= targetSector)
      continue;
    if (p.target + p.count > targetSector)
      p.count = uint32_t(targetSector - p.target);
    pieces_[kept++] = p;
  }
  for (; drop < drops_.size(); drop++)
    drops_[drop].before = kept;
  pieces_.resize(kept);
}

uint32_t clDiskOrderCopy::DropRange(uint64_t targetSector, uint64_t count)
{
  if (failure_ != 0)
    return failure_;
  if (count == 0 || pieces_.empty())
    return 0;
  try {
    drops_.push_back(Drop{targetSector, targetSector + count, pieces_.size()});
    return 0;
  } catch (const std::bad_alloc&) {
    // No room to note it: what is planned goes now, before the walk's write.
    return Run();
  }
}

bool clDiskOrderCopy::ApplyDrops()
{
  if (drops_.empty())
    return true;
  try {
    std::vector<Drop> drops(drops_);
    std::sort(drops.begin(), drops.end(), [](const Drop& a, const Drop& b) { return a.first < b.first; });
    uint64_t widest = 0;
    for (const Drop& d : drops)
      widest = std::max(widest, d.end - d.first);
    // What is left of a piece that drops made after it cut (up to two parts a drop) goes to the end;
    // the pass sorts the plan anyway. Nothing changes until everything needed is at hand.
    std::vector<Piece> parts;
    std::vector<size_t> cut;
    for (size_t i = 0; i < pieces_.size(); i++) {
      const Piece& p = pieces_[i];
      const uint64_t end = p.target + p.count;
      const auto first = std::lower_bound(drops.begin(), drops.end(), p.target > widest ? p.target - widest : 0,
                                          [](const Drop& x, uint64_t at) { return x.first < at; });
      std::vector<std::pair<uint64_t, uint64_t>> left;
      for (auto d = first; d != drops.end() && d->first < end; ++d) {
        if (d->before <= i || d->end <= p.target)
          continue;
        if (left.empty() && (cut.empty() || cut.back() != i)) {
          cut.push_back(i);
          left.push_back({p.target, end});
        }
        std::vector<std::pair<uint64_t, uint64_t>> next;
        for (const auto& l : left) {
          if (d->first > l.first)
            next.push_back({l.first, std::min(l.second, d->first)});
          if (d->end < l.second)
            next.push_back({std::max(l.first, d->end), l.second});
        }
        left.swap(next);
      }
      for (const auto& l : left)
        if (l.second > l.first)
          parts.push_back(Piece{p.source + (l.first - p.target), l.first, uint32_t(l.second - l.first), p.owner});
    }
    pieces_.reserve(pieces_.size() - cut.size() + parts.size());
    size_t kept = 0;
    size_t next = 0;
    for (size_t i = 0; i < pieces_.size(); i++) {
      if (next < cut.size() && cut[next] == i) {
        next++;
        continue;
      }
      pieces_[kept++] = pieces_[i];
    }
    pieces_.resize(kept);
    pieces_.insert(pieces_.end(), parts.begin(), parts.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::vector<Drop>().swap(drops_);
  return true;
}

void clDiskOrderCopy::Clear()
{
  pathOwner_ = kNoOwner;
  std::vector<Drop>().swap(drops_);
  std::vector<Piece>().swap(pieces_);
  std::vector<Owner>().swap(owners_);
  std::vector<wchar_t>().swap(names_);
  std::wstring().swap(lastPath_);
}

uint32_t clDiskOrderCopy::OwnerOfCurrentPath()
{
  const wchar_t* path = CloneSectorBuffer.currentPath;
  const size_t length = path != nullptr ? wcsnlen(path, kClonePathUnits - 1) : 0;
  if (!owners_.empty() && owners_.back().item == item_ && lastPath_.size() == length &&
      wmemcmp(lastPath_.data(), path, length) == 0)
    return uint32_t(owners_.size() - 1);
  size_t shared = 0;
  if (owners_.size() % kCheckpoint != 0)
    while (shared < length && shared < lastPath_.size() && lastPath_[shared] == path[shared])
      shared++;
  owners_.push_back(Owner{uint32_t(names_.size()), uint32_t(shared), item_});
  names_.insert(names_.end(), path + shared, path + length);
  lastPath_.assign(path, length);
  return uint32_t(owners_.size() - 1);
}

const std::wstring& clDiskOrderCopy::PathOf(uint32_t owner)
{
  if (owner == pathOwner_)
    return path_;
  // The next owner's path is the one before with its own characters: no walk from a checkpoint.
  if (pathOwner_ != kNoOwner && owner == pathOwner_ + 1 && owner % kCheckpoint != 0 && owner < owners_.size()) {
    const uint32_t end = owner + 1 < owners_.size() ? owners_[owner + 1].text : uint32_t(names_.size());
    path_.resize(owners_[owner].shared);
    path_.append(names_.data() + owners_[owner].text, end - owners_[owner].text);
  } else {
    path_ = OwnerPath(owner);
  }
  pathOwner_ = owner;
  return path_;
}

void clDiskOrderCopy::SetCurrentPath(const std::wstring& path)
{
  if (CloneSectorBuffer.currentPath == nullptr)
    return;
  const size_t n = std::min<size_t>(path.size(), kClonePathUnits - 1);
  std::wmemcpy(CloneSectorBuffer.currentPath, path.data(), n);
  CloneSectorBuffer.currentPath[n] = 0;
}

std::wstring clDiskOrderCopy::OwnerPath(uint32_t owner) const
{
  std::wstring path;
  for (uint32_t k = owner - owner % kCheckpoint; k <= owner && k < owners_.size(); k++) {
    const uint32_t end = k + 1 < owners_.size() ? owners_[k + 1].text : uint32_t(names_.size());
    path.resize(owners_[k].shared);
    path.append(names_.data() + owners_[k].text, end - owners_[k].text);
  }
  return path;
}

uint32_t clDiskOrderCopy::Stop(uint32_t code)
{
  if (code == ERROR_CANCELLED)
    LogCloneInfo("CopySectors Cancelled");
  Clear();
  FreeBuffers();
  std::vector<bool>().swap(lost_);
  return code;
}

std::vector<DiskOrderLoss> clDiskOrderCopy::TakeLosses()
{
  std::vector<DiskOrderLoss> losses;
  losses.swap(losses_);
  return losses;
}

void clDiskOrderCopy::NoteUnreadable(uint64_t first, uint64_t count)
{
  if (count == 0)
    return;
  uint64_t end = first + count;
  try {
    // Kept apart: a range that meets others takes them in.
    auto it = unreadable_.upper_bound(first);
    if (it != unreadable_.begin() && std::prev(it)->second >= first)
      --it;
    while (it != unreadable_.end() && it->first <= end) {
      first = std::min(first, it->first);
      end = std::max(end, it->second);
      it = unreadable_.erase(it);
    }
    unreadable_[first] = end;
  } catch (const std::bad_alloc&) {
    // Without the note a bad sector there may be read once more; nothing else changes.
  }
}

bool clDiskOrderCopy::Unreadable(uint64_t first, uint64_t end) const
{
  if (unreadable_.empty() || first >= end)
    return false;
  auto it = unreadable_.upper_bound(first);
  if (it != unreadable_.begin() && std::prev(it)->second > first)
    return true;
  return it != unreadable_.end() && it->first < end;
}

void clDiskOrderCopy::Fail(uint32_t code)
{
  if (failure_ == 0)
    failure_ = code;
}

void clDiskOrderCopy::Lose(uint32_t owner, uint32_t code)
{
  lost_[owner] = true;
  LogCloneErrorCode("CopySectors read fail", code);
  try {
    losses_.push_back(DiskOrderLoss{owners_[owner].item, OwnerPath(owner), code});
  } catch (const std::bad_alloc&) {
    // Without its loss the walk would keep the item's name over other bytes: the partition fails.
    LogCloneErrorCode("CopySectors plan fail", ERROR_NOT_ENOUGH_MEMORY);
    Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

uint32_t clDiskOrderCopy::Run()
{
  if (failure_ != 0 || pieces_.empty()) {
    Clear();
    return failure_;
  }
  sectorBytes_ = process_->sourceDrive ? process_->sourceDrive->geometry.bytesPerSector : 0;
  if (sectorBytes_ == 0 || sectorBytes_ > kDiskOrderRequestBytes || !process_->targetDrive)
    return Stop(ERROR_INVALID_PARAMETER);
  if (!ApplyDrops()) {
    LogCloneErrorCode("CopySectors plan fail", ERROR_NOT_ENOUGH_MEMORY);
    return Stop(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (pieces_.empty())
    return Stop(0);
  FreeBuffers();
  try {
    lost_.assign(owners_.size(), false);
  } catch (const std::bad_alloc&) {
    LogCloneErrorCode("CopySectors plan fail", ERROR_NOT_ENOUGH_MEMORY);
    return Stop(ERROR_NOT_ENOUGH_MEMORY);
  }
  uint32_t bytes = std::max(stageBytes, kDiskOrderRequestBytes);
  if (stageMostBytes > bytes) {
    // What the working set leaves of the budget, in whole MiB.
    const uint64_t used = ProcessWorkingSetBytes();
    const uint64_t room = used != 0 && used < kDiskOrderMemoryBudget ? (kDiskOrderMemoryBudget - used) >> 20 << 20 : 0;
    bytes = uint32_t(std::min<uint64_t>(stageMostBytes, bytes + room));
  }
  stage_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  join_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, kDiskOrderJoinBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (stage_ == nullptr || join_ == nullptr) {
    LogCloneErrorValue("CopySectors AllocateBuffer [%i] Bytes fail", int32_t(bytes));
    return Stop(ERROR_NO_SYSTEM_RESOURCES);
  }
  stageSectors_ = bytes / sectorBytes_;
  stageUsed_ = 0;
  passes++;
  std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) {
    return a.source != b.source ? a.source < b.source : a.target < b.target;
  });
  // The pass shows each request's file in the current path; the walk's own path comes back after it.
  std::wstring walkPath;
  if (CloneSectorBuffer.currentPath != nullptr)
    walkPath.assign(CloneSectorBuffer.currentPath, kClonePathUnits);

  const uint64_t most = kDiskOrderRequestBytes / sectorBytes_;
  const uint64_t gap = kDiskOrderGapBytes / sectorBytes_;
  std::vector<Sub> subs;
  uint64_t first = 0;
  uint64_t end = 0;
  uint32_t code = 0;
  for (size_t i = 0; i < pieces_.size() && code == 0; i++) {
    const Piece& piece = pieces_[i];
    for (uint32_t done = 0; done < piece.count && code == 0;) {
      const uint64_t at = piece.source + done;
      if (Unreadable(at, piece.source + piece.count)) {
        // Where the read-ahead failed, nothing is read through and the piece is read alone.
        if (!subs.empty())
          code = Request(first, uint32_t(end - first), subs);
        subs.clear();
        const uint32_t n = uint32_t(std::min<uint64_t>(piece.count - done, most));
        if (code == 0) {
          std::vector<Sub> alone(1, Sub{&piece, done, n, 0});
          code = Request(at, n, alone, true);
        }
        first = end = at + n;
        done += n;
        continue;
      }
      // Pieces of damaged metadata may share sectors: one may start inside the request.
      const bool joins = !subs.empty() && at >= first && at <= end + gap && at < first + most && !Unreadable(end, at);
      if (!subs.empty() && !joins) {
        // A request ended by its size: the next one follows on, through the small gap.
        const bool follows = at >= end && at <= end + gap && !Unreadable(end, at);
        code = Request(first, uint32_t(end - first), subs);
        subs.clear();
        if (code != 0)
          break;
        first = follows ? end : at;
        end = first;
      } else if (subs.empty()) {
        first = end = at;
      }
      const uint32_t n = uint32_t(std::min<uint64_t>(piece.count - done, first + most - at));
      subs.push_back(Sub{&piece, done, n, uint32_t(at - first)});
      end = std::max(end, at + n);
      done += n;
    }
  }
  if (code == 0 && !subs.empty())
    code = Request(first, uint32_t(end - first), subs);
  if (code == 0)
    code = Flush();
  if (!walkPath.empty())
    std::wmemcpy(CloneSectorBuffer.currentPath, walkPath.data(), kClonePathUnits);
  // The plan is dropped only here: the loops above still hold its pieces.
  return Stop(code);
}

uint32_t clDiskOrderCopy::Request(uint64_t first, uint32_t sectors, std::vector<Sub>& subs, bool alone)
{
  if (stageUsed_ + sectors > stageSectors_) {
    const uint32_t code = Flush();
    if (code != 0)
      return code;
  }
  if (IsCloneAborted())
    return ERROR_CANCELLED;
  SetCurrentPath(PathOf(subs.front().piece->owner));
  requests++;
  uint64_t wanted = 0;
  for (const Sub& s : subs)
    wanted += s.count;
  gapSectors += sectors > wanted ? sectors - wanted : 0;
  uint8_t* data = stage_ + size_t(stageUsed_) * sectorBytes_;
  const uint32_t error = alone ? ERROR_CRC : process_->ReadSectors(data, first, sectors);
  // Progress counts the pieces, not the gaps read through, as copies made one by one would.
  if (process_->step)
    process_->step->AddRead(wanted * sectorBytes_);
  if (error != 0) {
    // Which piece holds the bad sectors (if any does: they may lie in a gap) is found piece by piece.
    if (!alone)
      NoteUnreadable(first, sectors);
    const uint32_t code = ReadAlone(data, subs);
    if (code != 0)
      return code;
    if (failure_ != 0)
      return failure_;
  }
  try {
    for (const Sub& s : subs)
      if (!lost_[s.piece->owner])
        staged_.push_back(Staged{s.piece->target + s.offset, s.count, stageUsed_ + s.at, s.piece->owner,
                                 uint32_t(staged_.size())});
  } catch (const std::bad_alloc&) {
    LogCloneErrorCode("CopySectors plan fail", ERROR_NOT_ENOUGH_MEMORY);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  stageUsed_ += sectors;
  return 0;
}

uint32_t clDiskOrderCopy::Flush()
{
  // An item lost after some of its pieces were staged gets none of them written.
  staged_.erase(std::remove_if(staged_.begin(), staged_.end(), [this](const Staged& s) { return lost_[s.owner]; }),
                staged_.end());
  // Ascending on the target; should pieces overlap there (damaged metadata), the pass's order holds,
  // so that the last piece read over a sector is the one it keeps, as when copied as met.
  std::sort(staged_.begin(), staged_.end(), [](const Staged& a, const Staged& b) {
    return a.target != b.target ? a.target < b.target : a.order < b.order;
  });
  for (size_t i = 1; i < staged_.size(); i++)
    if (staged_[i].target < staged_[i - 1].target + staged_[i - 1].count) {
      std::sort(staged_.begin(), staged_.end(), [](const Staged& a, const Staged& b) { return a.order < b.order; });
      break;
    }
  // Pieces that follow each other on the target are one write, up to the join buffer's size; a target
  // that gathers its writes joins them itself, each with the item it belongs to.
  const uint32_t most = process_->targetDrive->GathersWrites() ? 0 : kDiskOrderJoinBytes / sectorBytes_;
  for (size_t i = 0; i < staged_.size();) {
    size_t end = i + 1;
    uint32_t sectors = staged_[i].count;
    while (end < staged_.size() && staged_[end].target == staged_[end - 1].target + staged_[end - 1].count &&
           sectors + staged_[end].count <= most) {
      sectors += staged_[end].count;
      end++;
    }
    const uint32_t code = Write(i, end, sectors);
    if (code != 0)
      return code;
    i = end;
  }
  staged_.clear();
  stageUsed_ = 0;
  return 0;
}

uint32_t clDiskOrderCopy::Write(size_t first, size_t end, uint32_t sectors)
{
  if (IsCloneAborted())
    return ERROR_CANCELLED;
  const uint8_t* data = stage_ + size_t(staged_[first].at) * sectorBytes_;
  if (end > first + 1) {
    uint8_t* to = join_;
    for (size_t k = first; k < end; k++) {
      const size_t bytes = size_t(staged_[k].count) * sectorBytes_;
      memcpy(to, stage_ + size_t(staged_[k].at) * sectorBytes_, bytes);
      to += bytes;
    }
    data = join_;
  }
  writes++;
  const bool gathers = process_->targetDrive->GathersWrites();
  // A target that gathers its writes keeps with each the item the current path names.
  if (gathers)
    SetCurrentPath(PathOf(staged_[first].owner));
  uint32_t written = WriteTargetSectors(process_, data, staged_[first].target, sectors);
  size_t failed = first;
  if (written == 0) {
    if (process_->step)
      process_->step->AddWritten(uint64_t(sectors) * sectorBytes_);
    return 0;
  }
  if (end > first + 1) {
    // The piece the target refuses is found by writing them one by one.
    for (failed = first; failed < end; failed++) {
      if (IsCloneAborted())
        return ERROR_CANCELLED;
      const Staged& s = staged_[failed];
      writes++;
      written = WriteTargetSectors(process_, stage_ + size_t(s.at) * sectorBytes_, s.target, s.count);
      if (written != 0)
        break;
      if (process_->step)
        process_->step->AddWritten(uint64_t(s.count) * sectorBytes_);
    }
    if (written == 0)
      return 0;
  }
  LogCloneErrorCode("CopySectors write fail", written);
  // A target that gathers its writes tells a failure at a later write, with the item the refused
  // sectors held: the piece written now may be another file's.
  if (!gathers)
    LogClonePathErrorCode(OwnerPath(staged_[failed].owner).c_str(), text_.text, written);
  Fail(written);
  return written;
}

uint32_t clDiskOrderCopy::ReadAlone(uint8_t* data, std::vector<Sub>& subs)
{
  const uint32_t chunk = kCopyChunkBytes / sectorBytes_;
  for (const Sub& s : subs) {
    // Once an item is lost nothing more of it is read.
    for (uint32_t done = 0; done < s.count && !lost_[s.piece->owner];) {
      if (IsCloneAborted())
        return ERROR_CANCELLED;
      const uint32_t n = std::min(s.count - done, chunk);
      uint8_t* at = data + (size_t(s.at) + done) * sectorBytes_;
      const uint32_t error = process_->ReadSectors(at, s.piece->source + s.offset + done, n);
      if (error != 0)
        Lose(s.piece->owner, error);
      done += n;
    }
  }
  return 0;
}

bool DiskOrderCopyEnabled = true;
uint64_t DiskOrderPlanLimit = kDiskOrderPlanBytes;


bool BeginDiskOrderCopy(clCustomDriveCloneProcess* process, const DiskOrderFailure& failure)
{
  const bool planned = DiskOrderCopyEnabled && ReadOrderTaken != CloneReadOrder::kAsMet;
  process->diskOrder.reset(planned ? new (std::nothrow) clDiskOrderCopy(process, failure) : nullptr);
  if (!process->diskOrder)
    return false;
  clDiskOrderCopy& plan = *process->diskOrder;
  plan.planBytesLimit = DiskOrderPlanLimit;
  if (ReadOrderTaken == CloneReadOrder::kDiskOrderSweeps)
    plan.stageMostBytes = kDiskOrderSweepStageBytes;
  return true;
}

uint32_t FinishDiskOrderCopy(clCustomDriveCloneProcess* process)
{
  return process->diskOrder ? process->diskOrder->Run() : 0;
}

void DropDiskOrderCopy(clCustomDriveCloneProcess* process)
{
  process->diskOrder.reset();
}

void SetDiskOrderItem(clCustomDriveCloneProcess* process, uint64_t item)
{
  if (process->diskOrder)
    process->diskOrder->SetItem(item);
}

std::vector<DiskOrderLoss> TakeDiskOrderLosses(clCustomDriveCloneProcess* process)
{
  return process->diskOrder ? process->diskOrder->TakeLosses() : std::vector<DiskOrderLoss>();
}

uint32_t DiskOrderFailureCode(clCustomDriveCloneProcess* process)
{
  return process->diskOrder ? process->diskOrder->Failure() : 0;
}

uint32_t CopyOrPlanSectors(clCustomDriveCloneProcess* process, uint64_t sourceSector, uint64_t targetSector,
                           uint64_t count)
{
  if (process->diskOrder)
    return process->diskOrder->Add(sourceSector, targetSector, count);
  return process->CopySectors(sourceSector, targetSector, count);
}

void DropPlannedCopies(clCustomDriveCloneProcess* process, uint64_t targetSector)
{
  if (process->diskOrder)
    process->diskOrder->DropFrom(targetSector);
}

uint32_t DropPlannedCopies(clCustomDriveCloneProcess* process, uint64_t targetSector, uint64_t count)
{
  return process->diskOrder ? process->diskOrder->DropRange(targetSector, count) : 0;
}
