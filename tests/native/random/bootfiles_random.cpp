// Boot files whose partition offsets the clone moves: ReAgent.xml and the BCD store.
#include <string>

#include "clone/boot/bootfixups.h"
#include "lib/base/lebytes.h"
#include "randominput.h"

namespace {

// The one partition offset the mover recognizes, 1 MiB in bytes.
constexpr uint64_t kOldStart = 1048576;

// Maps only an offset equal to kOldStart, to ten times it (10485760), and returns false for every
// other offset, so each input carries offsets that move and offsets that stay.
bool MoveOneMiB(uint64_t source, uint64_t* target) {
  if (source != kOldStart) return false;
  *target = 10 * kOldStart;
  return true;
}

Bytes MakeReAgent(Rng& rng) {
  // One text in four puts 2097152 in the WinreLocation element, which MoveOneMiB leaves alone; the
  // PBRImageLocation and Unrelated elements always carry 1048576.
  const std::string offset = rng.OneIn(4) ? "2097152" : "1048576";
  const std::string text =
      "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n<WindowsRE version=\"2.0\">\r\n"
      "<WinreLocation path=\"\\Recovery\\WindowsRE\" id=\"0\" offset=\"" + offset + "\" guid=\"{0}\"/>\r\n"
      "<ImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"{0}\"/>\r\n"
      "<PBRImageLocation path=\"\\RecoveryImage\" id=\"0\" offset=\"1048576\" guid=\"{0}\" index=\"1\"/>\r\n"
      "<Unrelated offset=\"1048576\"/>\r\n</WindowsRE>\r\n";
  return Bytes(text.begin(), text.end());
}

void ParseReAgent(uint8_t* data, size_t size, Rng&) {
  std::vector<uint8_t> patched;
  PatchReAgentXmlText(data, uint32_t(size), MoveOneMiB, &patched);
}

constexpr uint32_t kSignature = 0x1234ABCD;

Bytes MakeBcd(Rng& rng) {
  // 256 bytes plus a multiple of 4, up to 2300 bytes, all filled with 0xA5.
  Bytes data(256 + 4 * rng.Below(512), 0xA5);
  for (uint64_t r = rng.Below(6); r > 0; --r) {
    // at is a multiple of 4 and at most size - 32, so all writes up to at + 28 stay inside; with
    // 256 bytes, at is at most 224 and the last write ends at 252.
    const size_t at = 4 * size_t(rng.Below((data.size() - 28) / 4));
    Set64(&data[at], rng.OneIn(2) ? kOldStart : rng.Next());
    Set32(&data[at + 20], 1);
    Set32(&data[at + 24], kSignature);
  }
  return data;
}

void ParseBcd(uint8_t* data, size_t size, Rng& rng) {
  // One call in eight passes signature 0, so it differs from the kSignature planted in the data.
  PatchBcdStoreData(data, uint32_t(size), rng.OneIn(8) ? 0 : kSignature, MoveOneMiB);
}

}  // namespace

RANDOM_INPUT_TARGET(ReAgentXml, MakeReAgent, ParseReAgent);
RANDOM_INPUT_TARGET(BcdStore, MakeBcd, ParseBcd);
