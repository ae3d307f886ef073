#pragma once
// Checks of the commands a table case sent, against the emulator's trace (scsitrace.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scsitrace.h"

struct SentCommand {
  const char* bytes;      // the CDB as "5A 00 2A ..."
  const char* dir;        // in, out or none
  unsigned long length;   // the data phase asked for
  bool good;              // the device answered with status good
  long moved;             // bytes the device moved; -1: not checked
};

inline void ExpectSent(const std::string& disk, const std::vector<ScsiTraceLine>& traced,
                       const std::vector<SentCommand>& expected)
{
  std::vector<ScsiTraceLine> lines;
  for (const ScsiTraceLine& l : traced) {
    if (l.disk == disk)
      lines.push_back(l);
  }
  ASSERT_EQ(expected.size(), lines.size()) << "commands sent to " << disk;
  for (size_t i = 0; i < expected.size(); i++) {
    SCOPED_TRACE("command " + std::to_string(i + 1) + ": " + expected[i].bytes);
    EXPECT_EQ(expected[i].bytes, lines[i].bytes);
    EXPECT_EQ(expected[i].dir, lines[i].dir);
    EXPECT_EQ(expected[i].length, lines[i].length);
    EXPECT_EQ(expected[i].good, lines[i].good);
    if (expected[i].moved >= 0) {
      EXPECT_EQ(expected[i].moved, lines[i].moved);
    }
  }
}
