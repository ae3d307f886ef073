/*
 * Tests the process-wide clone context through ScopedContext. Without an active interface, log and
 * abort calls do nothing and the clone counts as aborted. With one, the aborted state follows the
 * root step chain, each log call writes one line prefixed I:, W: or E:, and each error-level call
 * adds one to the error count. Also covers sector buffer growth, the source path prefix, and the
 * exclusion rules for walk entries and user path lists.
 */
#include <gtest/gtest.h>

#include <string>

#include "clone/core/clonecontext.h"
#include "clone/core/exclusions.h"
#include "clone/core/sectorbuffer.h"
#include "testsupport.h"

namespace {

TEST(CloneContext, WithoutContextEverythingIsSilentAndAborted)
{
  ASSERT_EQ(ActiveCloneInterface, nullptr);
  EXPECT_TRUE(IsCloneAborted());
  LogCloneError("nobody hears this");
  AbortClone();
  EXPECT_EQ(GetCloneErrorCount(), 0);
  EXPECT_FALSE(CreateCloneRootStep());
  EXPECT_EQ(GetCloneRootStep(), nullptr);
}

TEST(CloneContext, AbortedFlagAndRootStepChain)
{
  ScopedContext ctx;
  EXPECT_FALSE(IsCloneAborted()); // no root step: the context's flag
  ASSERT_TRUE(CreateCloneRootStep());
  clStep partition;
  partition.parent = GetCloneRootStep();
  partition.Abort();
  // The partition step's abort reaches its parent, the root step, and IsCloneAborted reports that
  // root's state.
  EXPECT_TRUE(IsCloneAborted());
  DeleteCloneRootStep();
  // Once the root step is deleted, IsCloneAborted falls back to the context's own flag, which
  // nothing set.
  EXPECT_FALSE(IsCloneAborted());
}

TEST(CloneContext, AbortCloneCountsOneErrorAndLogsCancel)
{
  ScopedContext ctx;
  ASSERT_TRUE(CreateCloneRootStep());
  AbortClone();
  EXPECT_TRUE(IsCloneAborted());
  EXPECT_TRUE(GetCloneRootStep()->aborted);
  EXPECT_EQ(GetCloneErrorCount(), 1);
  // 1223 is the Windows code ERROR_CANCELLED.
  EXPECT_TRUE(ctx->HasLineStarting("E: Clone Aborted, Error(1223)"));
  MarkCloneRunning();
  EXPECT_FALSE(ctx->aborted);
}

TEST(CloneContext, LogLineFormats)
{
  ScopedContext ctx;
  clStep step;
  step.bytesToRead = 5000000000ull;
  LogCloneInfo("Clone Start");
  LogCloneStepTotal("DriveClone TotalBytes = [%I64d]", &step);
  LogCloneStepTotal("ignored for a null step", nullptr);
  LogCloneWarning("careful");
  LogCloneError("plain");
  LogCloneErrorValue("Create DriveCloneObject [%i] fail", 2);
  LogCloneErrorValue64("big [%I64d]", -5);
  LogCloneErrorValueCode("Value [%i]", 7, 5);
  LogClonePathError(L"C:\\a\u00e9", L"cannot open");
  LogCreateSnapshot(L"\\\\?\\Volume{1}\\");
  LogOpenSnapshotFail(L"V");
  LogSnapshotQueryFail();
  const std::vector<std::string> expected = {
      "I: Clone Start",
      "I: DriveClone TotalBytes = [5000000000]",
      "W: careful",
      "E: plain",
      "E: Create DriveCloneObject [2] fail",
      "E: big [-5]",
  };
  // Twelve calls give eleven lines, because the null step writes none.
  ASSERT_EQ(ctx->lines.size(), expected.size() + 5);
  for (size_t i = 0; i < expected.size(); i++)
    EXPECT_EQ(ctx->lines[i], expected[i]);
  // rfind at 0 checks only the start, since system text for code 5 follows it.
  EXPECT_EQ(ctx->lines[6].rfind("E: Value [7], Error(5) ", 0), 0u) << ctx->lines[6];
  EXPECT_EQ(ctx->lines[7], "E: [C:\\a\xc3\xa9] - cannot open");
  EXPECT_EQ(ctx->lines[8], "I: Create Snapshot [\\\\?\\Volume{1}\\]");
  EXPECT_EQ(ctx->lines[9], "E: Open Snapshot [V] fail");
  EXPECT_EQ(ctx->lines[10], "E: ShadowkeepQuery fail");
  // Seven lines begin with E:; the info and warning lines do not count.
  EXPECT_EQ(GetCloneErrorCount(), 7);
}

TEST(CloneContext, ErrorCodeWithAndWithoutSystemText)
{
  ScopedContext ctx;
  LogCloneErrorCode("Delete Partition", 5);
  LogCloneErrorCode("Odd", 0x2000ABCD); // no system text for this code
  LogClonePathErrorCode(L"\\x", L"read", 0x2000ABCD);
  ASSERT_EQ(ctx->lines.size(), 3u);
  EXPECT_EQ(ctx->lines[0].rfind("E: Delete Partition, Error(5) ", 0), 0u);
  // A longer line shows system text was appended, and the next check shows its trailing newline
  // was removed.
  EXPECT_GT(ctx->lines[0].size(), std::string("E: Delete Partition, Error(5) ").size());
  EXPECT_EQ(ctx->lines[0].find('\n'), std::string::npos);
  // 0x2000ABCD is 536870912 + 43981 = 536914893, printed in decimal, and the line ends there.
  EXPECT_EQ(ctx->lines[1], "E: Odd, Error(536914893)");
  EXPECT_EQ(ctx->lines[2], "E: [\\x] - read, Error(536914893)");
}

TEST(CloneContext, LongLinesAreCutAndErrorsCountWithoutBuffers)
{
  ScopedContext ctx;
  const std::string longText(3000, 'x');
  LogCloneErrorCode(longText.c_str(), 5);
  // The 3 is the "E: " prefix, and the text buffer keeps one byte for its terminator.
  EXPECT_EQ(ctx->lines[0].size(), 3 + kCloneTextBufferBytes - 1);
  char* saved = ctx->textBuffer1;
  ctx->textBuffer1 = nullptr;
  // With the text buffer gone, no line is written, but the error is still counted.
  LogCloneErrorValue("x [%i]", 1);
  ctx->textBuffer1 = saved;
  EXPECT_EQ(GetCloneErrorCount(), 2);
  EXPECT_EQ(ctx->lines.size(), 1u);
}

TEST(SectorBuffer, GrowsButNeverShrinks)
{
  ScopedContext ctx;
  ASSERT_TRUE(AllocSectorBuffer(4096));
  ASSERT_TRUE(AllocSectorBuffer(0x200000));
  uint8_t* big = CloneSectorBuffer.sectorBuffer;
  // A smaller request keeps the 2 MiB buffer; only a larger one reallocates.
  ASSERT_TRUE(AllocSectorBuffer(512));
  EXPECT_EQ(CloneSectorBuffer.sectorBuffer, big);
  EXPECT_EQ(CloneSectorBuffer.sectorBufferBytes, 0x200000u);
  // The return value is the number of characters written: "D:\" for a drive letter, and "\" alone
  // for 0.
  EXPECT_EQ(StartSourcePath('D'), 3);
  EXPECT_EQ(std::wstring(CloneSectorBuffer.currentPath, 3), L"D:\\");
  EXPECT_EQ(StartSourcePath(0), 1);
  EXPECT_EQ(CloneSectorBuffer.currentPath[0], L'\\');
}

TEST(Exclusions, BuiltInRules)
{
  // The exclusion switches are globals, so they are reset before and after to keep other tests
  // unaffected.
  ResetExclusionDefaults();
  struct Case {
    const wchar_t* folder;
    const wchar_t* name;
    uint32_t attributes;
    bool excluded;
  } cases[] = {
      {L"C:\\", L"pagefile.sys", 0x20, true},
      {L"\\", L"HIBERFIL.SYS", 0x20, true},
      {L"C:\\Windows", L"pagefile.sys", 0x20, false},
      {L"C:\\", L"SYSTEM VOLUME INFORMATION", 0x10, false},
      {L"C:\\System Volume Information", L"x{3808876b-c176-4e48-b7ae-04046e6cc752}", 0x20, true},
      {L"C:\\System Volume Information", L"tracking.log", 0x20, false},
      {L"D:\\", L"$Recycle.Bin", 0x10, true},
      {L"D:\\", L"$RECYCLE.BIN", 0x410, false}, // a reparse point is tested as a file
      {L"\\", L"RECYCLER", 0x10, true},
      {L"\\", L".Trashes", 0x10, true},
      {L"\\Users", L"$RECYCLE.BIN", 0x10, false},
      {L"C:\\Users\\Ann\\AppData\\Local", L"Temp", 0x10, true},
      {L"C:\\Users\\Ann\\AppData\\Local", L"Temp", 0x20, false},
      {L"C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome\\User Data\\Default", L"Cache", 0x10, true},
      {L"C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows", L"Temporary Internet Files", 0x10, true},
      {L"C:\\Users\\Ann", L".", 0x10, true},
      {L"C:\\Users\\Ann", L"Documents", 0x10, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsExcludedEntry(c.folder, c.name, c.attributes), c.excluded)
        << RecordingContext::Utf8(c.folder) << " " << RecordingContext::Utf8(c.name);
  // By default only GUID-named files inside System Volume Information are excluded; this switch
  // also excludes the folder itself.
  ExcludeSystemVolumeInformation = true;
  EXPECT_TRUE(IsExcludedEntry(L"C:\\", L"System Volume Information", 0x10));
  ExcludeAllFiles = true;
  EXPECT_TRUE(IsExcludedEntry(L"C:\\x", L"a.txt", 0x20));
  ResetExclusionDefaults();
}

TEST(Exclusions, PathInUserList)
{
  // The list holds wide strings, each ending in a null, with an extra null at the end. A match
  // must be the whole path, ignoring case, so the parent C:\Data is not in the list, and a null
  // list matches nothing.
  const wchar_t list[] = L"C:\\Data\\Big\0D:\\Movies\0";
  EXPECT_TRUE(IsPathInList(list, L"c:\\data\\big"));
  EXPECT_FALSE(IsPathInList(list, L"C:\\Data"));
  EXPECT_FALSE(IsPathInList(nullptr, L"C:\\Data"));
}

} // namespace
