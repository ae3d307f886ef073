// SCSI transport: a command descriptor block (CDB) with an optional data phase, and the standard
// commands the library sends through it.
#pragma once

#include <cstddef>
#include <cstdint>

class clScsi {
public:
  clScsi() = default;
  virtual ~clScsi() = default;
  clScsi(const clScsi&) = delete;
  clScsi& operator=(const clScsi&) = delete;

  // Data in straight into the caller's buffer; `length` in: asked, out: transferred.
  virtual bool ExecuteIn(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length) { return false; }
  // Data in through the transport's own buffer, copied to the caller's before that buffer is given
  // up, so a command of another thread can never mix its bytes into the reply.
  virtual bool ExecuteInShared(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint16_t* length) { return false; }
  // Data out; length 0 means no data phase. `length` out: the bytes taken.
  virtual bool ExecuteOut(const uint8_t* cdb, uint8_t cdbLength, const void* data, uint32_t* length) { return false; }

  uint8_t PathId = 0;
  uint8_t TargetId = 0;
  uint8_t Lun = 0;
};

void ReleaseScsiTransport(clScsi* transport);

// Wrappers; all fail for a null transport.
bool ScsiExecuteNoData(clScsi* transport, const uint8_t* cdb, uint8_t cdbLength);
// Through the shared buffer (at most 65535 bytes).
bool ScsiExecuteIn(clScsi* transport, const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length);
bool ScsiExecuteInDirect(clScsi* transport, const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length);
bool ScsiExecuteOut(clScsi* transport, const uint8_t* cdb, uint8_t cdbLength, const void* data, uint32_t* length);

// INQUIRY with the allocation length `*length` (at most 65535).
bool ScsiInquiry(clScsi* transport, void* buffer, uint32_t* length);
// READ CAPACITY(10): 8 bytes, big-endian last LBA and block length; true only when all 8 came back.
bool ScsiReadCapacity10(clScsi* transport, uint8_t buffer[8]);
// READ CAPACITY(16): 12 bytes, big-endian 64-bit last LBA and block length; true only when all
// 12 came back.
bool ScsiReadCapacity16(clScsi* transport, uint8_t buffer[12]);
bool ScsiTestUnitReady(clScsi* transport);
// READ(10)/WRITE(10) and READ(16)/WRITE(16) of `count` blocks of `blockSize` bytes.
bool ScsiRead10(clScsi* transport, uint32_t lba, uint16_t count, uint32_t blockSize, void* buffer);
bool ScsiWrite10(clScsi* transport, uint32_t lba, uint16_t count, uint32_t blockSize, const void* data);
bool ScsiRead16(clScsi* transport, uint64_t lba, uint32_t count, uint32_t blockSize, void* buffer);
bool ScsiWrite16(clScsi* transport, uint64_t lba, uint32_t count, uint32_t blockSize, const void* data);

// MODE SENSE(6) and (10) of one page: `pageCode` (page-control bits included) in byte 2, the
// allocation length `*length` in byte 4 (at most 255) or bytes 7-8 (at most 65535). `*length` out:
// the bytes returned, header first.
bool ScsiModeSense6(clScsi* transport, uint8_t pageCode, void* buffer, uint32_t* length);
bool ScsiModeSense10(clScsi* transport, uint8_t pageCode, void* buffer, uint32_t* length);
const uint32_t kModeHeader6 = 4;
const uint32_t kModeHeader10 = 8;

// READ BUFFER of `*length` bytes (24-bit) at a 24-bit offset of buffer `bufferId`; `*length` out:
// the bytes returned (a descriptor or a short buffer gives fewer).
bool ScsiReadBuffer(clScsi* transport, uint8_t mode, uint8_t bufferId, uint32_t offset, void* buffer,
                    uint32_t* length);
// WRITE BUFFER of `length` bytes (24-bit); true only when the device took them all.
bool ScsiWriteBuffer(clScsi* transport, uint8_t mode, uint8_t bufferId, uint32_t offset, const void* data,
                     uint32_t length);

// Big-endian stores for CDB fields.
inline void PutBe16(uint8_t* p, uint16_t v)
{
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline void PutBe24(uint8_t* p, uint32_t v)
{
  p[0] = static_cast<uint8_t>(v >> 16);
  PutBe16(p + 1, static_cast<uint16_t>(v));
}

inline void PutBe32(uint8_t* p, uint32_t v)
{
  PutBe16(p, static_cast<uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<uint16_t>(v));
}

// Big-endian reads of reply fields; the caller checks the reply holds them.
inline uint16_t GetBe16(const uint8_t* p)
{
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t GetBe32(const uint8_t* p)
{
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
