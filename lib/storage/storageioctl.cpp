// The storage I/O controls behind typed functions.
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"
#include "lib/storage/storageioctl.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/textutil.h"
#include "lib/os/osentries.h"

namespace {

const DWORD kMountDevQueryDeviceName = 0x4D0008;
const DWORD kMountDevNameBytes = 1028;
// 40 bytes covers every fixed descriptor field read below (size at 4, vendor and product offsets
// at 12 and 16, bus type at 28). The size field then says whether a second, larger query is
// needed.
const DWORD kDescriptorFirstTry = 40;
// The bytes before the first partition entry; the static_assert below pins this at 48.
const DWORD kLayoutHeader = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);

// These sizes pin the fixed byte offsets used below, such as out+8 and out+16 in GetPartitionInfo
// and 32-byte entries in SetDriveLayout, to the system's structure layouts.
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12, "STORAGE_DEVICE_NUMBER");
static_assert(sizeof(DISK_GEOMETRY) == 24, "DISK_GEOMETRY");
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144, "PARTITION_INFORMATION_EX");
static_assert(sizeof(PARTITION_INFORMATION) == 32, "PARTITION_INFORMATION");
static_assert(kLayoutHeader == 48, "DRIVE_LAYOUT_INFORMATION_EX header");
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32, "VOLUME_DISK_EXTENTS");
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12, "STORAGE_PROPERTY_QUERY");
static_assert(sizeof(SCSI_ADDRESS) == 8, "SCSI_ADDRESS");

// Both INVALID_HANDLE_VALUE and null are refused.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// One control; 0 or the error (2 when the system gives none).
int Control(HANDLE h, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned = nullptr) {
  DWORD got = 0;
  // *returned is written on both the success and the failure path, so a caller can still see the
  // count the system reported with an error.
  if (OsDeviceIoControl(h, code, in, inSize, out, outSize, &got, nullptr)) {
    if (returned)
      *returned = got;
    return 0;
  }
  if (returned)
    *returned = got;
  // LastErrorOr2 keeps a failure from ever reading as 0, which callers treat as success.
  return static_cast<int>(LastErrorOr2());
}

// A descriptor text at offset, never read past the descriptor's size.
size_t BoundedLength(const uint8_t* descriptor, uint32_t offset) {
  // The size field at offset 4 bounds the scan. Example: size 60 and offset 50 with no NUL gives
  // at most 10.
  uint32_t size = Get32(descriptor + 4);
  size_t n = 0;
  while (offset + n < size && descriptor[offset + n])
    ++n;
  return n;
}

}  // namespace

DWORD LastErrorOr2() {
  DWORD e = GetLastError();
  return e ? e : ERROR_FILE_NOT_FOUND;
}

int GetStorageDeviceNumber(HANDLE h, STORAGE_DEVICE_NUMBER* out) {
  // These defaults are what the caller sees when the handle is invalid.
  out->DeviceType = 0;
  out->DeviceNumber = static_cast<DWORD>(-1);
  out->PartitionNumber = 0;
  if (!Valid(h))
    return ERROR_FILE_NOT_FOUND;
  return Control(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, out, sizeof *out);
}

int GetDiskDeviceNumber(HANDLE h) {
  STORAGE_DEVICE_NUMBER n;
  if (GetStorageDeviceNumber(h, &n) != 0 || n.DeviceType != FILE_DEVICE_DISK)
    return -1;
  return static_cast<int>(n.DeviceNumber);
}

int GetDiskNumberOfHandle(HANDLE h) {
  STORAGE_DEVICE_NUMBER n;
  // A device that answers but is not a disk yields -1 at once; only a failed query falls back to
  // the volume's extents.
  if (GetStorageDeviceNumber(h, &n) == 0)
    return n.DeviceType == FILE_DEVICE_DISK ? static_cast<int>(n.DeviceNumber) : -1;
  int error = 0;
  zerk::HeapBlock<VOLUME_DISK_EXTENTS> extents(GetVolumeDiskExtents(h, &error));
  if (!extents)
    return -1;
  // A volume with no extents gives -1. A spanned volume reports the disk of its first extent only.
  return extents->NumberOfDiskExtents ? static_cast<int>(extents->Extents[0].DiskNumber) : -1;
}

int GetDriveGeometry(HANDLE h, DISK_GEOMETRY* out) {
  memset(out, 0, sizeof *out);
  if (!Valid(h))
    return ERROR_FILE_NOT_FOUND;
  return Control(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, out, sizeof *out);
}

uint32_t GetHandleSectorSize(HANDLE h) {
  DISK_GEOMETRY g;
  return GetDriveGeometry(h, &g) == 0 ? g.BytesPerSector : 0;
}

int GetCdromDriveGeometry(HANDLE h, DISK_GEOMETRY* out) {
  memset(out, 0, sizeof *out);
  if (!Valid(h))
    return ERROR_FILE_NOT_FOUND;
  return Control(h, 0x2404C /* IOCTL_CDROM_GET_DRIVE_GEOMETRY */, nullptr, 0, out, sizeof *out);
}

int GetDiskLength(HANDLE h, int64_t* out) {
  int64_t length = 0;
  if (!Valid(h))
    return ERROR_FILE_NOT_FOUND;
  int error = Control(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length);
  // On failure *out is left as the caller had it.
  if (error == 0)
    *out = length;
  return error;
}

int GetPartitionInfoEx(HANDLE h, PARTITION_INFORMATION_EX* out) {
  // A null out pointer is passed with size 0 instead of being dereferenced.
  return Control(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, out, out ? sizeof *out : 0);
}

int GetPartitionInfo(HANDLE h, uint64_t* offset, uint64_t* length) {
  uint8_t out[144] = {};
  // Control returns 0 on success. StartingOffset and PartitionLength sit at 8 and 16 in the EX
  // form, and at 0 and 8 in the older 32-byte form.
  if (!Control(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, out, sizeof out)) {
    if (offset) *offset = Get64(out + 8);
    if (length) *length = Get64(out + 16);
    return 0;
  }
  // Before XP only the older request exists; its error is the one reported.
  int error = Control(h, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, out, 32);
  if (!error) {
    if (offset) *offset = Get64(out);
    if (length) *length = Get64(out + 8);
  }
  return error;
}

int LockVolume(HANDLE h) { return Control(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0); }

int DismountVolume(HANDLE h) { return Control(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0); }

int QueryDriveLayoutEx(HANDLE h, void* buffer, DWORD size) {
  return Control(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer, size);
}

DRIVE_LAYOUT_INFORMATION_EX* GetDriveLayoutEx(HANDLE h, int* error) {
  *error = 0;
  if (!Valid(h)) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // Room for 4, 8, 12, ... entries until the layout fits.
  for (DWORD entries = 4;; entries += 4) {
    // Example: 4 entries need 48 + 4×144 = 624 bytes, and 8 entries need 1200. The loop ends only
    // on success, on an allocation failure, or on an error other than ERROR_INSUFFICIENT_BUFFER.
    DWORD size = kLayoutHeader + entries * sizeof(PARTITION_INFORMATION_EX);
    zerk::HeapBlock<DRIVE_LAYOUT_INFORMATION_EX> buffer(
        static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(calloc(1, size)));
    if (!buffer) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    *error = QueryDriveLayoutEx(h, buffer.get(), size);
    if (*error == 0)
      return buffer.release();
    if (*error != ERROR_INSUFFICIENT_BUFFER)
      return nullptr;
  }
}

int SetDriveLayout(HANDLE h, const DRIVE_LAYOUT_INFORMATION* layout) {
  // An 8-byte header plus 32 bytes per entry. PartitionCount is trusted as given, so the layout
  // must really hold that many entries.
  DWORD size = 8 + 32 * layout->PartitionCount;
  return Control(h, IOCTL_DISK_SET_DRIVE_LAYOUT, const_cast<DRIVE_LAYOUT_INFORMATION*>(layout), size, nullptr, 0);
}

int DeleteDriveLayout(HANDLE h) { return Control(h, IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0); }

VOLUME_DISK_EXTENTS* GetVolumeDiskExtents(HANDLE h, int* error) {
  *error = 0;
  if (!Valid(h)) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  using Extents = zerk::HeapBlock<VOLUME_DISK_EXTENTS>;
  Extents extents(static_cast<VOLUME_DISK_EXTENTS*>(calloc(1, sizeof(VOLUME_DISK_EXTENTS))));
  if (!extents) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  *error = Control(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents.get(), sizeof(VOLUME_DISK_EXTENTS));
  // The first buffer has room for one extent. Example: a count of 3 gets 96 bytes, where 8 + 3×24
  // = 80 are needed.
  if (*error == ERROR_MORE_DATA) {
    // The first answer carries the count; the room needed is 8 + 24 per extent, which 32 per extent
    // always covers.
    DWORD count = extents->NumberOfDiskExtents;
    // A count of 0 still gets 32 bytes, so the retry never asks with an empty buffer.
    DWORD size = 32 * (count ? count : 1);
    extents = Extents(static_cast<VOLUME_DISK_EXTENTS*>(calloc(1, size)));
    if (!extents) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    *error = Control(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents.get(), size);
  }
  if (*error)
    return nullptr;
  return extents.release();
}

int GetVolumeDiskExtent(HANDLE h, int* disk, int64_t* start, int64_t* length) {
  int error = 0;
  zerk::HeapBlock<VOLUME_DISK_EXTENTS> extents(GetVolumeDiskExtents(h, &error));
  if (!extents)
    return error;
  // Zero extents and spanned volumes (two or more) are both reported as 2.
  if (extents->NumberOfDiskExtents != 1)
    return ERROR_FILE_NOT_FOUND;
  if (disk)
    *disk = static_cast<int>(extents->Extents[0].DiskNumber);
  if (start)
    *start = extents->Extents[0].StartingOffset.QuadPart;
  if (length)
    *length = extents->Extents[0].ExtentLength.QuadPart;
  return 0;
}

uint8_t* QueryMountDevName(HANDLE h) {
  zerk::HeapBlock<uint8_t> name(static_cast<uint8_t*>(calloc(1, kMountDevNameBytes)));
  if (!name)
    return nullptr;
  // The last two bytes stay zero, so the name is always terminated.
  if (Control(h, kMountDevQueryDeviceName, nullptr, 0, name.get(), kMountDevNameBytes - 2) != 0)
    return nullptr;
  return name.release();
}

int QueryStorageProperty(HANDLE h, DWORD propertyId, DWORD queryType, void* out, DWORD size, DWORD* returned) {
  // The query is zeroed, so AdditionalParameters goes out as zero.
  STORAGE_PROPERTY_QUERY query = {};
  query.PropertyId = static_cast<STORAGE_PROPERTY_ID>(propertyId);
  query.QueryType = static_cast<STORAGE_QUERY_TYPE>(queryType);
  DWORD got = 0;
  int error = Control(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out, size, &got);
  if (returned)
    *returned = got;
  return error;
}

int QuerySeekPenalty(HANDLE h, bool* seeks) {
  // DEVICE_SEEK_PENALTY_DESCRIPTOR (StorageDeviceSeekPenaltyProperty, 7): Version, Size, IncursSeekPenalty.
  uint8_t answer[12] = {};
  DWORD returned = 0;
  const int error = QueryStorageProperty(h, 7, PropertyStandardQuery, answer, sizeof answer, &returned);
  if (error != 0)
    return error;
  // IncursSeekPenalty is the byte at offset 8, so fewer than 9 returned bytes means the flag never
  // arrived.
  if (returned < 9)
    return ERROR_INVALID_DATA;
  *seeks = answer[8] != 0;
  return 0;
}

uint8_t* AllocStorageProperty(HANDLE h, DWORD propertyId, DWORD queryType, DWORD size, DWORD* returned, int* error) {
  if (!Valid(h)) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // A size of 0 still allocates 1 byte, so calloc(1, 0) returning null cannot read as out of
  // memory.
  zerk::HeapBlock<uint8_t> buffer(static_cast<uint8_t*>(calloc(1, size ? size : 1)));
  if (!buffer) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  *error = QueryStorageProperty(h, propertyId, queryType, buffer.get(), size, returned);
  if (*error)
    return nullptr;
  return buffer.release();
}

uint8_t* QueryStorageDeviceDescriptor(HANDLE h) {
  DWORD returned = 0;
  int error = 0;
  zerk::HeapBlock<uint8_t> d(
      AllocStorageProperty(h, StorageDeviceProperty, PropertyStandardQuery, kDescriptorFirstTry, &returned, &error));
  if (!d)
    return nullptr;
  // Example: the first 40-byte try returns a size field of 120, so the whole query is made again
  // with 120 bytes.
  if (returned >= 8 && Get32(d.get() + 4) > returned) {
    DWORD size = Get32(d.get() + 4);
    if (size > 64 * 1024)
      return nullptr;  // no descriptor is that large; a device that says so is not believed
    d.reset(AllocStorageProperty(h, StorageDeviceProperty, PropertyStandardQuery, size, &returned, &error));
    if (!d)
      return nullptr;
  }
  // The size field is cut to the bytes really returned, so every later read stays inside the copy.
  if (returned < 8 || Get32(d.get() + 4) > returned) {
    // Example: 30 bytes returned against a size field of 120 rewrite the size field to 30.
    uint32_t valid = returned;
    memcpy(d.get() + 4, &valid, 4);
  }
  return d.release();
}

bool GetScsiAddress(HANDLE h, SCSI_ADDRESS* out) {
  if (!Valid(h))
    return false;
  return Control(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, out, sizeof *out) == 0;
}

namespace {

// The 64-bit offset is split across Offset and OffsetHigh of the OVERLAPPED.
int Transfer(HANDLE h, uint64_t offset, DWORD count, void* buffer, bool write) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  BOOL ok = write ? OsWriteFile(h, buffer, count, &done, &ov) : OsReadFile(h, buffer, count, &done, &ov);
  if (!ok)
    return static_cast<int>(GetLastError());
  return done == count ? 0 : ERROR_HANDLE_EOF;
}

}  // namespace

int ReadAtOffset(HANDLE h, uint64_t offset, DWORD count, void* buffer) { return Transfer(h, offset, count, buffer, false); }

int WriteAtOffset(HANDLE h, uint64_t offset, DWORD count, const void* buffer) {
  return Transfer(h, offset, count, const_cast<void*>(buffer), true);
}

uint8_t GetDescriptorRemovable(const uint8_t* d) { return d ? d[10] : 0; }

uint32_t GetDescriptorBusType(const uint8_t* d) { return d ? Get32(d + 28) : 0; }

uint32_t GetDescriptorVendorOffset(const uint8_t* d) {
  if (!d)
    return 0;
  uint32_t offset = Get32(d + 12);
  // An offset of 0 and an offset at or past the size both come back as 0, so callers test a single
  // value for "absent".
  return offset < Get32(d + 4) ? offset : 0;
}

uint32_t GetDescriptorProductOffset(const uint8_t* d) {
  if (!d)
    return 0;
  uint32_t offset = Get32(d + 16);
  return offset < Get32(d + 4) ? offset : 0;
}

const char* FormatDescriptorVendorProduct(const uint8_t* d) {
  uint32_t vendor = GetDescriptorVendorOffset(d), product = GetDescriptorProductOffset(d);
  if (!vendor && !product)
    return nullptr;
  const size_t kBytes = 2048;
  char* out = GetScratchBuffer(kBytes);
  if (!out)
    return nullptr;
  size_t at = 0;
  auto add = [&](uint32_t offset) {
    size_t n = BoundedLength(d, offset);
    // Each text is capped at 1022 bytes: 1022 + space + 1022 + NUL = 2046, which fits the
    // 2048-byte buffer.
    if (n > kBytes / 2 - 2)
      n = kBytes / 2 - 2;
    memcpy(out + at, d + offset, n);
    at += n;
  };
  if (vendor)
    add(vendor);
  if (vendor && product)
    out[at++] = ' ';
  if (product)
    add(product);
  out[at] = '\0';
  return out;
}

const char* GetDeviceTypeName(DWORD type) {
  switch (type) {
    // The cases are the system's FILE_DEVICE_* numbers for CD-ROM, disk and DVD.
    case 2: return "CD Rom";
    case 7: return "Disk";
    case 0x33: return "DVD";
    default: return "Unknown";
  }
}

const char* GetBusTypeName(DWORD bus) {
  static const char* const kNames[] = {"Unknown", "SCSI", "ATAPI", "ATA", "1394", "SSA", "Fibre", "USB", "RAID",
                                       "iSCSI", "SAS", "SATA", "SD", "MMC", "Virtual", "FileBackedVirtual",
                                       "Spaces", "Nvme"};
  // The 18 names follow the order of STORAGE_BUS_TYPE, so values 0 through 17 index the table and
  // anything larger is "Unknown".
  return bus < sizeof kNames / sizeof kNames[0] ? kNames[bus] : "Unknown";
}
