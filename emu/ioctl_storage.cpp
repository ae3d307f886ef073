// Answers of the storage I/O controls: geometry, length, device number, storage properties, volume
// extents, mount-device name, SCSI address, and the few media and volume controls around them.
#include "emu/ioctl.h"

#include <winioctl.h>
#include <ntddscsi.h>
#include <cstring>

namespace emu {
// StorageDeviceSeekPenaltyProperty (Windows 7 on), which older headers lack.
constexpr uint32_t kSeekPenaltyProperty = 7;

namespace {

// The mount-manager device-name query, registered below with MountDevName.
const DWORD kMountDevQueryDeviceName = 0x4D0008;
// Also the count returned when the name does not fit, so a short reply still carries the length
// field that tells the caller how many name bytes to allow for.
const DWORD kMountDevNameSize = 4;  // MOUNTDEV_NAME: u16 length and one character

// These fail the build if the headers' layouts differ from the sizes and hand-written offsets
// below, such as the 8-byte head and 24-byte extents in VolumeExtents.
static_assert(sizeof(DISK_GEOMETRY) == 24, "DISK_GEOMETRY layout");
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12, "STORAGE_DEVICE_NUMBER layout");
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12, "STORAGE_PROPERTY_QUERY layout");
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32, "VOLUME_DISK_EXTENTS layout");
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144, "PARTITION_INFORMATION_EX layout");

// Reports a fixed 255-head, 63-sector translation whatever the disk, so only the cylinder count
// follows the disk's size.
DWORD Geometry(IoctlCall& c) {
  if (c.outSize < sizeof(DISK_GEOMETRY)) return ERROR_INSUFFICIENT_BUFFER;
  Disk& d = *DiskOf(c.device);
  DISK_GEOMETRY g = {};
  g.BytesPerSector = d.sectorSize;
  g.SectorsPerTrack = 63;
  g.TracksPerCylinder = 255;
  // Whole cylinders only, remainder dropped: with 512-byte sectors a cylinder is 255 * 63 * 512 =
  // 8,225,280 bytes, so a 1,073,741,824-byte disk gives 130 cylinders.
  g.Cylinders.QuadPart = static_cast<LONGLONG>(d.size / (uint64_t(255) * 63 * d.sectorSize));
  g.MediaType = d.removable ? RemovableMedia : FixedMedia;
  memcpy(c.out, &g, sizeof g);
  c.returned = sizeof g;
  return 0;
}

DWORD GeometryEx(IoctlCall& c) {
  // Geometry and disk size; the partition and detection records Windows may append are left out.
  const DWORD size = sizeof(DISK_GEOMETRY) + 8;
  if (c.outSize < size) return ERROR_INSUFFICIENT_BUFFER;
  // The copy shares the out pointer, so Geometry writes into the same buffer; it passes its size
  // check because outSize is at least 32 here, and only its returned count is discarded, replaced
  // below.
  IoctlCall inner = c;
  Geometry(inner);
  // The disk size follows the 24-byte geometry, making a 32-byte reply.
  Set64(c.out + sizeof(DISK_GEOMETRY), DiskOf(c.device)->size);
  c.returned = size;
  return 0;
}

DWORD Length(IoctlCall& c) {
  Disk& d = *DiskOf(c.device);
  // Checked before the buffer size, so a disk flagged this way fails even when the caller's buffer
  // is too small. On a volume handle the flag still comes from the disk DiskOf returns.
  if (d.lengthQueryFails) return ERROR_INVALID_FUNCTION;
  if (c.outSize < 8) return ERROR_INSUFFICIENT_BUFFER;
  // A volume handle gets the sum of its extent lengths, a disk handle the whole disk size.
  Set64(c.out, c.device.volume ? c.device.volume->Length() : d.size);
  c.returned = 8;
  return 0;
}

DWORD DeviceNumber(IoctlCall& c) {
  if (c.outSize < sizeof(STORAGE_DEVICE_NUMBER)) return ERROR_INSUFFICIENT_BUFFER;
  // A volume over several disks has no one disk to name.
  if (c.device.volume && c.device.volume->extents.size() != 1) return ERROR_INVALID_FUNCTION;
  Disk& d = *DiskOf(c.device);
  STORAGE_DEVICE_NUMBER n = {};
  n.DeviceType = d.deviceClass == DeviceClass::Cdrom ? FILE_DEVICE_CD_ROM : FILE_DEVICE_DISK;
  n.DeviceNumber = d.deviceNumber;
  // Any volume reports partition 1; the whole disk reports 0.
  n.PartitionNumber = c.device.volume ? 1 : 0;
  memcpy(c.out, &n, sizeof n);
  c.returned = sizeof n;
  return 0;
}

// STORAGE_DEVICE_DESCRIPTOR: the fixed part, then vendor, product, revision and serial texts.
DWORD DeviceDescriptor(IoctlCall& c, Disk& d) {
  // The texts start right after the fixed fields; with Version, Size, four flag bytes and six
  // 32-bit fields that is offset 36.
  const DWORD fixed = offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties);
  std::string texts[4] = {d.vendor, d.product, d.revision, d.serial};
  BYTE buffer[1024] = {};
  DWORD at = fixed;
  DWORD offsets[4];
  for (int i = 0; i < 4; ++i) {
    offsets[i] = at;
    // Each text keeps its terminating NUL, so an empty text still takes one byte and its offset
    // points at an empty string; vendor "ABC" sits at 36 and the product then starts at 40.
    memcpy(buffer + at, texts[i].c_str(), texts[i].size() + 1);
    at += static_cast<DWORD>(texts[i].size()) + 1;
  }
  Set32(buffer + 0, sizeof(STORAGE_DEVICE_DESCRIPTOR));  // Version
  Set32(buffer + 4, at);                                 // Size
  buffer[8] = d.deviceClass == DeviceClass::Cdrom ? 5 : 0;  // DeviceType (SCSI peripheral type)
  buffer[10] = d.removable ? 1 : 0;
  Set32(buffer + 12, offsets[0]);
  Set32(buffer + 16, offsets[1]);
  Set32(buffer + 20, offsets[2]);
  Set32(buffer + 24, offsets[3]);
  Set32(buffer + 28, d.busType);
  // RawPropertiesLength covers only the texts, at - fixed.
  Set32(buffer + 32, at - fixed);
  // Eight bytes hold Version and Size, enough for a caller to learn the full length and ask again;
  // the descriptor is built before this check but copies nothing when it fails.
  if (c.outSize < 8) return ERROR_INSUFFICIENT_BUFFER;
  // Windows fills as much as fits; Size tells the caller what the whole descriptor needs.
  c.returned = c.outSize < at ? c.outSize : at;
  memcpy(c.out, buffer, c.returned);
  return 0;
}

DWORD AdapterDescriptor(IoctlCall& c, Disk& d) {
  if (c.outSize < 8) return ERROR_INSUFFICIENT_BUFFER;
  // Fixed adapter limits; only the bus type comes from the disk. A short buffer, down to 8 bytes,
  // gets the leading part as with the device descriptor.
  STORAGE_ADAPTER_DESCRIPTOR a = {};
  a.Version = a.Size = sizeof a;
  a.MaximumTransferLength = 128 * 1024;
  a.MaximumPhysicalPages = 33;
  a.AlignmentMask = 1;
  a.BusType = static_cast<BYTE>(d.busType);
  c.returned = c.outSize < sizeof a ? c.outSize : sizeof a;
  memcpy(c.out, &a, c.returned);
  return 0;
}

DWORD QueryProperty(IoctlCall& c) {
  if (c.inSize < sizeof(STORAGE_PROPERTY_QUERY)) return ERROR_INVALID_PARAMETER;
  // PropertyId is at offset 0 and QueryType at 4 of the query.
  uint32_t property = Get32(c.in), type = Get32(c.in + 4);
  Disk& d = *DiskOf(c.device);
  if (property == kSeekPenaltyProperty) {
    // Negative means the disk is set to not know the property; otherwise zero or nonzero picks
    // IncursSeekPenalty.
    const int seeks = d.SeekPenaltyAnswer();
    if (seeks < 0) return ERROR_INVALID_FUNCTION;  // as a system or driver that does not know it
    // An existence query succeeds with nothing written and returned left as the call set it.
    if (type == PropertyExistsQuery) return 0;
    if (type != PropertyStandardQuery) return ERROR_INVALID_PARAMETER;
    // DEVICE_SEEK_PENALTY_DESCRIPTOR: Version, Size, IncursSeekPenalty.
    BYTE answer[12] = {};
    Set32(answer, sizeof answer);
    Set32(answer + 4, sizeof answer);
    answer[8] = seeks ? 1 : 0;
    c.returned = c.outSize < sizeof answer ? c.outSize : sizeof answer;
    memcpy(c.out, answer, c.returned);
    return 0;
  }
  // Only the device and adapter descriptors besides seek penalty; every other property id is
  // refused before the query type is looked at.
  if (property != StorageDeviceProperty && property != StorageAdapterProperty) return ERROR_NOT_SUPPORTED;
  if (type == PropertyExistsQuery) return 0;
  if (type != PropertyStandardQuery) return ERROR_INVALID_PARAMETER;
  return property == StorageDeviceProperty ? DeviceDescriptor(c, d) : AdapterDescriptor(c, d);
}

DWORD VolumeExtents(IoctlCall& c) {
  Volume* v = c.device.volume;
  if (!v) return ERROR_INVALID_FUNCTION;
  // Eight bytes of count and padding, then 24 per extent, but never below the struct, which holds
  // one extent: two extents need 56 bytes, zero extents still need 32.
  DWORD need = 8 + 24 * static_cast<DWORD>(v->extents.size());
  if (need < sizeof(VOLUME_DISK_EXTENTS)) need = sizeof(VOLUME_DISK_EXTENTS);
  if (c.outSize < sizeof(VOLUME_DISK_EXTENTS)) return ERROR_INSUFFICIENT_BUFFER;
  // Zeroes only the bytes about to be answered, so extent padding reads as zero.
  memset(c.out, 0, c.outSize < need ? c.outSize : need);
  Set32(c.out, static_cast<uint32_t>(v->extents.size()));
  // With two extents and a 32-byte buffer the caller gets the count 2, returned 32 and
  // ERROR_MORE_DATA.
  if (c.outSize < need) {
    // Windows answers the count alone and asks for a larger buffer.
    c.returned = sizeof(VOLUME_DISK_EXTENTS);
    return ERROR_MORE_DATA;
  }
  for (size_t i = 0; i < v->extents.size(); ++i) {
    // Each extent: disk number at 0, four bytes of padding, starting offset at 8, length at 16.
    BYTE* e = c.out + 8 + 24 * i;
    Set32(e, v->extents[i].disk->deviceNumber);
    Set64(e + 8, v->extents[i].offset);
    Set64(e + 16, v->extents[i].length);
  }
  c.returned = need;
  return 0;
}

DWORD MountDevName(IoctlCall& c) {
  // A buffer too small for even the length field is a parameter error, not a more-data answer.
  if (c.outSize < kMountDevNameSize) return ERROR_INVALID_PARAMETER;
  std::wstring name;
  if (c.device.volume) name = L"\\Device\\HarddiskVolume" + std::to_wstring(c.device.volume->number);
  else name = L"\\Device\\Harddisk" + std::to_wstring(c.device.disk->deviceNumber) + L"\\DR" +
              std::to_wstring(c.device.disk->deviceNumber);
  // Name bytes without a terminator: volume 3 gives "\Device\HarddiskVolume3", 23 characters, 46
  // bytes, so 48 bytes of output are needed.
  DWORD bytes = static_cast<DWORD>(name.size() * 2);
  // Written before the size check so a short reply still says how long the name is.
  Set16(c.out, static_cast<uint16_t>(bytes));
  if (c.outSize < 2 + bytes) {
    c.returned = kMountDevNameSize;
    return ERROR_MORE_DATA;
  }
  memcpy(c.out + 2, name.data(), bytes);
  c.returned = 2 + bytes;
  return 0;
}

DWORD ScsiAddress(IoctlCall& c) {
  if (c.device.volume) return ERROR_INVALID_FUNCTION;
  if (c.outSize < sizeof(SCSI_ADDRESS)) return ERROR_INSUFFICIENT_BUFFER;
  Disk& d = *c.device.disk;
  // Length, port, path, target and LUN in the struct's field order.
  SCSI_ADDRESS a = {sizeof(SCSI_ADDRESS), d.scsiPort, d.scsiPath, d.scsiTarget, d.scsiLun};
  memcpy(c.out, &a, sizeof a);
  c.returned = sizeof a;
  return 0;
}

DWORD CheckVerify(IoctlCall& c) {
  // Only a volume without media is not ready; disk handles always succeed.
  if (c.device.volume && !c.device.volume->media) return ERROR_NOT_READY;
  return 0;
}

DWORD IsWritable(IoctlCall& c) {
  // A volume handle answers for the disk DiskOf gives it.
  Disk& d = *DiskOf(c.device);
  return d.writeProtected ? ERROR_WRITE_PROTECT : 0;
}

// Controls accepted without any effect on the state.
DWORD Succeed(IoctlCall&) { return 0; }

DWORD VolumeOnly(IoctlCall& c) { return c.device.volume ? 0 : ERROR_INVALID_FUNCTION; }

DWORD LockVolumeCall(IoctlCall& c) { return c.device.volume ? LockVolume(*c.device.volume, c.handle) : ERROR_INVALID_FUNCTION; }

DWORD UnlockVolumeCall(IoctlCall& c) {
  if (!c.device.volume) return ERROR_INVALID_FUNCTION;
  // Only the handle that took the lock may release it.
  if (c.device.volume->lockedBy != c.handle) return ERROR_NOT_LOCKED;
  UnlockVolume(*c.device.volume, c.handle);
  return 0;
}

}  // namespace

void RegisterStorageIoctls() {
  RegisterIoctl(IOCTL_DISK_GET_DRIVE_GEOMETRY, Geometry);
  RegisterIoctl(IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, GeometryEx);
  // The CD-ROM geometry control shares the disk geometry answer.
  RegisterIoctl(0x2404C /* IOCTL_CDROM_GET_DRIVE_GEOMETRY */, Geometry);
  RegisterIoctl(IOCTL_DISK_GET_LENGTH_INFO, Length);
  RegisterIoctl(IOCTL_STORAGE_GET_DEVICE_NUMBER, DeviceNumber);
  RegisterIoctl(IOCTL_STORAGE_QUERY_PROPERTY, QueryProperty);
  RegisterIoctl(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, VolumeExtents);
  RegisterIoctl(kMountDevQueryDeviceName, MountDevName);
  RegisterIoctl(IOCTL_SCSI_GET_ADDRESS, ScsiAddress);
  RegisterIoctl(IOCTL_STORAGE_CHECK_VERIFY, CheckVerify);
  RegisterIoctl(IOCTL_STORAGE_CHECK_VERIFY2, CheckVerify);
  RegisterIoctl(IOCTL_DISK_IS_WRITABLE, IsWritable);
  RegisterIoctl(IOCTL_DISK_UPDATE_PROPERTIES, Succeed);
  RegisterIoctl(FSCTL_LOCK_VOLUME, LockVolumeCall);
  RegisterIoctl(FSCTL_UNLOCK_VOLUME, UnlockVolumeCall);
  RegisterIoctl(FSCTL_DISMOUNT_VOLUME, VolumeOnly);
  RegisterIoctl(FSCTL_ALLOW_EXTENDED_DASD_IO, Succeed);
}

}  // namespace emu
