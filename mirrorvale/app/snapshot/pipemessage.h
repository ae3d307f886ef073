// The messages of the snapshot pipe between Mirrorvale2 (the pipe's server) and Shadowkeep (its
// client): one record per pipe message, little-endian, packed:
//   0  10  "Mirrorvale" (no terminator)
//   10  4  length of the whole record, header included (19 + payload)
//   14  4  request id: Mirrorvale2 numbers its requests, a reply carries its request's id
//   18  1  command (PipeCommand)
//   19     payload
// Both programs build and walk the records here.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kPipeHeaderBytes = 19;
constexpr uint32_t kPipeBufferStep = 65536;
extern const wchar_t kSnapshotPipeName[];  // \\.\pipe\DuzizAzud

enum PipeCommand : uint8_t {
  PipeCreateSnapshotSet = 1,     // UTF-16 list of volume names, each ended by NUL, then NUL, then NUL
  PipeCancel = 2,                // no payload, no reply
  PipeQueryDeviceName = 3,       // u32 index into the last create request's list
  PipeOpenLog = 4,               // the log file's path, 8-bit, ended by NUL
  PipeCloseLog = 5,              // no payload
  PipeSnapshotSetDone = 17,      // reply to 1, no payload and no status
  PipeDeviceNameReply = 19,      // reply to 3: the device name with its NUL, or nothing
  PipeLogOpened = 20,            // reply to 4
  PipeLogClosed = 21,            // reply to 5
};

// One record as read; payload points into the caller's buffer.
struct PipeRecord {
  uint32_t length;
  uint32_t requestId;
  uint8_t command;
  const uint8_t* payload;
  uint32_t payloadBytes;
};

// Writes a record into buffer; returns its length, 0 when it does not fit in capacity.
uint32_t BuildPipeMessage(uint8_t* buffer, uint32_t capacity, uint32_t requestId, uint8_t command,
                          const void* payload, uint32_t payloadBytes);

// The requests Mirrorvale2 writes; each returns the record's length (0 when it does not fit).
// volumes is a MultiString; the record carries it with its final NUL and one more NUL.
uint32_t BuildSnapshotRequest(uint8_t* buffer, uint32_t capacity, uint32_t requestId, const wchar_t* volumes);
uint32_t BuildDeviceQuery(uint8_t* buffer, uint32_t capacity, uint32_t requestId, uint32_t index);
// path: 8-bit, sent with its NUL.
uint32_t BuildOpenLogRequest(uint8_t* buffer, uint32_t capacity, uint32_t requestId, const char* path);

// Walks the records of one delivery and hands each good one to handler. Returns what the pipe
// channel's OnData returns: the bytes walked; 0 while fewer than a header's bytes are there; and
// count + 1 when the first record is bad (wrong magic, length below a header or beyond the
// delivery), which drops the whole delivery. A bad later record ends the walk, and the channel
// offers the rest once more with what follows.
typedef void (*PipeRecordHandler)(void* context, const PipeRecord& record);
uint32_t WalkPipeRecords(const uint8_t* data, uint32_t count, PipeRecordHandler handler,
                         void* context);

// The text of a record whose payload is 8-bit text: true only when a NUL ends it inside the record.
bool PipePayloadText(const PipeRecord& record, const char** text);
// A UTF-16 payload (device name or volume list): its whole characters, copied out (the payload
// sits at an odd offset), when the last one is NUL; that NUL is kept in text.
bool PipePayloadWide(const PipeRecord& record, std::wstring* text);
