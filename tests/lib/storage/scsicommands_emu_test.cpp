// The SCSI and MMC commands of the library on drives of the device emulator: each case checks the
// CDB the emulator received, the data direction and length, and what the library made of the reply.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "benchfiles.h"
#include "lib/devices/ntscsi.h"
#include "lib/storage/satata.h"
#include "lib/storage/scsi.h"
#include "lib/storage/scsimmc.h"
#include "scsiexpect.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Transport = std::unique_ptr<clScsi, void (*)(clScsi*)>;

// 2048 sectors of 512 bytes make a 1 MiB image. k4kSectors, 256, covers the same bytes in
// 4096-byte sectors.
const uint32_t kDiskSectors = 2048;
const uint32_t k4kSectors = kDiskSectors / 8;  // the same bytes in 4 KiB sectors
// The bench's tracks start at 0, 200 and 400, so the lead-out is at 600.
const uint32_t kCdSectors = 600;
// A case that must send nothing.
const SentCommand kNothing = {nullptr, "", 0, false, 0};

// SCSI replies carry multi-byte fields most significant byte first, and these helpers read them
// that way.
uint32_t Be32(const uint8_t* p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t Be16(const uint8_t* p)
{
  return uint16_t(p[0] << 8 | p[1]);
}

// Each case opens a fresh transport, runs one library call and compares the trace with the
// expected commands. Data written to an image or a drive buffer persists between the cases of one
// test, which the write-then-read-back cases rely on.
class ScsiCommandsOnEmulator : public ::testing::Test {
 protected:
  void SetUp() override
  {
    folder_ = benchfiles::TestFolder();
    // Only usb and usb4k write to target.img and target4k.img. drive.img backs every
    // write-protected disk, so afterwards it must be unchanged while the other two show the
    // writes.
    ASSERT_TRUE(benchfiles::WriteFileBytes(folder_ + "drive.img", benchfiles::PatternImage(kDiskSectors, 512)));
    ASSERT_TRUE(benchfiles::WriteFileBytes(folder_ + "target.img", benchfiles::PatternImage(kDiskSectors, 512)));
    ASSERT_TRUE(benchfiles::WriteFileBytes(folder_ + "target4k.img", benchfiles::PatternImage(k4kSectors, 4096)));
    ASSERT_TRUE(benchfiles::WriteFileBytes(folder_ + "cd.img", benchfiles::PatternImage(kCdSectors, 2048)));
    // The system drive C: opens for writing, which is how the library knows it may send commands.
    std::string bench =
        "trace = trace.txt\n"
        "[disk system]\nimage = drive.img\nbus = sata\ndevice-number = 99\n"
        "[volume c]\ndisk = system\nletter = C\n"
        "[disk usb]\nimage = target.img\ndevice-number = 1\n"
        "[disk wp]\nimage = drive.img\ndevice-number = 2\nwrite-protected = yes\n"
        "[disk big]\nimage = drive.img\ndevice-number = 3\nsize = 9G\nwrite-protected = yes\n"
        "[disk nosat]\nimage = drive.img\ndevice-number = 4\nsat = no\nwrite-protected = yes\n"
        "[disk cut]\nimage = drive.img\ndevice-number = 5\nwrite-protected = yes\n"
        "short-transfer = 0xA1 256\nshort-transfer = 0x3B 8\nshort-transfer = 0x28 512\nshort-transfer = 0x9E 8\n"
        "short-transfer = 0x25 4\n"
        "[disk huge]\nimage = drive.img\ndevice-number = 6\nsize = 3T\nwrite-protected = yes\n"
        "[disk usb4k]\nimage = target4k.img\ndevice-number = 7\nsector-size = 4096\n"
        "[cdrom cd]\nimage = cd.img\ndevice-number = 10\ntracks = 0 200 400/2\nbuffer-size = 128K\n"
        "buffer-blank = 100K\n"
        "[cdrom cd6]\nimage = cd.img\ndevice-number = 11\nmode-sense = 6\n"
        "[cdrom cd10]\nimage = cd.img\ndevice-number = 12\nmode-sense = 10\n"
        "[cdrom cdnone]\nimage = cd.img\ndevice-number = 13\nmode-sense = none\n"
        "[cdrom cdlong]\nimage = cd.img\ndevice-number = 14\nconfiguration-length = 3000\n"
        "[cdrom cdhuge]\nimage = cd.img\ndevice-number = 15\nconfiguration-length = 100000\n"
        "[cdrom cdcut]\nimage = cd.img\ndevice-number = 16\n"
        "short-transfer = 0x5C 8\nshort-transfer = 0x43 3\nshort-transfer = 0x5A 4\n";
    // big and huge report 9G and 3T over a 1 MiB image, and reads past the image come back as
    // zeros. short-transfer = opcode n moves only n bytes for that opcode. In tracks, /2 marks
    // where session 2 starts. sat = no makes nosat refuse ATA PASS-THROUGH. cd6, cd10 and cdnone
    // accept only the 6-byte MODE SENSE, only the 10-byte one, or neither. configuration-length
    // sets the data length that GET CONFIGURATION reports.
    benchfiles::UseBench(bench);
    trace_.reset(new ScsiTraceReader(folder_ + "trace.txt"));
  }

  // The transport to a bench device by its Windows name ("PhysicalDrive1", "CdRom0").
  Transport Open(const std::string& name)
  {
    // The deleter ReleaseScsiTransport frees the transport when it leaves scope.
    return Transport(CreateNtScsiForName(name.c_str()), ReleaseScsiTransport);
  }

  // CdRomN of a bench CD-ROM drive, PhysicalDriveN of a disk.
  static std::string DeviceName(const std::string& disk)
  {
    // CdRom numbers count the bench's CD-ROM sections from 0 in bench order, whatever their
    // device-number, so kCdroms must list them in that order.
    static const char* const kCdroms[] = {"cd", "cd6", "cd10", "cdnone", "cdlong", "cdhuge", "cdcut"};
    for (size_t i = 0; i < sizeof kCdroms / sizeof kCdroms[0]; i++) {
      if (disk == kCdroms[i])
        return "CdRom" + std::to_string(i);
    }
    // kDisks is indexed by device number. Entry 0 is a placeholder and the loop starts at 1, so
    // index i names PhysicalDrive i.
    static const char* const kDisks[] = {"", "usb", "wp", "big", "nosat", "cut", "huge", "usb4k"};
    for (size_t i = 1; i < sizeof kDisks / sizeof kDisks[0]; i++) {
      if (disk == kDisks[i])
        return "PhysicalDrive" + std::to_string(i);
    }
    ADD_FAILURE() << "no device " << disk;
    return std::string();
  }

  // Runs one case on a fresh transport to `disk` and checks the commands it sent.
  void RunCase(const std::string& disk, const std::function<void(clScsi*)>& call,
               const std::vector<SentCommand>& sent)
  {
    Transport t = Open(DeviceName(disk));
    ASSERT_NE(nullptr, t.get()) << disk;
    // The first Next drops the entries recorded before call runs, so the second Next returns only
    // what call sent.
    trace_->Next();
    call(t.get());
    ExpectSent(disk, trace_->Next(), sent);
  }

  std::string folder_;
  std::unique_ptr<ScsiTraceReader> trace_;
};

TEST_F(ScsiCommandsOnEmulator, ModeSenseBothForms)
{
  struct Case {
    const char* what;
    const char* disk;
    bool ten;
    uint8_t page;
    uint32_t asked;
    SentCommand sent;  // bytes null: nothing may be sent
    bool ok;
    uint32_t returned;
    std::function<void(const uint8_t*)> check;
  };
  // 6-byte caching reply: 4-byte header, 8-byte block descriptor and the 20-byte page (0x12 = 18
  // plus 2), 32 bytes in all. The 10-byte form has an 8-byte header, making 36. The CD page 2A is
  // 26 bytes (0x18 + 2), so 8 + 26 = 34.
  const Case cases[] = {
      {"caching page of a disk, 6-byte form", "usb", false, 0x08, 255, {"1A 00 08 00 FF 00", "in", 255, true, 32},
       true, 32,
       [](const uint8_t* r) {
         // The length byte counts all but itself: 32 - 1.
         EXPECT_EQ(31, r[0]) << "mode data length";
         EXPECT_EQ(0, r[2]) << "not write-protected";
         ASSERT_EQ(8, r[3]) << "one block descriptor";
         // Bytes 5-7 of the descriptor hold the block count and bytes 9-11 the block length, so
         // the mask drops the byte before each.
         EXPECT_EQ(kDiskSectors, Be32(r + 4) & 0xFFFFFF);
         EXPECT_EQ(512u, Be32(r + 8) & 0xFFFFFF);
         EXPECT_EQ(0x08, r[12]);
         EXPECT_EQ(0x12, r[13]);
       }},
      {"every page of a write-protected disk, 10-byte form", "wp", true, 0x3F, 1000,
       {"5A 00 3F 00 00 00 00 03 E8 00", "in", 1000, true, 36}, true, 36,
       [](const uint8_t* r) {
         // 34 = 36 - 2, as the 10-byte header's two-byte length field counts all but itself.
         EXPECT_EQ(34, Be16(r));
         // 0x80 is the write-protect bit of the device-specific byte.
         EXPECT_EQ(0x80, r[3]) << "write-protected";
         ASSERT_EQ(8, Be16(r + 6));
         EXPECT_EQ(0x08, r[16]);
       }},
      {"CD capabilities, 10-byte form", "cd", true, 0x2A, 100, {"5A 00 2A 00 00 00 00 00 64 00", "in", 100, true, 34},
       true, 34,
       [](const uint8_t* r) {
         EXPECT_EQ(32, Be16(r));
         ASSERT_EQ(0, Be16(r + 6)) << "no block descriptor";
         EXPECT_EQ(0x2A, r[8]);
         EXPECT_EQ(0x18, r[9]);
         // Offset 12 of the page holds the buffer size, 128 from the bench's buffer-size = 128K.
         EXPECT_EQ(128, Be16(r + 8 + 12)) << "buffer size in KiB";
       }},
      {"cut to the allocation length", "cd", false, 0x2A, 10, {"1A 00 2A 00 0A 00", "in", 10, true, 10}, true, 10,
       [](const uint8_t* r) {
         // Only 10 bytes moved, but the length byte still describes the whole 30-byte reply: 4 +
         // 26 - 1 = 29.
         EXPECT_EQ(29, r[0]) << "the whole reply's length";
         EXPECT_EQ(0x2A, r[4]);
       }},
      {"changeable values", "cd", true, 0x6A, 100, {"5A 00 6A 00 00 00 00 00 64 00", "in", 100, true, 34}, true, 34,
       [](const uint8_t* r) {
         // 0x6A is 0x40 | 0x2A: the top two bits ask for changeable values. The page code byte
         // still reads 0x2A, and the buffer size field is 0.
         EXPECT_EQ(0x2A, r[8]);
         EXPECT_EQ(0, Be16(r + 8 + 12));
       }},
      {"a drive without the 10-byte form", "cd6", true, 0x2A, 100, {"5A 00 2A 00 00 00 00 00 64 00", "in", 100, false, 0},
       false, 0, nullptr},
      {"a disk has no CD capabilities page", "usb", false, 0x2A, 255, {"1A 00 2A 00 FF 00", "in", 255, false, 0}, false,
       0, nullptr},
      {"the 6-byte form holds no more than 255", "usb", false, 0x08, 256, kNothing, false, 0, nullptr},
  };
  // 256 does not fit the one-byte allocation field of the 6-byte CDB, so nothing is sent and the
  // call fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes reply(1024, 0xEE);
    // length carries the allocation length in and the bytes returned out.
    uint32_t length = c.asked;
    bool ok = false;
    RunCase(c.disk,
            [&](clScsi* t) {
              ok = c.ten ? ScsiModeSense10(t, c.page, reply.data(), &length)
                         : ScsiModeSense6(t, c.page, reply.data(), &length);
            },
            c.sent.bytes ? std::vector<SentCommand>{c.sent} : std::vector<SentCommand>{});
    EXPECT_EQ(c.ok, ok);
    if (!ok)
      continue;
    EXPECT_EQ(c.returned, length);
    c.check(reply.data());
  }
}

TEST_F(ScsiCommandsOnEmulator, CdCapabilitiesPageChoosesAndKeepsTheForm)
{
  // ReadCdCapabilitiesPage asks 0x3FF = 1023 bytes in the 10-byte form and 255 in the 6-byte one.
  const SentCommand ten = {"5A 00 2A 00 00 00 00 03 FF 00", "in", 1023, true, 34};
  const SentCommand tenRefused = {"5A 00 2A 00 00 00 00 03 FF 00", "in", 1023, false, 0};
  const SentCommand six = {"1A 00 2A 00 FF 00", "in", 255, true, 30};
  const SentCommand sixRefused = {"1A 00 2A 00 FF 00", "in", 255, false, 0};
  struct Case {
    const char* what;
    const char* disk;
    ModeSenseForm given;
    std::vector<SentCommand> sent;
    bool ok;
    ModeSenseForm kept;
    uint32_t pageAt;  // where page 2A starts in the reply
  };
  // With Either, the 10-byte form is tried first, then the 6-byte one, and form records the one
  // that answered. A given Six or Ten is sent alone and left as given even on failure. When both
  // fail, Either stays. cdcut's 4 bytes do not cover the 8-byte 10-byte header, so that reply
  // counts as a refusal.
  const Case cases[] = {
      {"either: the 10-byte form first", "cd", ModeSenseForm::Either, {ten}, true, ModeSenseForm::Ten, 8},
      {"either: the 6-byte form after the 10-byte one failed", "cd6", ModeSenseForm::Either, {tenRefused, six}, true,
       ModeSenseForm::Six, 4},
      {"the kept form alone", "cd6", ModeSenseForm::Six, {six}, true, ModeSenseForm::Six, 4},
      {"the caller's form, no fallback", "cd10", ModeSenseForm::Six, {sixRefused}, false, ModeSenseForm::Six, 0},
      {"the caller's 10-byte form", "cd10", ModeSenseForm::Ten, {ten}, true, ModeSenseForm::Ten, 8},
      {"neither form", "cdnone", ModeSenseForm::Either, {tenRefused, sixRefused}, false, ModeSenseForm::Either, 0},
      {"a 10-byte reply without its header is no answer", "cdcut", ModeSenseForm::Either,
       {{"5A 00 2A 00 00 00 00 03 FF 00", "in", 1023, true, 4}, six}, true, ModeSenseForm::Six, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModeSenseForm form = c.given;
    uint32_t length = 0;
    zerk::HeapBlock<uint8_t> page;
    RunCase(c.disk, [&](clScsi* t) { page = ReadCdCapabilitiesPage(t, &form, &length); }, c.sent);
    EXPECT_EQ(c.ok, page != nullptr);
    EXPECT_EQ(c.kept, form);
    if (!page)
      continue;
    // The returned length is the header plus the 26-byte page: 8 + 26 = 34 or 4 + 26 = 30.
    EXPECT_EQ(c.pageAt + 26, length);
    EXPECT_EQ(0x2A, page.get()[c.pageAt]);
    EXPECT_EQ(0x18, page.get()[c.pageAt + 1]);
    EXPECT_EQ(0, page.get()[kCdCapabilitiesBlock - 1]) << "the block is 1024 bytes, zeroed";
  }

  // The form found on the first call is the one the second call sends, alone.
  ModeSenseForm kept = ModeSenseForm::Either;
  // A null length pointer is accepted. kept turns from Either to Six after the 10-byte form is
  // refused.
  RunCase("cd6", [&](clScsi* t) { EXPECT_NE(nullptr, ReadCdCapabilitiesPage(t, &kept, nullptr)); }, {tenRefused, six});
  ASSERT_EQ(ModeSenseForm::Six, kept);
  RunCase("cd6", [&](clScsi* t) { EXPECT_NE(nullptr, ReadCdCapabilitiesPage(t, &kept, nullptr)); }, {six});
}

TEST_F(ScsiCommandsOnEmulator, GetConfigurationAsksAgainForTheReportedLength)
{
  struct Case {
    const char* what;
    const char* disk;
    uint16_t feature;
    std::vector<SentCommand> sent;
    bool ok;
    uint32_t returned;
    uint32_t dataLength;
    Bytes feature0;  // the first descriptor's first four bytes (empty: none)
  };
  // 46 02 asks, with RT 2, for the one feature named in bytes 2-3, with the allocation in bytes
  // 7-8 (04 00 = 1024). The reply's first four bytes count all but themselves: 20 - 4 = 16. cdlong
  // reports 3000, so the second request asks 3004 = 0x0BBC. cdhuge's 100004 exceeds the 16-bit
  // field, so 65535 is asked, and the reply still reports 100000.
  const Case cases[] = {
      {"core feature", "cd", 0x0001, {{"46 02 00 01 00 00 00 04 00 00", "in", 1024, true, 20}}, true, 20, 16,
       {0x00, 0x01, 0x0B, 0x08}},
      {"profile list", "cd", 0x0000, {{"46 02 00 00 00 00 00 04 00 00", "in", 1024, true, 16}}, true, 16, 12,
       {0x00, 0x00, 0x03, 0x04}},
      {"a feature the drive lacks: the header alone", "cd", 0x0004,
       {{"46 02 00 04 00 00 00 04 00 00", "in", 1024, true, 8}}, true, 8, 4, {}},
      {"more reported than 1024 bytes hold", "cdlong", 0x001E,
       {{"46 02 00 1E 00 00 00 04 00 00", "in", 1024, true, 1024}, {"46 02 00 1E 00 00 00 0B BC 00", "in", 3004, true, 3004}},
       true, 3004, 3000, {0x00, 0x1E, 0x09, 0x04}},
      {"more than the allocation length can ask", "cdhuge", 0x0001,
       {{"46 02 00 01 00 00 00 04 00 00", "in", 1024, true, 1024}, {"46 02 00 01 00 00 00 FF FF 00", "in", 65535, true, 65535}},
       true, 65535, 100000, {0x00, 0x01, 0x0B, 0x08}},
      {"a disk answers no configuration", "usb", 0x0001, {{"46 02 00 01 00 00 00 04 00 00", "in", 1024, false, 0}},
       false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t length = 0;
    zerk::HeapBlock<uint8_t> reply;
    RunCase(c.disk, [&](clScsi* t) { reply = ScsiGetConfiguration(t, c.feature, &length); }, c.sent);
    // ASSERT ends the test when a reply is missing, rather than reading a null block.
    ASSERT_EQ(c.ok, reply != nullptr);
    if (!reply)
      continue;
    EXPECT_EQ(c.returned, length);
    EXPECT_EQ(c.dataLength, Be32(reply.get()));
    // Bytes 6-7 of the header hold the current profile.
    EXPECT_EQ(0x0008, Be16(reply.get() + 6)) << "current profile CD-ROM";
    if (!c.feature0.empty()) {
      // The first feature descriptor starts after the 8-byte header: code, a flags byte, then the
      // additional length (8 for the core feature, 4 for the profile list).
      EXPECT_EQ(c.feature0, Bytes(reply.get() + 8, reply.get() + 12));
    }
  }
}

TEST_F(ScsiCommandsOnEmulator, BufferCapacityAndBufferReadWrite)
{
  // Buffer capacity: 12 bytes or failure.
  uint8_t capacity[12];
  // 5C has its allocation 12 in bytes 7-8. The reply's length field is 10 = 12 - 2, bytes 4-7 hold
  // the buffer length and bytes 8-11 the blank length, from the bench's 128K and 100K.
  RunCase("cd", [&](clScsi* t) { EXPECT_TRUE(ScsiReadBufferCapacity(t, capacity)); },
          {{"5C 00 00 00 00 00 00 00 0C 00", "in", 12, true, 12}});
  EXPECT_EQ(10, Be16(capacity));
  EXPECT_EQ(128u * 1024, Be32(capacity + 4));
  EXPECT_EQ(100u * 1024, Be32(capacity + 8));
  RunCase("cdcut", [&](clScsi* t) { EXPECT_FALSE(ScsiReadBufferCapacity(t, capacity)) << "8 of 12 bytes"; },
          {{"5C 00 00 00 00 00 00 00 0C 00", "in", 12, true, 8}});
  RunCase("usb", [&](clScsi* t) { EXPECT_FALSE(ScsiReadBufferCapacity(t, capacity)); },
          {{"5C 00 00 00 00 00 00 00 0C 00", "in", 12, false, 0}});

  // The drive buffer starts as (i & 0xFF) ^ 0xA5; data written at a 24-bit offset reads back.
  struct Case {
    const char* what;
    const char* disk;
    bool write;
    uint8_t mode;
    uint32_t offset, length;
    SentCommand sent;  // bytes null: nothing may be sent
    bool ok;
    Bytes data;  // written, or expected back
  };
  const Bytes written = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const auto pattern = [](uint32_t from, uint32_t n) {
    Bytes b;
    for (uint32_t i = from; i < from + n; i++)
      b.push_back(uint8_t((i & 0xFF) ^ 0xA5));
    return b;
  };
  // 3C reads and 3B writes. Byte 1 is the mode (2 data, 3 descriptor), byte 2 the buffer id, bytes
  // 3-5 the offset and bytes 6-8 the length, each most significant first. The descriptor's bytes
  // 1-3 give 0x020000 = 128 KiB. The write at 0xFFF8 runs to 0x10007 and usb refuses it. 0x1000000
  // needs 25 bits, so nothing is sent.
  const Case cases[] = {
      {"data at 0x100", "usb", false, 2, 0x100, 16, {"3C 02 00 00 01 00 00 00 10 00", "in", 16, true, 16}, true,
       pattern(0x100, 16)},
      {"descriptor: the capacity", "cd", false, 3, 0, 4, {"3C 03 00 00 00 00 00 00 04 00", "in", 4, true, 4}, true,
       {0x00, 0x02, 0x00, 0x00}},
      {"write at 0x01F000", "cd", true, 2, 0x01F000, 16, {"3B 02 00 01 F0 00 00 00 10 00", "out", 16, true, 16}, true,
       written},
      {"and read it back", "cd", false, 2, 0x01F000, 16, {"3C 02 00 01 F0 00 00 00 10 00", "in", 16, true, 16}, true,
       written},
      {"a write past the capacity", "usb", true, 2, 0xFFF8, 16, {"3B 02 00 00 FF F8 00 00 10 00", "out", 16, false, 0},
       false, written},
      {"a write taken short", "cut", true, 2, 0, 16, {"3B 02 00 00 00 00 00 00 10 00", "out", 16, true, 8}, false,
       written},
      {"an offset beyond 24 bits", "usb", false, 2, 0x1000000, 16, kNothing, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Writes send the case's data. Reads get a 0xEE-filled buffer of the asked length, so bytes
    // the call never filled show.
    Bytes buffer = c.write ? c.data : Bytes(c.length, 0xEE);
    bool ok = false;
    uint32_t length = c.length;
    RunCase(c.disk,
            [&](clScsi* t) {
              ok = c.write ? ScsiWriteBuffer(t, c.mode, 0, c.offset, buffer.data(), c.length)
                           : ScsiReadBuffer(t, c.mode, 0, c.offset, buffer.data(), &length);
            },
            c.sent.bytes ? std::vector<SentCommand>{c.sent} : std::vector<SentCommand>{});
    EXPECT_EQ(c.ok, ok);
    // "and read it back" relies on the write just before it having reached cd's buffer.
    if (ok && !c.write) {
      EXPECT_EQ(c.data.size(), length);
      EXPECT_EQ(c.data, Bytes(buffer.begin(), buffer.begin() + length));
    }
  }
}

TEST_F(ScsiCommandsOnEmulator, TableOfContentsSessionsAndTracks)
{
  // The CD's tracks: 1 at 0 and 2 at 200 in session 1, 3 at 400 in session 2; lead-out at 600.
  struct TocCase {
    const char* what;
    const char* disk;
    uint8_t format, track;
    bool msf;
    uint32_t asked;
    SentCommand sent;
    bool ok;
    Bytes reply;
  };
  // 43 uses byte 1 bit 0x02 for MSF, byte 2 for the format, byte 6 for the starting track and
  // bytes 7-8 for the allocation (0x0324 = 804). Reply: length 34 = 4 + 4 * 8 - 2, then 8-byte
  // descriptors. Track 3 starts at 400 = 0x0190, and the lead-out, track 0xAA, at 600 = 0x0258.
  const TocCase tocs[] = {
      {"whole TOC, LBA", "cd", 0, 0, false, 804, {"43 00 00 00 00 00 00 03 24 00", "in", 804, true, 36}, true,
       {0, 34, 1, 3,                                          //
        0, 0x14, 1, 0, 0, 0, 0, 0,                            //
        0, 0x14, 2, 0, 0, 0, 0, 200,                          //
        0, 0x14, 3, 0, 0, 0, 0x01, 0x90,                      //
        0, 0x14, 0xAA, 0, 0, 0, 0x02, 0x58}},
      {"from track 2, MSF", "cd", 0, 2, true, 100, {"43 02 00 00 00 00 02 00 64 00", "in", 100, true, 28}, true,
       {0, 26, 1, 3,                                          //
        0, 0x14, 2, 0, 0, 0, 4, 50,                           // 350 frames
        0, 0x14, 3, 0, 0, 0, 7, 25,                           // 550 frames
        0, 0x14, 0xAA, 0, 0, 0, 10, 0}},                      // 750 frames
      {"a track the disc lacks", "cd", 0, 4, false, 100, {"43 00 00 00 00 00 04 00 64 00", "in", 100, false, 0},
       false, {}},
      {"a format the drive lacks", "cd", 5, 0, false, 100, {"43 00 05 00 00 00 00 00 64 00", "in", 100, false, 0},
       false, {}},
  };
  // MSF addresses are the LBA plus 150 frames at 75 per second: 200 + 150 = 350 = 4 * 75 + 50,
  // giving 0 4 50.
  for (const TocCase& c : tocs) {
    SCOPED_TRACE(c.what);
    Bytes reply(c.asked, 0xEE);
    uint32_t length = c.asked;
    bool ok = false;
    RunCase(c.disk, [&](clScsi* t) { ok = ScsiReadToc(t, c.format, c.track, c.msf, reply.data(), &length); },
            {c.sent});
    EXPECT_EQ(c.ok, ok);
    if (ok) {
      EXPECT_EQ(c.reply, Bytes(reply.begin(), reply.begin() + length));
    }
  }

  struct SessionCase {
    const char* what;
    const char* disk;
    SentCommand sent;
    bool ok;
    uint8_t last;
  };
  // Format 1 with allocation 4. The last session comes from reply byte 3, and cd6, having no
  // tracks key, reports 1. cdcut's 3 bytes of 4 fail.
  const SessionCase sessions[] = {
      {"two sessions", "cd", {"43 00 01 00 00 00 00 00 04 00", "in", 4, true, 4}, true, 2},
      {"one session", "cd6", {"43 00 01 00 00 00 00 00 04 00", "in", 4, true, 4}, true, 1},
      {"three bytes of four", "cdcut", {"43 00 01 00 00 00 00 00 04 00", "in", 4, true, 3}, false, 0},
      {"a disk has no sessions", "usb", {"43 00 01 00 00 00 00 00 04 00", "in", 4, false, 0}, false, 0},
  };
  for (const SessionCase& c : sessions) {
    SCOPED_TRACE(c.what);
    uint8_t last = 0xEE;
    bool ok = false;
    RunCase(c.disk, [&](clScsi* t) { ok = ScsiReadSessionInfo(t, &last); }, {c.sent});
    EXPECT_EQ(c.ok, ok);
    if (ok) {
      EXPECT_EQ(c.last, last);
    }
  }

  struct TrackCase {
    uint32_t track;
    SentCommand sent;
    bool ok;
    uint8_t session;
    uint32_t start, size;
  };
  // 52 01 addresses a track by number in bytes 2-5 (0x104 as 01 04), with allocation 0x24 = 36.
  // Each size is the next start minus the track's own: 400 - 200 and 600 - 400.
  const TrackCase tracks[] = {
      {2, {"52 01 00 00 00 02 00 00 24 00", "in", 36, true, 36}, true, 1, 200, 200},
      {3, {"52 01 00 00 00 03 00 00 24 00", "in", 36, true, 36}, true, 2, 400, 200},
      {0x104, {"52 01 00 00 01 04 00 00 24 00", "in", 36, false, 0}, false, 0, 0, 0},
  };
  for (const TrackCase& c : tracks) {
    SCOPED_TRACE("track " + std::to_string(c.track));
    uint8_t info[36];
    uint32_t length = sizeof info;
    bool ok = false;
    RunCase("cd", [&](clScsi* t) { ok = ScsiReadTrackInfo(t, c.track, info, &length); }, {c.sent});
    EXPECT_EQ(c.ok, ok);
    if (!ok)
      continue;
    // Reply: length 34 = 36 - 2, track and session low bytes at 2 and 3, start at bytes 8-11, size
    // at bytes 24-27.
    EXPECT_EQ(36u, length);
    EXPECT_EQ(34, Be16(info));
    EXPECT_EQ(c.track, info[2]);
    EXPECT_EQ(c.session, info[3]);
    EXPECT_EQ(c.start, Be32(info + 8));
    EXPECT_EQ(c.size, Be32(info + 24));
  }
}

TEST_F(ScsiCommandsOnEmulator, TestUnitReadyAndCapacity16)
{
  bool ready = false;
  RunCase("usb", [&](clScsi* t) { ready = ScsiTestUnitReady(t); }, {{"00 00 00 00 00 00", "none", 0, true, 0}});
  EXPECT_TRUE(ready);
  // A null transport gives false. The call runs outside RunCase, so no trace is checked.
  EXPECT_FALSE(ScsiTestUnitReady(nullptr));

  // READ CAPACITY(10): a reply of fewer than its 8 bytes is no answer (the block length would be
  // the caller's stale bytes).
  {
    struct Case {
      const char* disk;
      bool ok;
      uint32_t lastLba, blockLength;
      long moved;
    };
    // The last LBA is the block count minus 1: 2047 for usb, and 255 for usb4k with its 4096-byte
    // blocks. cut moves 4 of the 8 bytes for 0x25.
    const Case cases[] = {
        {"usb", true, kDiskSectors - 1, 512, 8},
        {"usb4k", true, k4kSectors - 1, 4096, 8},
        {"cut", false, 0, 0, 4},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("capacity 10: ") + c.disk);
      uint8_t reply[8];
      memset(reply, 0xEE, sizeof reply);
      bool ok = !c.ok;
      RunCase(c.disk, [&](clScsi* t) { ok = ScsiReadCapacity10(t, reply); },
              {{"25 00 00 00 00 00 00 00 00 00", "in", 8, true, c.moved}});
      EXPECT_EQ(c.ok, ok);
      if (ok) {
        EXPECT_EQ(c.lastLba, Be32(reply));
        EXPECT_EQ(c.blockLength, Be32(reply + 4));
      }
    }
  }

  struct Case {
    const char* disk;
    bool ok;
    uint64_t lastLba;
    uint32_t blockLength;
    long moved;
  };
  // 9E 10 carries the service action 0x10 and the allocation 12 in bytes 10-13. huge has 3 TiB /
  // 512 = 6442450944 blocks, so its last LBA 6442450943 needs more than 32 bits. cd reports 599
  // with 2048-byte blocks.
  const Case cases[] = {
      {"usb", true, kDiskSectors - 1, 512, 12},
      {"cd", true, kCdSectors - 1, 2048, 12},
      {"huge", true, 3ull * 1024 * 1024 * 1024 * 1024 / 512 - 1, 512, 12},
      {"cut", false, 0, 0, 8},  // 8 of the 12 bytes: the rest would be stale
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    uint8_t reply[12];
    memset(reply, 0xEE, sizeof reply);
    bool ok = !c.ok;
    RunCase(c.disk, [&](clScsi* t) { ok = ScsiReadCapacity16(t, reply); },
            {{"9E 10 00 00 00 00 00 00 00 00 00 00 00 0C 00 00", "in", 12, true, c.moved}});
    EXPECT_EQ(c.ok, ok);
    if (ok) {
      // The 8-byte LBA is read as two 32-bit halves.
      EXPECT_EQ(c.lastLba, uint64_t(Be32(reply)) << 32 | Be32(reply + 4));
      EXPECT_EQ(c.blockLength, Be32(reply + 8));
    }
  }
}

TEST_F(ScsiCommandsOnEmulator, BlockReadsAndWrites)
{
  const Bytes disk = benchfiles::PatternImage(kDiskSectors, 512);
  const Bytes cd = benchfiles::PatternImage(kCdSectors, 2048);
  // Gives the expected bytes of count blocks starting at lba.
  const auto slice = [](const Bytes& image, uint32_t blockSize, uint64_t lba, uint32_t count) {
    return Bytes(image.begin() + lba * blockSize, image.begin() + (lba + count) * blockSize);
  };
  Bytes fresh(1024);
  for (size_t i = 0; i < fresh.size(); i++)
    fresh[i] = uint8_t(i * 13 + 1);
  // freshOne is the second half of fresh, so the WRITE(16) data differs from the first sector of
  // the WRITE(10) data.
  const Bytes freshOne(fresh.begin() + 512, fresh.end());
  enum Op { Read10, Write10, Read16, Write16 };
  struct Case {
    const char* what;
    const char* disk;
    Op op;
    uint64_t lba;
    uint32_t count;
    uint32_t blockSize;
    SentCommand sent;  // bytes null: nothing may be sent
    bool ok;
    Bytes data;  // written, or expected back
  };
  // The 10-byte forms put the LBA in bytes 2-5 and the count in bytes 7-8. The 16-byte forms use
  // bytes 2-9 and 10-13. The data length is count * blockSize. Each write is read back with the
  // other form. 0x100000001 lies past huge's image and reads zeros. A count of 0, and 0x800000 *
  // 1024 = 2^33 bytes, send nothing.
  const Case cases[] = {
      {"READ(10) of two sectors", "usb", Read10, 5, 2, 512, {"28 00 00 00 00 05 00 00 02 00", "in", 1024, true, 1024},
       true, slice(disk, 512, 5, 2)},
      {"READ(10) of a CD block", "cd", Read10, 0x123, 1, 2048,
       {"28 00 00 00 01 23 00 00 01 00", "in", 2048, true, 2048}, true, slice(cd, 2048, 0x123, 1)},
      {"READ(16) beyond 32 bits of LBA", "huge", Read16, 0x100000001ull, 1, 512,
       {"88 00 00 00 00 01 00 00 00 01 00 00 00 01 00 00", "in", 512, true, 512}, true, Bytes(512, 0)},
      {"WRITE(10) of two sectors", "usb", Write10, 0x20, 2, 512,
       {"2A 00 00 00 00 20 00 00 02 00", "out", 1024, true, 1024}, true, fresh},
      {"read back by READ(16)", "usb", Read16, 0x20, 2, 512,
       {"88 00 00 00 00 00 00 00 00 20 00 00 00 02 00 00", "in", 1024, true, 1024}, true, fresh},
      {"WRITE(16) of one sector", "usb", Write16, 0x7FF, 1, 512,
       {"8A 00 00 00 00 00 00 00 07 FF 00 00 00 01 00 00", "out", 512, true, 512}, true, freshOne},
      {"read back by READ(10)", "usb", Read10, 0x7FF, 1, 512, {"28 00 00 00 07 FF 00 00 01 00", "in", 512, true, 512},
       true, freshOne},
      {"a write-protected disk", "wp", Write10, 1, 1, 512, {"2A 00 00 00 00 01 00 00 01 00", "out", 512, false, 0},
       false, freshOne},
      {"a CD-ROM drive takes no writes", "cd", Write16, 0, 1, 2048,
       {"8A 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00", "out", 2048, false, 0}, false, Bytes(2048, 0x44)},
      {"past the end", "usb", Read10, kDiskSectors - 1, 2, 512, {"28 00 00 00 07 FF 00 00 02 00", "in", 1024, false, 0},
       false, {}},
      {"a read reported short", "cut", Read10, 0, 2, 512, {"28 00 00 00 00 00 00 00 02 00", "in", 1024, true, 512},
       false, {}},
      {"a count of 0", "usb", Read10, 0, 0, 512, kNothing, false, {}},
      {"more than 32 bits of bytes", "usb", Read16, 0, 0x800000, 1024, kNothing, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool write = c.op == Write10 || c.op == Write16;
    // A read buffer is as long as the expected data, or 1024 bytes for failing cases that carry
    // none.
    Bytes buffer = write ? c.data : Bytes(c.data.empty() ? 1024 : c.data.size(), 0xEE);
    bool ok = !c.ok;
    RunCase(c.disk,
            [&](clScsi* t) {
              switch (c.op) {
                case Read10:
                  ok = ScsiRead10(t, uint32_t(c.lba), uint16_t(c.count), c.blockSize, buffer.data());
                  break;
                case Write10:
                  ok = ScsiWrite10(t, uint32_t(c.lba), uint16_t(c.count), c.blockSize, buffer.data());
                  break;
                case Read16:
                  ok = ScsiRead16(t, c.lba, c.count, c.blockSize, buffer.data());
                  break;
                case Write16:
                  ok = ScsiWrite16(t, c.lba, c.count, c.blockSize, buffer.data());
                  break;
              }
            },
            c.sent.bytes ? std::vector<SentCommand>{c.sent} : std::vector<SentCommand>{});
    EXPECT_EQ(c.ok, ok);
    if (ok && !write) {
      EXPECT_TRUE(c.data == buffer);
    }
  }
  // The writes reached the image at their sectors and nothing else changed.
  Bytes image;
  ASSERT_TRUE(benchfiles::ReadFileBytes(folder_ + "target.img", image));
  // target.img must equal the pattern with fresh at sector 0x20 and freshOne at 0x7FF. drive.img
  // backs wp, huge and cut, whose cases only read or had their writes refused.
  Bytes expected = disk;
  std::copy(fresh.begin(), fresh.end(), expected.begin() + 0x20 * 512);
  std::copy(freshOne.begin(), freshOne.end(), expected.begin() + 0x7FF * 512);
  EXPECT_TRUE(expected == image);
  ASSERT_TRUE(benchfiles::ReadFileBytes(folder_ + "drive.img", image));
  EXPECT_TRUE(disk == image) << "the write-protected disk's image is untouched";
  ASSERT_TRUE(benchfiles::ReadFileBytes(folder_ + "cd.img", image));
  EXPECT_TRUE(cd == image) << "the CD image is untouched";
}

TEST_F(ScsiCommandsOnEmulator, SatSectors28)
{
  // The pattern image fills each sector with the low byte of its number, which sectorBytes
  // rebuilds for size-byte sectors.
  const auto sectorBytes = [](uint32_t first, uint32_t count, uint32_t size = 512) {
    Bytes b;
    for (uint32_t s = first; s < first + count; s++)
      b.insert(b.end(), size, uint8_t(s & 0xFF));
    return b;
  };
  Bytes fresh(1024), fresh4k(8192);
  for (size_t i = 0; i < fresh.size(); i++)
    fresh[i] = uint8_t(i * 7 + 3);
  for (size_t i = 0; i < fresh4k.size(); i++)
    fresh4k[i] = uint8_t(i * 5 + 1);
  struct Case {
    const char* what;
    const char* disk;
    bool write;
    uint32_t lba;
    uint8_t count;
    SentCommand sent;  // bytes null: nothing may be sent
    bool ok;
    Bytes data;  // written, or expected back
    uint32_t sectorBytes = 512;
  };
  // A1 is ATA PASS-THROUGH(12). Byte 1 is 08 for PIO data-in or 0A for data-out, and byte 2 is 0E
  // or 06: the length comes from the count in blocks, with the direction bit for reads. Byte 4
  // holds the count. Bytes 5-7 hold the LBA low byte first (300 = 0x12C as 2C 01 00). Byte 8 is E0
  // with LBA bits 24-27 in its low nibble (E1 for 0x01000005). Byte 9 is 20 to read or 30 to
  // write. 0x10000000 needs 29 bits, so nothing is sent.
  const Case cases[] = {
      {"read two sectors", "usb", false, 300, 2, {"A1 08 0E 00 02 2C 01 00 E0 20 00 00", "in", 1024, true, 1024}, true,
       sectorBytes(300, 2)},
      {"LBA bits 24-27 in the device register", "big", false, 0x01000005, 1,
       {"A1 08 0E 00 01 05 00 00 E1 20 00 00", "in", 512, true, 512}, true, Bytes(512, 0)},
      {"write two sectors", "usb", true, 10, 2, {"A1 0A 06 00 02 0A 00 00 E0 30 00 00", "out", 1024, true, 1024}, true,
       fresh},
      {"and read them back", "usb", false, 10, 2, {"A1 08 0E 00 02 0A 00 00 E0 20 00 00", "in", 1024, true, 1024}, true,
       fresh},
      {"a write-protected disk", "wp", true, 10, 1, {"A1 0A 06 00 01 0A 00 00 E0 30 00 00", "out", 512, false, 0},
       false, Bytes(512, 0x33)},
      {"past the end", "usb", false, kDiskSectors - 1, 2, {"A1 08 0E 00 02 FF 07 00 E0 20 00 00", "in", 1024, false, 0},
       false, {}},
      {"a transfer reported short", "cut", false, 0, 1, {"A1 08 0E 00 01 00 00 00 E0 20 00 00", "in", 512, true, 256},
       false, {}},
      {"a bridge without SAT", "nosat", false, 0, 1, {"A1 08 0E 00 01 00 00 00 E0 20 00 00", "in", 512, false, 0},
       false, {}},
      {"an LBA beyond 28 bits", "big", false, 0x10000000, 1, kNothing, false, {}},
      {"a count of 0", "usb", false, 0, 0, kNothing, false, {}},
      // A disk of 4 KiB sectors moves 4 KiB for each sector counted.
      {"read two 4 KiB sectors", "usb4k", false, 5, 2, {"A1 08 0E 00 02 05 00 00 E0 20 00 00", "in", 8192, true, 8192},
       true, sectorBytes(5, 2, 4096), 4096},
      {"write two 4 KiB sectors", "usb4k", true, 9, 2, {"A1 0A 06 00 02 09 00 00 E0 30 00 00", "out", 8192, true, 8192},
       true, fresh4k, 4096},
      {"and read them back", "usb4k", false, 9, 2, {"A1 08 0E 00 02 09 00 00 E0 20 00 00", "in", 8192, true, 8192},
       true, fresh4k, 4096},
      {"a sector size of 0", "usb", false, 0, 1, kNothing, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A count or sector size of 0 still gets at least one 512-byte sector, so the buffer has
    // storage behind data().
    Bytes buffer = c.write ? c.data : Bytes(size_t(c.count ? c.count : 1) * (c.sectorBytes ? c.sectorBytes : 512), 0xEE);
    bool ok = false;
    RunCase(c.disk,
            [&](clScsi* t) {
              // The sector size is passed by the caller, and 4096 makes each counted sector move 4
              // KiB: 2 * 4096 = 8192.
              ok = c.write ? SatWriteSectors28(t, c.lba, c.count, c.sectorBytes, buffer.data())
                           : SatReadSectors28(t, c.lba, c.count, c.sectorBytes, buffer.data());
            },
            c.sent.bytes ? std::vector<SentCommand>{c.sent} : std::vector<SentCommand>{});
    EXPECT_EQ(c.ok, ok);
    if (ok && !c.write) {
      EXPECT_EQ(c.data, buffer);
    }
  }
  // The write reached the image itself, and nothing else changed.
  Bytes image;
  ASSERT_TRUE(benchfiles::ReadFileBytes(folder_ + "target.img", image));
  Bytes expected = benchfiles::PatternImage(kDiskSectors, 512);
  // Only the write at sector 10 changed target.img. big's read past its image touched nothing.
  std::copy(fresh.begin(), fresh.end(), expected.begin() + 10 * 512);
  EXPECT_TRUE(expected == image);
  ASSERT_TRUE(benchfiles::ReadFileBytes(folder_ + "drive.img", image));
  EXPECT_TRUE(benchfiles::PatternImage(kDiskSectors, 512) == image) << "the write-protected disk's image is untouched";
  ASSERT_TRUE(benchfiles::ReadFileBytes(folder_ + "target4k.img", image));
  expected = benchfiles::PatternImage(k4kSectors, 4096);
  // In target4k.img, fresh4k lands at 4 KiB sector 9 and fills sectors 9 and 10.
  std::copy(fresh4k.begin(), fresh4k.end(), expected.begin() + 9 * 4096);
  EXPECT_TRUE(expected == image);
}

}  // namespace
