#pragma once
// The images of make-fixtures.sh, in T:\appfix-ARCH.
#include <string>

#include "benchfiles.h"

namespace appbench {

inline std::string FixtureFolder() { return std::string("T:\\appfix-") + (sizeof(void*) == 8 ? "x64" : "x86") + "\\"; }

inline std::string FixtureText(const char* name) { return benchfiles::ReadText(FixtureFolder() + name); }

}  // namespace appbench
