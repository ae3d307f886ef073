// Collects the error lines of the NTFS code for a test's duration.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "clone/ntfslog.h"

class LogCapture : public NtfsLogSink {
 public:
  LogCapture() { SetNtfsLogSink(this); }
  ~LogCapture() override { SetNtfsLogSink(nullptr); }
  void ErrorLine(const char* line) override { lines.push_back(line); }
  void MetadataProblem() override { metadataProblem = true; }
  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  std::vector<std::string> lines;
  bool metadataProblem = false;
};
