// Log.TXT: the bytes of a line (line breaks inside a text kept out), the result folder's name, and three writers that never mix lines.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "benchfiles.h"
#include "clone/core/clonecontext.h"
#include "mirrorvale/app/kernel/logfile.h"

namespace {

// Every line is stamped "08:56:03.021" from the hour, minute, second and millisecond fields, and
// the result folder's name is taken from the same clock, so both are the same on each run.
void FixedClock(SYSTEMTIME* now) {
  memset(now, 0, sizeof *now);
  now->wYear = 2026;
  now->wMonth = 5;
  now->wDay = 16;
  now->wHour = 8;
  now->wMinute = 56;
  now->wSecond = 3;
  now->wMilliseconds = 21;
}

// Writes each character as two bytes, low byte first, as UTF-16LE follows the FF FE mark; only the
// low 16 bits are kept, so 0x4E2D gives 0x2D then 0x4E.
std::vector<uint8_t> Utf16(const std::wstring& text) {
  std::vector<uint8_t> out;
  for (wchar_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = benchfiles::TestFolder() + "desktop";
    // The return value is ignored, so an existing folder from an earlier test is simply reused.
    CreateDirectoryA(base.c_str(), nullptr);
    SetResultBaseForTest(base);
  }
  void TearDown() override {
    // Closing and resetting the clock and base keeps one test's open handle or fixed time out of
    // the next.
    CloseLogFile();
    SetLogClock(nullptr);
    SetResultBaseForTest("");
  }
  std::string base;
};

TEST_F(LogFileTest, LinesAreByteExact) {
  SetLogClock(FixedClock);
  ASSERT_TRUE(OpenLogFile());
  // The folder's name is built from the clock's month, day, hour and minute, and the log sits
  // inside it.
  EXPECT_EQ(ResultFolderPath, base + "\\Mirrorvale2_result 05-16-08-56");
  EXPECT_EQ(LogFilePath, ResultFolderPath + "\\Log.TXT");
  EXPECT_TRUE(WriteLogLineAnsi("Clone Start"));
  EXPECT_TRUE(WriteLogErrorAnsi("Create Step fail"));
  EXPECT_TRUE(WriteLogLineWide(L"Disk \x4E2D\x6587"));
  // An 8-bit text is widened through the ANSI code page (1252 here: 0xE9 is U+00E9), never by sign
  // extension into 0xFFE9.
  EXPECT_TRUE(WriteLogErrorAnsi("caf\xE9"));
  // A damaged name's line break stays inside its line.
  EXPECT_TRUE(WriteLogErrorWide(L"[\\A\nB\r.TXT] - entry damaged"));
  // Each CR and LF inside the text becomes U+FFFD: "x\r\ny" is written as x, two replacement
  // characters, y, and only the writer's own CR LF ends the line.
  EXPECT_TRUE(WriteLogLineAnsi("x\r\ny"));
  CloseLogFile();
  // Once closed, writes fail.
  EXPECT_FALSE(WriteLogLineAnsi("closed"));

  std::vector<uint8_t> expected = {0xFF, 0xFE};
  for (const wchar_t* line : {L"08:56:03.021 Clone Start\r\n", L"08:56:03.021 ** Create Step fail\r\n",
                              L"08:56:03.021 Disk \x4E2D\x6587\r\n"}) {
    std::vector<uint8_t> bytes = Utf16(line);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  // The expected character comes from WidenAnsi, so the check holds on whichever ANSI code page
  // the machine uses.
  std::vector<uint8_t> bytes = Utf16(L"08:56:03.021 ** caf" + WidenAnsi("\xE9") + L"\r\n");
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  for (const wchar_t* line : {L"08:56:03.021 ** [\\A\xFFFD" L"B\xFFFD.TXT] - entry damaged\r\n",
                              L"08:56:03.021 x\xFFFD\xFFFDy\r\n"}) {
    bytes = Utf16(line);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  std::vector<uint8_t> actual;
  ASSERT_TRUE(benchfiles::ReadFileBytes(LogFilePath, actual));
  EXPECT_EQ(actual, expected);
  EXPECT_NE(WidenAnsi("\xE9")[0], static_cast<wchar_t>(0xFFE9));

  EXPECT_EQ(DeviceInfoPath(), ResultFolderPath + "\\DeviceInfo.txt");
  EXPECT_EQ(MetadataImagePath(), WidenAnsi((ResultFolderPath + "\\Mirrorvale2.ZKV").c_str()));
}

TEST_F(LogFileTest, ReopenStartsFreshAndCleanCloneLeavesNoFolder) {
  SetLogClock(FixedClock);
  ASSERT_TRUE(OpenLogFile());
  ASSERT_TRUE(WriteLogLineAnsi("first clone"));
  // A failed clone left the log open: the next clone must not write through that handle.
  ASSERT_TRUE(OpenLogFile());
  ASSERT_TRUE(WriteLogLineAnsi("second clone"));
  CloseLogFile();
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(benchfiles::ReadFileBytes(LogFilePath, bytes));
  std::vector<uint8_t> expected = {0xFF, 0xFE};
  std::vector<uint8_t> line = Utf16(L"08:56:03.021 second clone\r\n");
  expected.insert(expected.end(), line.begin(), line.end());
  EXPECT_EQ(bytes, expected);

  std::string folder = ResultFolderPath;
  DeleteLogAndResultFolder();
  EXPECT_EQ(LogFilePath, "");
  // The delete removes the whole result folder, not just the log.
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LogFileTest, MissingFolderFailsTheLog) {
  // The base path is a file, so the result folder cannot be made there; the open fails and the log
  // reports closed.
  SetResultBaseForTest(base + "\\file-in-the-way");
  ASSERT_TRUE(benchfiles::WriteFileBytes(base + "\\file-in-the-way", {1}));
  EXPECT_FALSE(OpenLogFile());
  EXPECT_FALSE(IsLogFileOpen());
}

struct WriterArgs {
  const wchar_t* tag;
  int count;
};

DWORD WINAPI WriterThread(void* parameter) {
  auto* args = static_cast<WriterArgs*>(parameter);
  for (int i = 0; i < args->count; ++i) {
    wchar_t line[64];
    swprintf(line, 64, L"%ls %05i", args->tag, i);
    // Odd lines go through the error writer, so both entry points interleave, the error lines
    // carrying "** ".
    if (i % 2)
      WriteLogErrorWide(line);
    else
      WriteLogLineWide(line);
  }
  return 0;
}

TEST_F(LogFileTest, ThreeWritersNeverMixLines) {
  ASSERT_TRUE(OpenLogFile());
  const int kThread = 3400, kChild = 3200;
  // The child is the stand-in of the snapshot server: its own handle, its own lines.
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string child = exe;
  // logappender.exe must sit beside the test executable; its arguments are PATH COUNT TAG.
  child = child.substr(0, child.find_last_of('\\') + 1) + "logappender.exe";
  std::string command = "\"" + child + "\" \"" + LogFilePath + "\" " + std::to_string(kChild) + " child";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(child.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  WriterArgs a{L"worker", kThread}, b{L"gui", kThread};
  HANDLE threads[2] = {CreateThread(nullptr, 0, WriterThread, &a, 0, nullptr),
                       CreateThread(nullptr, 0, WriterThread, &b, 0, nullptr)};
  // Both threads and the child must finish before the log closes, or the count below would miss
  // lines.
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(threads[0]);
  CloseHandle(threads[1]);
  CloseLogFile();

  std::vector<uint8_t> bytes;
  ASSERT_TRUE(benchfiles::ReadFileBytes(LogFilePath, bytes));
  ASSERT_GE(bytes.size(), 2u);
  ASSERT_EQ(bytes[0], 0xFF);
  ASSERT_EQ(bytes[1], 0xFE);
  // An odd byte count would mean a half-written character.
  ASSERT_EQ(bytes.size() % 2, 0u);
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  std::map<std::wstring, int> next;
  int lines = 0, bad = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(L"\r\n", at);
    ASSERT_NE(end, std::wstring::npos) << "unterminated line at " << at;
    std::wstring line = text.substr(at, end - at);
    at = end + 2;
    ++lines;
    // Lines of this process: "hh:mm:ss.mmm [** ]tag n"; the child's: "child n".
    std::wstring body = line;
    // A line of this process has a colon at index 2 and a space at index 12, right after its
    // 12-character stamp; a child line has no stamp, so its body is taken whole.
    if (line.size() > 13 && line[2] == L':' && line[12] == L' ') {
      body = line.substr(13);
      if (body.compare(0, 3, L"** ") == 0)
        body = body.substr(3);
    }
    size_t blank = body.find(L' ');
    if (blank == std::wstring::npos) {
      ++bad;
      continue;
    }
    std::wstring tag = body.substr(0, blank);
    int n = _wtoi(body.c_str() + blank + 1);
    // Each tag must count up 0, 1, 2 without gaps, and a body must be the tag, a space and exactly
    // five digits: "gui 00042" has its blank at 3 and size 9. A split or merged line breaks one of
    // these.
    if (n != next[tag] || body.size() != blank + 6)
      ++bad;
    next[tag] = n + 1;
  }
  EXPECT_EQ(bad, 0);
  // 2 × 3400 + 3200 gives 10,000 lines in all.
  EXPECT_EQ(lines, 2 * kThread + kChild);
  EXPECT_EQ(next[L"worker"], kThread);
  EXPECT_EQ(next[L"gui"], kThread);
  EXPECT_EQ(next[L"child"], kChild);
}

}  // namespace
