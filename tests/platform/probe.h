// Starts the osprobe program beside the test under a chosen Windows version (Wine's per-program
// AppDefaults key) and environment, and collects its "name=value" lines.
#pragma once

#include <map>
#include <string>

// version: a Wine version name ("win10"), or empty for the prefix's default. environment:
// extra "NAME=value" lines for the child (LC_ALL for the system language).
std::map<std::string, std::string> RunProbe(const std::string& version,
                                            const std::string& environment = "");
