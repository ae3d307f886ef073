/*
 * Loads the text tables embedded as resources into one global list, picks a default table and a
 * current one, and answers text lookups from the current table with the default as fallback.
 * CreateLangTables must run first: until it has made the list, LoadLangTable, GetLangText and
 * SelectLangByCode return null or false. The list, the default and the current table are shared
 * globals, and GetLangNativeName returns one static buffer, so each call overwrites the text the
 * previous call returned.
 */
#include "lib/os/langtable.h"

#include "lib/base/textutil.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/os/resutil.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Owns every loaded table; it stays null until CreateLangTables has run.
clZerkObjectList* g_tables = nullptr;
clMsgObject* g_default = nullptr;
// The table GetLangText looks in first; it may be set to any table through SetCurrentLangTable.
clMsgObject* g_current = nullptr;
WideChar g_native_name[513];

}  // namespace

// Resource id and three-letter code pairs. Tables are appended in this order, so when no "ENG"
// table loads, the first one that does load becomes the default.
const LangResource kLangResources[31] = {
    {21000, "ENG"}, {21001, "CHT"}, {21002, "CHS"}, {21003, "JPN"}, {21004, "KOR"},
    {21008, "ITA"}, {21005, "FRA"}, {21006, "DEU"}, {21007, "ESN"}, {21009, "PTG"},
    {21017, "LVI"}, {21018, "ETI"}, {21019, "HUN"}, {21020, "CSY"}, {21021, "LTH"},
    {21022, "HRV"}, {21023, "SRB"}, {21024, "SLV"}, {21025, "ROM"}, {21011, "PLK"},
    {21014, "NLD"}, {21016, "DAN"}, {21026, "SKY"}, {21013, "RUS"}, {21027, "BGR"},
    {21010, "TRK"}, {21012, "THA"}, {21015, "ARA"}, {21028, "UKR"}, {21029, "ELL"},
    {21030, "SVE"},
};

clMsgObject* LoadLangTable(int resource_id, const char* code) {
  if (resource_id == 0 || !g_tables)
    return nullptr;
  DWORD size = 0;
  const BYTE* data = static_cast<const BYTE*>(GetBinresData(resource_id, &size));
  // The data must be longer than two bytes and begin with FF FE, the little-endian UTF-16
  // byte-order mark.
  if (!data || size <= 2 || data[0] != 0xFF || data[1] != 0xFE)
    return nullptr;
  // Resource data is only byte-aligned as far as we are concerned; parse a copy.
  std::vector<WideChar> text((size - 2) / sizeof(WideChar) + 1, 0);
  // Only an even number of bytes after the mark is copied: 10 and 11 bytes of data both copy 8.
  // The extra zeroed element in the vector ends the text.
  memcpy(text.data(), data + 2, size - 2 - (size % 2));
  clMsgObject* table = new (std::nothrow) clMsgObject;
  if (!table)
    return nullptr;
  if (!table->Load(text.data(), size - 2)) {
    delete table;
    return nullptr;
  }
  // From here on the list holds the table; nothing in this file deletes it.
  g_tables->Append(table);
  table->SetOwner(g_tables);
  table->SetLanguageCode(code);
  return table;
}

bool CreateLangTables() {
  if (!g_tables) {
    g_tables = new (std::nothrow) clZerkObjectList;
    if (!g_tables)
      return false;
  }
  // The system's code is read once, before the tables load, and it is applied after all of them
  // are in the list.
  const char* system_code = GetSystemLanguageCode();
  for (const LangResource& resource : kLangResources) {
    clMsgObject* table = LoadLangTable(resource.id, resource.code);
    // Only the first "ENG" table that loads becomes the default; a later one would not replace it.
    if (table && !g_default && strcmp(resource.code, "ENG") == 0)
      g_default = table;
  }
  if (!g_default)
    g_default = static_cast<clMsgObject*>(g_tables->First());
  // The result is not checked: with no match, the current table stays null and falls back to the
  // default on the next line.
  SelectLangByCode(system_code);
  if (!g_current)
    g_current = g_default;
  return true;
}

clZerkObjectList* GetLangTables() { return g_tables; }
clMsgObject* GetDefaultLangTable() { return g_default; }
clMsgObject* GetCurrentLangTable() { return g_current; }

const WideChar* GetLangText(int32_t id) {
  if (!g_tables)
    return nullptr;
  // The current table is tried first, then the default; the result is null only when both lack the
  // id.
  const WideChar* text = g_current ? g_current->GetText(id) : nullptr;
  if (!text && g_default)
    text = g_default->GetText(id);
  return text;
}

const char* GetCurrentLangCode() {
  if (g_current)
    return g_current->LanguageCode();
  if (g_default)
    return g_default->LanguageCode();
  return nullptr;
}

void SetCurrentLangTable(clMsgObject* table) { g_current = table; }

bool SelectLangByCode(const char* code) {
  if (!g_tables || !code)
    return false;
  for (clZerkObject* member = g_tables->First(); member; member = member->Next()) {
    clMsgObject* table = static_cast<clMsgObject*>(member);
    // Only the first three characters are compared, so "ENGX" selects the "ENG" table, while a
    // code shorter than three characters never matches.
    if (strncmp(table->LanguageCode(), code, 3) == 0 && strlen(code) >= 3) {
      g_current = table;
      return true;
    }
  }
  return false;
}

const WideChar* GetLangNativeName(const char* code) {
  memset(g_native_name, 0, sizeof(g_native_name));
  // 512 is passed for a 513-element buffer, so the final element is always zero after the memset;
  // an empty answer gives null.
  OsGetLocaleInfoW(LanguageCodeToLcid(code), LOCALE_SNATIVELANGNAME, g_native_name, 512);
  return g_native_name[0] ? g_native_name : nullptr;
}

int GetCurrentLangCharset() {
  const char* code = GetCurrentLangCode();
  // Without tables or a language code, DEFAULT_CHARSET is returned.
  if (!g_tables || !code)
    return DEFAULT_CHARSET;
  return LanguageCharset(code);
}

const WideChar* GetLangFontName(const char* code) {
  // Locale id 1041 is the only one that gets "MS UI Gothic"; every other code, a null code
  // included, gets "Arial".
  if (code && LanguageCodeToLcid(code) == 1041)
    return WIDE("MS UI Gothic");
  return WIDE("Arial");
}

const WideChar* GetCurrentLangFontName() { return GetLangFontName(GetCurrentLangCode()); }
