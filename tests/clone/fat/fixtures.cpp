/*
 * Finds test fixtures in a fixtures folder beside the running test program and reads them back,
 * either as the first bytes of a file or as lines of blank-separated words.
 */
#include "fixtures.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

// The directory is cut just after the program path's last separator. On the non-Windows branch,
// backslashes in `relative` become slashes, so callers can write fixture names the Windows way.
std::string FixturePath(const std::string& relative) {
#ifdef _WIN32
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string dir(exe, n);
  dir.resize(dir.find_last_of("\\/") + 1);
  return dir + "fixtures\\" + relative;
#else
  // The native build (tests/native) keeps its fixtures beside its test program too.
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  // readlink returns -1 on failure. The guard then leaves `dir` empty, find_last_of gives npos,
  // npos + 1 wraps to 0, and the result is the relative path "fixtures/...".
  std::string dir(exe, n > 0 ? size_t(n) : 0);
  dir.resize(dir.find_last_of('/') + 1);
  std::string path = dir + "fixtures/" + relative;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
#endif
}

std::vector<uint8_t> ReadFileHead(const std::string& path, size_t bytes) {
  std::vector<uint8_t> data(bytes);
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened yields an empty vector. A file shorter than `bytes` yields only
  // what was read.
  if (!f) return {};
  size_t got = std::fread(data.data(), 1, bytes, f);
  std::fclose(f);
  data.resize(got);
  return data;
}

std::vector<std::vector<std::string>> ReadWordLines(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string word;
    while (words >> word) w.push_back(word);
    // Blank lines are dropped, so every returned line holds at least one word. A missing file
    // yields no lines, because the first getline already fails.
    if (!w.empty()) lines.push_back(w);
  }
  return lines;
}
