// Fixture images are made at test time beside the test program, under fixtures\.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string FixturePath(const std::string& relative);
// The first `bytes` bytes of a file; empty when it cannot be read.
std::vector<uint8_t> ReadFileHead(const std::string& path, size_t bytes);
// Lines of a text file split into blank-separated words.
std::vector<std::vector<std::string>> ReadWordLines(const std::string& path);
