/*
 * Checks the compression code the program builds on and, on Windows, the shim that supplies the
 * 64-bit tick count. Streams from both LZO compressors, the stock one and the small-dictionary
 * one, must be restored by the stock safe decompressor, which must also refuse a truncated stream.
 * zlib's one-shot compress2 output must inflate back through the streaming API. MakeMixedData
 * supplies alternating blocks of a repeated record pattern and pseudo-random bytes, and
 * ExpectRestores is the shared byte-for-byte restore check.
 */
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lzo1x_small.h"
#include "minilzo.h"
#include "zlib.h"

namespace {

std::vector<unsigned char> MakeMixedData(size_t size)
{
  // Half compressible text, half pseudo-random bytes, like a disk's metadata.
  std::vector<unsigned char> data(size);
  // A fixed seed makes the data the same on every run; an even i / 4096 picks the text block, so
  // bytes 0 to 4095 are pattern, 4096 to 8191 random, and so on.
  uint32_t state = 0x12345678u;
  for (size_t i = 0; i < size; i++) {
    if ((i / 4096) % 2 == 0) {
      // The literal holds fourteen characters and its terminating zero, so i % 15 cycles through
      // all fifteen bytes.
      data[i] = static_cast<unsigned char>("FILE0\0\0\0record"[i % 15]);
    } else {
      state = state * 1103515245u + 12345u;
      // Only the top byte of each linear congruential step is kept, since the low bits of such a
      // generator repeat in short cycles.
      data[i] = static_cast<unsigned char>(state >> 24);
    }
  }
  return data;
}

// The stock decompressor gives input back from packed.
void ExpectRestores(const std::vector<unsigned char>& packed, lzo_uint packedSize,
                    const std::vector<unsigned char>& input)
{
  std::vector<unsigned char> output(input.size());
  lzo_uint outputSize = output.size();
  // outputSize goes in as the room in output and comes back as the bytes written; the asserts stop
  // the check before the comparison if decoding failed or came out short.
  ASSERT_EQ(LZO_E_OK, lzo1x_decompress_safe(packed.data(), packedSize, output.data(), &outputSize, nullptr));
  ASSERT_EQ(input.size(), outputSize);
  EXPECT_EQ(input, output);
}

TEST(Lzo, CompressesAndRestoresOneMebibyte)
{
  ASSERT_EQ(LZO_E_OK, lzo_init());
  const std::vector<unsigned char> input = MakeMixedData(1 << 20);
  // Leaves room for LZO's worst-case growth on incompressible input.
  std::vector<unsigned char> packed(input.size() + input.size() / 16 + 64 + 3);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint packedSize = 0;
  ASSERT_EQ(LZO_E_OK, lzo1x_1_compress(input.data(), input.size(), packed.data(), &packedSize, work.data()));
  // Half the data is the repeated pattern, so the stream must come out smaller.
  EXPECT_LT(packedSize, input.size());
  ExpectRestores(packed, packedSize, input);

  // A truncated block is refused, not read past.
  std::vector<unsigned char> output(input.size());
  lzo_uint outputSize = output.size();
  EXPECT_NE(LZO_E_OK, lzo1x_decompress_safe(packed.data(), packedSize / 2, output.data(), &outputSize, nullptr));
}

// The small-dictionary compressor writes the same stream: the stock decompressor restores every
// input, records and data past a slice of the compressor (49,152 bytes) and past its dictionary alike.
TEST(Lzo, SmallDictionaryStreamsRestore)
{
  ASSERT_EQ(LZO_E_OK, lzo_init());
  std::vector<unsigned char> record(1024);
  memcpy(record.data(), "FILE0\0\3\0", 8);
  // Header bytes, then a run of 0x24 broken at every seventh position, then zeros up to 1024: the
  // shape of a sparsely filled record.
  for (size_t i = 56; i < 700; i++)
    record[i] = static_cast<unsigned char>(i % 7 == 0 ? i : 0x24);
  std::vector<unsigned char> noise(5000);
  uint32_t state = 0x9e3779b9u;
  for (unsigned char& b : noise) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 24);
  }
  // A 64-byte record head, a whole record, 5000 random bytes, 70000 mixed bytes that reach past a
  // slice, and 200000 equal bytes that reach past the dictionary.
  const std::vector<unsigned char> inputs[] = {
    std::vector<unsigned char>(record.begin(), record.begin() + 64), record, noise, MakeMixedData(70000),
    std::vector<unsigned char>(200000, 0x5a)};
  for (const std::vector<unsigned char>& input : inputs) {
    SCOPED_TRACE(input.size());
    std::vector<unsigned char> packed(input.size() + input.size() / 16 + 64 + 3);
    std::vector<unsigned char> work(LZO1X_1_SMALL_MEM_COMPRESS);
    lzo_uint packedSize = 0;
    ASSERT_EQ(LZO_E_OK,
              lzo1x_1_small_compress(input.data(), input.size(), packed.data(), &packedSize, work.data()));
    ASSERT_LE(packedSize, packed.size());
    // The random input, inputs[2], need not shrink, so only the others must come out smaller.
    if (&input != &inputs[2]) {
      EXPECT_LT(packedSize, input.size());
    }
    ExpectRestores(packed, packedSize, input);
  }
}

TEST(Zlib, InflatesAStream)
{
  const std::vector<unsigned char> input = MakeMixedData(256 * 1024);
  // compressBound gives the most room compress2 may need; compress2 then sets packedSize to the
  // bytes it wrote.
  uLongf packedSize = compressBound(input.size());
  std::vector<unsigned char> packed(packedSize);
  ASSERT_EQ(Z_OK, compress2(packed.data(), &packedSize, input.data(), input.size(), 9));

  // Zeroed fields leave zalloc, zfree and opaque null, so zlib uses its default allocator.
  z_stream stream{};
  ASSERT_EQ(Z_OK, inflateInit(&stream));
  std::vector<unsigned char> output(input.size());
  stream.next_in = packed.data();
  stream.avail_in = static_cast<uInt>(packedSize);
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  // With all the input and enough output room given in one call, Z_FINISH must reach the end of
  // the stream.
  EXPECT_EQ(Z_STREAM_END, inflate(&stream, Z_FINISH));
  EXPECT_EQ(input.size(), stream.total_out);
  inflateEnd(&stream);
  EXPECT_EQ(input, output);
}

}  // namespace

#ifdef _WIN32
// The import slot that the XP shim fills; code of ours calls the function through it the way
// the thread runtime does.
#ifdef _WIN64
extern "C" ULONGLONG(WINAPI* TickCount64Slot)(void) __asm__("__imp_GetTickCount64");
#else
// 32-bit symbols carry a leading underscore and the stdcall suffix @0 for no argument bytes, hence
// the different name.
extern "C" ULONGLONG(WINAPI* TickCount64Slot)(void) __asm__("__imp__GetTickCount64@0");
#endif

namespace {

TEST(XpShim, TickCount64FollowsTheSystemTick)
{
  const ULONGLONG wide = TickCount64Slot();
  const DWORD narrow = GetTickCount();
  // Unsigned wrap makes this a two-sided bound: the low 32 bits of the wide count may differ from
  // GetTickCount by at most 1000 ms either way. If wide's low part is narrow minus 300, the
  // difference wraps to 2^32 - 300 and adding 1000 gives 700, which passes.
  EXPECT_LE(static_cast<DWORD>(wide) - narrow + 1000u, 2000u) << wide << " vs " << narrow;
  Sleep(20);
  // After a sleep the wide count must not have gone backwards.
  EXPECT_GE(TickCount64Slot(), wide);
}

}  // namespace
#endif
