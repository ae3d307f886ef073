// Starts the osprobe program beside the test under a chosen Windows version (Wine's per-program
// AppDefaults key) and collects its "name=value" lines.
#pragma once

#include <map>
#include <string>

// version: a Wine version name ("win10"), or empty for the prefix's default.
std::map<std::string, std::string> RunProbe(const std::string& version);
