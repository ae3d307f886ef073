/*
 * Applies the bench's command-set keys to a Disk and fills the defaults they leave open.
 * CommandSetKey parses one key's value and stores it in the disk's fields. It returns 1 when it
 * stored the value and -1 with a message when the value is malformed. FinishCommandSets runs after
 * the keys, so anything the bench set explicitly is kept rather than overwritten.
 */
#include "emu/commandkeys.h"

#include <cctype>
#include <sstream>

namespace emu {
namespace {

// Hex digits, blanks allowed between bytes: "53594D57", "34 12".
bool ParseHexBytes(const std::string& text, std::string& bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  // Digits pair into bytes, so an odd count such as "ABC" fails. The output is cleared only after
  // this check, so a rejected value leaves its previous contents in place.
  if (digits.empty() || digits.size() % 2) return false;
  bytes.clear();
  // Each digit pair becomes one byte: "34 12" gives 0x34 then 0x12.
  for (size_t i = 0; i < digits.size(); i += 2) bytes += char(strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
  return true;
}

// "0 3000 6000/2": track starts in LBAs, rising, each in session 1 unless "/N" says otherwise.
bool ParseTracks(const std::string& text, std::vector<std::pair<uint64_t, int>>& tracks) {
  std::istringstream in(text);
  std::string word;
  tracks.clear();
  while (in >> word) {
    const size_t slash = word.find('/');
    uint64_t start = 0, session = 1;
    // With no slash, npos makes the substring the whole word.
    if (!ParseBenchNumber(word.substr(0, slash), start)) return false;
    if (slash != std::string::npos && (!ParseBenchNumber(word.substr(slash + 1), session) || session < 1 || session > 99))
      return false;
    // Starts must rise strictly and sessions may not fall, so "0 3000 100" fails at 100 and "0/2
    // 100/1" fails too.
    if (!tracks.empty() && (start <= tracks.back().first || int(session) < tracks.back().second)) return false;
    tracks.push_back({start, int(session)});
  }
  return !tracks.empty() && tracks.size() <= 99;
}

}  // namespace

// A return of 0 means the key is none of these, and the disk is left untouched.
int CommandSetKey(Disk& d, const std::string& key, const std::string& value, std::string& message) {
  uint64_t n = 0;
  if (key == "bridge-bytes") {
    std::istringstream in(value);
    std::string address, rest, bytes;
    in >> address;
    // Everything after the address is the hex text, so blanks between bytes survive.
    std::getline(in, rest);
    if (!ParseBenchNumber(address, n) || n > 0xFFFFFFFFull || !ParseHexBytes(rest, bytes)) {
      message = "ADDRESS HEX-BYTES expected";
      return -1;
    }
    for (size_t i = 0; i < bytes.size(); ++i) d.bridgeBytes[uint32_t(n + i)] = BYTE(bytes[i]);
  } else if (key == "bridge-id" || key == "bridge-status") {
    if (!ParseHexBytes(value, key == "bridge-id" ? d.bridgeId : d.bridgeStatus)) {
      message = "hex bytes expected";
      return -1;
    }
  } else if (key == "bridge-unlock") {
    if (value.size() != 8) {
      message = "8 characters expected";
      return -1;
    }
    d.bridgeUnlock = value;
  } else if (key == "short-transfer") {
    std::istringstream in(value);
    std::string op, bytes;
    uint64_t length = 0;
    if (!(in >> op >> bytes) || !ParseBenchNumber(op, n) || n > 255 || !ParseBenchNumber(bytes, length) ||
        length > 0xFFFFFFFFull) {
      message = "OPCODE BYTES expected";
      return -1;
    }
    // Setting the same opcode again replaces its earlier length.
    d.shortTransfer[BYTE(n)] = uint32_t(length);
  } else if (key == "mode-sense") {
    const std::string v = Lower(value);
    if (v != "both" && v != "6" && v != "10" && v != "none") {
      message = "both, 6, 10 or none expected";
      return -1;
    }
    // "none" clears both flags; "both" sets both.
    d.modeSense6 = v == "both" || v == "6";
    d.modeSense10 = v == "both" || v == "10";
  } else if (key == "configuration-length") {
    if (!ParseBenchNumber(value, n) || n > 0xFFFFFF) {
      message = "a length below 16M expected";
      return -1;
    }
    d.configurationLength = int64_t(n);
  } else if (key == "tracks") {
    if (!ParseTracks(value, d.tracks)) {
      message = "rising track starts (LBA[/SESSION]), 1 to 99 of them";
      return -1;
    }
  } else if (key == "buffer-size" || key == "buffer-blank") {
    if (!ParseBenchNumber(value, n) || n > 0xFFFFFF) {
      message = "a size below 16M expected";
      return -1;
    }
    if (key == "buffer-size") d.bufferSize = uint32_t(n);
    else d.bufferBlank = int64_t(n);
  } else {
    return 0;
  }
  return 1;
}

void FinishCommandSets(Disk& d) {
  // A JMicron bridge tells the port its drive sits on in register 0x720F: bit 2 port 0, bit 6 the other.
  if (d.bridge == "jmicron" && !d.bridgeBytes.count(0x720F)) d.bridgeBytes[0x720F] = d.bridgePort ? 0x40 : 0x04;
  // A CD-ROM with no tracks key gets a single track at LBA 0 in session 1.
  if (d.deviceClass == DeviceClass::Cdrom && d.tracks.empty()) d.tracks.push_back({0, 1});
}

}  // namespace emu
