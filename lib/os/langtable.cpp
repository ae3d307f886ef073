#include "lib/os/langtable.h"

#include "lib/base/textutil.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/os/resutil.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

clZerkObjectList* g_tables = nullptr;
clMsgObject* g_default = nullptr;
clMsgObject* g_current = nullptr;
wchar_t g_native_name[513];

bool IsLineEnd(wchar_t c) { return c == L'\r' || c == L'\n' || c == 0x1A; }

}  // namespace

const LangResource kLangResources[31] = {
    {21000, "ENG"}, {21001, "CHT"}, {21002, "CHS"}, {21003, "JPN"}, {21004, "KOR"},
    {21008, "ITA"}, {21005, "FRA"}, {21006, "DEU"}, {21007, "ESN"}, {21009, "PTG"},
    {21017, "LVI"}, {21018, "ETI"}, {21019, "HUN"}, {21020, "CSY"}, {21021, "LTH"},
    {21022, "HRV"}, {21023, "SRB"}, {21024, "SLV"}, {21025, "ROM"}, {21011, "PLK"},
    {21014, "NLD"}, {21016, "DAN"}, {21026, "SKY"}, {21013, "RUS"}, {21027, "BGR"},
    {21010, "TRK"}, {21012, "THA"}, {21015, "ARA"}, {21028, "UKR"}, {21029, "ELL"},
    {21030, "SVE"},
};

bool clMsgObject::Load(const wchar_t* text, size_t byte_count) {
  try {
    // A trailing odd byte is no character; the extra NUL ends a last line without line end.
    size_t chars = byte_count / sizeof(wchar_t);
    copy_.assign(chars + 1, 0);
    if (chars)
      memcpy(copy_.data(), text, chars * sizeof(wchar_t));
    for (size_t i = 0; i < chars; ++i)
      if (IsLineEnd(copy_[i]))
        copy_[i] = 0;

    entries_.clear();
    size_t expanded_chars = 0;
    for (size_t i = 0; i < chars;) {
      if (copy_[i] == 0) {
        ++i;
        continue;
      }
      const wchar_t* line = &copy_[i];
      size_t length = wcslen(line);
      i += length;
      Entry entry = {0, nullptr, 0, nullptr};
      size_t separator = wcscspn(line, L"\t ");
      if (separator < length && separator > 0) {
        entry.id = static_cast<int32_t>(wcstol(line, nullptr, 10));
        entry.text = line + separator + 1;
        entry.length = static_cast<uint32_t>(length - separator - 1);
        if (HasEscapes(entry.text))
          expanded_chars += entry.length + 1;
      }
      entries_.push_back(entry);
    }

    expanded_.assign(expanded_chars, 0);
    size_t used = 0;
    for (Entry& entry : entries_) {
      entry.shown = entry.text;
      if (entry.text && HasEscapes(entry.text)) {
        wchar_t* target = expanded_.data() + used;
        ExpandEscapes(entry.text, target);
        entry.shown = target;
        used += entry.length + 1;
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    copy_.clear();
    expanded_.clear();
    entries_.clear();
    return false;
  }
}

const clMsgObject::Entry* clMsgObject::FindEntry(int32_t id) const {
  if (id == 0)
    return nullptr;
  for (const Entry& entry : entries_)
    if (entry.id == id)
      return &entry;
  return nullptr;
}

const wchar_t* clMsgObject::Find(int32_t id) const {
  const Entry* entry = FindEntry(id);
  return entry ? entry->text : nullptr;
}

const wchar_t* clMsgObject::GetText(int32_t id) const {
  const Entry* entry = FindEntry(id);
  if (!entry || entry->length == 0)
    return nullptr;
  return entry->shown;
}

void clMsgObject::SetLanguageCode(const char* code) {
  memset(code_, 0, sizeof(code_));
  if (code)
    strncpy(code_, code, 3);
}

clMsgObject* LoadLangTable(int resource_id, const char* code) {
  if (resource_id == 0 || !g_tables)
    return nullptr;
  DWORD size = 0;
  const BYTE* data = static_cast<const BYTE*>(GetBinresData(resource_id, &size));
  if (!data || size <= 2 || data[0] != 0xFF || data[1] != 0xFE)
    return nullptr;
  // Resource data is only byte-aligned as far as we are concerned; parse a copy.
  std::vector<wchar_t> text((size - 2) / sizeof(wchar_t) + 1, 0);
  memcpy(text.data(), data + 2, size - 2 - (size % 2));
  clMsgObject* table = new (std::nothrow) clMsgObject;
  if (!table)
    return nullptr;
  if (!table->Load(text.data(), size - 2)) {
    delete table;
    return nullptr;
  }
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
  const char* system_code = GetSystemLanguageCode();
  for (const LangResource& resource : kLangResources) {
    clMsgObject* table = LoadLangTable(resource.id, resource.code);
    if (table && !g_default && strcmp(resource.code, "ENG") == 0)
      g_default = table;
  }
  if (!g_default)
    g_default = static_cast<clMsgObject*>(g_tables->First());
  SelectLangByCode(system_code);
  if (!g_current)
    g_current = g_default;
  return true;
}

clZerkObjectList* GetLangTables() { return g_tables; }
clMsgObject* GetDefaultLangTable() { return g_default; }
clMsgObject* GetCurrentLangTable() { return g_current; }

const wchar_t* GetLangText(int32_t id) {
  if (!g_tables)
    return nullptr;
  const wchar_t* text = g_current ? g_current->GetText(id) : nullptr;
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
    if (strncmp(table->LanguageCode(), code, 3) == 0 && strlen(code) >= 3) {
      g_current = table;
      return true;
    }
  }
  return false;
}

const wchar_t* GetLangNativeName(const char* code) {
  memset(g_native_name, 0, sizeof(g_native_name));
  OsGetLocaleInfoW(LanguageCodeToLcid(code), LOCALE_SNATIVELANGNAME, g_native_name, 512);
  return g_native_name[0] ? g_native_name : nullptr;
}

int GetCurrentLangCharset() {
  const char* code = GetCurrentLangCode();
  if (!g_tables || !code)
    return DEFAULT_CHARSET;
  return LanguageCharset(code);
}

const wchar_t* GetLangFontName(const char* code) {
  if (code && LanguageCodeToLcid(code) == 1041)
    return L"MS UI Gothic";
  return L"Arial";
}

const wchar_t* GetCurrentLangFontName() { return GetLangFontName(GetCurrentLangCode()); }
