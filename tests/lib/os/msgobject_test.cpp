// Parsing one language table; the tables of a program are tested in langtable_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/os/langtable.h"
#include "tests/support/widetext.h"

namespace {

// One expected lookup. Find returns the text as stored, and GetText returns it with escapes
// expanded; GetText gives null for an empty entry.
struct LookupCase {
  int32_t id;
  const WideChar* raw;    // Find, null when absent
  const WideChar* shown;  // GetText, null when absent or empty
};

struct ParseCase {
  const char* what;
  WideString text;
  // Appends one filler byte, making the byte length odd; the parser must ignore the half
  // character.
  bool odd_byte;  // one more byte than the characters
  std::vector<LookupCase> lookups;
};

// Each text is a whole table, made of lines holding a decimal id, one tab or space, then the text.
// Only the first blank separates, so a second blank belongs to the text. Lines without a
// separator, or starting with one, are dropped. Of duplicate ids the first wins, and CR, LF or
// 0x1A each end a line.
const std::vector<ParseCase> kParseCases = {
    {"one blank separator", WIDE("20044 Clone completed.\r\n"), false,
     {{20044, WIDE("Clone completed."), WIDE("Clone completed.")}}},
    {"two blanks keep the second", WIDE("20044  Done\r\n"), false, {{20044, WIDE(" Done"), WIDE(" Done")}}},
    {"line without separator", WIDE("20044\r\n20045\tNext\r\n"), false,
     {{20044, nullptr, nullptr}, {20045, WIDE("Next"), WIDE("Next")}}},
    {"line starting with a separator", WIDE("\t20044 x\r\n 20045 y\r\n"), false,
     {{20044, nullptr, nullptr}, {20045, nullptr, nullptr}}},
    {"duplicate id: the first wins", WIDE("20002\tYes\r\n20002\tJa\r\n"), false,
     {{20002, WIDE("Yes"), WIDE("Yes")}}},
    {"lone CR, lone LF and 0x1A end lines", WIDE("1\ta\r2\tb\n3\tc\x1A") WIDE("4\td"), false,
     {{1, WIDE("a"), WIDE("a")}, {2, WIDE("b"), WIDE("b")}, {3, WIDE("c"), WIDE("c")}, {4, WIDE("d"), WIDE("d")}}},
    {"last line without line end", WIDE("20001\tEnglish"), false, {{20001, WIDE("English"), WIDE("English")}}},
    {"trailing odd byte ignored", WIDE("20001\tEnglish"), true, {{20001, WIDE("English"), WIDE("English")}}},
    {"empty lines vanish", WIDE("\r\n\r\n20001\tA\r\n\r\n"), false, {{20001, WIDE("A"), WIDE("A")}}},
    {"escapes expanded once", WIDE("20042\tAll data \\nstart ?\r\n20045\ta\\r\\n\"%s\".\r\n"), false,
     {{20042, WIDE("All data \\nstart ?"), WIDE("All data \nstart ?")},
      {20045, WIDE("a\\r\\n\"%s\"."), WIDE("a\r\n\"%s\".")}}},
    {"empty text", WIDE("20044\t\r\n"), false, {{20044, WIDE(""), nullptr}}},
    {"id 0 is never found", WIDE("0\tzero\r\nx\ty\r\n"), false, {{0, nullptr, nullptr}}},
    {"empty table", WIDE(""), false, {{20001, nullptr, nullptr}}},
};

TEST(LangTableParse, ParsesLinesAndLooksUpTexts) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.what);
    // A copy of exactly the given size, so a read past it shows up under a checker.
    std::vector<char> bytes(c.text.size() * sizeof(WideChar) + (c.odd_byte ? 1 : 0), 'x');
    if (!c.text.empty())
      memcpy(bytes.data(), c.text.data(), c.text.size() * sizeof(WideChar));
    clMsgObject table;
    // Load must succeed for every case, the empty table included, so a bad parse shows only in the
    // lookups.
    ASSERT_TRUE(table.Load(reinterpret_cast<const WideChar*>(bytes.data()), bytes.size()));
    for (const LookupCase& l : c.lookups) {
      SCOPED_TRACE(l.id);
      const WideChar* raw = table.Find(l.id);
      const WideChar* shown = table.GetText(l.id);
      EXPECT_WIDE_EQ(l.raw, raw);
      EXPECT_WIDE_EQ(l.shown, shown);
    }
  }
}

}  // namespace
