// Language tables: UTF-16 text as the programs carry it, "id<TAB>text" per line.
#include <cstring>

#include "lib/os/langtable.h"
#include "randominput.h"

namespace {

Bytes MakeTable(Rng& rng) {
  static const char* const kTexts[] = {"Clone completed.", "All data \\nstart ?", "a\\r\\n\"%s\".", "", "100%% done",
                                       "\\", "50%"};
  std::u16string text;
  const int lines = 1 + int(rng.Below(20));
  for (int i = 0; i < lines; ++i) {
    const std::string line = std::to_string(20000 + rng.Below(60)) + (rng.OneIn(3) ? " " : "\t") +
                             kTexts[rng.Below(sizeof kTexts / sizeof kTexts[0])];
    for (char c : line) text += char16_t(static_cast<unsigned char>(c));
    if (rng.OneIn(5)) text += char16_t(0x6B63 + rng.Below(64));  // a CJK character
    text += rng.OneIn(4) ? u"\n" : u"\r\n";
  }
  Bytes bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = uint8_t(text[i]);
    bytes[2 * i + 1] = uint8_t(text[i] >> 8);
  }
  return bytes;
}

void ParseTable(uint8_t* data, size_t size, Rng& rng) {
  clMsgObject table;
  // The loader hands over a copy of the resource, aligned for its units (the heap block is).
  if (!table.Load(reinterpret_cast<const WideChar*>(data), size)) return;
  for (const clMsgObject::Entry& entry : table.Entries()) {
    if (const WideChar* text = table.GetText(entry.id)) (void)WideLength(text);
    if (const WideChar* text = table.Find(entry.id)) (void)WideLength(text);
  }
  table.GetText(int32_t(rng.Next()));
}

}  // namespace

RANDOM_INPUT_TARGET(LanguageTable, MakeTable, ParseTable);
