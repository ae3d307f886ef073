// The source MFT in fast mode when it is too large to be held whole. The walk meets records in
// the order of the folders' names, which on a volume used for years is no order in the MFT at
// all, so the cache does not depend on the walk's order: the records are read once in record
// order, a piece at a time, and each is kept in its checked form without the zeros at its end
// (a record is mostly slack), LZO-compressed where that makes it smaller, until a memory budget
// is reached. A record past the budget is read on demand, alone when the walk jumps about (as
// normal mode reads it) and with its whole piece, kept among a few recent ones, when the walk
// moves on in record order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class NtfsMftReader {
 public:
  virtual ~NtfsMftReader() = default;
  // Whole sectors of the MFT's stream from a byte offset; 0 or an error code.
  virtual int ReadMftBytes(uint8_t* buffer, uint64_t offset, uint64_t bytes) = 0;
};

struct NtfsMftCacheShape {
  uint64_t recordCount = 0;
  uint32_t recordBytes = 0;
  uint64_t streamBytes = 0;  // the MFT's clusters, at least recordCount records
  uint64_t budgetBytes = 0;  // held records and recent pieces together
  uint64_t pieceBytes = 0;   // a multiple of the record and sector sizes
  size_t recentPieces = 0;   // kept for reads past the held records
};

class NtfsMftCache {
 public:
  // Reads and holds the records that fit the budget. inUse (the MFT bitmap, null for none) names
  // the records whose failed check is an error line; such a record is held as zeros, as the whole
  // image holds it. 0, 1450 without memory for the recent pieces, or the reader's code.
  // Each sound record read while loading, held or not, is shown to visit (in its checked form).
  int Load(NtfsMftReader& reader, const NtfsMftCacheShape& shape, const uint8_t* inUse, uint64_t inUseBits,
           const std::function<void(uint8_t* record)>& visit = nullptr);
  void Clear();
  bool Loaded() const { return loaded_; }

  // Record n in its checked form into out (recordBytes); false when it is not held.
  bool CopyHeld(uint64_t n, uint8_t* out) const;
  // Bytes of the MFT's stream as they are on the volume (a record not held, a read that is not
  // a record): from a recent piece, else read with its piece when the reads move on in record
  // order, else read alone. Never more device reads than reads asked for.
  int ReadStream(NtfsMftReader& reader, uint8_t* buffer, uint64_t offset, uint64_t bytes);

  uint64_t HeldRecords() const { return held_; }
  // Record n is held as blank: it failed its check, and reads as not in use.
  bool HeldBlank(uint64_t n) const { return loaded_ && n < held_ && where_[size_t(n)] == kBlank; }
  uint64_t HeldBytes() const { return chunks_.size() * kChunkBytes; }

 private:
  static constexpr uint32_t kChunkShift = 18;  // chunks of 256 KiB, 16,384 of them at most
  static constexpr uint32_t kChunkBytes = 1u << kChunkShift;
  static constexpr uint32_t kBlank = ~uint32_t(0);
  bool Hold(const uint8_t* record);

  struct Piece {
    std::vector<uint8_t> data;
    uint64_t index = ~uint64_t(0);
    uint64_t lastUse = 0;
  };
  NtfsMftCacheShape shape_;
  bool loaded_ = false;
  uint64_t held_ = 0;                      // records 0 to held_ - 1 are held
  std::vector<uint32_t> where_;            // chunk << kChunkShift | offset of a record's length and bytes
  std::vector<std::vector<uint8_t>> chunks_;
  uint32_t chunkUsed_ = kChunkBytes;       // of the last chunk
  std::vector<Piece> pieces_;
  uint64_t clock_ = 0;
  uint64_t lastPiece_ = ~uint64_t(0);      // of the last stream read
  uint32_t streak_ = 0;                    // stream reads in a row that moved on
  std::vector<uint8_t> work_, packed_;     // while loading: the compressor's memory and output
};
