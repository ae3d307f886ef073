// Prints what the library detects, one "name=value" line each (UTF-8), for tests that start it
// under a chosen Windows version or language; "--out=FILE" writes the lines there instead.
// Other arguments "name=value" are expectations: the program exits with 1 when one of them does
// not hold.
#include "lib/os/langtable.h"
#include "lib/os/osinfo.h"

#include <cstdio>
#include <map>
#include <string>

namespace {

std::wstring Widen(const char* text) { return std::wstring(text, text + strlen(text)); }

std::string Utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, 0);
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::map<std::wstring, std::wstring> facts;
  facts[L"type"] = std::to_wstring(GetOsType());
  facts[L"architecture"] = std::to_wstring(GetOsArchitecture());
  facts[L"name"] = GetOsNameW();
  facts[L"language"] = Widen(GetSystemLanguageCode());
  CreateLangTables();
  const char* code = GetCurrentLangCode();
  facts[L"langcode"] = Widen(code ? code : "");
  const wchar_t* text = GetLangText(20001);
  facts[L"text20001"] = text ? text : L"";
  FILE* out = stdout;
  int first = 1;
  if (argc > 1 && wcsncmp(argv[1], L"--out=", 6) == 0) {
    out = _wfopen(argv[1] + 6, L"wb");
    if (!out)
      return 2;
    first = 2;
  }
  for (const auto& fact : facts)
    fprintf(out, "%s=%s\n", Utf8(fact.first).c_str(), Utf8(fact.second).c_str());
  if (out != stdout)
    fclose(out);

  int status = 0;
  for (int i = first; i < argc; ++i) {
    std::wstring expectation(argv[i]);
    size_t eq = expectation.find(L'=');
    std::wstring name = expectation.substr(0, eq);
    std::wstring value = eq == std::wstring::npos ? L"" : expectation.substr(eq + 1);
    if (facts[name] != value) {
      printf("expected %s=%s\n", Utf8(name).c_str(), Utf8(value).c_str());
      status = 1;
    }
  }
  fflush(stdout);
  return status;
}
