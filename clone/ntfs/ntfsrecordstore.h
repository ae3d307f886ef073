// The target MFT while the clone fills it. A record is put once it is final; a slot never put
// becomes a blank record not in use. An MFT larger than the memory budget is held in chunks:
// when the budget is reached the least recently used chunk is finished (blank slots filled, update
// sequences applied) and written out, and a record put later into a chunk already written goes
// out on its own. The first chunk (the system records, the mirror's source) stays in memory.
//
// Told which records are in use (Expect), the store keeps a quarter of the budget for open chunks
// and packs the least recently used one that still lacks records: its records without the zeros
// at their end, LZO-compressed, and later records of it are packed as they come. Packed chunks
// are written out whole, the fullest first, when the budget is reached, and all at Finish. A walk
// that meets records in no MFT order (a volume used for years) then writes the MFT in chunks
// rather than a record at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class NtfsRecordSink {
 public:
  virtual ~NtfsRecordSink() = default;
  // Writes whole sectors at a byte offset of the MFT's data; 0 or an error code.
  virtual int WriteMftBytes(const uint8_t* data, uint64_t offset, uint32_t bytes) = 0;
  // Reads back whole sectors the store wrote; 0 or an error code.
  virtual int ReadBackMftBytes(uint8_t* data, uint64_t offset, uint32_t bytes) { return 1; }
};

class NtfsRecordStore {
 public:
  NtfsRecordStore() = default;
  ~NtfsRecordStore();
  NtfsRecordStore(const NtfsRecordStore&) = delete;
  NtfsRecordStore& operator=(const NtfsRecordStore&) = delete;

  // streamBytes: the MFT's clusters (records and the slack after them). Chunks (at most 1 MiB, a
  // sixteenth of the budget, never less than firstChunkBytes) are whole multiples of unitBytes (the
  // cluster); records can go out alone only when sectorBytes divides their size,
  // else everything stays in memory. With the whole MFT within budgetBytes it is one chunk.
  // 0; 1 when the sizes hold no record, or not all of them; 1450 when even the first chunk cannot
  // be had. A refused store takes puts and does nothing; Finish gives the same code.
  int Init(uint64_t recordCount, uint32_t recordBytes, uint64_t streamBytes, uint64_t budgetBytes,
           uint32_t unitBytes, uint32_t sectorBytes, uint64_t firstChunkBytes);
  // Chunks are written out only from here on (until then the sink has nowhere to write).
  void Open(NtfsRecordSink* sink) { sink_ = sink; }
  // The records that will be put (the source MFT's bitmap, inUseBits long): a chunk that has them
  // all is written when it leaves memory, one that lacks some is packed. Without it, or without
  // memory for it, chunks are written as they leave. Only before records beyond the first chunk
  // are put.
  void Expect(const uint8_t* inUse, uint64_t inUseBits);

  // Puts a final record (recordBytes long, not yet protected) or a blank one into slot n.
  void Put(uint64_t n, const uint8_t* record);
  void Blank(uint64_t n);
  // The record last put into slot n, as it was put (zeros for a slot never put): from memory, packed,
  // or read back from the target. 0, or an error code (1 for a record read back that fails its checks).
  int Get(uint64_t n, uint8_t* record);
  // Finishes and writes every chunk; the first error met since Init, or 0.
  int Finish();
  // Writes out every chunk held but the first, as Finish does, and lets go of their memory: a record
  // put later goes out alone. The first stays (Finish writes it, the mirror's source).
  void WriteOut();
  // The finished first chunk (after Finish), firstChunkBytes long at least.
  const uint8_t* First() const { return chunks_.empty() ? nullptr : chunks_[0].data; }

  bool Chunked() const { return chunks_.size() > 1; }
  uint64_t ChunkBytes() const { return chunkBytes_; }
  uint64_t PeakHeldBytes() const { return peakHeld_; }
  // Records written on their own since Init.
  uint64_t AloneWrites() const { return aloneWrites_; }

 private:
  struct Chunk {
    uint8_t* data = nullptr;        // open
    std::vector<uint8_t*> blocks;   // packed: entries of a slot, lengths and bytes
    uint32_t lastBlockUsed = 0;
    uint32_t puts = 0, expected = 0;
    bool written = false;
    uint64_t lastUse = 0;
  };
  uint8_t* Slot(uint64_t n);
  void MakeRoom();
  size_t OldestOpen() const;
  void Close(size_t i);
  bool Pack(size_t i, uint64_t slot, const uint8_t* record);
  // The last packed entry of slot k in chunk i into record; false when there is none.
  bool Unpack(size_t i, uint64_t k, uint8_t* record);
  template <typename Take>
  bool ForEachPacked(size_t i, uint8_t* record, Take take) const;
  bool WriteFullestPacked();
  void WritePacked(size_t i);
  void FreeData(size_t i);
  void FreeBlocks(size_t i);
  void FreeAll();
  void Hold(uint64_t bytes);
  void FinishRecords(uint8_t* data, uint64_t firstRecord, uint64_t bytes) const;
  int WriteChunk(size_t i, uint8_t* data);
  uint64_t ChunkLength(size_t i) const;

  std::vector<Chunk> chunks_;
  uint64_t recordCount_ = 0;
  uint32_t recordBytes_ = 0;
  uint64_t streamBytes_ = 0;
  uint64_t chunkBytes_ = 0;
  uint64_t budget_ = 0;
  uint64_t held_ = 0, peakHeld_ = 0;
  uint64_t openHeld_ = 0, openLimit_ = 0;  // open chunks; the budget without Expect
  uint64_t clock_ = 0;
  uint64_t aloneWrites_ = 0;
  NtfsRecordSink* sink_ = nullptr;
  int error_ = 0;
  bool packing_ = false;
  uint32_t blockBytes_ = 0;
  std::vector<uint64_t> putBits_;
  std::vector<uint8_t> work_, packedRecord_, scratch_;
};
