// The last check of the NTFS folder walk: a file whose index entry is damaged, or that sits in a
// damaged index node or below a folder that could not be copied, is never met by the walk. The
// MFT still knows it, so every record in use is looked at once more; one that did not reach the
// target and was not filtered out on purpose is named in its own error line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "clone/core/bitmap.h"
#include "clone/ntfs/ntfsfolderwalk.h"
#include "clone/ntfs/ntfslog.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint64_t kLeftOutFirstRecord = 16;

bool HasLongNameBeside(const std::vector<NtfsName>& names, const NtfsName& dos) {
  for (const NtfsName& name : names) {
    if (name.space != kNtfsDosNameSpace && name.parent == dos.parent) return true;
  }
  return false;
}

}  // namespace

void NtfsFolderWalk::ReportUnreached() {
  NtfsPartitionClone& c = c_;
  if (c.p_.Aborted() || c.full_ || !c.mftBitmapRuns_) return;
  const VolumeGeometry& g = c.p_.SourceGeometry();
  const uint64_t bitmapBytes = c.mftBitmapRuns_->totalClusters * g.bytesPerCluster;
  std::vector<uint8_t> bitmap;
  try {
    if (bitmapBytes * 8 < c.recordCount_ || bitmapBytes > 0x7FFFFFFF) throw std::bad_alloc();
    bitmap.assign(size_t(bitmapBytes), 0);
  } catch (const std::bad_alloc&) {
    NtfsLogErrorCode("NTFS left-out check - MFT bitmap fail", 1450);
    return;
  }
  // Sectors of the bitmap that cannot be read say nothing: their records are read, and those in use
  // are judged as any other (one that cannot be read then was never known to be in use).
  std::vector<uint8_t> unknown;
  const uint32_t sectors = uint32_t(bitmapBytes / g.bytesPerSector);
  if (c.p_.ReadRunListSectors(c.mftBitmapRuns_, bitmap.data(), 0, sectors) != 0) {
    try {
      unknown.assign(sectors, 0);
    } catch (const std::bad_alloc&) {
      NtfsLogErrorCode("NTFS left-out check - MFT bitmap fail", 1450);
      return;
    }
    for (uint32_t s = 0; s < sectors; ++s) {
      uint8_t* at = bitmap.data() + uint64_t(s) * g.bytesPerSector;
      if (c.p_.ReadRunListSectors(c.mftBitmapRuns_, at, s, 1) == 0) continue;
      memset(at, 0xFF, g.bytesPerSector);
      unknown[s] = 1;
    }
    c.p_.LogWarning("NTFS left-out check - MFT bitmap unreadable in part, its records read one by one");
  }
  const uint64_t recordsPerSector = uint64_t(g.bytesPerSector) * 8;

  wchar_t* path = c.p_.PathBuffer();
  const std::wstring prefix(path, c.pathStart_);
  try {
    for (uint64_t n = kLeftOutFirstRecord; n < c.recordCount_; ++n) {
      if (c.p_.Aborted()) return;
      if (!BitmapTestBit(bitmap.data(), n) || c.IsRecordCopied(n) || IsAccounted(n)) continue;
      std::vector<NtfsName> names;
      const NtfsNamesRead read = NtfsReadNames(c, n, &names);
      if (read == NtfsNamesRead::kNotBase) continue;
      // Where the bitmap says nothing, a record that holds no FILE record was never in use; one that
      // cannot be read may have been, and is named.
      if (read == NtfsNamesRead::kUnreadable && !unknown.empty() && unknown[size_t(n / recordsPerSector)]) {
        std::vector<uint8_t> raw(g.fileRecordBytes);
        if (c.ReadRecordSectors(c.mftRuns_, n * g.fileRecordBytes, raw.data()) == 0 &&
            memcmp(raw.data(), "FILE", 4) != 0) {
          continue;
        }
      }
      std::wstring where = prefix;
      const char* why = "not reached through its folder's index";
      if (read == NtfsNamesRead::kUnreadable) {
        why = "the record is damaged";
      } else if (names.empty()) {
        why = "the record has no name";
      } else {
        // Left out on purpose when every name is: each in a folder the filters left out, or
        // left out by its own path. Long names first, so that the line shows one.
        bool reached = false;
        for (int pass = 0; pass < 2 && !reached; ++pass) {
          for (const NtfsName& name : names) {
            if ((name.space == kNtfsDosNameSpace) != (pass == 1)) continue;
            // A DOS name shares the fate of the long name beside it, as in the walk: a file
            // left out by its long path is not reached through its short one.
            if (pass == 1 && HasLongNameBeside(names, name)) continue;
            std::wstring folder;
            bool resolved = true;
            if (!FolderPath(NtfsReferenceNumber(name.parent), &folder, &resolved)) continue;
            if (resolved && folder.size() + name.name.size() + 2 < kClonePathChars) {
              std::vector<wchar_t> full(folder.begin(), folder.end());
              full.insert(full.end(), name.name.begin(), name.name.end());
              full.resize(full.size() + 2, 0);
              if (IsExcludedName(full.data(), uint32_t(folder.size()), uint32_t(name.name.size()), false)) continue;
            }
            where = folder + name.name;
            reached = true;
            break;
          }
        }
        if (!reached) continue;
      }
      const size_t units = std::min<size_t>(where.size(), kClonePathChars - 1);
      memcpy(path, where.data(), units * sizeof(wchar_t));
      path[units] = 0;
      LeftOut(n, why);
    }
  } catch (const std::bad_alloc&) {
    NtfsLogErrorCode("NTFS left-out check - allocate buffer fail", 1450);
  }
  path[c.pathStart_] = 0;
}
