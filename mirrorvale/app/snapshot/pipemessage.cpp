/*
 * Encodes and decodes the snapshot pipe's framed records. Each Build function wraps its payload
 * behind the 19-byte header through BuildPipeMessage. WalkPipeRecords splits one received run of
 * bytes into records, and the PipePayload helpers decode their payloads. All multi-byte fields go
 * through the Set and Get helpers in little-endian order, so nothing depends on alignment, and no
 * state is kept between calls.
 */
#include "mirrorvale/app/snapshot/pipemessage.h"

#include <cstring>
#include <vector>

#include "lib/base/lebytes.h"
#include "lib/base/multistring.h"

const wchar_t kSnapshotPipeName[] = L"\\\\.\\pipe\\DuzizAzud";

namespace {

const char kMagic[10] = {'M', 'i', 'r', 'r', 'o', 'r', 'v', 'a', 'l', 'e'};

}  // namespace

uint32_t BuildPipeMessage(uint8_t* buffer, uint32_t capacity, uint32_t requestId, uint8_t command,
                          const void* payload, uint32_t payloadBytes) {
  // payloadBytes is tested against capacity first so that the subtraction cannot wrap. For
  // example, a capacity of 65536 with 65520 payload bytes leaves 16, which is below the header, so
  // 0 is returned.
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

uint32_t BuildSnapshotRequest(uint8_t* buffer, uint32_t capacity, uint32_t requestId, const wchar_t* volumes) {
  const size_t characters = MultiStringSizeW(volumes);
  // This is only a rough bound; BuildPipeMessage makes the exact fit check.
  if (characters == 0 || characters >= capacity / 2)
    return 0;
  // Holds the counted characters plus one extra zero unit, two bytes each. For example, 10
  // characters give 22 bytes and a 41-byte record.
  std::vector<uint8_t> payload(2 * (characters + 1), 0);
  for (size_t i = 0; i < characters; i++)
    Set16(&payload[2 * i], static_cast<uint16_t>(volumes[i]));
  return BuildPipeMessage(buffer, capacity, requestId, PipeCreateSnapshotSet, payload.data(),
                          static_cast<uint32_t>(payload.size()));
}

uint32_t BuildDeviceQuery(uint8_t* buffer, uint32_t capacity, uint32_t requestId, uint32_t index) {
  uint8_t payload[4];
  Set32(payload, index);
  return BuildPipeMessage(buffer, capacity, requestId, PipeQueryDeviceName, payload, sizeof payload);
}

uint32_t BuildOpenLogRequest(uint8_t* buffer, uint32_t capacity, uint32_t requestId, const char* path) {
  if (!path)
    path = "";
  // The count includes the NUL, which is sent with the path.
  const size_t bytes = std::strlen(path) + 1;
  if (bytes >= capacity)
    return 0;
  return BuildPipeMessage(buffer, capacity, requestId, PipeOpenLog, path, static_cast<uint32_t>(bytes));
}

uint32_t WalkPipeRecords(const uint8_t* data, uint32_t count, PipeRecordHandler handler,
                         void* context) {
  uint32_t walked = 0;
  // The loop runs while a whole header remains; walked never exceeds count, so the subtraction
  // cannot wrap.
  while (count - walked >= kPipeHeaderBytes) {
    const uint8_t* p = data + walked;
    const uint32_t length = Get32(p + 10);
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
  // The NUL must lie inside the payload, so reading the text never runs past the record.
  if (record.payloadBytes == 0 || !std::memchr(record.payload, 0, record.payloadBytes))
    return false;
  *text = reinterpret_cast<const char*>(record.payload);
  return true;
}

bool PipePayloadWide(const PipeRecord& record, std::wstring* text) {
  // An odd last byte is dropped, and the last whole 16-bit unit must be zero.
  const uint32_t n = record.payloadBytes / 2;
  if (n == 0 || Get16(record.payload + 2 * (n - 1)) != 0)
    return false;
  text->resize(n);
  for (uint32_t i = 0; i < n; i++)
    (*text)[i] = static_cast<wchar_t>(Get16(record.payload + 2 * i));
  return true;
}
