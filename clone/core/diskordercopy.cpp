#include "clone/core/diskordercopy.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "clone/core/clonecontext.h"
#include "clone/core/driveclone.h"
#include "clone/core/sectorbuffer.h"

namespace {

constexpr uint64_t kMostPieceSectors = 0x80000000u;

} // namespace

clDiskOrderCopy::clDiskOrderCopy(clCustomDriveCloneProcess* process, const DiskOrderFailure& failure)
  : process_(process), failure_(failure)
{
}

clDiskOrderCopy::~clDiskOrderCopy()
{
  if (buffer_ != nullptr)
    VirtualFree(buffer_, 0, MEM_RELEASE);
}

uint64_t clDiskOrderCopy::PlanBytes() const
{
  return pieces_.size() * sizeof(Piece) + owners_.size() * sizeof(Owner) + names_.size() * sizeof(wchar_t);
}

uint32_t clDiskOrderCopy::Add(uint64_t sourceSector, uint64_t targetSector, uint64_t count)
{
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
  pieces_.erase(std::remove_if(pieces_.begin(), pieces_.end(),
                               [targetSector](const Piece& p) { return p.target >= targetSector; }),
                pieces_.end());
  for (Piece& p : pieces_)
    if (p.target + p.count > targetSector)
      p.count = uint32_t(targetSector - p.target);
}

void clDiskOrderCopy::Clear()
{
  std::vector<Piece>().swap(pieces_);
  std::vector<Owner>().swap(owners_);
  std::vector<wchar_t>().swap(names_);
  std::wstring().swap(lastPath_);
}

uint32_t clDiskOrderCopy::OwnerOfCurrentPath()
{
  const wchar_t* path = CloneSectorBuffer.currentPath;
  const size_t length = path != nullptr ? wcsnlen(path, kClonePathUnits - 1) : 0;
  if (!owners_.empty() && lastPath_.size() == length && wmemcmp(lastPath_.data(), path, length) == 0)
    return uint32_t(owners_.size() - 1);
  size_t shared = 0;
  if (owners_.size() % kCheckpoint != 0)
    while (shared < length && shared < lastPath_.size() && lastPath_[shared] == path[shared])
      shared++;
  owners_.push_back(Owner{uint32_t(names_.size()), uint32_t(shared)});
  names_.insert(names_.end(), path + shared, path + length);
  lastPath_.assign(path, length);
  return uint32_t(owners_.size() - 1);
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
  return code;
}

uint32_t clDiskOrderCopy::Run()
{
  if (pieces_.empty()) {
    Clear();
    return 0;
  }
  sectorBytes_ = process_->sourceDrive ? process_->sourceDrive->geometry.bytesPerSector : 0;
  if (sectorBytes_ == 0 || sectorBytes_ > kDiskOrderRequestBytes || !process_->targetDrive)
    return Stop(ERROR_INVALID_PARAMETER);
  if (buffer_ == nullptr)
    buffer_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kDiskOrderRequestBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (buffer_ == nullptr) {
    LogCloneErrorValue("CopySectors AllocateBuffer [%i] Bytes fail", int32_t(kDiskOrderRequestBytes));
    return Stop(ERROR_NO_SYSTEM_RESOURCES);
  }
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
      // Pieces of damaged metadata may share sectors: one may start inside the request.
      const bool joins = !subs.empty() && at >= first && at <= end + gap && at < first + most;
      if (!subs.empty() && !joins) {
        // A request ended by its size: the next one follows on, through the small gap.
        const bool follows = at >= end && at <= end + gap;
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
  if (!walkPath.empty())
    std::wmemcpy(CloneSectorBuffer.currentPath, walkPath.data(), kClonePathUnits);
  return code != 0 ? code : Stop(0);
}

uint32_t clDiskOrderCopy::Request(uint64_t first, uint32_t sectors, std::vector<Sub>& subs)
{
  if (IsCloneAborted())
    return Stop(ERROR_CANCELLED);
  if (CloneSectorBuffer.currentPath != nullptr) {
    const std::wstring path = OwnerPath(subs.front().piece->owner);
    const size_t n = std::min<size_t>(path.size(), kClonePathUnits - 1);
    std::wmemcpy(CloneSectorBuffer.currentPath, path.data(), n);
    CloneSectorBuffer.currentPath[n] = 0;
  }
  requests++;
  uint64_t wanted = 0;
  for (const Sub& s : subs)
    wanted += s.count;
  gapSectors += sectors > wanted ? sectors - wanted : 0;
  const uint32_t error = process_->ReadSectors(buffer_, first, sectors);
  // Progress counts the pieces, not the gaps read through, as copies made one by one would.
  if (process_->step)
    process_->step->AddRead(wanted * sectorBytes_);
  if (error != 0) {
    // Which piece holds the bad sectors (if any does: they may lie in a gap) is found piece by piece.
    const uint32_t code = ReadAlone(subs);
    if (code != 0)
      return Stop(code);
  }
  for (const Sub& s : subs) {
    if (IsCloneAborted())
      return Stop(ERROR_CANCELLED);
    const uint32_t written =
        WriteTargetSectors(process_, buffer_ + size_t(s.at) * sectorBytes_, s.piece->target + s.offset, s.count);
    if (process_->step)
      process_->step->AddWritten(uint64_t(s.count) * sectorBytes_);
    if (written != 0) {
      LogCloneErrorCode("CopySectors write fail", written);
      LogClonePathErrorCode(OwnerPath(s.piece->owner).c_str(), failure_.text, written);
      return Stop(written);
    }
  }
  return 0;
}

uint32_t clDiskOrderCopy::ReadAlone(std::vector<Sub>& subs)
{
  const uint32_t chunk = kCopyChunkBytes / sectorBytes_;
  for (const Sub& s : subs) {
    for (uint32_t done = 0; done < s.count;) {
      if (IsCloneAborted())
        return ERROR_CANCELLED;
      const uint32_t n = std::min(s.count - done, chunk);
      uint8_t* at = buffer_ + (size_t(s.at) + done) * sectorBytes_;
      const uint32_t error = process_->ReadSectors(at, s.piece->source + s.offset + done, n);
      if (error != 0) {
        memset(at, 0, size_t(n) * sectorBytes_);
        LogCloneErrorCode("CopySectors read fail", error);
        if (failure_.metadataProblem)
          MarkCloneMetadataProblem();
        LogClonePathErrorCode(OwnerPath(s.piece->owner).c_str(), failure_.text, error);
      }
      done += n;
    }
  }
  return 0;
}

bool DiskOrderCopyEnabled = true;

bool BeginDiskOrderCopy(clCustomDriveCloneProcess* process, const DiskOrderFailure& failure)
{
  process->diskOrder.reset(DiskOrderCopyEnabled ? new (std::nothrow) clDiskOrderCopy(process, failure) : nullptr);
  return process->diskOrder != nullptr;
}

uint32_t EndDiskOrderCopy(clCustomDriveCloneProcess* process)
{
  if (!process->diskOrder)
    return 0;
  const uint32_t code = process->diskOrder->Run();
  process->diskOrder.reset();
  return code;
}

void DropDiskOrderCopy(clCustomDriveCloneProcess* process)
{
  process->diskOrder.reset();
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
