#pragma once
// The device emulator's model of the machine: disks backed by image files, volumes on them, the open
// handles, and the registrations for device-change messages. One instance per process, guarded by one
// lock; functions that send window messages release it first.
#include <windows.h>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace emu {

enum class DeviceClass { Disk, Cdrom };

struct Disk {
  std::string name;             // the bench's name for it
  DeviceClass deviceClass = DeviceClass::Disk;
  std::wstring image;           // image file path
  uint32_t sectorSize = 512;
  uint32_t busType = 7;         // STORAGE_BUS_TYPE
  bool removable = false;
  std::string vendor, product, revision, serial;
  int deviceNumber = -1;
  std::string friendlyName, driverKey, instanceId;
  bool started = true, present = true, writeProtected = false;
  bool lengthQueryFails = false, readWriteOpenRefused = false;
  std::set<uint64_t> readErrors, writeErrors;  // LBAs
  uint64_t writeRate = 0;       // bytes a second the disk writes (0: as fast as its image); under the lock
  LONGLONG busyUntil = 0;       // performance-counter time its last paced write ends; under the lock
  // A spinning disk's costs (benchmarks, emu/README.md): a transfer that does not start where the disk's
  // last one ended first moves the arm (seekMs for the whole disk, less by the square root of the share
  // it crosses) and waits half a turn, or, skipping forward a little, lets the skipped bytes pass under
  // the head; then it takes its bytes at transferRate. One after the other, under the lock. With pace
  // off the costs are only counted.
  uint64_t seekMs = 0;
  uint64_t transferRate = 0;
  uint64_t rpm = 7200;
  bool pace = true;
  uint64_t spinEnd = UINT64_MAX; // byte offset where the last transfer ended
  LONGLONG spinUntil = 0;        // performance-counter time its last transfer ends
  // What the costs came to (model-file): transfers, those that did not follow the one before, seconds.
  uint64_t modelTransfers = 0, modelSeeks = 0;
  double modelSeconds = 0;
  // What the disk says of its seeks: the storage seek-penalty query ("auto": it seeks when it has a seek
  // time; "yes", "no"; "none": the query is not answered) and IDENTIFY's nominal rotation rate (-1:
  // 1 for a solid-state disk or one without a seek time, else rpm; 0: not reported).
  std::string seekPenalty = "auto";
  int rotation = -1;
  uint8_t scsiPort = 0, scsiPath = 0, scsiTarget = 0, scsiLun = 0;
  // The drive behind the disk, for ATA commands (emu/ata.cpp) and its USB bridge (emu/bridge.cpp).
  std::string inquiryCode;      // INQUIRY bytes 36-39 (a bridge's chip code or a dock's model code)
  uint32_t inquiryLength = 96;  // bytes the INQUIRY reply holds
  std::string bridge;           // vendor command set: jmicron, asmedia, pl2571, plx, sunplus; empty: none
  uint8_t bridgePort = 0;       // 0 or 0x10: the bridge port the drive sits on
  bool sat = true;              // answers ATA PASS-THROUGH(12)/(16)
  std::string model, firmware = "EMU1.0";
  bool ssd = false;
  // IDENTIFY word 217 as this disk answers it.
  uint16_t RotationWord() const { return rotation >= 0 ? uint16_t(rotation) : ssd || seekMs == 0 ? 1 : uint16_t(rpm); }
  // The seek-penalty query's answer: 1 seeks, 0 does not, -1 not answered.
  int SeekPenaltyAnswer() const {
    return seekPenalty == "yes" ? 1 : seekPenalty == "no" ? 0 : seekPenalty == "none" ? -1 : seekMs != 0 && !ssd;
  }
  bool smartExceeded = false;
  int dockBay = -1;             // two-bay dock: the bay query's index; -1 for no dock
  // Six-bay dock (emu/sixbay.cpp): the bay query's address byte, the dock the disk belongs to, the
  // mode last set, the copy request being assembled, and the fault switches.
  uint8_t dockAddress = 0;
  std::string dock;
  int dockMode = -1;
  bool dockSourceSet = false, dockTargetSet = false;
  uint8_t dockSourceAddress = 0, dockTargetAddress = 0;
  uint64_t dockSourceLba = 0, dockTargetLba = 0;
  int dockCopies = 0;           // copy starts seen
  int dockCopyFails = 0;        // the n-th copy start fails (0: none)
  std::string dockQueryFault;   // none, fail, short, wrong
  bool dockModeFails = false;
  uint8_t ataRegisters[7] = {}; // error, count, LBA low, mid, high, device, status of the last command
  // The bridge beyond its ATA path (emu/bridgevendor.cpp): one byte space for its register file
  // and memory (sparse, 0 where unset), the raw identification and status replies (empty: the
  // maker's), the SkyOTB unlock signature and state.
  std::map<uint32_t, BYTE> bridgeBytes;
  std::string bridgeId, bridgeStatus;
  std::string bridgeUnlock = "EMUSKY01";
  bool skyUnlocked = false;
  uint32_t skyArgument = 0;
  // Transfers reported short: opcode -> bytes (a bridge that reports less than it moved).
  std::map<BYTE, uint32_t> shortTransfer;
  // The drive's own command set (emu/scsidrive.cpp): which MODE SENSE forms it answers, the data
  // length its GET CONFIGURATION reports (-1: the true one), its tracks (start LBA, session) and
  // its buffer (READ/WRITE BUFFER, READ BUFFER CAPACITY), made on first use.
  bool modeSense6 = true, modeSense10 = true;
  int64_t configurationLength = -1;
  std::vector<std::pair<uint64_t, int>> tracks;
  uint32_t bufferSize = 0x10000;
  int64_t bufferBlank = -1;
  std::vector<BYTE> buffer;
  DWORD devInst = 0;
  DWORD parentDevInst = 1;
  HANDLE file = INVALID_HANDLE_VALUE;
  uint64_t size = 0;            // bytes, whole sectors of the image (or the bench's size)
  uint64_t benchSize = 0;       // the bench's size, 0 for the image's
  uint64_t imageSize = 0;

  std::string InterfacePath() const;  // with the "\\?\" prefix
  const GUID& InterfaceClass() const;
  const GUID& SetupClass() const;
  uint64_t Sectors() const { return size / sectorSize; }
};

struct Extent {
  Disk* disk = nullptr;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Volume {
  std::string name;
  std::vector<Extent> extents;
  std::string guidName;         // "\\?\Volume{...}\"
  char letter = 0;              // upper case, 0 for none
  std::string fileSystem = "NTFS", label;
  uint32_t serialNumber = 0;
  uint64_t freeBytes = 0;
  int64_t availableBytes = -1;  // what the caller's quota leaves; -1 for all the free bytes
  bool probe = false;           // file system, label, serial, size and free space read from the image
  bool media = true, present = true, started = true;
  int number = 0;               // \Device\HarddiskVolumeN
  bool mounted = false;         // a FUSE mount stands behind the letter: lock takes it down, unlock remounts
  bool freeFromImage = false;   // free space counted from the FAT on the image (fusefat reports 0)
  int lockBusy = 0;             // lock tries answered 5 before one succeeds; -1 for every try
  HANDLE lockedBy = nullptr;    // the handle holding FSCTL_LOCK_VOLUME
  DWORD devInst = 0;
  std::string instanceId;

  std::string InterfacePath() const;
  uint64_t Length() const;
  bool Present() const;         // its own flag and every disk under it present
};

// A node of the bench's USB tree (emu/usb.cpp): a host controller, a hub or a device.
enum class UsbKind { Controller = 1, Hub = 2, Device = 3 };

struct UsbPipe {
  uint8_t attributes = 2;       // bmAttributes: 0 control, 1 isochronous, 2 bulk, 3 interrupt
  uint16_t maxPacket = 512;
};

struct UsbNode {
  std::string name;
  UsbKind kind = UsbKind::Device;
  std::string parentName;
  UsbNode* parent = nullptr;    // null for a controller
  int port = 0;                 // on the parent hub (or on the controller's root hub)
  int ports = 4;                // a hub's (or a controller's root hub's) port count
  int hcd = -2;                 // a controller's n of \\.\HCDn; -1 for none (-2: not given)
  std::string rootHubName;      // a controller's answer to IOCTL_USB_GET_ROOT_HUB_NAME
  uint16_t vendorId = 0, productId = 0, bcdUsb = 0x200;
  bool lowSpeed = false;
  std::string manufacturer, product, serial;
  std::vector<UsbPipe> pipes;
  int openPipes = -1;           // reported NumberOfOpenPipes; -1 for the number of pipes
  bool brokenStrings = false;   // string descriptors come back with a length byte of 0
  bool deviceInterface = true;  // listed in the USB device interface class
  std::string diskName;         // the disk behind a device
  std::string driverKey, instanceId;
  DWORD devInst = 0;

  std::string InterfacePath() const;  // with the "\\?\" prefix; empty without an interface
  const GUID* InterfaceClass() const; // null without an interface
  DWORD ParentDevInst() const;
};

// One open device handle of the emulator.
struct OpenDevice {
  Disk* disk = nullptr;
  Volume* volume = nullptr;
  UsbNode* usb = nullptr;       // a USB controller or hub
  bool usbRootHub = false;      // usb is a controller opened by its root hub's name
  bool diskDriver = false;      // the Windows 9x disk driver
  bool ramCache = false;        // the RAM-cache driver's recorder (emu/ramcache.cpp)
  bool openDriver = false;      // the device-open driver, before its request names a device
  bool viaOpenDriver = false;   // a device reached through the device-open driver (emu/opendriver.cpp)
  bool write = false;
  uint64_t position = 0;
};

struct ClassKeyValues {
  std::string upperFilters, lowerFilters;  // blank-separated names
};

struct State {
  std::vector<std::unique_ptr<Disk>> disks;
  std::vector<std::unique_ptr<Volume>> volumes;
  std::map<HANDLE, OpenDevice> handles;
  std::map<std::string, ClassKeyValues> classKeys;  // by class name: disk, cdrom, volume
  std::vector<std::unique_ptr<UsbNode>> usbNodes;
  std::wstring tracePath, controlPath, benchFolder;
  std::wstring modelPath;  // model-file: each disk's costs, a line at every close
  // Snapshot copies opened so far (emu/shadowcopies.cpp); kept while the process lives.
  std::vector<std::unique_ptr<Disk>> shadowDisks;
  std::vector<std::unique_ptr<Volume>> shadowVolumes;
  std::wstring mountControl;    // folder of the mount helper's requests (tools/lib/fusevolume.sh)
  bool ramCacheDriver = false;  // \\.\ZERKLUMAVEX opens and records its requests
  bool deviceOpenDriver = false;  // \\.\ZOREDEDI opens and hands out devices (emu/opendriver.cpp)
  // A file (by the end of its name) whose writes past a size fail as on a full disk.
  std::string fullFileName;
  unsigned long long fullFileBytes = 0;
  std::map<HANDLE, bool> fullFiles;  // its open handles
};

State& Machine();
void Lock();
void Unlock();
struct Locked {
  Locked() { Lock(); }
  ~Locked() { Unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// Resolves a device path ("\\.\NAME") for the device-open driver: fills the target and returns true
// for a disk, volume or USB node of the bench. Called with the lock held.
bool ResolveDevicePath(const std::string& path, OpenDevice& target);

// Loads the bench file into the machine; false with a message on the first fault.
bool LoadBench(const std::wstring& path, std::string& error);
bool ParseBench(const std::string& text, const std::wstring& folder, State& state, std::string& error);

Disk* FindDisk(const std::string& name);
Volume* FindVolume(const std::string& name);
Volume* FindVolumeByLetter(char letter);
Disk* DiskOfDevInst(DWORD devInst);
Volume* VolumeOfDevInst(DWORD devInst);

// Trace lines ("open ...", "ioctl ...", "read ...", "write ...") for the tests to read.
void Trace(const char* format, ...);
std::string DeviceName(const OpenDevice& device);
// A line of the disk's counted costs to the model file (with a model-file and a spinning disk).
void WriteModel(const Disk& disk);
// The seconds a spinning disk takes to reach byte `to` after a transfer that ended at `from`.
double PositionSeconds(const Disk& disk, uint64_t from, uint64_t to);

// Disk bytes: whole sectors only, bounded by the disk; Win32 error codes.
DWORD ReadDisk(Disk& disk, uint64_t offset, void* buffer, DWORD count, DWORD& done);
DWORD WriteDisk(Disk& disk, uint64_t offset, const void* buffer, DWORD count, DWORD& done);

// The disk's write rate from now on (bytes a second, 0: unpaced), writes waiting included.
DWORD SetWriteRate(const std::string& name, uint64_t rate);

// A bench number: decimal or 0x hex, optionally ending in K, M, G or T.
bool ParseBenchNumber(const std::string& text, uint64_t& value);

// Text helpers.
std::string Lower(std::string text);
std::string Upper(std::string text);
bool SameText(const std::string& a, const std::string& b);
std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);
std::string GuidText(const GUID& guid);  // "{xxxxxxxx-...}" lower case

extern const GUID kDiskInterface, kCdromInterface, kVolumeInterface;
extern const GUID kDiskSetupClass, kCdromSetupClass, kVolumeSetupClass;

// The frozen copy behind "GLOBALROOT\Device\HarddiskVolumeShadowCopyN" (the path after its
// "\\?\" or "\\.\"), or null when the snapshot stand-in has made none of that number.
// Called with the lock held.
Volume* ResolveShadowCopy(const std::string& rest);
// Where the snapshot stand-in leaves copy N and the name of the volume it froze.
std::wstring ShadowCopyImagePath(const std::wstring& benchFolder, unsigned number);
std::wstring ShadowCopyNotePath(const std::wstring& benchFolder, unsigned number);
// Six-bay dock commands on a dock disk: -2 when the CDB is not one of them, else as BridgeAnswer.
int SixBayAnswer(Disk& disk, const BYTE* cdb, BYTE* data, uint32_t room);
// Volume locks (emu/volumelock.cpp): 0 or a Win32 error.
DWORD LockVolume(Volume& volume, HANDLE handle);
void UnlockVolume(Volume& volume, HANDLE handle);
// Free bytes of a FAT volume counted on its image; false when it holds no FAT.
bool FatFreeBytes(Volume& volume, uint64_t& freeBytes);

// Device-change events, from the exported control or the control file.
DWORD RunControl(const std::string& command, std::string& error);
void StartControlFileWatch();

}  // namespace emu
