// PNG decoding: every colour type, bit depth and interlace that libpng writes, pixel by pixel;
// damaged and truncated data fail cleanly.
#include "framework/pngdecode.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

namespace {

// One encoder setting: libpng colour type, bit depth, interlace method, and whether a tRNS chunk
// is written.
struct Case {
  int colour, depth, interlace;
  bool trns;
};

struct Encoded {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> expect;  // RGBA 8 bits
};

// libpng write callback: appends each block of output to the vector passed as the io pointer.
void WriteData(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void Flush(png_structp) {}

// Samples per pixel; a palette pixel is a single index sample.
int Channels(int colour) {
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY: case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
  }
}

// A picture of w x h whose samples run through the whole range of the depth.
Encoded Encode(const Case& c, int w, int h) {
  Encoded e;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // On a libpng error control comes back here. The struct is freed and the case fails with
  // whatever bytes were written so far.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the case";
    return e;
  }
  png_set_write_fn(png, &e.bytes, WriteData, Flush);
  png_set_IHDR(png, info, w, h, c.depth, c.colour, c.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const int max = (1 << c.depth) - 1, ch = Channels(c.colour);
  std::vector<png_color> palette;
  if (c.colour == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i <= max; ++i)
      palette.push_back(png_color{png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 5 + 3)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  // Transparency: palette entry 1, or the sample value 1 (grey) / (1,1,1) (RGB).
  png_byte alphas[2] = {255, 0};
  png_color_16 key = {};
  key.gray = 1, key.red = 1, key.green = 1, key.blue = 1;
  if (c.trns) {
    if (c.colour == PNG_COLOR_TYPE_PALETTE)
      png_set_tRNS(png, info, alphas, 2, nullptr);
    else
      png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  if (c.depth == 16) png_set_swap(png);  // rows below hold 16-bit samples in host order
  std::vector<std::vector<uint8_t>> rows(h);
  std::vector<png_bytep> rowPointers(h);
  e.expect.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t>& row = rows[y];
    // Width x channels x bytes per sample, zeroed, plus 8 spare bytes. Sub-byte samples are OR-ed
    // into the zeros.
    row.assign(size_t(w) * ch * (c.depth == 16 ? 2 : 1) + 8, 0);
    int bit = 0;
    for (int x = 0; x < w; ++x) {
      unsigned s[4];
      // Example at depth 2 (max 3): x = 1, y = 0, k = 0 gives 7 % 4 = 3. At depth 16 the factor
      // 2053 spreads the values, x = 1 giving 14371.
      for (int k = 0; k < ch; ++k) s[k] = unsigned((x * 7 + y * 13 + k * 29) * (c.depth == 16 ? 2053 : 1) % (max + 1));
      // Grey and palette write only s[0], so the key is value 1 or palette index 1. RGB writes all
      // three samples as (1,1,1).
      if (c.trns && (x + y) % 5 == 0) s[0] = s[1] = s[2] = 1;  // some key pixels
      for (int k = 0; k < ch; ++k) {
        if (c.depth == 16) {
          uint16_t v = uint16_t(s[k]);
          memcpy(&row[(size_t(x) * ch + k) * 2], &v, 2);
        } else if (c.depth == 8) {
          row[size_t(x) * ch + k] = uint8_t(s[k]);
        } else {
          // Packs most significant bits first, with bit running across the whole row. At depth 2,
          // bit 6 shifts by 0, so the fourth sample fills the low two bits of the first byte.
          row[bit / 8] |= uint8_t(s[k] << (8 - c.depth - bit % 8));
          bit += c.depth;
        }
      }
      // Expected 8-bit value: 16-bit samples keep the high byte, lower depths scale to 0..255,
      // e.g. depth 2 value 2 gives 170.
      auto to8 = [&](unsigned v) { return c.depth == 16 ? uint8_t(v >> 8) : uint8_t(v * 255 / max); };
      uint8_t* px = &e.expect[(size_t(y) * w + x) * 4];
      switch (c.colour) {
        case PNG_COLOR_TYPE_GRAY:
          px[0] = px[1] = px[2] = to8(s[0]), px[3] = (c.trns && s[0] == 1) ? 0 : 255;
          break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          px[0] = px[1] = px[2] = to8(s[0]), px[3] = to8(s[1]);
          break;
        case PNG_COLOR_TYPE_RGB:
          px[0] = to8(s[0]), px[1] = to8(s[1]), px[2] = to8(s[2]);
          px[3] = (c.trns && s[0] == 1 && s[1] == 1 && s[2] == 1) ? 0 : 255;
          break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
          px[0] = to8(s[0]), px[1] = to8(s[1]), px[2] = to8(s[2]), px[3] = to8(s[3]);
          break;
        case PNG_COLOR_TYPE_PALETTE:
          px[0] = palette[s[0]].red, px[1] = palette[s[0]].green, px[2] = palette[s[0]].blue;
          // With tRNS, indices 0 and 1 take their alpha from alphas; every other index is opaque.
          px[3] = (c.trns && s[0] < 2) ? alphas[s[0]] : 255;
          break;
      }
    }
    rowPointers[y] = row.data();
  }
  png_write_image(png, rowPointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return e;
}

TEST(PngDecode, EveryColourTypeDepthAndInterlaceMatchesPixelByPixel) {
  const std::vector<std::pair<int, std::vector<int>>> kinds = {
      {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
      {PNG_COLOR_TYPE_RGB, {8, 16}},          {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
      {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}}};
  int cases = 0;
  for (const auto& kind : kinds)
    for (int depth : kind.second)
      for (int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7})
        for (bool trns : {false, true}) {
          // tRNS is combined only with the colour types that lack an alpha channel.
          if (trns && (kind.first & PNG_COLOR_MASK_ALPHA)) continue;
          Case c{kind.first, depth, interlace, trns};
          SCOPED_TRACE("colour " + std::to_string(c.colour) + " depth " + std::to_string(depth) + " interlace " +
                       std::to_string(interlace) + " tRNS " + std::to_string(trns));
          for (auto size : {std::make_pair(1, 1), std::make_pair(13, 9), std::make_pair(33, 17)}) {
            Encoded e = Encode(c, size.first, size.second);
            fw::PngPixels px;
            std::string error;
            ASSERT_TRUE(fw::DecodePng(e.bytes.data(), e.bytes.size(), px, &error)) << error;
            ASSERT_EQ(px.width, uint32_t(size.first));
            ASSERT_EQ(px.height, uint32_t(size.second));
            ASSERT_EQ(px.rgba, e.expect);
            ++cases;
          }
        }
  // 3 sizes x 2 interlace methods x (grey 5 depths x 2 + palette 4 x 2 + RGB 2 x 2 + grey-alpha 2
  // + RGBA 2) = 6 x 26 = 156.
  EXPECT_EQ(cases, 3 * 2 * (5 * 2 + 4 * 2 + 2 * 2 + 2 + 2));
}

TEST(PngDecode, DamagedTruncatedAndForeignDataFailCleanly) {
  Encoded good = Encode(Case{PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, false}, 40, 30);
  fw::PngPixels px;
  // px now holds pixels, so the emptiness checks below show that each failure clears it.
  ASSERT_TRUE(fw::DecodePng(good.bytes.data(), good.bytes.size(), px));

  std::vector<std::vector<uint8_t>> bad;
  // Cuts at empty, inside the 8-byte signature, after the signature, inside the header and inside
  // the data. Each must fail with a message.
  for (size_t n : {size_t(0), size_t(7), size_t(8), size_t(20), size_t(33), good.bytes.size() / 2, good.bytes.size() - 13})
    bad.emplace_back(good.bytes.begin(), good.bytes.begin() + n);
  std::vector<uint8_t> crc = good.bytes;
  crc[good.bytes.size() / 2] ^= 0x55;  // inside IDAT: the CRC no longer matches
  bad.push_back(crc);
  std::vector<uint8_t> header = good.bytes;
  // Offset 16 is past 8 signature, 4 length and 4 type bytes, so it is the top byte of the IHDR
  // width.
  header[16] = 0x7F;  // width beyond what libpng accepts
  bad.push_back(header);
  std::vector<uint8_t> noise(500);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 97 + 13);
  // The noise keeps a valid signature, so it must be refused after the signature check.
  memcpy(noise.data(), good.bytes.data(), 8);
  bad.push_back(noise);
  for (size_t i = 0; i < bad.size(); ++i) {
    std::string error;
    // Empty input is passed as a null pointer with size 0.
    EXPECT_FALSE(fw::DecodePng(bad[i].empty() ? nullptr : bad[i].data(), bad[i].size(), px, &error)) << "case " << i;
    EXPECT_FALSE(error.empty()) << "case " << i;
    EXPECT_TRUE(px.rgba.empty());
  }
}

// Damage at random places (fixed seed): every result is a clean success or a clean failure.
TEST(PngDecode, RandomDamageEndsCleanly) {
  std::vector<std::vector<uint8_t>> seeds = {
      Encode(Case{PNG_COLOR_TYPE_PALETTE, 4, PNG_INTERLACE_ADAM7, true}, 19, 11).bytes,
      Encode(Case{PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_INTERLACE_NONE, false}, 23, 7).bytes,
      Encode(Case{PNG_COLOR_TYPE_GRAY, 2, PNG_INTERLACE_ADAM7, true}, 31, 5).bytes};
  uint32_t state = 12345;
  // Linear congruential step returning the upper 24 bits of the new state.
  auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
  int decoded = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> data = seeds[round % seeds.size()];
    int edits = 1 + next() % 4;
    // One to four edits per round, never touching the 8 signature bytes.
    for (int e = 0; e < edits; ++e) data[8 + next() % (data.size() - 8)] = uint8_t(next());
    // A quarter of the rounds also truncate, always keeping at least the signature.
    if (next() % 4 == 0) data.resize(8 + next() % (data.size() - 8));
    fw::PngPixels px;
    if (fw::DecodePng(data.data(), data.size(), px)) {
      ++decoded;
      // A success must still give a buffer of exactly width x height x 4 bytes.
      EXPECT_EQ(px.rgba.size(), size_t(px.width) * px.height * 4);
    } else {
      ++refused;
      EXPECT_TRUE(px.rgba.empty());
    }
  }
  // At least one refusal shows that the damage reached the decoder's checks.
  EXPECT_GT(refused, 0);
}

TEST(PngDecode, PicturesAboveTheLimitAreRefused) {
  Encoded e = Encode(Case{PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, false}, 64, 64);
  fw::PngPixels px;
  std::string error;
  // The fifth argument caps the pixel count: 64 x 64 = 4096 pixels is refused with 4095 and
  // accepted with exactly 4096.
  EXPECT_FALSE(fw::DecodePng(e.bytes.data(), e.bytes.size(), px, &error, 64 * 64 - 1));
  EXPECT_TRUE(fw::DecodePng(e.bytes.data(), e.bytes.size(), px, &error, 64 * 64));
}

}  // namespace
