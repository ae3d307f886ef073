// Volume I/O of the copy engine on a drive's locked volume handle.
#include <cstdlib>
#include <cstring>

#include "bayrunner/engine/copyengine.h"
#include "clone/core/filesystemkind.h"
#include "lib/base/heapblock.h"
#include "lib/storage/storageioctl.h"

namespace {
// The largest single transfer that ReadVolume and WriteVolume hand to the offset I/O, which is 1
// MiB.
constexpr uint32_t kPiece = 0x100000;
}

// Reads in pieces of at most kPiece and stops at the first nonzero error, so pieces read before it
// stay in buffer. Example: 2.5 MiB is read as 1, 1 and 0.5 MiB. A zero length returns 0 with no
// I/O.
int ReadVolume(CopyDrive* drive, uint64_t offset, void* buffer, uint32_t length) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (uint32_t done = 0; done < length;) {
    uint32_t n = length - done < kPiece ? length - done : kPiece;
    int e = ReadAtOffset(drive->volume, offset + done, n, p + done);
    if (e) return e;
    done += n;
  }
  return 0;
}

int WriteVolume(CopyDrive* drive, uint64_t offset, const void* buffer, uint32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  for (uint32_t done = 0; done < length;) {
    uint32_t n = length - done < kPiece ? length - done : kPiece;
    int e = WriteAtOffset(drive->volume, offset + done, n, p + done);
    if (e) return e;
    done += n;
  }
  return 0;
}

int ReadDriveBootSector(CopyDrive* drive, uint8_t** sector, uint32_t* bytes) {
  *sector = nullptr;
  // A drive with no bay, or a bay with no known sector size, yields success with a null sector, so
  // callers must check *sector.
  CopyBay* bay = drive->bay >= 0 ? CopyBayAt(drive->bay) : nullptr;
  if (!bay || !bay->sectorBytes) return 0;
  zerk::HeapBlock<uint8_t> s(static_cast<uint8_t*>(calloc(1, bay->sectorBytes)));
  if (!s) return ERROR_NO_SYSTEM_RESOURCES;
  int e = ReadVolume(drive, 0, s.get(), bay->sectorBytes);
  // A boot sector whose file system kind differs from the drive's recorded kind fails with 1.
  if (!e && BootSectorFileSystemKind(s.get(), bay->sectorBytes) != drive->kind) e = 1;
  if (e) return e;
  *sector = s.release();
  *bytes = bay->sectorBytes;
  return 0;
}

namespace {
int Covering(CopyDrive* drive, uint64_t offset, uint32_t length, const void* data, void* out) {
  CopyBay* bay = drive->bay >= 0 ? CopyBayAt(drive->bay) : nullptr;
  // Falls back to 512-byte sectors when the bay or its sector size is unknown.
  const uint32_t s = bay && bay->sectorBytes ? bay->sectorBytes : 512;
  const uint64_t first = offset / s * s;
  const uint64_t end = (offset + length + s - 1) / s * s;
  // Requests already on sector bounds go straight through. Others are read, patched and written
  // back over the sectors that cover them. Example with 512-byte sectors, offset 700 and length
  // 100: first is 512 and end is 1024, so one sector is read, its bytes 188 to 287 are patched,
  // and the sector is written back.
  if (first == offset && end == offset + length)
    return data ? WriteVolume(drive, offset, data, length) : ReadVolume(drive, offset, out, length);
  zerk::HeapBlock<uint8_t> span(static_cast<uint8_t*>(malloc(size_t(end - first))));
  if (!span) return ERROR_NO_SYSTEM_RESOURCES;
  int e = ReadVolume(drive, first, span.get(), uint32_t(end - first));
  if (!e) {
    if (data) {
      memcpy(span.get() + (offset - first), data, length);
      e = WriteVolume(drive, first, span.get(), uint32_t(end - first));
    } else {
      memcpy(out, span.get() + (offset - first), length);
    }
  }
  return e;
}
}  // namespace

int ReadVolumeBytes(CopyDrive* drive, uint64_t offset, void* buffer, uint32_t length) {
  return Covering(drive, offset, length, nullptr, buffer);
}

int WriteVolumeBytes(CopyDrive* drive, uint64_t offset, const void* buffer, uint32_t length) {
  return Covering(drive, offset, length, buffer, nullptr);
}
