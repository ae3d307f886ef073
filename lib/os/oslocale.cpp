// Locale ids to the three-letter language codes and GDI character sets of the language tables.
#include "lib/os/osinfo.h"

#include <cstring>

namespace {

// The system's locale id, read once by GetSystemLcid. g_system_lcid_read tells an unread value
// apart from a read one that happens to be 0.
uint16_t g_system_lcid = 0;
bool g_system_lcid_read = false;
// Three letters and a NUL. An empty first byte means not yet filled, since every code the tables
// give has three letters.
char g_system_language_code[4] = {};

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Case-blind equality. The loop stops at the first end, and the last test fails unless both texts
// ended together, so "EN" does not equal "ENG".
bool SameAscii(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (UpperAscii(*a) != UpperAscii(*b))
      return false;
  return *a == *b;
}

// Case-blind prefix test. A text shorter than the prefix fails on its NUL, and an empty prefix
// always matches.
bool StartsWithAscii(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (!*text || UpperAscii(*text) != UpperAscii(*prefix))
      return false;
  return true;
}

// Prefix rows match the first two letters; the others match the whole abbreviation. The
// first matching row wins, so the order is part of the table.
struct AbbreviationRow {
  const char* abbreviation;
  bool prefix;
  const char* code;
};
const AbbreviationRow kAbbreviations[] = {
    {"AR", true, "ARA"},   {"BGR", false, "BGR"}, {"CHT", false, "CHT"}, {"CHS", false, "CHS"},
    {"CSY", false, "CSY"}, {"DAN", false, "DAN"}, {"DE", true, "DEU"},   {"ELL", false, "ELL"},
    {"ENG", false, "ENG"}, {"ES", true, "ESN"},   {"ETI", false, "ETI"}, {"FR", true, "FRA"},
    {"HEB", false, "HEB"}, {"HRB", false, "HRV"}, {"HRV", false, "HRV"}, {"HUN", false, "HUN"},
    {"ITA", false, "ITA"}, {"ITS", false, "ITA"}, {"JPN", false, "JPN"}, {"KOR", false, "KOR"},
    {"LTH", false, "LTH"}, {"LVI", false, "LVI"}, {"NLB", false, "NLD"}, {"NLD", false, "NLD"},
    {"PLK", false, "PLK"}, {"PTB", false, "PTG"}, {"PTG", false, "PTG"}, {"RUS", false, "RUS"},
    {"ROM", false, "ROM"}, {"SKY", false, "SKY"}, {"SLV", false, "SLV"}, {"SRB", false, "SRB"},
    {"SRL", false, "SRB"}, {"SRN", false, "SRB"}, {"SRS", false, "SRB"}, {"SVE", false, "SVE"},
    {"SVF", false, "SVE"}, {"THA", false, "THA"}, {"TRK", false, "TRK"}, {"UKR", false, "UKR"},
    {"VIT", false, "VIT"}, {"ZHH", false, "CHT"}, {"ZHM", false, "CHT"}, {"ZHI", false, "CHS"},
};

struct CodeRow {
  const char* code;
  uint16_t lcid;
};
// Three-letter codes to the locale ids that LanguageCodeToLcid returns; each code appears once.
const CodeRow kCodes[] = {
    {"ENG", 1033}, {"CHT", 1028}, {"CHS", 2052}, {"JPN", 1041}, {"KOR", 1042}, {"DEU", 1031},
    {"ESN", 3082}, {"FRA", 1036}, {"ITA", 1040}, {"PTG", 2070}, {"TRK", 1055}, {"THA", 1054},
    {"PLK", 1045}, {"RUS", 1049}, {"NLD", 1043}, {"DAN", 1030}, {"ARA", 1025}, {"LVI", 1062},
    {"ETI", 1061}, {"HUN", 1038}, {"CSY", 1029}, {"LTH", 1063}, {"HRV", 1050}, {"SRB", 3098},
    {"SLV", 1060}, {"ROM", 1048}, {"SKY", 1051}, {"BGR", 1026}, {"UKR", 1058}, {"ELL", 1032},
    {"SVE", 1053}, {"HEB", 1037}, {"VIT", 1066},
};

}  // namespace

// A null abbreviation gives "ENG", and so does one that no row matches. For example, "DES" matches
// the prefix row "DE" and gives "DEU", while "ENU" equals no row and also ends as "ENG".
const char* AbbreviationToLanguageCode(const char* abbreviation) {
  if (!abbreviation)
    return "ENG";
  for (const AbbreviationRow& row : kAbbreviations) {
    bool match = row.prefix ? StartsWithAscii(abbreviation, row.abbreviation)
                            : SameAscii(abbreviation, row.abbreviation);
    if (match)
      return row.code;
  }
  return "ENG";
}

const char* LcidToLanguageCode(LCID lcid) {
  char abbreviation[16] = {};
  // The buffer size passed is one byte short, so the zeroed last byte always ends the text. On
  // failure the empty abbreviation matches no row and gives "ENG".
  if (!::GetLocaleInfoA(lcid, LOCALE_SABBREVLANGNAME, abbreviation, sizeof(abbreviation) - 1))
    abbreviation[0] = 0;
  return AbbreviationToLanguageCode(abbreviation);
}

uint16_t GetSystemLcid() {
  if (!g_system_lcid_read) {
    // The cast keeps only the low 16 bits of the LCID.
    g_system_lcid = static_cast<uint16_t>(::GetSystemDefaultLCID());
    g_system_lcid_read = true;
  }
  return g_system_lcid;
}

const char* GetSystemLanguageCode() {
  if (!g_system_language_code[0])
    memcpy(g_system_language_code, LcidToLanguageCode(GetSystemLcid()), 3);
  return g_system_language_code;
}

uint16_t LanguageCodeToLcid(const char* code) {
  if (code) {
    for (const CodeRow& row : kCodes) {
      int i = 0;
      // Compares at most three characters and upper-cases only the input. So "deu" gives 1031,
      // "DEUTSCH" also matches on its first three, and "DE" stops at i == 2 and matches nothing.
      while (i < 3 && code[i] && UpperAscii(code[i]) == row.code[i])
        ++i;
      if (i == 3)
        return row.lcid;
    }
  }
  // Null and unmatched codes end here with 2057, which LcidToCharset maps to DEFAULT_CHARSET.
  return 2057;
}

int LcidToCharset(LCID lcid) {
  switch (lcid) {
    case 1025: return ARABIC_CHARSET;
    case 1026: case 1029: case 1045: case 1048: case 1050: case 1051: case 1058: case 1060:
    case 3098:
      return EASTEUROPE_CHARSET;
    case 1028: return CHINESEBIG5_CHARSET;
    case 1032: return GREEK_CHARSET;
    case 1037: return HEBREW_CHARSET;
    case 1041: return SHIFTJIS_CHARSET;
    case 1042: return HANGUL_CHARSET;
    case 1049: return RUSSIAN_CHARSET;
    case 1054: return THAI_CHARSET;
    case 1055: return TURKISH_CHARSET;
    case 1061: case 1062: case 1063: return BALTIC_CHARSET;
    case 1066: return VIETNAMESE_CHARSET;
    case 2052: return GB2312_CHARSET;
    default: return DEFAULT_CHARSET;
  }
}

int LanguageCharset(const char* code) { return LcidToCharset(LanguageCodeToLcid(code)); }
