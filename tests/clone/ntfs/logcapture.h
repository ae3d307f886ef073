// Installs a clone context for a test's duration and collects the error lines written to it.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "clone/core/clonecontext.h"

// Makes itself the active clone interface, with its own two text buffers, when constructed, and
// puts back whichever interface was active before when destroyed. Each error line is kept in
// lines, Has looks for an exact match, and MetadataProblem returns the base's metadataProblem
// flag.
class LogCapture : public clCustomCloneInterface {
 public:
  LogCapture() {
    textBuffer1 = buffer1_;
    textBuffer2 = buffer2_;
    previous_ = ActiveCloneInterface;
    ActiveCloneInterface = this;
  }
  ~LogCapture() override { ActiveCloneInterface = previous_; }
  bool Init() override { return true; }
  void LogError(const char* line) override { lines.push_back(line); }
  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  bool MetadataProblem() const { return metadataProblem; }

  std::vector<std::string> lines;

 private:
  char buffer1_[kCloneTextBufferBytes] = {};
  char buffer2_[kCloneTextBufferBytes] = {};
  clCustomCloneInterface* previous_ = nullptr;
};
