#include "clone/ntfs/ntfsrecordstore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint64_t kChunkBytes = 1 << 20;

uint64_t StoreRoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

NtfsRecordStore::~NtfsRecordStore() {
  for (Chunk& c : chunks_) free(c.data);
}

int NtfsRecordStore::Init(uint64_t recordCount, uint32_t recordBytes, uint64_t streamBytes, uint64_t budgetBytes,
                          uint32_t unitBytes, uint32_t sectorBytes, uint64_t firstChunkBytes) {
  for (Chunk& c : chunks_) free(c.data);
  chunks_.clear();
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
  // Pieces small enough that a few fit the budget, never smaller than the first.
  chunkBytes_ = StoreRoundUp(std::max(std::min(kChunkBytes, budgetBytes / 4), firstChunkBytes), unitBytes);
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
  held_ = peakHeld_ = ChunkLength(0);
  return 0;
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

// Writes out the least recently used chunk (never the first) when another would pass the budget.
bool NtfsRecordStore::MakeRoom() {
  while (sink_ && held_ + chunkBytes_ > budget_) {
    size_t oldest = 0;
    for (size_t i = 1; i < chunks_.size(); ++i) {
      if (chunks_[i].data && (oldest == 0 || chunks_[i].lastUse < chunks_[oldest].lastUse)) oldest = i;
    }
    if (oldest == 0) break;
    WriteChunk(oldest, chunks_[oldest].data);
    free(chunks_[oldest].data);
    chunks_[oldest].data = nullptr;
    held_ -= ChunkLength(oldest);
  }
  return true;
}

uint8_t* NtfsRecordStore::Slot(uint64_t n) {
  const size_t i = size_t(n * recordBytes_ / chunkBytes_);
  Chunk& c = chunks_[i];
  c.lastUse = ++clock_;
  if (!c.data && !c.written) {
    MakeRoom();
    c.data = static_cast<uint8_t*>(calloc(size_t(ChunkLength(i)), 1));
    if (!c.data) return nullptr;
    held_ += ChunkLength(i);
    if (held_ > peakHeld_) peakHeld_ = held_;
  }
  return c.data ? c.data + (n * recordBytes_ - uint64_t(i) * chunkBytes_) : nullptr;
}

void NtfsRecordStore::Put(uint64_t n, const uint8_t* record) {
  if (n >= recordCount_ || chunks_.empty()) return;
  if (uint8_t* slot = Slot(n)) {
    if (record) memcpy(slot, record, recordBytes_);
    else memset(slot, 0, recordBytes_);
    return;
  }
  const size_t i = size_t(n * recordBytes_ / chunkBytes_);
  if (!chunks_[i].written) {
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
  int code = sink_ ? sink_->WriteMftBytes(alone.data(), n * recordBytes_, recordBytes_) : 1;
  if (code != 0 && error_ == 0) error_ = code;
}

void NtfsRecordStore::Blank(uint64_t n) { Put(n, nullptr); }

int NtfsRecordStore::Finish() {
  std::vector<uint8_t> blank;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    Chunk& c = chunks_[i];
    if (c.data) {
      WriteChunk(i, c.data);
      if (i != 0) {
        free(c.data);
        c.data = nullptr;
        held_ -= ChunkLength(i);
      }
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
