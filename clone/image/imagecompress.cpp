// The metadata image's block compression: LZO1X-1 through miniLZO, with one pair of page-allocated
// buffers for the whole process.
#include <windows.h>

#include <cstring>

#include "clone/image/filediskobject.h"
#include "minilzo.h"

namespace {

// One set of buffers for the whole process: each is allocated on first use and kept, so
// SharedDiskImageBuffers and the compress and expand calls all work in the same memory.
DiskImageBuffers buffers;
bool lzoReady = false;

uint8_t* PageAlloc(size_t bytes)
{
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

} // namespace

// Runs lzo_init at most once on success, then allocates any buffer still null; after a failed
// allocation the others stay, and a later call retries only the missing one. out gets a copy of
// the pointers when given.
bool PrepareDiskImageBuffers(DiskImageBuffers* out)
{
  if (!lzoReady) {
    if (lzo_init() != LZO_E_OK)
      return false;
    lzoReady = true;
  }
  if (buffers.input == nullptr)
    buffers.input = PageAlloc(kDiskImageBlockBytes);
  if (buffers.output == nullptr)
    buffers.output = PageAlloc(kDiskImageOutputBytes);
  if (buffers.work == nullptr)
    buffers.work = PageAlloc(LZO1X_1_MEM_COMPRESS);
  if (buffers.input == nullptr || buffers.output == nullptr || buffers.work == nullptr)
    return false;
  if (out != nullptr)
    *out = buffers;
  return true;
}

const DiskImageBuffers& SharedDiskImageBuffers()
{
  return buffers;
}

// Returns the byte count to store and points stored at those bytes: the raw block, when it is
// empty, too large, fails to compress or compresses to no fewer bytes (4096 in, 4096 out stays
// raw); otherwise the output buffer. A caller tells the cases apart by result == length.
uint32_t CompressDiskImageBlock(const uint8_t* data, uint32_t length, const uint8_t** stored)
{
  *stored = data;
  if (!PrepareDiskImageBuffers(nullptr) || length == 0 || length > kDiskImageBlockBytes)
    return length;
  if (data != buffers.input) {
    // memmove, because data may already lie inside the input buffer.
    std::memmove(buffers.input, data, length);
    data = buffers.input;
    *stored = data;
  }
  lzo_uint out = kDiskImageOutputBytes;
  const int rc = lzo1x_1_compress(buffers.input, length, buffers.output, &out, buffers.work);
  if (rc != LZO_E_OK || out >= length)
    return length;
  *stored = buffers.output;
  return uint32_t(out);
}

// The block expands into the shared output buffer; it counts as good only when the expanded size
// equals length exactly.
bool ExpandDiskImageBlock(const uint8_t* stored, uint32_t storedLength, uint32_t length)
{
  if (!PrepareDiskImageBuffers(nullptr) || length > kDiskImageBlockBytes)
    return false;
  lzo_uint out = kDiskImageOutputBytes;
  const int rc = lzo1x_decompress_safe(stored, storedLength, buffers.output, &out, nullptr);
  return rc == LZO_E_OK && out == length;
}
