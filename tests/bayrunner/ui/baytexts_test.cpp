// Bayrunner's texts for sizes, durations, speeds and drive letters, and the speed chart's
// coordinates and samples.
#include <gtest/gtest.h>

#include "bayrunner/engine/copyreportutil.h"
#include "bayrunner/ui/baytexts.h"

TEST(BayTexts, ByteSizes) {
  struct Case {
    uint64_t n;
    const wchar_t* window;
    const wchar_t* progress;
  } cases[] = {
      {0, L"0 Byte", L"0"},
      {1, L"1 Bytes", L"1"},
      {1023, L"1023 Bytes", L"1023"},
      {1024, L"1K", L"1.00K"},
      {1536, L"2K", L"1.50K"},
      {1048575, L"1024K", L"1024.00K"},
      {1048576, L"1M", L"1.00M"},
      {uint64_t(3) << 30, L"3G", L"3.00G"},
      {uint64_t(5) << 40, L"5T", L"5.00T"},
      {uint64_t(2048) << 40, L"2048T", L"2048.00T"},
      {uint64_t(1) << 63, L"9223372036854775808 Bytes", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatByteSize(c.n), c.window) << c.n;
    if (c.progress) {
      EXPECT_EQ(ProgressByteText(c.n), c.progress) << c.n;
    }
  }
  // The result counts use the same text: 2048 files read as 2.00K files.
  EXPECT_EQ(ProgressByteText(2048), L"2.00K");
}

TEST(BayTexts, DurationsAndEstimates) {
  const DurationWords w = {L"hour", L"hours", L"minute", L"minutes", L"second", L"seconds"};
  struct Case {
    double s;
    const wchar_t* text;
  } cases[] = {
      {0, L""}, {-3, L""}, {0.9, L""}, {1, L" 1 second"}, {59.99, L" 59 seconds"}, {60, L" 1 minute "},
      {61, L" 1 minute  1 second"}, {3600, L" 1 hour "}, {3661, L" 1 hour  1 minute  1 second"},
      {7322, L" 2 hours  2 minutes  2 seconds"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDurationText(c.s, w), c.text) << c.s;

  struct Estimate {
    double elapsed, percent, about, remaining;
  } estimates[] = {{10, 100, 10, 0}, {10, 150, 10, 0}, {10, 25, 40, 30}, {10, 0, 0, 0}};
  for (const Estimate& e : estimates) {
    double about, remaining;
    EstimateTimes(e.elapsed, e.percent, &about, &remaining);
    EXPECT_DOUBLE_EQ(about, e.about) << e.percent;
    EXPECT_DOUBLE_EQ(remaining, e.remaining) << e.percent;
  }
  // Zero bytes to copy count as done.
  EXPECT_EQ(ProgressPercent(0, 0), 100.0f);
  EXPECT_EQ(ProgressPercent(5, 4), 100.0f);
  EXPECT_EQ(ProgressPercent(1, 4), 25.0f);
}

TEST(BayTexts, SpeedsLettersAndVersion) {
  struct Case {
    double speed;
    const wchar_t* text;
  } cases[] = {
      {0, L""}, {512, L"512.000000 Bytes / s"}, {1024, L"1.00K / s"}, {1023999, L"1000.00K / s"},
      {2000000, L"1.95M / s"}, {2048000000, L"2.00G / s"},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeedText(c.speed), c.text) << c.speed;

  EXPECT_EQ(DriveLetterListText(0), L"");
  EXPECT_EQ(DriveLetterListText(1u << 2 | 1u << 4), L"C:, E:");
  EXPECT_EQ(DriveLetterListText(1u | 1u << 25), L"A:, Z:");
  EXPECT_EQ(BayVersionText(10011), L"1.00.11");
  EXPECT_EQ(BayVersionText(907), L"9.07");
}

TEST(BaySpeedChart, Coordinates) {
  SpeedChartModel m;
  // Without a scale every speed sits at the top edge (0).
  EXPECT_FALSE(m.HasScale());
  EXPECT_EQ(m.SpeedToY(1000, 200), 0);
  m.Start(1000000);
  EXPECT_FLOAT_EQ(m.ScaleMax(), 102400.0f);
  struct Y {
    float speed;
    int y;
  } ys[] = {{0, 199}, {102400, 1}, {51200, 100}, {25600, 149}};
  for (const Y& c : ys) EXPECT_EQ(m.SpeedToY(c.speed, 200), c.y) << c.speed;
  struct X {
    uint64_t bytes;
    int x;
  } xs[] = {{0, 1}, {1000000, 767}, {2000000, 767}, {500000, 383}, {1, 0}};
  for (const X& c : xs) EXPECT_EQ(m.BytesToX(c.bytes, 768), c.x) << c.bytes;
}

TEST(BaySpeedChart, Samples) {
  SpeedChartModel m;
  m.Start(1000);  // 10 bytes a slot
  m.AddSample(0, 50000);
  EXPECT_FLOAT_EQ(m.ScaleMax(), 102400.0f);
  // Above 80 % of the scale the scale grows to 1.25 times the speed at once.
  m.AddSample(250, 90000);
  EXPECT_FLOAT_EQ(m.ScaleMax(), 112500.0f);
  EXPECT_FLOAT_EQ(m.Sample(0), 90000);   // from the last position's slot ...
  EXPECT_FLOAT_EQ(m.Sample(26), 90000);  // ... to one past the new one
  EXPECT_FLOAT_EQ(m.Sample(27), 0);
  m.AddSample(5000, 1000);  // beyond the total: clamped to the last slot
  EXPECT_FLOAT_EQ(m.Sample(99), 1000);
  EXPECT_FLOAT_EQ(m.CurrentSpeed(), 1000);
  // The polygon: one point per slot before the position, the position, and the closing corners.
  SpeedChartModel p;
  p.Start(1000);
  p.AddSample(30, 102400);
  auto points = p.CurvePoints(102, 202);
  ASSERT_EQ(points.size(), 4u + 3u);
  EXPECT_EQ(points[0], std::make_pair(1, 41));  // the scale grew to 128000
  EXPECT_EQ(points[3], std::make_pair(3, 41));  // 30 bytes of 1000 over 100 pixels
  EXPECT_EQ(points[4], std::make_pair(3, 201));
  EXPECT_EQ(points[5], std::make_pair(1, 201));
  EXPECT_EQ(points[6], std::make_pair(1, 41));
  // A total of zero: the band reaches the right edge at once.
  SpeedChartModel z;
  z.Start(0);
  z.AddSample(0, 0);
  EXPECT_EQ(z.BytesToX(0, 100), 99);
}

// The report's times: milliseconds always in three digits, so 10 ms never reads as 100.
TEST(BayTexts, ReportRowTimes) {
  const struct {
    int h, m, s, ms;
    const wchar_t* text;
  } cases[] = {{1, 35, 41, 10, L"01:35:41.010"}, {1, 35, 55, 283, L"01:35:55.283"}, {0, 0, 0, 5, L"00:00:00.005"},
               {23, 59, 59, 999, L"23:59:59.999"}, {12, 0, 7, 0, L"12:00:07.000"}};
  for (const auto& c : cases) {
    ReportRow row;
    row.time = ((c.h * 60 + c.m) * 60 + c.s + c.ms / 1000.0) / 86400.0;
    EXPECT_EQ(RowTimeText(&row), c.text);
  }
}
