// Prints what the library detects, one "name=value" line each, for tests that start it under a
// chosen Windows version or language. Arguments "name=value" are expectations: the program
// exits with 1 when one of them does not hold.
#include "lib/osinfo.h"

#include <cstdio>
#include <map>
#include <string>

int wmain(int argc, wchar_t** argv) {
  std::map<std::string, std::string> facts;
  facts["type"] = std::to_string(GetOsType());
  facts["architecture"] = std::to_string(GetOsArchitecture());
  facts["name"] = GetOsNameA();
  facts["language"] = GetSystemLanguageCode();
  for (const auto& fact : facts)
    printf("%s=%s\n", fact.first.c_str(), fact.second.c_str());

  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::wstring wide(argv[i]);
    std::string expectation(wide.begin(), wide.end());
    size_t eq = expectation.find('=');
    std::string name = expectation.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : expectation.substr(eq + 1);
    if (facts[name] != value) {
      printf("expected %s=%s\n", name.c_str(), value.c_str());
      status = 1;
    }
  }
  fflush(stdout);
  return status;
}
