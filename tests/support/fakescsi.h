// A SCSI transport that records every CDB and answers from a table keyed by CDB prefix.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/storage/scsi.h"

using Bytes = std::vector<uint8_t>;

// "DF 10 00" -> bytes.
inline Bytes Hex(const std::string& text)
{
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size() + 1; i += 3)
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline std::string ToHex(const Bytes& bytes)
{
  std::string text;
  char piece[4];
  for (uint8_t b : bytes) {
    snprintf(piece, sizeof piece, text.empty() ? "%02X" : " %02X", b);
    text += piece;
  }
  return text;
}

struct ScsiScript {
  // CDB prefix (hex) -> reply; a command matching no prefix fails like a check condition.
  std::map<std::string, Bytes> replies;
  // CDB prefix -> length reported back, when a driver fills more of the buffer than it reports.
  std::map<std::string, uint32_t> reported;
  std::vector<std::string> sent;  // every CDB, in hex
  Bytes lastOut;                  // data of the last data-out command
  int transports = 0;             // transports made over this script
  bool makeFails = false;

  const Bytes* Find(const uint8_t* cdb, uint8_t length)
  {
    const std::string hex = ToHex(Bytes(cdb, cdb + length));
    sent.push_back(hex);
    const Bytes* best = nullptr;
    size_t bestLength = 0;
    for (const auto& r : replies) {
      if (hex.compare(0, r.first.size(), r.first) == 0 && r.first.size() >= bestLength) {
        best = &r.second;
        bestLength = r.first.size();
      }
    }
    return best;
  }
};

class FakeScsi : public clScsi {
public:
  explicit FakeScsi(std::shared_ptr<ScsiScript> script) : script_(std::move(script)) {}

  bool ExecuteIn(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length) override
  {
    const Bytes* reply = script_->Find(cdb, cdbLength);
    if (!reply)
      return false;
    const uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>(reply->size()));
    memcpy(buffer, reply->data(), n);
    *length = n;
    const std::string hex = script_->sent.back();
    for (const auto& r : script_->reported) {
      if (hex.compare(0, r.first.size(), r.first) == 0)
        *length = std::min(*length, r.second);
    }
    return true;
  }

  bool ExecuteInShared(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint16_t* length) override
  {
    uint32_t n = *length;
    if (!ExecuteIn(cdb, cdbLength, buffer, &n))
      return false;
    *length = static_cast<uint16_t>(n);
    return true;
  }

  bool ExecuteOut(const uint8_t* cdb, uint8_t cdbLength, const void* data, uint32_t* length) override
  {
    if (!script_->Find(cdb, cdbLength))
      return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    script_->lastOut.assign(p, p + (data ? *length : 0));
    return true;
  }

private:
  std::shared_ptr<ScsiScript> script_;
};

