// The snapshot pipe's records: the requests Mirrorvale2 writes, and how its reply reader walks a
// delivery (ids, lengths, several records, records cut short or damaged).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lebytes.h"
#include "mirrorvale/app/snapshot/pipemessage.h"
#include "mirrorvale/app/snapshot/snapshotlink.h"
#include "mirrorvale/app/snapshot/snapshotserverfile.h"

namespace {

// Builds one well-formed record and checks that BuildPipeMessage reports exactly header plus
// payload bytes, so every delivery below starts from a record the builder itself accepts.
std::vector<uint8_t> Record(uint32_t id, uint8_t command, const std::vector<uint8_t>& payload = {}) {
  std::vector<uint8_t> out(kPipeHeaderBytes + payload.size());
  EXPECT_EQ(out.size(), BuildPipeMessage(out.data(), static_cast<uint32_t>(out.size()), id, command,
                                         payload.data(), static_cast<uint32_t>(payload.size())));
  return out;
}

// Encodes text as little-endian UTF-16, low byte first, keeping only the low 16 bits of each
// wchar_t. With terminated false the two-byte NUL is left off, which lets cases check a name that
// runs to the record's end.
std::vector<uint8_t> Wide(const std::wstring& text, bool terminated = true) {
  std::vector<uint8_t> out;
  for (wchar_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminated) {
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Returns how many bytes ParseServerReplies took from the delivery. The nullptr first argument is
// what every test here passes.
uint32_t Walk(std::vector<uint8_t> bytes) {
  return ParseServerReplies(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

const wchar_t kShadow1[] = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1";

}  // namespace

// The offsets checked below give a 19-byte header: ten magic bytes, a 32-bit length at 10, a
// 32-bit id at 14 and the command byte at 18, with the payload from 19.
TEST(PipeMessage, RequestsHaveTheirExactLengths) {
  uint8_t buffer[512];
  // "C:\" and "\\?\Volume{...}\", each with its NUL, and the list's final NUL.
  const wchar_t volumes[] = L"C:\\\0\\\\?\\Volume{00000000-0000-0000-0000-000000000001}\\\0";
  // "C:\" is 3 characters plus its NUL (4), and the volume path is 49 plus its NUL (50). The
  // list's final NUL makes 55, so the request is 19 + 2*55 + 2 = 131 bytes, counting one extra NUL
  // behind the list.
  const uint32_t listCharacters = 4 + 50 + 1;
  ASSERT_EQ(2 * listCharacters + 21, BuildSnapshotRequest(buffer, sizeof buffer, 7, volumes));
  EXPECT_EQ(0, std::memcmp(buffer, "Mirrorvale", 10));
  EXPECT_EQ(2 * listCharacters + 21, Get32(buffer + 10));
  EXPECT_EQ(7u, Get32(buffer + 14));
  EXPECT_EQ(PipeCreateSnapshotSet, buffer[18]);
  EXPECT_EQ('C', Get16(buffer + 19));
  EXPECT_EQ(0, Get16(buffer + 19 + 2 * (listCharacters - 1)));  // the list's end
  EXPECT_EQ(0, Get16(buffer + 19 + 2 * listCharacters));        // and one more NUL

  // 19 header bytes plus the 32-bit device index give 23.
  ASSERT_EQ(23u, BuildDeviceQuery(buffer, sizeof buffer, 8, 3));
  EXPECT_EQ(PipeQueryDeviceName, buffer[18]);
  EXPECT_EQ(3u, Get32(buffer + 19));

  const char path[] = "C:\\Users\\u\\Desktop\\Mirrorvale2_result 05-16-08-56\\Log.TXT";
  // 19 header bytes, the path and one NUL; with an empty path this leaves 20.
  ASSERT_EQ(std::strlen(path) + 20, BuildOpenLogRequest(buffer, sizeof buffer, 9, path));
  EXPECT_EQ(PipeOpenLog, buffer[18]);
  EXPECT_EQ(0, buffer[19 + std::strlen(path)]);
  EXPECT_EQ(20u, BuildOpenLogRequest(buffer, sizeof buffer, 10, ""));

  // A request that does not fit the buffer is not built.
  EXPECT_EQ(0u, BuildOpenLogRequest(buffer, 30, 11, path));
  // 60 bytes cannot hold the 131 the volume list needs.
  EXPECT_EQ(0u, BuildSnapshotRequest(buffer, 60, 12, volumes));
  EXPECT_EQ(0u, BuildSnapshotRequest(buffer, sizeof buffer, 12, nullptr));
}

TEST(PipeMessage, RepliesEndOnlyTheWaitOfTheirRequest) {
  struct Case {
    const char* what;
    std::vector<uint8_t> delivery;
    bool done;
    std::wstring name;
  };
  std::vector<uint8_t> ack = Record(5, PipeSnapshotSetDone);
  // A one-byte payload makes the length 20, and an ack of that length does not end the wait.
  std::vector<uint8_t> longAck = Record(5, PipeSnapshotSetDone, {0});
  const Case cases[] = {
      {"ack", ack, true, L""},
      {"ack of another request", Record(4, PipeSnapshotSetDone), false, L""},
      {"ack of length 20", longAck, false, L""},
      {"log opened", Record(5, PipeLogOpened), true, L""},
      {"log closed", Record(5, PipeLogClosed), true, L""},
      {"unknown command", Record(5, 18), false, L""},
      {"device name", Record(5, PipeDeviceNameReply, Wide(kShadow1)), true, kShadow1},
      {"device name of another request", Record(6, PipeDeviceNameReply, Wide(kShadow1)), false, L""},
      {"no device name", Record(5, PipeDeviceNameReply), true, L""},
      {"name without its NUL", Record(5, PipeDeviceNameReply, Wide(kShadow1, false)), true, L""},
      {"odd byte after the name", Record(5, PipeDeviceNameReply, Join(Wide(kShadow1), {7})), true, kShadow1},
      {"a name that is no snapshot device", Record(5, PipeDeviceNameReply, Wide(L"\\\\.\\PhysicalDrive0")), true, L""},
      {"a snapshot name with more behind it",
       Record(5, PipeDeviceNameReply, Wide(std::wstring(kShadow1) + L"\\..\\x")), true, L""},
  };
  // Each case re-arms the wait for id 5, so one case's outcome cannot carry into the next.
  for (const Case& c : cases) {
    ExpectSnapshotReplyForTest(5);
    // Each delivery here holds one intact record, so it is taken whole even when the reply is
    // refused.
    EXPECT_EQ(c.delivery.size(), Walk(c.delivery)) << c.what;
    std::wstring name;
    EXPECT_EQ(c.done, SnapshotReplyDoneForTest(&name)) << c.what;
    EXPECT_EQ(c.name, name) << c.what;
  }
}

TEST(PipeMessage, DeliveriesAreWalkedRecordByRecord) {
  std::vector<uint8_t> first = Record(3, PipeSnapshotSetDone);
  std::vector<uint8_t> second = Record(4, PipeDeviceNameReply, Wide(kShadow1));

  // Two replies in one delivery: both are read, the second ends the wait.
  ExpectSnapshotReplyForTest(4);
  EXPECT_EQ(first.size() + second.size(), Walk(Join(first, second)));
  std::wstring name;
  EXPECT_TRUE(SnapshotReplyDoneForTest(&name));
  EXPECT_EQ(kShadow1, name);

  // Cut inside the second: the first is taken, the rest waits for the bytes behind it.
  std::vector<uint8_t> cut = Join(first, second);
  // The 25 bytes keep the second record's 19-byte header and 6 bytes of its payload.
  cut.resize(first.size() + 25);
  EXPECT_EQ(first.size(), Walk(cut));
  cut.resize(first.size() + 10);  // not even a header left
  EXPECT_EQ(first.size(), Walk(cut));

  // Fewer bytes than a header: nothing taken yet.
  EXPECT_EQ(0u, Walk(std::vector<uint8_t>(first.begin(), first.begin() + 18)));

  // A damaged first record drops the delivery; a damaged later one ends the walk.
  for (uint32_t length : {0u, 1u, 18u, 1000u}) {
    std::vector<uint8_t> bad = first;
    // Overwrites the length field. Lengths 0, 1 and 18 are shorter than a header, and 1000 runs
    // past the delivery.
    Set32(bad.data() + 10, length);
    // A damaged first record reports one byte more than was given, a count no good walk can
    // return.
    EXPECT_EQ(bad.size() + 1, Walk(bad)) << length;
    EXPECT_EQ(first.size(), Walk(Join(first, bad))) << length;
  }
  std::vector<uint8_t> magic = first;
  // Only the first magic byte changes, from 'M' to 'm', and that alone makes the record damaged.
  magic[0] = 'm';
  EXPECT_EQ(magic.size() + 1, Walk(magic));
  // The good record ahead of the damaged one still ends the wait for id 3.
  ExpectSnapshotReplyForTest(3);
  EXPECT_EQ(first.size(), Walk(Join(first, magic)));
  EXPECT_TRUE(SnapshotReplyDoneForTest(nullptr));
}

// Behind the fixed prefix, 1 to 10 digits are accepted, with nothing after them. No digits or 11
// digits are refused, as is a trailing backslash.
TEST(PipeMessage, SnapshotDeviceNames) {
  struct Case {
    const wchar_t* name;
    bool good;
  } cases[] = {
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1", true},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1234567890", true},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", false},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12345678901", false},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\", false},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1", false},
      {L"\\\\.\\PhysicalDrive0", false},
      {L"C:\\Windows\\x", false},
      {L"", false},
  };
  // The failure message narrows each wchar_t to a char, which is enough for these ASCII names.
  for (const Case& c : cases)
    EXPECT_EQ(c.good, IsSnapshotDeviceName(c.name)) << std::string(c.name, c.name + wcslen(c.name));
}

