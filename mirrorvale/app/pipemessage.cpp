/*
 * Frames and parses the records sent over the snapshot pipe. Each record is a 10-byte magic tag,
 * then a 32-bit total length at offset 10, a 32-bit request id at 14 and a command byte at 18,
 * with the payload starting at kPipeHeaderBytes. BuildPipeMessage writes one record into a
 * caller's buffer. WalkPipeRecords splits received bytes into records for a callback, and the two
 * payload readers take a record's payload as a terminated 8-bit or 16-bit string.
 */
#include "mirrorvale/app/pipemessage.h"

#include <cstring>

#include "lib/base/lebytes.h"

const wchar_t kSnapshotPipeName[] = L"\\\\.\\pipe\\DuzizAzud";

namespace {

const char kMagic[10] = {'M', 'i', 'r', 'r', 'o', 'r', 'v', 'a', 'l', 'e'};

}  // namespace

uint32_t BuildPipeMessage(uint8_t* buffer, uint32_t capacity, uint32_t requestId, uint8_t command,
                          const void* payload, uint32_t payloadBytes) {
  // The payloadBytes > capacity test comes first so that capacity - payloadBytes cannot wrap. A
  // null buffer or a buffer too small for header plus payload returns 0.
  if (!buffer || payloadBytes > capacity || capacity - payloadBytes < kPipeHeaderBytes)
    return 0;
  const uint32_t length = kPipeHeaderBytes + payloadBytes;
  std::memcpy(buffer, kMagic, sizeof kMagic);
  Set32(buffer + 10, length);
  Set32(buffer + 14, requestId);
  buffer[18] = command;
  if (payloadBytes)
    std::memcpy(buffer + kPipeHeaderBytes, payload, payloadBytes);
  return length;
}

uint32_t WalkPipeRecords(const uint8_t* data, uint32_t count, PipeRecordHandler handler,
                         void* context) {
  uint32_t walked = 0;
  // walked never passes count, since each step adds a length already checked against count -
  // walked. A tail shorter than a header is left unconsumed.
  while (count - walked >= kPipeHeaderBytes) {
    const uint8_t* p = data + walked;
    const uint32_t length = Get32(p + 10);
    // A bad first record returns count + 1, which no successful walk can return. A bad later
    // record returns the bytes consumed so far.
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || length < kPipeHeaderBytes ||
        length > count - walked)
      return walked == 0 ? count + 1 : walked;
    PipeRecord record;
    record.length = length;
    record.requestId = Get32(p + 14);
    record.command = p[18];
    record.payload = p + kPipeHeaderBytes;
    record.payloadBytes = length - kPipeHeaderBytes;
    if (handler)
      handler(context, record);
    walked += length;
  }
  return walked;
}

bool PipePayloadText(const PipeRecord& record, const char** text) {
  // A NUL must lie inside the payload so the returned text ends within it.
  if (record.payloadBytes == 0 || !std::memchr(record.payload, 0, record.payloadBytes))
    return false;
  *text = reinterpret_cast<const char*>(record.payload);
  return true;
}

bool PipePayloadWide(const PipeRecord& record, std::wstring* text) {
  const uint32_t n = record.payloadBytes / 2;
  // n counts whole 16-bit units, so an odd last byte is ignored. The stored string keeps the
  // terminating zero as its last character.
  if (n == 0 || Get16(record.payload + 2 * (n - 1)) != 0)
    return false;
  text->resize(n);
  for (uint32_t i = 0; i < n; i++)
    (*text)[i] = static_cast<wchar_t>(Get16(record.payload + 2 * i));
  return true;
}
