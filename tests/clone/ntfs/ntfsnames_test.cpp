#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clone/ntfs/ntfsnames.h"
#include "listedfile.h"

namespace {

using namespace listedfile;

std::vector<std::wstring> NamesOf(MftHost& host, uint64_t n, NtfsNamesRead* read) {
  std::vector<NtfsName> names;
  *read = NtfsReadNames(host, n, &names);
  std::vector<std::wstring> out;
  for (const NtfsName& name : names) out.push_back(name.name);
  return out;
}

}  // namespace

// What the list names is read only where it is an extension record of this very file.
TEST(NtfsNames, ListEntriesAreTakenOnlyForTheFilesOwnExtensions) {
  const uint64_t extension = Reference(kExtension, kSequence), self = Reference(kBase, kSequence);
  struct Case {
    const char* what;
    std::vector<uint64_t> listed;
    std::vector<std::wstring> names;
  } cases[] = {
      {"its extension", {self, extension}, {L"base", L"ext"}},
      {"its extension, twice", {extension, self, extension}, {L"base", L"ext"}},
      {"itself under another sequence number", {Reference(kBase, 9)}, {L"base"}},
      {"its extension under another sequence number", {Reference(kExtension, 9)}, {L"base"}},
      {"another file's base record", {Reference(kOtherFile, kSequence)}, {L"base"}},
      {"a blank record", {Reference(30, 0)}, {L"base"}},
      {"a record past the MFT", {Reference(kMftRecords + 5, kSequence), Reference(~0ull >> 16, 1)}, {L"base"}},
  };
  for (const Case& c : cases) {
    for (bool nonResident : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (nonResident ? ", non-resident list" : ", resident list"));
      MftHost host;
      PutFiles(host, ListOf(c.listed), nonResident);
      NtfsNamesRead read;
      EXPECT_EQ(NamesOf(host, kBase, &read), c.names);
      EXPECT_EQ(read, NtfsNamesRead::kNames);
    }
  }
}

// A damaged list that names the same records under thousands of sequence numbers: each record is
// read once (the list used to be compared with itself entry by entry, and each entry read).
TEST(NtfsNames, AListNamingARecordOverAndOverReadsItOnce) {
  std::vector<uint64_t> listed;
  for (uint16_t sequence = 1; sequence < 20000; ++sequence) {
    listed.push_back(Reference(kExtension, sequence));
    listed.push_back(Reference(kOtherFile, sequence));
  }
  MftHost host;
  PutFiles(host, ListOf(listed), true);
  NtfsNamesRead read;
  EXPECT_EQ(NamesOf(host, kBase, &read), (std::vector<std::wstring>{L"base", L"ext"}));
  EXPECT_EQ(read, NtfsNamesRead::kNames);
  EXPECT_EQ(host.mftReads, 3);  // the base record and the two records the list names
}
