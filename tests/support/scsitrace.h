#pragma once
// The SCSI commands the device emulator received, read back from its trace: one entry per
// `scsi disk NAME cdb=XX length=N -> RESULT moved=M dir=DIR bytes=..` line, for tables that check
// the CDB bytes, the data direction and length, and what the device moved.
#include <cstdlib>
#include <string>
#include <vector>

#include "benchfiles.h"

struct ScsiTraceLine {
  std::string disk;
  std::string bytes;  // the CDB, "5A 00 2A ..."
  std::string dir;    // in, out or none
  unsigned long length = 0;
  long moved = 0;
  bool good = false;
};

inline std::vector<ScsiTraceLine> ParseScsiTrace(const std::string& text)
{
  std::vector<ScsiTraceLine> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.compare(0, 10, "scsi disk ") != 0)
      continue;
    ScsiTraceLine l;
    const size_t name = 10, cdb = line.find(" cdb=", name), length = line.find(" length=", name),
                 arrow = line.find(" -> ", name), moved = line.find(" moved=", name), dir = line.find(" dir=", name),
                 bytes = line.find(" bytes=", name);
    if (cdb == std::string::npos || length == std::string::npos || arrow == std::string::npos ||
        moved == std::string::npos || dir == std::string::npos || bytes == std::string::npos)
      continue;
    l.disk = line.substr(name, cdb - name);
    l.length = strtoul(line.c_str() + length + 8, nullptr, 10);
    l.good = line.compare(arrow + 4, 5, "good ") == 0;
    l.moved = strtol(line.c_str() + moved + 7, nullptr, 10);
    l.dir = line.substr(dir + 5, bytes - dir - 5);
    l.bytes = line.substr(bytes + 7);
    lines.push_back(l);
  }
  return lines;
}

// The commands traced since the last call.
class ScsiTraceReader {
public:
  explicit ScsiTraceReader(std::string path) : path_(std::move(path)) {}

  std::vector<ScsiTraceLine> Next()
  {
    const std::string text = benchfiles::ReadText(path_);
    const std::string fresh = text.size() > seen_ ? text.substr(seen_) : std::string();
    seen_ = text.size();
    return ParseScsiTrace(fresh);
  }

private:
  std::string path_;
  size_t seen_ = 0;
};
