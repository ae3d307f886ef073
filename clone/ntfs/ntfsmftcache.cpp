#include "clone/ntfs/ntfsmftcache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "clone/core/bitmap.h"
#include "clone/core/lzoready.h"
#include "clone/ntfs/ntfslog.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"
#include "lzo1x_small.h"

namespace {

// A held record's head: its stored length, with this bit when it is stored LZO-compressed (its
// length then follows).
constexpr uint32_t kPacked = 0x80000000u;

}  // namespace

void NtfsMftCache::Clear() {
  loaded_ = false;
  held_ = 0;
  where_ = std::vector<uint32_t>();
  chunks_ = std::vector<std::vector<uint8_t>>();
  chunkUsed_ = kChunkBytes;
  pieces_ = std::vector<Piece>();
  work_ = std::vector<uint8_t>();
  packed_ = std::vector<uint8_t>();
  clock_ = 0;
  lastPiece_ = ~uint64_t(0);
  streak_ = 0;
}

// Keeps a checked record (null: one that failed its check) if the budget has room for it.
bool NtfsMftCache::Hold(const uint8_t* record) {
  const uint64_t piecesBytes = uint64_t(shape_.recentPieces) * shape_.pieceBytes;
  const uint64_t budget = shape_.budgetBytes > piecesBytes ? shape_.budgetBytes - piecesBytes : 0;
  uint32_t length = 0;
  if (record) length = NtfsLengthWithoutTrailingZeros(record, shape_.recordBytes);
  // A record larger than a chunk is never held (a crafted boot sector can give one of 256 KiB
  // or more). The index of where records lie counts against the budget too: records that fail
  // their check take no chunk, and a crafted MFT can hold millions of them.
  if (uint64_t(4) + length > kChunkBytes) return false;
  // Records are mostly alike: compressed, a large MFT is held whole in a budget that held only part
  // of it, and a walk that jumps about reads none of it again.
  const uint8_t* stored = record;
  uint32_t storedLength = length, head = 4;
  lzo_uint packed = 0;
  if (record && length >= 64 && !packed_.empty() &&
      lzo1x_1_small_compress(record, length, packed_.data(), &packed, work_.data()) == LZO_E_OK && packed + 4 < length) {
    stored = packed_.data();
    storedLength = uint32_t(packed);
    head = 8;
  }
  const uint64_t chunkBytes = uint64_t(chunks_.size()) * kChunkBytes;
  try {
    if (where_.size() == where_.capacity()) {
      const size_t grown = std::max<size_t>(4096, where_.size() * 2);
      if (chunkBytes + uint64_t(grown) * sizeof(uint32_t) > budget) return false;
      where_.reserve(grown);
    }
    if (record && chunkUsed_ + head + storedLength > kChunkBytes) {
      if (chunkBytes + kChunkBytes + uint64_t(where_.capacity()) * sizeof(uint32_t) > budget ||
          chunks_.size() >= (1u << (32 - kChunkShift))) {
        return false;
      }
      chunks_.emplace_back(kChunkBytes);
      chunkUsed_ = 0;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!record) {
    where_.push_back(kBlank);
    return true;
  }
  uint8_t* at = chunks_.back().data() + chunkUsed_;
  Set32(at, head == 8 ? kPacked | storedLength : length);
  if (head == 8) Set32(at + 4, length);
  memcpy(at + head, stored, storedLength);
  where_.push_back(uint32_t(chunks_.size() - 1) << kChunkShift | chunkUsed_);
  chunkUsed_ += head + storedLength;
  return true;
}

int NtfsMftCache::Load(NtfsMftReader& reader, const NtfsMftCacheShape& shape, const uint8_t* inUse,
                       uint64_t inUseBits, const std::function<void(uint8_t* record)>& visit) {
  Clear();
  shape_ = shape;
  const uint32_t recordBytes = shape.recordBytes;
  if (recordBytes == 0 || shape.recentPieces == 0 || shape.pieceBytes < recordBytes ||
      shape.pieceBytes % recordBytes || shape.streamBytes / recordBytes < shape.recordCount) {
    return 1;
  }
  try {
    pieces_.resize(shape.recentPieces);
    for (Piece& piece : pieces_) piece.data.resize(size_t(shape.pieceBytes));
  } catch (const std::bad_alloc&) {
    Clear();
    return 1450;
  }
  const uint64_t piecesBytes = uint64_t(shape.recentPieces) * shape.pieceBytes;
  const bool room = shape.budgetBytes > piecesBytes && shape.budgetBytes - piecesBytes >= kChunkBytes;
  // Without room to compress in, records are held as they are.
  try {
    if (room && LzoReady() && recordBytes <= kChunkBytes) {
      work_.resize(LZO1X_1_SMALL_MEM_COMPRESS);
      packed_.resize(size_t(recordBytes) + recordBytes / 16 + 64 + 3);
    }
  } catch (const std::bad_alloc&) {
    work_ = std::vector<uint8_t>();
    packed_ = std::vector<uint8_t>();
  }
  // The first piece is the scratch buffer while records are read in order; its index stays unset.
  uint8_t* buffer = pieces_[0].data.data();
  const uint64_t perPiece = shape.pieceBytes / recordBytes;
  bool full = !room;
  for (uint64_t first = 0; !full && first < shape.recordCount; first += perPiece) {
    const uint64_t count = std::min(perPiece, shape.recordCount - first);
    const uint64_t bytes = std::min(shape.pieceBytes, shape.streamBytes - first * recordBytes);
    int code = reader.ReadMftBytes(buffer, first * recordBytes, bytes);
    if (code != 0) {
      Clear();
      return code;
    }
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t n = first + i;
      uint8_t* record = buffer + i * recordBytes;
      const bool sound = NtfsCheckFileRecord(record, recordBytes);  // size first: a crafted record is shorter than "FILE"
      if (sound && visit) visit(record);
      if (!Hold(sound ? record : nullptr)) {
        full = true;
        break;
      }
      // A record that fails its check reads as not in use, as from the whole image.
      if (!sound && inUse && n < inUseBits && BitmapTestBit(inUse, n)) {
        NtfsLogErrorValue("FileRecord[%i] convert fail", int64_t(n));
        NtfsMarkMetadataProblem();
      }
      held_ = n + 1;
    }
  }
  work_ = std::vector<uint8_t>();
  packed_ = std::vector<uint8_t>();
  loaded_ = true;
  return 0;
}

bool NtfsMftCache::CopyHeld(uint64_t n, uint8_t* out) const {
  if (!loaded_ || n >= held_) return false;
  const uint32_t w = where_[size_t(n)];
  uint32_t length = 0;
  if (w != kBlank) {
    const uint8_t* at = chunks_[w >> kChunkShift].data() + (w & (kChunkBytes - 1));
    length = Get32(at);
    if (length & kPacked) {
      const uint32_t stored = length & ~kPacked;
      length = Get32(at + 4);
      lzo_uint unpacked = shape_.recordBytes;
      if (lzo1x_decompress_safe(at + 8, stored, out, &unpacked, nullptr) != LZO_E_OK || unpacked != length) {
        return false;
      }
    } else {
      memcpy(out, at + 4, length);
    }
  }
  memset(out + length, 0, shape_.recordBytes - length);
  return true;
}

int NtfsMftCache::ReadStream(NtfsMftReader& reader, uint8_t* buffer, uint64_t offset, uint64_t bytes) {
  const uint64_t pieceBytes = shape_.pieceBytes;
  const uint64_t index = offset / pieceBytes;
  const uint64_t at = offset - index * pieceBytes;
  const uint64_t start = index * pieceBytes;
  if (pieces_.empty() || at + bytes > pieceBytes || start >= shape_.streamBytes ||
      at + bytes > shape_.streamBytes - start) {
    return reader.ReadMftBytes(buffer, offset, bytes);
  }
  Piece* piece = nullptr;
  for (Piece& p : pieces_) {
    if (p.index == index) piece = &p;
  }
  // Reads that move on in record order (four in a row, each in the piece of the one before or
  // the next) take the whole piece; a walk that jumps about reads what it asks for, as normal
  // mode does, and only rarely a piece it did not need.
  const bool onward = lastPiece_ != ~uint64_t(0) && (index == lastPiece_ || index == lastPiece_ + 1);
  streak_ = onward ? streak_ + 1 : 0;
  lastPiece_ = index;
  if (!piece && streak_ < 3) return reader.ReadMftBytes(buffer, offset, bytes);
  if (!piece) {
    piece = &pieces_[0];
    for (Piece& p : pieces_) {
      if (p.lastUse < piece->lastUse) piece = &p;
    }
    piece->index = ~uint64_t(0);
    int code = reader.ReadMftBytes(piece->data.data(), start, std::min(pieceBytes, shape_.streamBytes - start));
    // A sector of the piece that cannot be read costs only the records it holds.
    if (code != 0) return reader.ReadMftBytes(buffer, offset, bytes);
    piece->index = index;
  }
  piece->lastUse = ++clock_;
  memcpy(buffer, piece->data.data() + at, size_t(bytes));
  return 0;
}
