// The metadata image's block store: what the file holds after each kind of write, reads of what was
// and was not stored, and images cut short or damaged, which must be refused rather than crash.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "clone/image/filediskobject.h"
#include "lib/base/lebytes.h"
#include "testsupport.h"

namespace {

// The process id in the name keeps test processes that run at the same time from sharing one image
// file.
std::wstring TempPath(const wchar_t* name)
{
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + name + std::to_wstring(GetCurrentProcessId()) + L".zkv";
}

// The same seed always gives the same bytes, so a test can rebuild its expected data. Each byte is
// the low 8 bits of one mt19937 output.
std::vector<uint8_t> Random(size_t n, uint32_t seed)
{
  std::mt19937 r(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v)
    b = uint8_t(r());
  return v;
}

// A file that cannot be opened reads as empty. GetFileSize is called without its high part, so
// only sizes below 4 GiB come back whole.
std::vector<uint8_t> FileBytes(const std::wstring& path)
{
  std::vector<uint8_t> bytes;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return bytes;
  bytes.resize(GetFileSize(h, nullptr));
  DWORD done = 0;
  if (!bytes.empty())
    ReadFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
  CloseHandle(h);
  return bytes;
}

void PutFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
  // CREATE_ALWAYS replaces any file already at the path, so each damaged copy starts from the
  // given bytes alone.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
  CloseHandle(h);
}

// What the open image file holds so far, read through its own handle (it shares nothing).
std::vector<uint8_t> OpenFileBytes(const clFileDiskObject& image)
{
  // Only the bytes up to writePosition are read. The zeroed OVERLAPPED makes the read start at
  // file offset 0, whatever the handle's current position is.
  std::vector<uint8_t> bytes(size_t(image.writePosition));
  OVERLAPPED at{};
  DWORD done = 0;
  if (!bytes.empty())
    ReadFile(image.file, bytes.data(), DWORD(bytes.size()), &done, &at);
  return bytes;
}

// Test helper: a writable image of `sectors` 512-byte sectors in a temporary file. Its destructor
// discards the image and then deletes the path.
class Image {
public:
  explicit Image(const wchar_t* name, uint64_t sectors = 8192) : path(TempPath(name))
  {
    object.bytesPerSector = 512;
    object.sectorCount = sectors;
    object.readable = true;
    object.writable = true;
    EXPECT_TRUE(object.SetFileName(path.c_str()));
    EXPECT_EQ(object.Create(), 0u);
  }
  ~Image()
  {
    object.EndWrite(false);
    DeleteFileW(path.c_str());
  }
  uint32_t Write(const std::vector<uint8_t>& data, uint64_t offset)
  {
    uint32_t error = 0;
    const uint32_t n = object.WriteBytes(data.data(), offset, uint32_t(data.size()), &error);
    EXPECT_EQ(error, 0u);
    return n;
  }
  std::vector<uint8_t> Read(uint64_t offset, uint32_t length)
  {
    // The 0xEE fill makes any byte that ReadAllBytes leaves untouched show up as a mismatch.
    std::vector<uint8_t> out(length, 0xEE);
    EXPECT_EQ(object.ReadAllBytes(out.data(), offset, length), 0u);
    return out;
  }
  std::wstring path;
  clFileDiskObject object;
};

TEST(MetadataImage, CompressorOutputHoldsTheWorstCase)
{
  // LZO1X-1's documented bound for incompressible input: input + input / 16 + 64 + 3.
  EXPECT_EQ(kDiskImageOutputBytes, 1114179u);
  // 1114179 is that bound for a 1 MiB input: 1048576 + 65536 + 64 + 3. The write below must still
  // fit one whole block of noise.
  Image image(L"worst");
  const std::vector<uint8_t> noise = Random(kDiskImageBlockBytes, 7);
  EXPECT_EQ(image.Write(noise, 0), kDiskImageBlockBytes);
  ASSERT_EQ(image.object.Index().size(), 1u);
  // A stored length equal to the block length marks the block as kept uncompressed.
  EXPECT_EQ(image.object.Index()[0].storedLength, kDiskImageBlockBytes);
  EXPECT_EQ(image.Read(0, kDiskImageBlockBytes), noise);
}

// An image finished with no blocks is only its 512-byte trailer. It holds a 16-byte magic, the
// version at 0x10, the sector size at 0x14 and the sector count at 0x18. The index offset at 0x20,
// the entry count at 0x28 and the record count at 0x2C are all zero.
TEST(MetadataImage, EmptyImageIsTheTrailerAlone)
{
  const std::wstring path = TempPath(L"empty");
  {
    clFileDiskObject image;
    image.bytesPerSector = 4096;
    image.sectorCount = 1000;
    image.systemDisk = true;
    ASSERT_TRUE(image.SetFileName(path.c_str()));
    ASSERT_EQ(image.Create(), 0u);
    // Create sets the version before any block exists.
    EXPECT_EQ(image.version, 2u);
    ASSERT_EQ(image.EndWrite(true), 0u);
  }
  const std::vector<uint8_t> file = FileBytes(path);
  DeleteFileW(path.c_str());
  ASSERT_EQ(file.size(), 512u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 16), "Zerk Disk Image ");
  EXPECT_EQ(file[0x10], 2);
  EXPECT_EQ(file[0x11], 1);
  EXPECT_EQ(Get32(file.data() + 0x14), 4096u);
  EXPECT_EQ(Get64(file.data() + 0x18), 1000u);
  EXPECT_EQ(Get64(file.data() + 0x20), 0u);
  EXPECT_EQ(Get32(file.data() + 0x28), 0u);
  EXPECT_EQ(Get32(file.data() + 0x2C), 0u);
  EXPECT_EQ(Get64(file.data() + 0x30), 0u);
}

// Zeros and a block of repeated 0x20 must shrink below an eighth of their size. A sector of noise
// must be kept at full length.
TEST(MetadataImage, BlocksAreStoredCompressedUnlessThatGainsNothing)
{
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    uint64_t offset;
    bool compressed;
  } cases[] = {
      {"64 KiB of zeros", std::vector<uint8_t>(65536, 0), 1 << 20, true},
      {"a sector of noise", Random(512, 1), 4096, false},
      {"a folder-like block", std::vector<uint8_t>(4096, 0x20), 8192, true},
  };
  // Each case gets a fresh image, so the index always holds exactly the one block written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image(L"store");
    EXPECT_EQ(image.Write(c.data, c.offset), c.data.size());
    ASSERT_EQ(image.object.Index().size(), 1u);
    const DiskImageBlock& block = image.object.Index()[0];
    EXPECT_EQ(block.diskOffset, c.offset);
    EXPECT_EQ(block.length, c.data.size());
    if (c.compressed)
      EXPECT_LT(block.storedLength, c.data.size() / 8);
    else
      EXPECT_EQ(block.storedLength, c.data.size());
    // The first block is placed at file offset 0, so the write position ends right after its
    // stored bytes.
    EXPECT_EQ(image.object.writePosition, block.storedLength);
    EXPECT_EQ(image.Read(c.offset, uint32_t(c.data.size())), c.data);
  }
}

TEST(MetadataImage, RewritesChangeOnlyWhatDiffers)
{
  Image image(L"rewrite");
  std::vector<uint8_t> sector = Random(512, 2);
  image.Write(sector, 0);
  // This snapshot of the file lets the identical rewrite below be checked byte for byte.
  const std::vector<uint8_t> before = OpenFileBytes(image.object);
  image.Write(sector, 0);
  EXPECT_EQ(OpenFileBytes(image.object), before) << "the same sector twice";

  sector[100] ^= 0xFF;
  image.Write(sector, 0);
  // The changed sector replaces the stored one rather than adding a second index entry.
  EXPECT_EQ(image.object.Index().size(), 1u);
  EXPECT_EQ(image.Read(0, 512), sector);

  // A block that compressed well, rewritten with noise, no longer fits its place: it moves to the end.
  image.Write(std::vector<uint8_t>(4096, 0), 65536);
  const DiskImageBlock old = image.object.Index()[1];
  // `end` is where a block that no longer fits its old place must be appended.
  const uint64_t end = image.object.writePosition;
  const std::vector<uint8_t> noise = Random(4096, 3);
  image.Write(noise, 65536);
  const DiskImageBlock& moved = image.object.Index()[1];
  EXPECT_GT(moved.storedLength, old.storedLength);
  EXPECT_EQ(moved.fileOffset, end);
  EXPECT_EQ(image.Read(65536, 4096), noise);
}

// Unwritten ranges read as zeros. A write that runs into a stored block is stored only up to that
// block.
TEST(MetadataImage, GapsReadAsZerosAndFillBetweenBlocks)
{
  Image image(L"gaps");
  EXPECT_EQ(image.Read(1 << 20, 512), std::vector<uint8_t>(512, 0));
  const std::vector<uint8_t> a = Random(512, 4), b = Random(512, 5), fill = Random(4096, 6);
  image.Write(a, 0);
  image.Write(b, 4096);
  // The fill starts at 512 and the next block starts at 4096, so the call stores 4096 - 512 = 3584
  // bytes.
  EXPECT_EQ(image.Write(fill, 512), 3584u) << "one piece per call: up to the next block";
  ASSERT_EQ(image.object.Index().size(), 3u);
  EXPECT_EQ(image.object.Index()[1].diskOffset, 512u);
  EXPECT_EQ(image.object.Index()[1].length, 3584u);
  // The rest of the write lands in the block at 4096.
  ASSERT_EQ(image.object.WriteAllBytes(fill.data(), 512, 4096), 0u);
  // Bytes 512 to 4608 span the new gap block and the block at 4096, which now holds the tail of
  // `fill`.
  EXPECT_EQ(image.Read(512, 4096), fill);
  EXPECT_EQ(image.Read(0, 512), a);
}

// A 16-sector image ends at byte 8192. A write that starts there stores nothing and reports
// kDiskImageBeyondEnd, and so does a read.
TEST(MetadataImage, NothingBeyondTheDisk)
{
  Image image(L"end", 16);
  std::vector<uint8_t> sector(512, 1);
  uint32_t error = 0;
  EXPECT_EQ(image.object.WriteBytes(sector.data(), 16 * 512, 512, &error), 0u);
  EXPECT_EQ(error, kDiskImageBeyondEnd);
  EXPECT_EQ(image.object.ReadBytes(sector.data(), 16 * 512, 512, &error), 0u);
  EXPECT_EQ(error, kDiskImageBeyondEnd);
  // A write across the end stores what lies before it.
  std::vector<uint8_t> two(1024, 2);
  // 1024 bytes at 7680 stop at 8192, so WriteBytes stores 512 bytes. WriteSectors instead reports
  // the whole request as beyond the end.
  EXPECT_EQ(image.object.WriteBytes(two.data(), 15 * 512, 1024, &error), 512u);
  EXPECT_EQ(image.object.WriteSectors(two.data(), 15, 2), kDiskImageBeyondEnd);
}

// One 4096-byte block covers sectors 8 to 15. Each case clears a range and checks the remaining
// index entries. Clearing its middle still leaves a single entry. Clearing a gap changes nothing.
TEST(MetadataImage, ClearingCutsBlocks)
{
  struct Case {
    const char* what;
    uint64_t sector;
    uint32_t count;
    size_t blocks;
  } cases[] = {
      {"whole block", 8, 8, 0}, {"its front", 8, 2, 1}, {"its end", 14, 2, 1},
      {"its middle", 10, 2, 1}, {"a gap", 0, 8, 1},     {"across its end", 12, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image(L"clear");
    const std::vector<uint8_t> data = Random(4096, 8);
    image.Write(data, 8 * 512);
    ASSERT_EQ(image.object.ClearSectors(c.sector, c.count), 0u);
    EXPECT_EQ(image.object.Index().size(), c.blocks);
    std::vector<uint8_t> expected(16 * 512, 0);
    std::memcpy(expected.data() + 8 * 512, data.data(), data.size());
    // For "across its end", sectors 12 to 31 are cleared, but the compared buffer ends at sector
    // 16: min(20 * 512, 8192 - 6144) = 2048 bytes are zeroed.
    std::memset(expected.data() + c.sector * 512, 0, std::min<size_t>(c.count * 512, expected.size() - c.sector * 512));
    EXPECT_EQ(image.Read(0, 16 * 512), expected);
  }
}

TEST(MetadataImage, PartitionTablesAndRecords)
{
  ScopedContext context;
  Image image(L"table");
  // MBR with one primary and an extended link; the first EBR with a logical and a link on.
  MbrPartitionEntry entries[8] = {};
  // Entries 0 to 3 form the MBR table and 4 to 7 the first EBR. Each entry is boot flag, start
  // CHS, type, end CHS, start sector and sector count.
  entries[0] = {0x80, {}, 7, {}, 2048, 4096};
  entries[1] = {0, {}, 15, {}, 6144, 2000};
  entries[4] = {0, {}, 7, {}, 6208, 500};
  entries[5] = {0, {}, 5, {}, 7000, 100};
  ASSERT_EQ(image.object.WritePartitionTable(entries, 8, 0x12345678), 0u);
  const std::vector<uint8_t> mbr = image.Read(0, 512);
  // The 32-bit value at byte 440 is the disk signature, and 0x55 at 510 is the first byte of the
  // boot signature. Table entries sit at 446 + 16 * k, with their start sector at +8.
  EXPECT_EQ(Get32(mbr.data() + 440), 0x12345678u);
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(Get32(mbr.data() + 446 + 8), 2048u);
  EXPECT_EQ(Get32(mbr.data() + 462 + 8), 6144u);
  // The first EBR lies at the extended partition's start, sector 6144. The logical partition at
  // 6208 is stored as 6208 - 6144 = 64, and the link to 7000 as 856.
  const std::vector<uint8_t> ebr = image.Read(6144 * 512, 512);
  EXPECT_EQ(Get32(ebr.data() + 446 + 8), 64u) << "a logical partition is relative to its EBR";
  EXPECT_EQ(Get32(ebr.data() + 462 + 8), 7000u - 6144u) << "a link is relative to the first EBR";

  // Deleting partitions zeroes the 64-byte table from 446 to 510 but keeps the disk signature.
  ASSERT_EQ(image.object.DeletePartitions(), 0u);
  const std::vector<uint8_t> cleared = image.Read(0, 512);
  EXPECT_EQ(std::vector<uint8_t>(cleared.begin() + 446, cleared.begin() + 510), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(Get32(cleared.data() + 440), 0x12345678u);

  uint64_t bytes = 0;
  std::wstring label;
  // Each query returns false because the image holds no partition records.
  EXPECT_FALSE(image.object.GetPartitionCopyBytes(2048 * 512, &bytes)) << "nothing adds records";
  EXPECT_FALSE(image.object.GetPartitionMinimumBytes(2048 * 512, &bytes));
  EXPECT_FALSE(image.object.GetPartitionLabel(2048 * 512, &label));
}

// Creates, fills and keeps an image, then reopens it to read the data back. Finally it checks that
// an image ended without keeping leaves no file behind.
TEST(MetadataImage, FinishedImageReadsBackAndDiscardedOneIsGone)
{
  const std::wstring path = TempPath(L"roundtrip");
  const std::vector<uint8_t> a = Random(3 * 512, 9), zeros(200 * 1024, 0), b = Random(1536 * 1024, 10);
  {
    clFileDiskObject image;
    image.bytesPerSector = 512;
    image.sectorCount = 1 << 16;
    image.readable = image.writable = true;
    image.SetFileName(path.c_str());
    ASSERT_EQ(image.Create(), 0u);
    ASSERT_EQ(image.WriteSectors(a.data(), 1, 3), 0u);
    ASSERT_EQ(image.WriteSectors(zeros.data(), 100, 400), 0u);
    ASSERT_EQ(image.WriteSectors(b.data(), 2000, 3072), 0u);
    // a, the 200 KiB of zeros and b's 1572864 bytes give 1 + 1 + 2 entries, since b needs two 1
    // MiB blocks.
    EXPECT_EQ(image.Index().size(), 4u) << "1.5 MiB are two blocks";
    ASSERT_EQ(image.EndWrite(true), 0u);
  }
  clFileDiskObject back;
  back.SetFileName(path.c_str());
  ASSERT_EQ(back.Open(), 0u);
  EXPECT_EQ(back.sectorCount, 1u << 16);
  std::vector<uint8_t> out(b.size());
  // This read spans both of b's blocks, so a block boundary inside one read must be handled.
  ASSERT_EQ(back.ReadSectors(out.data(), 2000, 3072), 0u);
  EXPECT_EQ(out, b);
  out.resize(a.size());
  ASSERT_EQ(back.ReadSectors(out.data(), 1, 3), 0u);
  EXPECT_EQ(out, a);
  // EndWrite(false) on an image opened for reading keeps its file; only an image made by Create is
  // removed.
  back.EndWrite(false);
  EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "an image read back is left alone";
  DeleteFileW(path.c_str());

  clFileDiskObject discarded;
  discarded.sectorCount = 100;
  discarded.readable = discarded.writable = true;
  discarded.SetFileName(path.c_str());
  ASSERT_EQ(discarded.Create(), 0u);
  ASSERT_EQ(discarded.WriteSectors(a.data(), 1, 3), 0u);
  EXPECT_EQ(discarded.EndWrite(false), 0u);
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "a discarded image leaves no file";
}

TEST(MetadataImage, DamagedImagesAreRefused)
{
  const std::wstring good = TempPath(L"good");
  const std::vector<uint8_t> zeros(64 * 1024, 0), noise = Random(2048, 11);
  {
    clFileDiskObject image;
    image.bytesPerSector = 512;
    image.sectorCount = 4096;
    image.readable = image.writable = true;
    image.SetFileName(good.c_str());
    ASSERT_EQ(image.Create(), 0u);
    ASSERT_EQ(image.WriteSectors(zeros.data(), 0, 128), 0u);
    ASSERT_EQ(image.WriteSectors(noise.data(), 1000, 4), 0u);
    ASSERT_EQ(image.EndWrite(true), 0u);
  }
  // The intact file is read into memory once. Each damage case then works on its own copy.
  const std::vector<uint8_t> file = FileBytes(good);
  DeleteFileW(good.c_str());
  ASSERT_GT(file.size(), 512u + 64);
  const size_t trailer = file.size() - 512;
  // The trailer is the last 512 bytes, and its 64-bit value at 0x20 is the file offset of the
  // block index.
  const size_t index = size_t(Get64(file.data() + trailer + 0x20));

  // The cases reach into the first index entry at +0 (disk offset), +8 (file offset), +16 (length)
  // and +20 (stored length); +32 is written as the next entry's disk offset. For example, 0x200000
  // is longer than a 1 MiB block, and a stored length of 0x20000 is longer than the first block's
  // 64 KiB. The "trailer's worth" cut leaves 509 bytes, short of a trailer.
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&, size_t trailer, size_t index);
    bool opens; // refused at once, or only the damaged block's read fails
  } cases[] = {
      {"cut short", [](std::vector<uint8_t>& f, size_t, size_t) { f.resize(f.size() - 100); }, false},
      {"only a trailer's worth", [](std::vector<uint8_t>& f, size_t, size_t) { f.erase(f.begin(), f.end() - 512 + 3); }, false},
      {"wrong magic", [](std::vector<uint8_t>& f, size_t t, size_t) { f[t] = 'X'; }, false},
      {"unknown version", [](std::vector<uint8_t>& f, size_t t, size_t) { f[t + 0x10] = 9; }, false},
      {"odd sector size", [](std::vector<uint8_t>& f, size_t t, size_t) { Set32(f.data() + t + 0x14, 520); }, false},
      {"huge entry count", [](std::vector<uint8_t>& f, size_t t, size_t) { Set32(f.data() + t + 0x28, 0xFFFFFFFF); }, false},
      {"records claimed", [](std::vector<uint8_t>& f, size_t t, size_t) { Set32(f.data() + t + 0x2C, 3); }, false},
      {"block past the file", [](std::vector<uint8_t>& f, size_t, size_t i) { Set64(f.data() + i + 8, 1ull << 40); }, false},
      {"block past the disk", [](std::vector<uint8_t>& f, size_t, size_t i) { Set64(f.data() + i, 1ull << 40); }, false},
      {"block too long", [](std::vector<uint8_t>& f, size_t, size_t i) { Set32(f.data() + i + 16, 0x200000); }, false},
      {"stored longer than it is", [](std::vector<uint8_t>& f, size_t, size_t i) { Set32(f.data() + i + 20, 0x20000); }, false},
      {"blocks overlap", [](std::vector<uint8_t>& f, size_t, size_t i) { Set64(f.data() + i + 32, 512); }, false},
      {"compressed bytes garbled", [](std::vector<uint8_t>& f, size_t, size_t i) {
         // Every stored byte of the first block, the compressed zeros, is XORed with 0xA5. The
         // index stays valid, so Open succeeds and only reading sector 0 fails.
         const size_t at = size_t(Get64(f.data() + i + 8)), n = Get32(f.data() + i + 20);
         for (size_t k = 0; k < n; k++) f[at + k] ^= 0xA5;
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy of the intact bytes, so only one fault is present at a time.
    std::vector<uint8_t> bytes = file;
    c.damage(bytes, trailer, index);
    const std::wstring path = TempPath(L"damaged");
    PutFileBytes(path, bytes);
    clFileDiskObject image;
    image.SetFileName(path.c_str());
    const uint32_t error = image.Open();
    if (!c.opens) {
      EXPECT_NE(error, 0u);
    } else {
      ASSERT_EQ(error, 0u);
      std::vector<uint8_t> out(512);
      EXPECT_EQ(image.ReadSectors(out.data(), 0, 1), kDiskImageBadBlock);
    }
    image.EndWrite(false);
    DeleteFileW(path.c_str());
  }
}

} // namespace
