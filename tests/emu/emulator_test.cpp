// The device emulator through its own table, as the library will see it.
#include <gtest/gtest.h>

#include "lib/os/devicecalls.h"

#include <winioctl.h>
#include <cstring>

#include "benchfiles.h"

using namespace benchfiles;

namespace {

// Put into the last error and into byte counts before a call, so a value the emulator left unset
// shows up as this instead of passing as a leftover.
const DWORD kPoison = 0xDEADBEEF;

// Loads the emulator library from the test program's folder and fills its DeviceCalls table;
// control runs one emulator command given as text and returns 0 or an error code.
struct Emulator {
  HMODULE dll = nullptr;
  DeviceCalls calls = {};
  int (*control)(const char*) = nullptr;

  bool Load() {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string folder(exe);
    // Keeps the path up to and including its last backslash, which is the running program's
    // folder.
    folder.resize(folder.find_last_of('\\') + 1);
    dll = LoadLibraryA((folder + DEVICE_EMULATOR_DLL).c_str());
    if (!dll) return false;
    // GetProcAddress results are cast through void* to reach the function pointer types.
    auto get = reinterpret_cast<GetDeviceCallsFunction>(reinterpret_cast<void*>(GetProcAddress(dll, DEVICE_EMULATOR_ENTRY)));
    control = reinterpret_cast<int (*)(const char*)>(reinterpret_cast<void*>(GetProcAddress(dll, "EmuControl")));
    // Size is set before the table is requested, so the library is told how big a table the caller
    // holds.
    calls.Size = sizeof calls;
    // Load succeeds only if both exports were found and the entry point filled the table.
    return get && control && get(&calls);
  }
};

// Sector layout of the MBR test disk: a primary, and an extended partition with two logicals.
std::vector<uint8_t> MbrImage() {
  // 4096 sectors of pattern; the read tests expect the first byte of sector n to be n & 0xFF.
  std::vector<uint8_t> image = PatternImage(4096, 512);
  uint8_t* mbr = &image[0];
  // Bytes 440 to 511 are cleared before the signature and the table entries go in.
  memset(mbr + 440, 0, 72);
  uint32_t signature = 0x12345678;
  memcpy(mbr + 440, &signature, 4);
  // A bootable primary at LBA 64 for 512 sectors, and an extended partition over LBA 1024 to 3071.
  PutEntry(mbr + 446, 0, 0x07, 64, 512, true);
  PutEntry(mbr + 446, 1, 0x0F, 1024, 2048);
  PutSignature(mbr);
  // The first EBR sits at the extended partition's start: a logical 32 sectors after it, at LBA
  // 1056, and a link 512 sectors into the extended partition, at LBA 1536.
  uint8_t* ebr1 = &image[1024 * 512];
  memset(ebr1, 0, 512);
  PutEntry(ebr1 + 446, 0, 0x0B, 32, 256);
  PutEntry(ebr1 + 446, 1, 0x05, 512, 512);
  PutSignature(ebr1);
  // The second EBR, reached through that link, holds one logical at LBA 1568 and no further link.
  uint8_t* ebr2 = &image[1536 * 512];
  memset(ebr2, 0, 512);
  PutEntry(ebr2 + 446, 0, 0x07, 32, 256);
  PutSignature(ebr2);
  return image;
}

class EmulatorTest : public ::testing::Test {
 protected:
  std::string folder;
  Emulator emu;

  // The four images and the bench are written before the emulator library is loaded.
  void SetUp() override {
    folder = TestFolder();
    ASSERT_TRUE(WriteFileBytes(folder + "mbr.img", MbrImage()));
    ASSERT_TRUE(WriteFileBytes(folder + "wp.img", PatternImage(64, 512)));
    ASSERT_TRUE(WriteFileBytes(folder + "bad.img", PatternImage(32, 512)));
    ASSERT_TRUE(WriteFileBytes(folder + "big.img", PatternImage(16, 4096)));
    // Each disk's device number is its PhysicalDrive number. bad fails reads at sector 10, refuses
    // read-write opens and fails its length query; big has 4096-byte sectors and is not started.
    // Volume first is E: at byte 32K of mbr, which is LBA 64, the primary partition; span is F:
    // over parts of mbr and wp.
    UseBench(
        "trace = trace.txt\n"
        "[disk mbr]\nimage = mbr.img\nbus = usb\nremovable = yes\nvendor = ACME\nproduct = Dock Disk\n"
        "serial = S1\ndevice-number = 1\n"
        "[disk wp]\nimage = wp.img\nwrite-protected = yes\ndevice-number = 2\nbus = sata\n"
        "[disk bad]\nimage = bad.img\nread-errors = 10\ndevice-number = 3\nread-write-open-refused = yes\n"
        "length-query-fails = yes\n"
        "[disk big]\nimage = big.img\nsector-size = 4096\ndevice-number = 4\nstarted = no\n"
        "[volume first]\ndisk = mbr\noffset = 32K\nlength = 256K\nletter = E\nlabel = FIRST\nfile-system = NTFS\n"
        "free = 100000\n"
        "[volume span]\nextent = mbr 512K 256K\nextent = wp 0 16K\nletter = f\n"
        "[class disk]\nupper-filters = PartMgr Extra\n");
    ASSERT_TRUE(emu.Load());
  }

  // Opens through the emulator's table, sharing read and write, with read-write access unless
  // another access is given.
  HANDLE Open(const char* path, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return emu.calls.CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  // DeviceIoControl with the last error poisoned first; returns 0 or the error.
  DWORD Ioctl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned = nullptr) {
    DWORD got = kPoison;
    SetLastError(kPoison);
    BOOL ok = emu.calls.DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &got, nullptr);
    if (returned) *returned = got;
    return ok ? 0 : GetLastError();
  }

  DWORD Read(HANDLE h, uint64_t offset, DWORD count, std::vector<uint8_t>& data, DWORD& moved) {
    // The buffer is filled with 0xCC first so bytes the read did not touch stay recognizable; the
    // 64-bit offset is split into the OVERLAPPED low and high halves.
    data.assign(count, 0xCC);
    OVERLAPPED ov = {};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    moved = kPoison;
    SetLastError(kPoison);
    BOOL ok = emu.calls.ReadFile(h, data.data(), count, &moved, &ov);
    return ok ? 0 : GetLastError();
  }

  // Returns 0 or the last error; the count of bytes moved is not reported back.
  DWORD Write(HANDLE h, uint64_t offset, const std::vector<uint8_t>& data) {
    OVERLAPPED ov = {};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD moved = 0;
    SetLastError(kPoison);
    BOOL ok = emu.calls.WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &moved, &ov);
    return ok ? 0 : GetLastError();
  }
};

TEST_F(EmulatorTest, OnlyTheBenchDevicesOpen) {
  struct Case {
    const char* path;
    DWORD access;
    DWORD error;
  } cases[] = {
      {"\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE, 0},
      {"\\\\.\\PHYSICALDRIVE2", GENERIC_READ, 0},
      {"\\\\.\\PhysicalDrive0", GENERIC_READ, ERROR_FILE_NOT_FOUND},  // the host's disk is never reached
      {"\\\\.\\PhysicalDrive4", GENERIC_READ, 0},
      {"\\\\.\\PhysicalDrive3", GENERIC_READ | GENERIC_WRITE, ERROR_ACCESS_DENIED},
      {"\\\\.\\PhysicalDrive3", GENERIC_READ, 0},
      {"\\\\.\\E:", GENERIC_READ, 0},
      {"\\\\.\\f:", GENERIC_READ, 0},
      {"\\\\.\\C:", GENERIC_READ, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\Volume{e3000000-0000-0000-0000-000000000001}", GENERIC_READ, 0},
      {"\\\\?\\usbstor#disk&ven_acme&prod_dock_disk&rev_1.00#s1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       GENERIC_READ, 0},
      {"\\\\.\\USBSTOR#DISK&VEN_ACME&PROD_DOCK_DISK&REV_1.00#S1&0#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}",
       GENERIC_READ, 0},
      {"\\\\.\\Scsi0:", GENERIC_READ, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\HCD0", GENERIC_READ, ERROR_FILE_NOT_FOUND},
  };
  // Device names match in any letter case; PhysicalDrive3 opens only for reading because the bench
  // refuses its read-write opens; a letter, volume name or interface path opens only when the
  // bench lists it.
  for (const Case& c : cases) {
    SetLastError(kPoison);
    HANDLE h = Open(c.path, c.access);
    DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    EXPECT_EQ(error, c.error) << c.path;
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(emu.calls.CloseHandle(h));
    }
  }
  // Ordinary files still open through the same call.
  HANDLE f = emu.calls.CreateFileA((folder + "bench.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(emu.calls.CloseHandle(f));
  std::string trace = ReadText(folder + "trace.txt");
  // The refused open of PhysicalDrive0 is traced with result 2, the value of ERROR_FILE_NOT_FOUND.
  EXPECT_NE(trace.find("open \\\\.\\PhysicalDrive0 r -> 2"), std::string::npos) << trace;
}

TEST_F(EmulatorTest, ReadsAreWholeSectorsInsideTheDisk) {
  HANDLE mbr = Open("\\\\.\\PhysicalDrive1");
  HANDLE bad = Open("\\\\.\\PhysicalDrive3", GENERIC_READ);
  HANDLE big = Open("\\\\.\\PhysicalDrive4", GENERIC_READ);
  ASSERT_NE(mbr, INVALID_HANDLE_VALUE);
  struct Case {
    HANDLE h;
    uint64_t offset;
    DWORD count;
    DWORD error;
    DWORD moved;
    int firstByte;  // expected pattern byte of the first sector read, -1 for none
  } cases[] = {
      {mbr, 4095 * 512, 512, 0, 512, 4095 & 0xFF},           // the last sector
      {mbr, 4096 * 512, 512, ERROR_HANDLE_EOF, 0, -1},       // past the end
      {mbr, 4095 * 512, 1024, 0, 512, 4095 & 0xFF},          // across the end: a short transfer
      {mbr, 512, 100, ERROR_INVALID_PARAMETER, 0, -1},       // part of a sector
      {mbr, 100, 512, ERROR_INVALID_PARAMETER, 0, -1},       // not on a sector boundary
      {bad, 9 * 512, 512, 0, 512, 9},
      {bad, 8 * 512, 1536, ERROR_CRC, 0, -1},                // covers the injected error at LBA 10
      {big, 15 * 4096, 4096, 0, 4096, 15},
      {big, 512, 512, ERROR_INVALID_PARAMETER, 0, -1},       // 512 bytes on a 4096-byte disk
  };
  // A read across the end moves only the sectors inside the disk, and every refused read reports 0
  // bytes moved; on bad, the read of sectors 8 to 10 fails as a whole because sector 10 carries
  // the injected error.
  for (const Case& c : cases) {
    std::vector<uint8_t> data;
    DWORD moved;
    EXPECT_EQ(Read(c.h, c.offset, c.count, data, moved), c.error) << c.offset << " " << c.count;
    EXPECT_EQ(moved, c.moved) << c.offset << " " << c.count;
    if (c.firstByte >= 0) {
      EXPECT_EQ(data[0], c.firstByte);
    }
  }
  // A volume reads from its own start.
  HANDLE e = Open("\\\\.\\E:", GENERIC_READ);
  std::vector<uint8_t> data;
  DWORD moved;
  EXPECT_EQ(Read(e, 0, 512, data, moved), 0u);
  // E: starts at byte 32K of mbr, LBA 64, so its first sector's pattern byte is 64.
  EXPECT_EQ(data[0], 64);
  // With a length of 256K, offset 256K is already past the volume's end.
  EXPECT_EQ(Read(e, 256 * 1024, 512, data, moved), static_cast<DWORD>(ERROR_HANDLE_EOF));
  for (HANDLE h : {mbr, bad, big, e}) emu.calls.CloseHandle(h);
}

TEST_F(EmulatorTest, WriteProtectedDiskRefusesEveryWrite) {
  // The image's hash before and after shows that no refused operation changed wp.img.
  uint64_t before = FileHash(folder + "wp.img");
  HANDLE wp = Open("\\\\.\\PhysicalDrive2");
  ASSERT_NE(wp, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Write(wp, 0, std::vector<uint8_t>(512, 0xAB)), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  // A four-entry layout: an 8-byte header and four 32-byte entries, all zero.
  std::vector<uint8_t> layout(8 + 4 * 32, 0);
  EXPECT_EQ(Ioctl(wp, IOCTL_DISK_SET_DRIVE_LAYOUT, layout.data(), static_cast<DWORD>(layout.size()), nullptr, 0),
            static_cast<DWORD>(ERROR_WRITE_PROTECT));
  EXPECT_EQ(Ioctl(wp, IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  // IS_WRITABLE answers a write-protected disk with that same error rather than with success.
  EXPECT_EQ(Ioctl(wp, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  emu.calls.CloseHandle(wp);
  EXPECT_EQ(FileHash(folder + "wp.img"), before);

  // A writable disk takes the same write, and the image shows it.
  HANDLE mbr = Open("\\\\.\\PhysicalDrive1");
  EXPECT_EQ(Write(mbr, 8 * 512, std::vector<uint8_t>(512, 0xAB)), 0u);
  emu.calls.CloseHandle(mbr);
  std::vector<uint8_t> image;
  ASSERT_TRUE(ReadFileBytes(folder + "mbr.img", image));
  EXPECT_EQ(image[8 * 512], 0xAB);
  // Only sector 8 changed; sector 9 keeps its pattern byte 9.
  EXPECT_EQ(image[9 * 512], 9);

  std::string trace = ReadText(folder + "trace.txt");
  // The refused write is traced with 19, the value of ERROR_WRITE_PROTECT, and 0 bytes moved; byte
  // offset 4096 is sector 8 of mbr.
  EXPECT_NE(trace.find("write disk wp offset=0 length=512 -> 19 moved=0"), std::string::npos) << trace;
  EXPECT_NE(trace.find("write disk mbr offset=4096 length=512 -> 0 moved=512"), std::string::npos) << trace;
}

TEST_F(EmulatorTest, GeometryLengthNumberAndDescriptor) {
  HANDLE h = Open("\\\\.\\PhysicalDrive1", GENERIC_READ);
  DISK_GEOMETRY g;
  EXPECT_EQ(Ioctl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g), 0u);
  EXPECT_EQ(g.BytesPerSector, 512u);
  EXPECT_EQ(g.MediaType, RemovableMedia);
  // One byte short of a DISK_GEOMETRY is refused rather than filled in part.
  EXPECT_EQ(Ioctl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g - 1), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  uint64_t length = 0;
  EXPECT_EQ(Ioctl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, 8), 0u);
  // 4096 sectors of 512 bytes.
  EXPECT_EQ(length, 4096u * 512);
  STORAGE_DEVICE_NUMBER n;
  EXPECT_EQ(Ioctl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n), 0u);
  EXPECT_EQ(n.DeviceType, static_cast<DWORD>(FILE_DEVICE_DISK));
  EXPECT_EQ(n.DeviceNumber, 1u);

  STORAGE_PROPERTY_QUERY q = {StorageDeviceProperty, PropertyStandardQuery, {0}};
  uint8_t d[512] = {};
  DWORD got;
  // A short buffer gets the fixed part and the size the whole descriptor needs.
  EXPECT_EQ(Ioctl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, d, 40, &got), 0u);
  EXPECT_EQ(got, 40u);
  uint32_t size;
  // Size sits at offset 4 of STORAGE_DEVICE_DESCRIPTOR, after Version; it must exceed 40 because
  // the strings follow the fixed part.
  memcpy(&size, d + 4, 4);
  EXPECT_GT(size, 40u);
  EXPECT_EQ(Ioctl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, d, size, &got), 0u);
  auto* desc = reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(d);
  EXPECT_EQ(desc->BusType, BusTypeUsb);
  EXPECT_TRUE(desc->RemovableMedia);
  // Vendor, product and serial are zero-ended strings at the offsets the descriptor gives, taken
  // from the bench's entries.
  EXPECT_STREQ(reinterpret_cast<char*>(d + desc->VendorIdOffset), "ACME");
  EXPECT_STREQ(reinterpret_cast<char*>(d + desc->ProductIdOffset), "Dock Disk");
  EXPECT_STREQ(reinterpret_cast<char*>(d + desc->SerialNumberOffset), "S1");
  emu.calls.CloseHandle(h);

  // The length query can be switched off per disk.
  HANDLE bad = Open("\\\\.\\PhysicalDrive3", GENERIC_READ);
  EXPECT_EQ(Ioctl(bad, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, 8), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  emu.calls.CloseHandle(bad);
  std::string trace = ReadText(folder + "trace.txt");
  // The disabled query is traced with result 1, the value of ERROR_INVALID_FUNCTION, and 0 bytes
  // returned.
  EXPECT_NE(trace.find("ioctl disk bad code=0x7405C in=0 out=8 -> 1 returned=0"), std::string::npos) << trace;
}

TEST_F(EmulatorTest, LayoutOfAnMbrDiskWithLogicalPartitions) {
  HANDLE h = Open("\\\\.\\PhysicalDrive1", GENERIC_READ);
  // A 48-byte header plus room for twelve 144-byte entries; room for only eight is refused, since
  // three tables of four slots need twelve.
  std::vector<uint8_t> buffer(48 + 144 * 12);
  EXPECT_EQ(Ioctl(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), 48 + 144 * 8),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  DWORD got;
  ASSERT_EQ(Ioctl(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()), &got), 0u);
  EXPECT_EQ(got, buffer.size());
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  EXPECT_EQ(layout->PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_MBR));
  ASSERT_EQ(layout->PartitionCount, 12u);  // four per table: the MBR and two EBRs
  EXPECT_EQ(layout->Mbr.Signature, 0x12345678u);
  // An entry's index is its table times four plus its slot: 0 to 3 from the MBR, 4 to 7 from the
  // first EBR, 8 to 11 from the second. Starts are absolute, so a logical 32 sectors past the EBR
  // at 1024 starts at 1056; extended and link entries get partition number 0, while partitions
  // count 1, 2, 3.
  struct Expect {
    int index;
    uint64_t start;
    uint64_t length;
    uint8_t type;
    DWORD number;
  } expect[] = {
      {0, 64 * 512, 512 * 512, 0x07, 1},
      {1, 1024 * 512, 2048 * 512, 0x0F, 0},
      {2, 0, 0, 0, 0},
      {4, (1024 + 32) * 512, 256 * 512, 0x0B, 2},
      {5, 1536 * 512, 512 * 512, 0x05, 0},
      {8, (1536 + 32) * 512, 256 * 512, 0x07, 3},
      {9, 0, 0, 0, 0},
  };
  for (const Expect& e : expect) {
    const PARTITION_INFORMATION_EX& p = layout->PartitionEntry[e.index];
    EXPECT_EQ(uint64_t(p.StartingOffset.QuadPart), e.start) << e.index;
    EXPECT_EQ(uint64_t(p.PartitionLength.QuadPart), e.length) << e.index;
    EXPECT_EQ(p.Mbr.PartitionType, e.type) << e.index;
    EXPECT_EQ(p.PartitionNumber, e.number) << e.index;
  }
  // MbrImage wrote the primary as bootable.
  EXPECT_TRUE(layout->PartitionEntry[0].Mbr.BootIndicator);
  emu.calls.CloseHandle(h);

  // The partition under a volume handle.
  HANDLE e = Open("\\\\.\\E:", GENERIC_READ);
  PARTITION_INFORMATION_EX p;
  // E: lies on the primary, so its partition is number 1 and 512 sectors long.
  ASSERT_EQ(Ioctl(e, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &p, sizeof p), 0u);
  EXPECT_EQ(p.PartitionNumber, 1u);
  EXPECT_EQ(p.PartitionLength.QuadPart, 512 * 512);
  emu.calls.CloseHandle(e);
}

TEST_F(EmulatorTest, SetLayoutWritesTheMbrAndOneEbrPerLink) {
  HANDLE h = Open("\\\\.\\PhysicalDrive1");
  // Groups of four: MBR (one primary, one extended), EBR 1 (logical and link), EBR 2 (logical).
  std::vector<uint8_t> in(8 + 12 * 32, 0);
  uint32_t count = 12, signature = 0xCAFEF00D;
  memcpy(&in[0], &count, 4);
  memcpy(&in[4], &signature, 4);
  // Fills slot i, at byte 8 + 32 * i, with byte offsets made from LBAs and asks for it to be
  // written; slots left unfilled stay zero and unused.
  auto entry = [&](int i, uint64_t startLba, uint64_t sectors, uint8_t type) {
    auto* p = reinterpret_cast<PARTITION_INFORMATION*>(&in[8 + 32 * i]);
    p->StartingOffset.QuadPart = LONGLONG(startLba * 512);
    p->PartitionLength.QuadPart = LONGLONG(sectors * 512);
    p->PartitionType = type;
    p->RewritePartition = TRUE;
  };
  // A primary at LBA 512, the extended partition over 2048 to 3071, a logical 63 sectors into each
  // EBR, and a link to the second EBR at 2560.
  entry(0, 2048 / 4, 256, 0x0C);
  entry(1, 2048, 1024, 0x05);
  entry(4, 2048 + 63, 256, 0x07);
  entry(5, 2560, 512, 0x05);
  entry(8, 2560 + 63, 300, 0x06);
  ASSERT_EQ(Ioctl(h, IOCTL_DISK_SET_DRIVE_LAYOUT, in.data(), static_cast<DWORD>(in.size()), nullptr, 0), 0u);
  emu.calls.CloseHandle(h);

  std::vector<uint8_t> image;
  ASSERT_TRUE(ReadFileBytes(folder + "mbr.img", image));
  auto u32 = [&](size_t at) {
    uint32_t v;
    memcpy(&v, &image[at], 4);
    return v;
  };
  // The MBR's disk signature is at 440; each 16-byte table entry holds its type at +4, its start
  // LBA at +8 and its sector count at +12.
  EXPECT_EQ(u32(440), 0xCAFEF00Du);
  EXPECT_EQ(image[0], 0);  // boot code kept (the pattern of sector 0)
  EXPECT_EQ(image[446 + 4], 0x0C);
  EXPECT_EQ(u32(446 + 8), 512u);
  EXPECT_EQ(image[462 + 4], 0x05);
  EXPECT_EQ(u32(462 + 8), 2048u);
  EXPECT_EQ(image[478 + 4], 0);
  EXPECT_EQ(image[510], 0x55);
  // The EBRs sit at the extended partition's start and at the link's start.
  size_t ebr1 = 2048 * 512, ebr2 = 2560 * 512;
  EXPECT_EQ(image[ebr1 + 446 + 4], 0x07);
  EXPECT_EQ(u32(ebr1 + 446 + 8), 63u);            // relative to its EBR
  EXPECT_EQ(image[ebr1 + 462 + 4], 0x05);
  EXPECT_EQ(u32(ebr1 + 462 + 8), 512u);           // relative to the extended partition
  EXPECT_EQ(image[ebr1 + 511], 0xAA);
  EXPECT_EQ(image[ebr2 + 446 + 4], 0x06);
  EXPECT_EQ(u32(ebr2 + 446 + 8), 63u);
  EXPECT_EQ(u32(ebr2 + 446 + 12), 300u);
  EXPECT_EQ(image[ebr2 + 462 + 4], 0);

  // And the emulator reads back what it wrote.
  h = Open("\\\\.\\PhysicalDrive1", GENERIC_READ);
  std::vector<uint8_t> buffer(48 + 144 * 12);
  ASSERT_EQ(Ioctl(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size())), 0u);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  // Read back, the second logical's start is absolute again: 2560 + 63 sectors.
  EXPECT_EQ(layout->PartitionEntry[8].StartingOffset.QuadPart, LONGLONG((2560 + 63) * 512));
  EXPECT_EQ(layout->PartitionEntry[8].PartitionNumber, 3u);
  // Deleting the layout leaves a raw disk with no partitions.
  ASSERT_EQ(Ioctl(h, IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0), 0u);
  ASSERT_EQ(Ioctl(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size())), 0u);
  EXPECT_EQ(layout->PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_RAW));
  EXPECT_EQ(layout->PartitionCount, 0u);
  emu.calls.CloseHandle(h);
}

TEST_F(EmulatorTest, VolumeExtentsAndNames) {
  HANDLE span = Open("\\\\.\\F:", GENERIC_READ);
  ASSERT_NE(span, INVALID_HANDLE_VALUE);
  VOLUME_DISK_EXTENTS small;
  DWORD got;
  // A buffer with room for one extent is refused with ERROR_MORE_DATA yet still gets the count, 2,
  // so a caller can size its next call.
  EXPECT_EQ(Ioctl(span, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &small, sizeof small, &got), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(small.NumberOfDiskExtents, 2u);
  // An 8-byte header and two 24-byte DISK_EXTENT entries.
  uint8_t big[8 + 2 * 24];
  ASSERT_EQ(Ioctl(span, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, big, sizeof big, &got), 0u);
  auto* extents = reinterpret_cast<VOLUME_DISK_EXTENTS*>(big);
  // Extents follow the bench order: mbr is disk 1, and wp is disk 2, of which the volume uses 16K.
  EXPECT_EQ(extents->Extents[0].DiskNumber, 1u);
  EXPECT_EQ(extents->Extents[1].DiskNumber, 2u);
  EXPECT_EQ(extents->Extents[1].ExtentLength.QuadPart, 16 * 1024);
  STORAGE_DEVICE_NUMBER n;
  // A volume over two disks has no single device number.
  EXPECT_EQ(Ioctl(span, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  emu.calls.CloseHandle(span);

  HANDLE e = Open("\\\\.\\E:", GENERIC_READ);
  uint8_t name[256] = {};
  ASSERT_EQ(Ioctl(e, 0x4D0008, nullptr, 0, name, sizeof name), 0u);
  // The reply is read as a byte length in name[0] followed at offset 2 by UTF-16 characters;
  // halving the length gives the character count.
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(name + 2), name[0] / 2), L"\\Device\\HarddiskVolume1");
  emu.calls.CloseHandle(e);

  // Bit 4 is E: and bit 5 is F:, the bench's two lettered volumes.
  EXPECT_EQ(emu.calls.GetLogicalDrives(), (1u << 4) | (1u << 5));
  // E: lies on mbr, which the bench marks removable.
  EXPECT_EQ(emu.calls.GetDriveTypeA("E:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
  EXPECT_EQ(emu.calls.GetDriveTypeW(L"G:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  wchar_t volumeName[64];
  ASSERT_TRUE(emu.calls.GetVolumeNameForVolumeMountPointW(L"E:\\", volumeName, 64));
  EXPECT_STREQ(volumeName, L"\\\\?\\Volume{e3000000-0000-0000-0000-000000000001}\\");
  wchar_t label[32], fs[32];
  DWORD serial;
  ASSERT_TRUE(emu.calls.GetVolumeInformationW(L"E:\\", label, 32, &serial, nullptr, nullptr, fs, 32));
  EXPECT_STREQ(label, L"FIRST");
  EXPECT_STREQ(fs, L"NTFS");
  ULARGE_INTEGER freeBytes, total;
  ASSERT_TRUE(emu.calls.GetDiskFreeSpaceExW(L"E:\\", &freeBytes, &total, nullptr));
  // Free space comes from the bench's free entry, the total from the volume's 256K length.
  EXPECT_EQ(freeBytes.QuadPart, 100000u);
  EXPECT_EQ(total.QuadPart, 256u * 1024);
}

TEST_F(EmulatorTest, SetupApiEnumeratesTheBenchWithBitnessChecks) {
  const GUID disk = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
  HDEVINFO set = emu.calls.SetupDiGetClassDevsA(&disk, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  std::vector<std::string> paths;
  std::vector<ULONG> status;
  // Walks the present devices of the disk interface class until enumeration fails with
  // ERROR_NO_MORE_ITEMS.
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA info = {};
    info.cbSize = sizeof info;
    if (!emu.calls.SetupDiEnumDeviceInfo(set, i, &info)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
      break;
    }
    ULONG st = 0, problem = 0;
    EXPECT_EQ(emu.calls.CM_Get_DevNode_Status(&st, &problem, info.DevInst, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    // Only the DN_STARTED bit is kept, so big, set to started = no, gives 0.
    status.push_back(st & DN_STARTED);
    SP_DEVICE_INTERFACE_DATA iface = {};
    iface.cbSize = sizeof iface;
    ASSERT_TRUE(emu.calls.SetupDiEnumDeviceInterfaces(set, nullptr, &disk, i, &iface));
    DWORD need = 0;
    SetLastError(kPoison);
    // The first detail call has no buffer and only reports the size needed.
    EXPECT_FALSE(emu.calls.SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &need, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<uint8_t> buffer(need);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // cbSize is the fixed structure's size, not the buffer's; need gives the buffer length.
    detail->cbSize = sizeof *detail;
    ASSERT_TRUE(emu.calls.SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, need, nullptr, nullptr));
    paths.push_back(detail->DevicePath);
  }
  // One interface per bench disk, in bench order: mbr, wp, bad, big.
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0], "\\\\?\\usbstor#disk&ven_acme&prod_dock_disk&rev_1.00#s1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_EQ(status, (std::vector<ULONG>{DN_STARTED, DN_STARTED, DN_STARTED, 0}));

  // The sizes a 32-bit program uses are right only in a 32-bit process.
  const bool is32 = sizeof(void*) == 4;
  SP_DEVINFO_DATA info = {};
  // 28 for SP_DEVINFO_DATA here and 5 for the detail structure below; a 64-bit process must see
  // both refused with ERROR_INVALID_USER_BUFFER.
  info.cbSize = 28;
  SetLastError(kPoison);
  EXPECT_EQ(emu.calls.SetupDiEnumDeviceInfo(set, 0, &info) != FALSE, is32);
  if (!is32) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  }
  SP_DEVICE_INTERFACE_DATA iface = {};
  iface.cbSize = sizeof iface;
  ASSERT_TRUE(emu.calls.SetupDiEnumDeviceInterfaces(set, nullptr, &disk, 0, &iface));
  std::vector<uint8_t> buffer(512);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
  detail->cbSize = 5;
  SetLastError(kPoison);
  EXPECT_EQ(emu.calls.SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, 512, nullptr, nullptr) != FALSE, is32);
  if (!is32) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  }
  EXPECT_TRUE(emu.calls.SetupDiDestroyDeviceInfoList(set));

  // Device node properties and ids.
  DEVINST devInst;
  ASSERT_EQ(emu.calls.CM_Locate_DevNodeA(&devInst, const_cast<char*>("USBSTOR\\DISK&VEN_ACME&PROD_DOCK_DISK&REV_1.00\\S1&0"), 0),
            static_cast<CONFIGRET>(CR_SUCCESS));
  ULONG type = 0, length = 0;
  // A null buffer gets CR_BUFFER_SMALL together with the length needed.
  EXPECT_EQ(emu.calls.CM_Get_DevNode_Registry_PropertyA(devInst, CM_DRP_FRIENDLYNAME, &type, nullptr, &length, 0),
            static_cast<CONFIGRET>(CR_BUFFER_SMALL));
  std::vector<char> text(length);
  ASSERT_EQ(emu.calls.CM_Get_DevNode_Registry_PropertyA(devInst, CM_DRP_FRIENDLYNAME, &type, text.data(), &length, 0),
            static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(type, static_cast<ULONG>(REG_SZ));
  // The friendly name joins the bench's vendor and product.
  EXPECT_STREQ(text.data(), "ACME Dock Disk");
  ULONG idLength = 0;
  ASSERT_EQ(emu.calls.CM_Get_Device_ID_Size(&idLength, devInst, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  // The ID size leaves out the terminating zero, hence one more character of room.
  std::vector<char> id(idLength + 1);
  ASSERT_EQ(emu.calls.CM_Get_Device_IDA(devInst, id.data(), idLength + 1, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_STREQ(id.data(), "USBSTOR\\DISK&VEN_ACME&PROD_DOCK_DISK&REV_1.00\\S1&0");

  // The class key carries the bench's filters.
  const GUID diskClass = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
  HKEY key = emu.calls.SetupDiOpenClassRegKey(&diskClass, KEY_READ);
  ASSERT_NE(key, INVALID_HANDLE_VALUE);
  wchar_t filters[64] = {};
  DWORD size = sizeof filters;
  // UpperFilters comes back as a list of zero-ended wide strings: PartMgr takes 7 characters and
  // its zero, so Extra starts at index 8.
  ASSERT_EQ(RegQueryValueExW(key, L"UpperFilters", nullptr, nullptr, reinterpret_cast<BYTE*>(filters), &size), ERROR_SUCCESS);
  EXPECT_STREQ(filters, L"PartMgr");
  EXPECT_STREQ(filters + 8, L"Extra");
  RegCloseKey(key);
}

// What a window received through WM_DEVICECHANGE.
std::vector<std::string> g_events;

// Writes each WM_DEVICECHANGE into g_events as its wParam, then the volume's unit mask and media
// flag, or whether an interface name is wide; other messages go to DefWindowProcW.
LRESULT CALLBACK RecordingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    std::string line = std::to_string(wParam);
    auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(lParam);
    if (header && header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
      auto* v = reinterpret_cast<DEV_BROADCAST_VOLUME*>(lParam);
      line += " volume " + std::to_string(v->dbcv_unitmask) + (v->dbcv_flags & DBTF_MEDIA ? " media" : "");
    } else if (header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      auto* i = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
      // A wide name has a zero second byte.
      bool wide = i->dbcc_name[1] == 0;
      line += std::string(" interface ") + (wide ? "wide" : "narrow");
    }
    g_events.push_back(line);
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(EmulatorTest, PlugAndUnplugSendDeviceChangeMessages) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = RecordingWindow;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"EmuRecorder";
  RegisterClassW(&wc);
  // A message-only window running RecordingWindow, registered below for disk interface
  // notifications.
  HWND window = CreateWindowW(L"EmuRecorder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(window);
  DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
  ASSERT_TRUE(emu.calls.RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));

  // Unit mask 32 is F:, which spans wp and so goes away and comes back with it; 16 is E:, whose
  // eject and insert send only a volume event with the media flag.
  struct Case {
    const char* command;
    std::vector<std::string> events;
  } cases[] = {
      {"unplug wp", {"32772 volume 32", "32772 interface narrow", "7"}},        // F: spans wp
      {"plug wp wide", {"32768 interface wide", "32768 volume 32", "7"}},
      {"eject first", {"32772 volume 16 media"}},
      {"insert first", {"32768 volume 16 media"}},
  };
  // g_events is checked right after control returns, with no message loop run, so the messages
  // must already have reached RecordingWindow by then.
  for (const Case& c : cases) {
    g_events.clear();
    EXPECT_EQ(emu.control(c.command), 0) << c.command;
    EXPECT_EQ(g_events, c.events) << c.command;
  }
  // An unknown device gives ERROR_FILE_NOT_FOUND and an unknown command ERROR_INVALID_PARAMETER.
  EXPECT_EQ(emu.control("unplug nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(emu.control("explode wp"), ERROR_INVALID_PARAMETER);

  // While unplugged, a disk neither opens nor enumerates.
  emu.control("unplug wp");
  SetLastError(kPoison);
  EXPECT_EQ(Open("\\\\.\\PhysicalDrive2", GENERIC_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(emu.calls.GetLogicalDrives(), 1u << 4);
  DestroyWindow(window);
}

TEST_F(EmulatorTest, ShellMediaMessagesCarryAnItemListOfTheDrive) {
  HWND window = CreateWindowW(L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  const UINT message = WM_USER + 1;
  SHChangeNotifyEntry entry = {nullptr, TRUE};
  // Shell notifications for the window arrive as message WM_USER + 1.
  ASSERT_NE(emu.calls.SHChangeNotifyRegister(window, 0xFF, 0x7FFFFFFF, message, 1, &entry), 0u);
  ASSERT_EQ(emu.control("eject first"), 0);
  MSG msg;
  // The eject has posted the message by the time control returns; lParam holds the event, and
  // wParam points at a pair of item lists whose first names the drive.
  ASSERT_TRUE(PeekMessageW(&msg, window, message, message, PM_REMOVE));
  EXPECT_EQ(msg.lParam, SHCNE_MEDIAREMOVED);
  auto* pair = reinterpret_cast<LPCITEMIDLIST*>(msg.wParam);
  char path[MAX_PATH] = {};
  ASSERT_TRUE(emu.calls.SHGetPathFromIDListA(pair[0], path));
  EXPECT_STREQ(path, "E:\\");
  wchar_t wide[MAX_PATH] = {};
  ASSERT_TRUE(emu.calls.SHGetPathFromIDListW(pair[0], wide));
  EXPECT_STREQ(wide, L"E:\\");
  DestroyWindow(window);
}

}  // namespace

namespace {

// Whole-program tests drive the emulator through the bench's control file.
TEST(EmulatorControlFile, LinesAppendedAreRun) {
  std::string folder = TestFolder();
  ASSERT_TRUE(WriteFileBytes(folder + "d.img", PatternImage(16, 512)));
  UseBench("trace = trace.txt\ncontrol = control.txt\n[disk d]\nimage = d.img\n[volume v]\ndisk = d\nletter = K\n");
  Emulator emu;
  ASSERT_TRUE(emu.Load());
  // Drive K is bit 10.
  EXPECT_EQ(emu.calls.GetLogicalDrives(), 1u << 10);
  // Both line ends, CRLF and LF, must be taken.
  std::string commands = "eject v\r\nunplug d\n";
  ASSERT_TRUE(WriteFileBytes(folder + "control.txt", std::vector<uint8_t>(commands.begin(), commands.end())));
  // Polls for up to 100 rounds of 20 ms, about 2 s, until the emulator has run both commands and
  // no drive is left.
  for (int i = 0; i < 100 && emu.calls.GetLogicalDrives() != 0; ++i)
    Sleep(20);
  EXPECT_EQ(emu.calls.GetLogicalDrives(), 0u);
  std::string trace = ReadText(folder + "trace.txt");
  EXPECT_NE(trace.find("control eject v -> 0"), std::string::npos) << trace;
  EXPECT_NE(trace.find("control unplug d -> 0"), std::string::npos) << trace;
}

// A disk with a write rate takes its writes at that rate, one after the other.
TEST(EmulatorWriteRate, WritesTakeTheirTime) {
  std::string folder = TestFolder();
  ASSERT_TRUE(WriteFileBytes(folder + "slow.img", PatternImage(1024, 512)));
  UseBench("[disk slow]\nimage = slow.img\nwrite-rate = 1M\n");
  Emulator emu;
  ASSERT_TRUE(emu.Load());
  // With one disk and no device number given, slow is PhysicalDrive0.
  HANDLE h = emu.calls.CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Four 64 KiB writes at consecutive offsets fill the first 256 KiB.
  std::vector<uint8_t> data(64 << 10, 0x5A);
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 0; i < 4; i++) {
    OVERLAPPED ov = {};
    ov.Offset = DWORD(i) * DWORD(data.size());
    DWORD done = 0;
    ASSERT_TRUE(emu.calls.WriteFile(h, data.data(), DWORD(data.size()), &done, &ov));
    EXPECT_EQ(done, DWORD(data.size()));
  }
  QueryPerformanceCounter(&end);
  // 256 KiB at 1 MiB a second: a quarter of a second, less the millisecond a write may return early.
  EXPECT_GE((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart, 249);
  emu.calls.CloseHandle(h);
  std::vector<uint8_t> image;
  ASSERT_TRUE(ReadFileBytes(folder + "slow.img", image));
  // The last written byte holds the data, and the next byte keeps its pattern.
  EXPECT_EQ(image[(256 << 10) - 1], 0x5A);
  EXPECT_EQ(image[256 << 10], PatternImage(1024, 512)[256 << 10]);
}

// One write of a paced-disk test, on a thread of its own.
struct WriteJob {
  Emulator* emu;
  HANDLE h;
  const std::vector<uint8_t>* data;
  DWORD offset;
  BOOL ok;
};
DWORD WINAPI RunWriteJob(LPVOID p) {
  WriteJob* job = static_cast<WriteJob*>(p);
  OVERLAPPED ov = {};
  ov.Offset = job->offset;
  DWORD done = 0;
  // ok is true only if the write succeeded and moved every byte.
  job->ok = job->emu->calls.WriteFile(job->h, job->data->data(), DWORD(job->data->size()), &done, &ov) &&
            done == job->data->size();
  return 0;
}

// The write rate changed while a write waits: what is left of its turn goes at the new rate, and at
// once when the disk is unpaced (the window tests pace a clone to act on it, then let it end).
TEST(EmulatorWriteRate, AChangedRateTakesTheWaitingWrite) {
  std::string folder = TestFolder();
  ASSERT_TRUE(WriteFileBytes(folder + "slow.img", PatternImage(1024, 512)));
  UseBench("trace = trace.txt\n[disk slow]\nimage = slow.img\nwrite-rate = 16K\n");
  Emulator emu;
  ASSERT_TRUE(emu.Load());
  HANDLE h = emu.calls.CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  auto elapsedMs = [&](const LARGE_INTEGER& start) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart;
  };
  // 64 KiB at 16 KiB a second would take 4 s; a second thread lets the rate go after 300 ms.
  std::vector<uint8_t> data(64 << 10, 0x5A);
  struct Case {
    const char* rate;
    long long atLeastMs, underMs;  // how long the 64 KiB write took once the rate was set
  } cases[] = {
      {"0", 0, 1000},         // unpaced: at once
      {"64K", 400, 2500},     // the 3.7 s left at 16K take under a second at 64K
  };
  DWORD offset = 0;
  // Each case restores the 16K pace before starting a write on its own thread, so both cases start
  // from the same wait.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_EQ(emu.control("write-rate slow 16K"), 0);
    WriteJob job = {&emu, h, &data, offset, FALSE};
    // Each write goes to the next 64 KiB, so the writes of this test cover offsets 0, 64K and
    // 128K.
    offset += DWORD(data.size());
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    HANDLE thread = CreateThread(nullptr, 0, RunWriteJob, &job, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    Sleep(300);
    // After 300 ms the 4 s write must still be waiting, or the rate change would have nothing to
    // take.
    EXPECT_EQ(WaitForSingleObject(thread, 0), DWORD(WAIT_TIMEOUT)) << "the paced write ended before the change";
    ASSERT_EQ(emu.control((std::string("write-rate slow ") + c.rate).c_str()), 0);
    LARGE_INTEGER changed;
    QueryPerformanceCounter(&changed);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), DWORD(WAIT_OBJECT_0));
    CloseHandle(thread);
    EXPECT_TRUE(job.ok);
    EXPECT_GE(elapsedMs(changed), c.atLeastMs);
    EXPECT_LT(elapsedMs(changed), c.underMs);
    // Timed from its start, the whole write took at least the 300 ms slept before the change.
    EXPECT_GE(elapsedMs(start), 300);
  }
  // Unpaced again: a whole write returns at once.
  ASSERT_EQ(emu.control("write-rate slow 0"), 0);
  WriteJob job = {&emu, h, &data, offset, FALSE};
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  // Run on this thread: with no pace it must return within a second.
  RunWriteJob(&job);
  EXPECT_TRUE(job.ok);
  EXPECT_LT(elapsedMs(start), 1000);
  // An unknown disk, a rate that is not a number and a missing rate are all refused.
  EXPECT_EQ(emu.control("write-rate nothing 0"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(emu.control("write-rate slow fast"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(emu.control("write-rate slow"), ERROR_INVALID_PARAMETER);
  emu.calls.CloseHandle(h);
  std::vector<uint8_t> image;
  ASSERT_TRUE(ReadFileBytes(folder + "slow.img", image));
  // The third write ends at byte 192K - 1.
  EXPECT_EQ(image[(192 << 10) - 1], 0x5A);
  EXPECT_NE(ReadText(folder + "trace.txt").find("control write-rate slow 0 -> 0"), std::string::npos);
}

// The example of emu/README.md is a bench the emulator loads.
TEST(EmulatorReadme, TheExampleBenchLoads) {
  std::string readme = ReadText("P:\\emu\\README.md");
  // Finds the fenced block that starts with the bench's first comment line; start += 4 skips the
  // opening fence and its newline.
  size_t start = readme.find("```\n# Source in bay 1");
  ASSERT_NE(start, std::string::npos);
  start += 4;
  size_t end = readme.find("```", start);
  ASSERT_NE(end, std::string::npos);
  std::string folder = TestFolder();
  struct Image {
    const char* name;
    LONGLONG size;
  } images[] = {{"system.img", 64 << 20}, {"source.img", 128 << 20}, {"target.img", 64 << 20}};
  for (const Image& image : images) {
    // Each image gets its bench size by moving the end of the file, with no data written.
    HANDLE f = CreateFileA((folder + image.name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    size.QuadPart = image.size;
    SetFilePointerEx(f, size, nullptr, FILE_BEGIN);
    SetEndOfFile(f);
    CloseHandle(f);
  }
  UseBench(readme.substr(start, end - start));
  Emulator emu;
  ASSERT_TRUE(emu.Load());
  // The bench gives the letters C: and E:, bits 2 and 4.
  EXPECT_EQ(emu.calls.GetLogicalDrives(), (1u << 2) | (1u << 4));
  HANDLE source = emu.calls.CreateFileA("\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(source, INVALID_HANDLE_VALUE);
  uint8_t sector[512] = {};
  DWORD done;
  SetLastError(0);
  // The source disk opens for read-write but refuses the write with ERROR_WRITE_PROTECT.
  EXPECT_FALSE(emu.calls.WriteFile(source, sector, 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  emu.calls.CloseHandle(source);
}

// A snapshot device opens the frozen copy that the snapshot stand-in left in the bench's folder,
// read-only, as long as the copy is there.
TEST_F(EmulatorTest, SnapshotDeviceReadsItsFrozenCopy) {
  std::vector<uint8_t> copy = PatternImage(512, 512);
  // The copy is the pattern XORed with 0x5A, so its reads differ from the disk's own sectors:
  // sector 7 starts with 7 ^ 0x5A.
  for (uint8_t& b : copy) b = static_cast<uint8_t>(b ^ 0x5A);
  ASSERT_TRUE(WriteFileBytes(folder + "shadowcopy3.img", copy));
  // The note names the volume the copy belongs to; the number 3 in the device path matches the
  // number in the file names.
  const std::string note = "volume = first\r\n";
  ASSERT_TRUE(WriteFileBytes(folder + "shadowcopy3.txt", std::vector<uint8_t>(note.begin(), note.end())));

  // Opened with the default read-write access, the open succeeds, as the trace shows, and writes
  // are refused instead.
  HANDLE h = Open("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3");
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  std::vector<uint8_t> data;
  DWORD moved = 0;
  EXPECT_EQ(0u, Read(h, 7 * 512, 512, data, moved));
  EXPECT_EQ(512u, moved);
  EXPECT_EQ(static_cast<uint8_t>(7 ^ 0x5A), data[0]);
  GET_LENGTH_INFORMATION length = {};
  EXPECT_EQ(0u, Ioctl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length));
  // Its length is the copy's size, 512 sectors of 512 bytes.
  EXPECT_EQ(512 * 512, length.Length.QuadPart);
  EXPECT_EQ(static_cast<DWORD>(ERROR_WRITE_PROTECT), Write(h, 0, std::vector<uint8_t>(512, 1)));

  SetLastError(kPoison);
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("\\\\.\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy4"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  SetLastError(kPoison);
  // A name with characters after the number does not match.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3x"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

  // Released: no new opens, but the handle still reads.
  ASSERT_TRUE(DeleteFileA((folder + "shadowcopy3.txt").c_str()));
  ASSERT_TRUE(DeleteFileA((folder + "shadowcopy3.img").c_str()));
  SetLastError(kPoison);
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  // The open handle still reads sector 0, 0 ^ 0x5A, after both files are gone.
  EXPECT_EQ(0u, Read(h, 0, 512, data, moved));
  EXPECT_EQ(0x5A, data[0]);
  emu.calls.CloseHandle(h);
  EXPECT_NE(std::string::npos, ReadText(folder + "trace.txt").find("open \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3 rw -> 0"));
}

}  // namespace
