// SMBIOS structure tables, and the LZO and zlib streams of the metadata image.
#include <cstring>

#include "lib/base/lebytes.h"
#include "lib/os/smbios.h"
#include "minilzo.h"
#include "randominput.h"
#include "zlib.h"

namespace {

// Appends a formatted area of the given length, with the type at byte 0, the length at byte 1, and
// the structure's own byte offset as its handle at byte 2. Each string follows with its
// terminator, and one more zero ends the string set. With no strings, an extra zero gives the
// double zero.
void PutStructure(Bytes& table, uint8_t type, uint8_t formatted, std::initializer_list<const char*> strings) {
  const size_t at = table.size();
  table.resize(at + formatted, 0);
  table[at] = type;
  table[at + 1] = formatted;
  Set16(&table[at + 2], uint16_t(at));
  for (const char* s : strings) table.insert(table.end(), s, s + strlen(s) + 1);
  if (strings.size() == 0) table.push_back(0);
  table.push_back(0);
}

Bytes MakeSmbios(Rng& rng) {
  Bytes table;
  PutStructure(table, 0, 24, {"Vendor", "1.0", "01/01/2020"});
  PutStructure(table, 1, 27, {"Maker", "Model", "Serial"});
  for (uint64_t i = rng.Below(4); i > 0; --i) PutStructure(table, 11, 5, {"OEM one", "OEM two"});
  PutStructure(table, 2, 15, {});
  // Type 127 is always the last structure.
  PutStructure(table, 127, 4, {});
  return table;
}

void ParseSmbios(uint8_t* data, size_t size, Rng& rng) {
  CountSmbiosStructures(data, size);
  for (uint8_t type : {0, 1, 2, 11, 127}) {
    // A negative result means no structure of that type was found.
    const long at = FindSmbiosStructure(data, size, type);
    if (at < 0) continue;
    // String numbers 0 to 4 are asked for, which go past the three strings any structure here
    // carries.
    for (unsigned n = 0; n < 5; ++n)
      if (const char* s = GetSmbiosString(data, size, size_t(at), n)) (void)strlen(s);
    SmbiosNextStructure(data, size, size_t(at));
  }
  // Compares the table with a prefix of itself between size / 2 and size bytes long. For size 101,
  // that is 50 to 100 bytes.
  SmbiosTablesEqual(data, size, data, size / 2 + rng.Below(size / 2 + 1));
}

Bytes Sample(Rng& rng) {
  Bytes data(1024 + rng.Below(16384));
  // Alternates 256-byte blocks: even blocks repeat the 12-character text, and odd blocks are
  // random, so the data only partly compresses.
  for (size_t i = 0; i < data.size(); ++i) data[i] = (i / 256) % 2 ? uint8_t(rng.Next()) : uint8_t("FILE0 record"[i % 12]);
  return data;
}

// u32 original length, then the compressed block.
Bytes MakeLzo(Rng& rng) {
  // lzo_init runs once per process, and every later call reuses its result.
  static bool ready = lzo_init() == LZO_E_OK;
  const Bytes data = Sample(rng);
  // Room beyond the input itself, for data that does not shrink, after the 4-byte length.
  Bytes out(4 + data.size() + data.size() / 16 + 64 + 3);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint packed = 0;
  // On failure, an empty input is returned.
  if (!ready || lzo1x_1_compress(data.data(), data.size(), out.data() + 4, &packed, work.data()) != LZO_E_OK) return {};
  Set32(out.data(), uint32_t(data.size()));
  out.resize(4 + packed);
  return out;
}

void ParseLzo(uint8_t* data, size_t size, Rng& rng) {
  if (size < 4) return;
  // The claimed length is capped at 1 MiB, so a header cannot force a huge allocation.
  lzo_uint length = std::min<lzo_uint>(Get32(data), 1 << 20);
  Bytes out(length + rng.Below(2));
  // got starts at length, even when out has one spare byte.
  lzo_uint got = length;
  // Never a null output: the decompressor's callers always give it a buffer.
  uint8_t none = 0;
  lzo1x_decompress_safe(data + 4, size - 4, out.empty() ? &none : out.data(), &got, nullptr);
}

Bytes MakeZlib(Rng& rng) {
  const Bytes data = Sample(rng);
  uLongf packed = compressBound(data.size());
  Bytes out(4 + packed);
  if (compress2(out.data() + 4, &packed, data.data(), data.size(), int(rng.Below(10))) != Z_OK) return {};
  Set32(out.data(), uint32_t(data.size()));
  out.resize(4 + packed);
  return out;
}

void ParseZlib(uint8_t* data, size_t size, Rng&) {
  if (size < 4) return;
  // One byte more than the capped claimed length.
  Bytes out(std::min<uint32_t>(Get32(data), 1 << 20) + 1);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return;
  stream.next_in = data + 4;
  stream.avail_in = uInt(size - 4);
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  // A single call with Z_FINISH; its result is not checked.
  inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
}

}  // namespace

RANDOM_INPUT_TARGET(Smbios, MakeSmbios, ParseSmbios);
RANDOM_INPUT_TARGET(Lzo, MakeLzo, ParseLzo);
RANDOM_INPUT_TARGET(Zlib, MakeZlib, ParseZlib);
