#include "clone/ntfs/ntfsrecordstore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "clone/core/bitmap.h"
#include "clone/core/lzoready.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"
#include "lzo1x_small.h"

namespace {

constexpr uint64_t kChunkBytes = 1 << 20;
// Packed records go into blocks of this size, a list of them a chunk.
constexpr uint32_t kBlockBytes = 16 << 10;
// A packed entry: the record's slot in its chunk (4 bytes), its length without the zeros at its
// end and its stored length (2 bytes each; stored shorter when compressed), then its bytes.
constexpr uint32_t kEntryHead = 8;
constexpr uint32_t kLargestPackedRecord = 4096;
constexpr uint32_t kEndOfBlock = ~uint32_t(0);

uint64_t StoreRoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

NtfsRecordStore::~NtfsRecordStore() { FreeAll(); }

void NtfsRecordStore::FreeAll() {
  for (Chunk& c : chunks_) {
    free(c.data);
    for (uint8_t* b : c.blocks) free(b);
  }
  chunks_.clear();
}

int NtfsRecordStore::Init(uint64_t recordCount, uint32_t recordBytes, uint64_t streamBytes, uint64_t budgetBytes,
                          uint32_t unitBytes, uint32_t sectorBytes, uint64_t firstChunkBytes) {
  FreeAll();
  packing_ = false;
  putBits_ = std::vector<uint64_t>();
  work_ = packedRecord_ = scratch_ = std::vector<uint8_t>();
  aloneWrites_ = 0;
  recordCount_ = recordCount;
  recordBytes_ = recordBytes;
  streamBytes_ = streamBytes;
  budget_ = budgetBytes;
  held_ = peakHeld_ = clock_ = 0;
  sink_ = nullptr;
  error_ = 0;
  // Counted without a product that could wrap: the sizes come from a source's MFT record 0.
  if (recordCount == 0 || recordBytes == 0 || unitBytes == 0 || streamBytes == 0 ||
      recordCount > streamBytes / recordBytes)
    return error_ = 1;
  // Pieces small enough that many fit the budget, never smaller than the first.
  chunkBytes_ = StoreRoundUp(std::max(std::min(kChunkBytes, budgetBytes / 16), firstChunkBytes), unitBytes);
  const bool alone = sectorBytes != 0 && recordBytes % sectorBytes == 0 && chunkBytes_ % recordBytes == 0;
  if (streamBytes <= budgetBytes || streamBytes <= chunkBytes_ || !alone) chunkBytes_ = streamBytes;
  if (chunkBytes_ > SIZE_MAX / 2) return error_ = 1450;
  try {
    chunks_.resize(size_t((streamBytes + chunkBytes_ - 1) / chunkBytes_));
  } catch (const std::bad_alloc&) {
    return error_ = 1450;
  }
  chunks_[0].data = static_cast<uint8_t*>(calloc(size_t(ChunkLength(0)), 1));
  if (!chunks_[0].data) {
    chunks_.clear();
    return error_ = 1450;
  }
  held_ = peakHeld_ = openHeld_ = ChunkLength(0);
  openLimit_ = budget_;
  return 0;
}

void NtfsRecordStore::Expect(const uint8_t* inUse, uint64_t inUseBits) {
  if (chunks_.size() < 2 || packing_ || recordBytes_ > kLargestPackedRecord || !LzoReady()) return;
  // Packing knows a chunk's records by the puts it saw: only the first chunk may have been put to.
  for (size_t i = 1; i < chunks_.size(); ++i) {
    if (chunks_[i].data || chunks_[i].written) return;
  }
  const uint64_t perChunk = chunkBytes_ / recordBytes_;
  try {
    putBits_.assign(size_t((recordCount_ + 63) / 64), 0);
    work_.assign(LZO1X_1_SMALL_MEM_COMPRESS, 0);
    packedRecord_.assign(recordBytes_ + recordBytes_ / 16 + 64 + 3, 0);
    scratch_.assign(size_t(chunkBytes_), 0);
  } catch (const std::bad_alloc&) {
    putBits_ = std::vector<uint64_t>();
    work_ = packedRecord_ = scratch_ = std::vector<uint8_t>();
    return;
  }
  for (uint64_t n = 0; n < recordCount_ && n < inUseBits; ++n) {
    if (BitmapTestBit(inUse, n)) ++chunks_[size_t(n / perChunk)].expected;
  }
  packing_ = true;
  blockBytes_ = std::max(uint32_t(std::min<uint64_t>(kBlockBytes, chunkBytes_ / 16)), kEntryHead + recordBytes_);
  openLimit_ = std::min(budget_, std::max(budget_ / 4, 2 * chunkBytes_));
  Hold(scratch_.size() + work_.size());
}

void NtfsRecordStore::Hold(uint64_t bytes) {
  held_ += bytes;
  if (held_ > peakHeld_) peakHeld_ = held_;
}

uint64_t NtfsRecordStore::ChunkLength(size_t i) const {
  const uint64_t start = uint64_t(i) * chunkBytes_;
  return streamBytes_ - start < chunkBytes_ ? streamBytes_ - start : chunkBytes_;
}

// Slots that were never put become blank records; every record gets its update sequence.
void NtfsRecordStore::FinishRecords(uint8_t* data, uint64_t firstRecord, uint64_t bytes) const {
  for (uint64_t k = 0; (k + 1) * recordBytes_ <= bytes && firstRecord + k < recordCount_; ++k) {
    uint8_t* record = data + k * recordBytes_;
    if (memcmp(record, "FILE", 4) != 0) {
      NtfsNewFileRecord(record, recordBytes_);
      Set32(record + ntfsfile::kRecordNumber, uint32_t(firstRecord + k));
      NtfsEndAttributes(record, Get16(record + ntfsfile::kFirstAttribute));
    }
    NtfsProtectFileRecord(record, recordBytes_);
  }
}

int NtfsRecordStore::WriteChunk(size_t i, uint8_t* data) {
  const uint64_t offset = uint64_t(i) * chunkBytes_;
  FinishRecords(data, offset / recordBytes_, ChunkLength(i));
  int code = sink_ ? sink_->WriteMftBytes(data, offset, uint32_t(ChunkLength(i))) : 1;
  if (code != 0 && error_ == 0) error_ = code;
  chunks_[i].written = true;
  return code;
}

void NtfsRecordStore::FreeData(size_t i) {
  Chunk& c = chunks_[i];
  if (!c.data) return;
  free(c.data);
  c.data = nullptr;
  held_ -= ChunkLength(i);
  openHeld_ -= ChunkLength(i);
}

void NtfsRecordStore::FreeBlocks(size_t i) {
  Chunk& c = chunks_[i];
  for (uint8_t* b : c.blocks) free(b);
  held_ -= uint64_t(c.blocks.size()) * blockBytes_;
  c.blocks = std::vector<uint8_t*>();
  c.lastBlockUsed = 0;
}

size_t NtfsRecordStore::OldestOpen() const {
  size_t oldest = 0;
  for (size_t i = 1; i < chunks_.size(); ++i) {
    if (chunks_[i].data && (oldest == 0 || chunks_[i].lastUse < chunks_[oldest].lastUse)) oldest = i;
  }
  return oldest;
}

// An open chunk leaves memory: written when it has every record it expects (or nothing is
// expected), else packed; written after all when there is no memory to pack it.
void NtfsRecordStore::Close(size_t i) {
  Chunk& c = chunks_[i];
  if (packing_ && c.puts < c.expected) {
    const uint64_t first = uint64_t(i) * chunkBytes_ / recordBytes_;
    bool packed = true;
    // Only slots that were put can hold a record: the others' pages were never touched.
    const uint8_t* put = reinterpret_cast<const uint8_t*>(putBits_.data());
    for (uint64_t k = 0; packed && (k + 1) * recordBytes_ <= ChunkLength(i) && first + k < recordCount_; ++k) {
      const uint8_t* record = c.data + k * recordBytes_;
      if (BitmapTestBit(put, first + k) && memcmp(record, "FILE", 4) == 0) packed = Pack(i, k, record);
    }
    if (packed) {
      FreeData(i);
      return;
    }
    FreeBlocks(i);
  }
  WriteChunk(i, c.data);
  FreeData(i);
}

// Appends record (null: a blank) to chunk i's packed entries as slot; false without memory.
bool NtfsRecordStore::Pack(size_t i, uint64_t slot, const uint8_t* record) {
  Chunk& c = chunks_[i];
  uint32_t length = 0;
  if (record && memcmp(record, "FILE", 4) == 0) length = NtfsLengthWithoutTrailingZeros(record, recordBytes_);
  const uint8_t* stored = record;
  uint32_t storedLength = length;
  lzo_uint packed = 0;
  if (length >= 64 && lzo1x_1_small_compress(record, length, packedRecord_.data(), &packed, work_.data()) == LZO_E_OK &&
      packed < length) {
    stored = packedRecord_.data();
    storedLength = uint32_t(packed);
  }
  if (c.blocks.empty() || c.lastBlockUsed + kEntryHead + storedLength > blockBytes_) {
    // A block's entries end at its end or at a slot of all ones.
    if (!c.blocks.empty() && c.lastBlockUsed + kEntryHead <= blockBytes_) {
      Set32(c.blocks.back() + c.lastBlockUsed, kEndOfBlock);
    }
    uint8_t* block = static_cast<uint8_t*>(malloc(blockBytes_));
    if (!block) return false;
    try {
      c.blocks.push_back(block);
    } catch (const std::bad_alloc&) {
      free(block);
      return false;
    }
    c.lastBlockUsed = 0;
    Hold(blockBytes_);
  }
  uint8_t* at = c.blocks.back() + c.lastBlockUsed;
  Set32(at, uint32_t(slot));
  Set16(at + 4, uint16_t(length));
  Set16(at + 6, uint16_t(storedLength));
  if (storedLength) memcpy(at + kEntryHead, stored, storedLength);
  c.lastBlockUsed += kEntryHead + storedLength;
  return true;
}

// Calls take(slot, record) for each of chunk i's packed entries in the order they came (a later one
// of a slot replaces an earlier one), the record unpacked into `record` (recordBytes_, zeros after its
// length); false when an entry does not unpack (the record then stays zeros).
template <typename Take>
bool NtfsRecordStore::ForEachPacked(size_t i, uint8_t* record, Take take) const {
  const Chunk& c = chunks_[i];
  bool sound = true;
  for (size_t b = 0; b < c.blocks.size(); ++b) {
    const uint32_t used = b + 1 == c.blocks.size() ? c.lastBlockUsed : blockBytes_;
    const uint8_t* at = c.blocks[b];
    const uint8_t* end = at + used;
    while (uint64_t(end - at) >= kEntryHead) {
      const uint64_t slot = Get32(at);
      if (slot == kEndOfBlock) break;
      const uint32_t bytes = Get16(at + 4), stored = Get16(at + 6);
      if (uint64_t(end - at) < kEntryHead + stored || bytes > recordBytes_) break;
      memset(record, 0, recordBytes_);
      lzo_uint unpacked = bytes;
      if (stored == bytes) {
        memcpy(record, at + kEntryHead, bytes);
      } else if (lzo1x_decompress_safe(at + kEntryHead, stored, record, &unpacked, nullptr) != LZO_E_OK ||
                 unpacked != bytes) {
        memset(record, 0, recordBytes_);
        sound = false;
      }
      take(slot, record);
      at += kEntryHead + stored;
    }
  }
  return sound;
}

// Unpacks chunk i's entries and writes the chunk.
void NtfsRecordStore::WritePacked(size_t i) {
  const uint64_t length = ChunkLength(i);
  memset(scratch_.data(), 0, size_t(length));
  std::vector<uint8_t> record(recordBytes_);
  const bool sound = ForEachPacked(i, record.data(), [&](uint64_t slot, const uint8_t* r) {
    if ((slot + 1) * recordBytes_ <= length) memcpy(scratch_.data() + slot * recordBytes_, r, recordBytes_);
  });
  if (!sound && error_ == 0) error_ = 1;
  FreeBlocks(i);
  WriteChunk(i, scratch_.data());
}

// Writes the packed chunk that holds the most; false when none is packed.
bool NtfsRecordStore::WriteFullestPacked() {
  size_t fullest = 0;
  for (size_t i = 1; i < chunks_.size(); ++i) {
    if (chunks_[i].blocks.size() > chunks_[fullest].blocks.size() || (fullest == 0 && !chunks_[i].blocks.empty())) {
      fullest = i;
    }
  }
  if (fullest == 0 || chunks_[fullest].blocks.empty()) return false;
  WritePacked(fullest);
  return true;
}

// Makes room for one more open chunk: open chunks past their share leave first (packed or
// written), then packed chunks are written, the fullest first, until the budget holds it.
void NtfsRecordStore::MakeRoom() {
  if (!sink_) return;
  while (openHeld_ + chunkBytes_ > openLimit_) {
    const size_t oldest = OldestOpen();
    if (oldest == 0) break;
    Close(oldest);
  }
  while (held_ + chunkBytes_ > budget_) {
    if (WriteFullestPacked()) continue;
    const size_t oldest = OldestOpen();
    if (oldest == 0) break;
    WriteChunk(oldest, chunks_[oldest].data);
    FreeData(oldest);
  }
}

uint8_t* NtfsRecordStore::Slot(uint64_t n) {
  const size_t i = size_t(n * recordBytes_ / chunkBytes_);
  Chunk& c = chunks_[i];
  c.lastUse = ++clock_;
  if (!c.data && !c.written && c.blocks.empty()) {
    MakeRoom();
    c.data = static_cast<uint8_t*>(calloc(size_t(ChunkLength(i)), 1));
    if (!c.data) return nullptr;
    Hold(ChunkLength(i));
    openHeld_ += ChunkLength(i);
  }
  return c.data ? c.data + (n * recordBytes_ - uint64_t(i) * chunkBytes_) : nullptr;
}

void NtfsRecordStore::Put(uint64_t n, const uint8_t* record) {
  if (n >= recordCount_ || chunks_.empty()) return;
  const size_t i = size_t(n * recordBytes_ / chunkBytes_);
  Chunk& c = chunks_[i];
  if (packing_ && !BitmapTestBit(reinterpret_cast<const uint8_t*>(putBits_.data()), n)) {
    BitmapSetBit(reinterpret_cast<uint8_t*>(putBits_.data()), n);
    ++c.puts;
  }
  if (!c.written && !c.blocks.empty()) {
    c.lastUse = ++clock_;
    if (!Pack(i, n - uint64_t(i) * chunkBytes_ / recordBytes_, record)) {
      if (error_ == 0) error_ = 1450;
      return;
    }
    while (sink_ && held_ > budget_ && WriteFullestPacked()) {
    }
    return;
  }
  if (uint8_t* slot = Slot(n)) {
    if (record) memcpy(slot, record, recordBytes_);
    else memset(slot, 0, recordBytes_);
    return;
  }
  if (!c.written) {
    if (error_ == 0) error_ = 1450;
    return;
  }
  // Its chunk is on the target already: the record goes out alone, over its blank.
  std::vector<uint8_t> alone;
  try {
    alone.assign(recordBytes_, 0);
  } catch (const std::bad_alloc&) {
    if (error_ == 0) error_ = 1450;
    return;
  }
  if (record) memcpy(alone.data(), record, recordBytes_);
  FinishRecords(alone.data(), n, recordBytes_);
  ++aloneWrites_;
  int code = sink_ ? sink_->WriteMftBytes(alone.data(), n * recordBytes_, recordBytes_) : 1;
  if (code != 0 && error_ == 0) error_ = code;
}

void NtfsRecordStore::Blank(uint64_t n) { Put(n, nullptr); }

bool NtfsRecordStore::Unpack(size_t i, uint64_t k, uint8_t* record) {
  std::vector<uint8_t> each(recordBytes_);
  bool found = false;
  ForEachPacked(i, each.data(), [&](uint64_t slot, const uint8_t* r) {
    if (slot != k) return;
    memcpy(record, r, recordBytes_);
    found = true;
  });
  return found;
}

int NtfsRecordStore::Get(uint64_t n, uint8_t* record) {
  if (n >= recordCount_ || chunks_.empty()) return 1;
  const size_t i = size_t(n * recordBytes_ / chunkBytes_);
  const uint64_t k = n - uint64_t(i) * chunkBytes_ / recordBytes_;
  Chunk& c = chunks_[i];
  memset(record, 0, recordBytes_);
  if (c.data) {
    memcpy(record, c.data + k * recordBytes_, recordBytes_);
    return 0;
  }
  if (!c.written) {
    if (!c.blocks.empty()) Unpack(i, k, record);
    return 0;
  }
  // Out on the target, in its protected form (or as the blank that finishing gave an empty slot).
  const int code = sink_ ? sink_->ReadBackMftBytes(record, n * recordBytes_, recordBytes_) : 1;
  if (code != 0) return code;
  if (memcmp(record, "FILE", 4) == 0 && !NtfsUnprotect(record, recordBytes_)) return 1;
  return 0;
}

void NtfsRecordStore::WriteOut() {
  if (!sink_) return;
  for (size_t i = 1; i < chunks_.size() && error_ == 0; ++i) {
    Chunk& c = chunks_[i];
    if (c.data) {
      WriteChunk(i, c.data);
      FreeData(i);
    } else if (!c.blocks.empty()) {
      WritePacked(i);
    }
  }
}

int NtfsRecordStore::Finish() {
  std::vector<uint8_t> blank;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    Chunk& c = chunks_[i];
    if (c.data) {
      WriteChunk(i, c.data);
      if (i != 0) FreeData(i);
    } else if (!c.blocks.empty()) {
      WritePacked(i);
    } else if (!c.written) {
      try {
        blank.assign(size_t(ChunkLength(i)), 0);
      } catch (const std::bad_alloc&) {
        if (error_ == 0) error_ = 1450;
        break;
      }
      WriteChunk(i, blank.data());
    }
    if (error_ != 0) break;
  }
  return error_;
}
