/*
 * Decodes a PNG held in memory into top-down 8-bit RGBA through libpng, which reads from a Reader
 * cursor over the caller's bytes instead of from a file. DecodePng checks the signature and then
 * hands off to Decode, which drives libpng. Any libpng failure goes to OnError: this covers
 * truncation found in ReadData and the size and row checks. OnError records the message in the
 * same Reader and longjmps back to the setjmp point in Decode. DecodePng then copies that message
 * out and resets the output to an empty picture.
 */
#include "framework/pngdecode.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace fw {
namespace {

// Read cursor over the input bytes, shared by the read and error callbacks; pos stays at or below
// size, and error carries the last libpng message back to DecodePng.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  std::string error;
};

void ReadData(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // Because pos never passes size, the subtraction cannot wrap; a request past the end raises a
  // libpng error, which reaches OnError and jumps out.
  if (n > r->size - r->pos) png_error(png, "truncated data");
  memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

void OnError(png_structp png, png_const_charp message) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  r->error = message ? message : "error";
  // png_longjmp does not return: control resumes at the setjmp in Decode, which frees the libpng
  // structures and returns false.
  png_longjmp(png, 1);
}

// Warnings are dropped so decoding continues; only errors stop it.
void OnWarning(png_structp, png_const_charp) {}

// Everything with a png_struct alive lives here, so that longjmp skips no destructor.
bool Decode(Reader& reader, PngPixels& out, uint64_t maxPixels, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnError, OnWarning);
  if (!png) {
    reader.error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    reader.error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, ReadData);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Rejects empty pictures and pictures over maxPixels before any buffer is sized; the 64-bit
  // product keeps width×height from wrapping, e.g. 65536×65536 is 2^32, which would be 0 in 32
  // bits.
  if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > maxPixels) png_error(png, "picture too large");
  int colour = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  // These transforms bring every input to 8-bit RGB: palette to RGB, low-depth gray to 8 bits,
  // tRNS to a real alpha channel, 16 bits to 8, gray to RGB; the filler then adds opaque 0xFF
  // alpha only where no alpha channel exists.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Lets png_read_image run all interlace passes itself, so each row ends up complete.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // After the transforms every row must be exactly 4 bytes per pixel, e.g. 640 wide gives 2560, so
  // that rows fit the RGBA buffer.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(w) * 4) png_error(png, "unexpected row size");
  out.width = w, out.height = h;
  out.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
  rows.resize(h);
  // Row pointers point into out.rgba, so libpng writes straight into the result, top row first.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.rgba.data() + static_cast<size_t>(y) * w * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

bool DecodePng(const void* data, size_t size, PngPixels& out, std::string* error, uint64_t maxPixels) {
  out = PngPixels();
  Reader reader{static_cast<const uint8_t*>(data), size, 0, {}};
  // Fewer than 8 bytes cannot hold the PNG signature, so such input and null data fail without
  // starting libpng.
  if (!data || size < 8 || png_sig_cmp(reader.data, 0, 8) != 0) {
    if (error) *error = "not a PNG";
    return false;
  }
  std::vector<png_bytep> rows;
  if (!Decode(reader, out, maxPixels, rows)) {
    // A failure may leave partly written pixels, so the output is cleared again.
    out = PngPixels();
    if (error) *error = reader.error;
    return false;
  }
  return true;
}

}  // namespace fw
