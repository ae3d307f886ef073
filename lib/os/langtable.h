// Language tables: the "BINRES" UTF-16 resources of a program, one text per line as
// "id<TAB>text", and the lookup of a text by id in the current language with English behind it.
#pragma once

#include "lib/base/widechar.h"
#include "lib/base/zerkobject.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One loaded table.
class clMsgObject : public clZerkObject {
 public:
  struct Entry {
    int32_t id;             // 0: the line gives no usable entry
    const WideChar* text;    // as stored, inside the text copy
    uint32_t length;        // characters
    const WideChar* shown;   // the text with its escapes expanded (or the stored text)
  };

  // Parses a table text given without its byte-order mark; false when memory runs out.
  bool Load(const WideChar* text, size_t byte_count);
  // The stored text of the first entry with that id; null for id 0 or when there is none.
  const WideChar* Find(int32_t id) const;
  // The text to show: escapes expanded; null when missing or empty. Expanded once at load, so
  // the result lives as long as the table and any thread may ask.
  const WideChar* GetText(int32_t id) const;

  const char* LanguageCode() const { return code_; }
  void SetLanguageCode(const char* code);
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  const Entry* FindEntry(int32_t id) const;

  std::vector<WideChar> copy_;      // the table text, lines cut by NULs, one NUL more at the end
  std::vector<WideChar> expanded_;  // the expanded texts back to back
  std::vector<Entry> entries_;
  char code_[4] = {};
};

// Resource ids and codes in the order the loader tries them (also the order of the language
// list shown to the user).
struct LangResource {
  int id;
  const char* code;
};
extern const LangResource kLangResources[31];

// Loads every table the program carries; false only when the list cannot be made.
bool CreateLangTables();
// Loads one table and appends it to the list; null for id 0, a missing or unmarked resource.
clMsgObject* LoadLangTable(int resource_id, const char* code);
clZerkObjectList* GetLangTables();  // null before CreateLangTables
clMsgObject* GetDefaultLangTable();
clMsgObject* GetCurrentLangTable();

// The text by id in the current table, else in the default table; null when neither has it.
const WideChar* GetLangText(int32_t id);
const char* GetCurrentLangCode();
void SetCurrentLangTable(clMsgObject* table);
// Exact, case-sensitive code; false (current table unchanged) when no table has it.
bool SelectLangByCode(const char* code);
// The language's own name from the system, in a module buffer overwritten by the next call.
const WideChar* GetLangNativeName(const char* code);
int GetCurrentLangCharset();
const WideChar* GetLangFontName(const char* code);
const WideChar* GetCurrentLangFontName();
