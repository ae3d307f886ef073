#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "clone/ntfs/ntfsfilerecords.h"
#include "listedfile.h"
#include "logcapture.h"

namespace {

using namespace listedfile;

}  // namespace

// The walk reads a file's records through its attribute list, each record the list names once: a
// second reference to a record already read, under another sequence number, is not that record's
// reference, and the set is damaged without a second read.
TEST(NtfsFileRecords, EachListedRecordIsReadOnce) {
  const uint64_t extension = Reference(kExtension, kSequence), self = Reference(kBase, kSequence);
  struct Case {
    const char* what;
    std::vector<uint64_t> listed;
    int code;
    std::vector<uint64_t> extensions;
  } cases[] = {
      {"its extension", {self, extension}, 0, {extension}},
      {"its extension, twice", {extension, self, extension}, 0, {extension}},
      {"its extension, then again under another sequence number", {extension, Reference(kExtension, 9)}, 1, {}},
      {"its extension under another sequence number first", {Reference(kExtension, 9), extension}, 1, {}},
      {"another file's base record", {Reference(kOtherFile, kSequence)}, 1, {}},
  };
  for (const Case& c : cases) {
    for (bool nonResident : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (nonResident ? ", non-resident list" : ", resident list"));
      LogCapture log;
      MftHost host;
      PutFiles(host, ListOf(c.listed), nonResident);
      FileRecords set;
      EXPECT_EQ(ReadFileRecords(host, kBase, 0, set), c.code);
      EXPECT_EQ(set.extensionReferences, c.extensions);
      EXPECT_EQ(host.mftReads, 2);  // the base record and the one record the list names
      EXPECT_EQ(log.MetadataProblem(), c.code != 0);
    }
  }
}

// A damaged list naming records a million times over, each reference once: every entry is looked up
// among those taken, never compared with all of them (which took the walk minutes for one file).
// The read ends in well under a second; a watchdog of a minute tells a hang from a slow machine.
TEST(NtfsFileRecords, AListOfAMillionReferencesIsNoHang) {
  constexpr uint32_t kReferences = 1000000;
  std::vector<uint64_t> listed;
  listed.reserve(kReferences);
  for (uint32_t i = 0; i < kReferences; ++i) listed.push_back(Reference(kExtension + i / 60000, uint16_t(i % 60000 + 1)));
  const std::vector<uint8_t> list = ListOf(listed);
  MftHost host(uint32_t(kListCluster + list.size() / kClusterBytes + 1));
  PutFiles(host, list, true);
  LogCapture log;
  FileRecords set;
  std::promise<int> done;
  std::future<int> code = done.get_future();
  std::thread reader([&] { done.set_value(ReadFileRecords(host, kBase, 0, set)); });
  if (code.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    fprintf(stderr, "FAIL: ReadFileRecords of a list of %u references did not end within a minute (a hang)\n",
            kReferences);
    fflush(stderr);
    std::_Exit(1);
  }
  reader.join();
  // The first reference names the extension under sequence number 1, not its own.
  EXPECT_EQ(code.get(), 1);
  EXPECT_EQ(host.mftReads, 2);
}
