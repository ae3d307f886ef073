// Bayrunner's texts and chart arithmetic that need no window: byte sizes, durations, speeds, drive
// letter lists, the version text and the speed chart's coordinates and samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kBayrunnerVersion = 10011;

// "1.00.11" for 10011; "%i.%02i" below 10000.
std::wstring BayVersionText(int version);
// The window's byte size: "0 Byte", "%I64u Bytes" below 1024, else whole K, M, G or T.
std::wstring FormatByteSize(uint64_t n);
// The progress panel's byte size: "0", the number below 1024, else "%.2fK" ... "%.2fT".
std::wstring ProgressByteText(uint64_t n);
// "C:, E:" for the letters of a 26-bit mask (bit 0 = A).
std::wstring DriveLetterListText(uint32_t mask);
// " 1 hour  1 minute  1 second"; the unit words come from the caller (singular, plural).
struct DurationWords {
  std::wstring hour, hours, minute, minutes, second, seconds;
};
std::wstring FormatDurationText(double seconds, const DurationWords& words);
// "%.2fM / s" and its kin; empty for 0.
std::wstring SpeedText(double bytesPerSecond);
// Elapsed and percentage -> the estimated total and the remaining seconds.
void EstimateTimes(double elapsed, double percent, double* about, double* remaining);
float ProgressPercent(uint64_t done, uint64_t total);

// The speed chart's model: 100 slots of speed over the bytes of the copy.
class SpeedChartModel {
 public:
  explicit SpeedChartModel(uint32_t samples = 100) : samples_(samples, 0.0f) {}
  void Reset();
  bool HasScale() const { return scaleMax_ != 0.0f; }
  void Start(uint64_t totalBytes);
  void AddSample(uint64_t done, float speed);
  int SpeedToY(float speed, int height) const;
  int BytesToX(uint64_t bytes, int width) const;
  // The filled curve's polygon for a chart of that size.
  std::vector<std::pair<int, int>> CurvePoints(int width, int height) const;
  float ScaleMax() const { return scaleMax_; }
  float CurrentSpeed() const { return current_; }
  uint64_t Position() const { return position_; }
  float Sample(size_t i) const { return samples_.at(i); }
  uint32_t SampleCount() const { return uint32_t(samples_.size()); }

 private:
  std::vector<float> samples_;
  float scaleMax_ = 0, current_ = 0;
  uint64_t slotBytes_ = 0, total_ = 0, position_ = 0;
};
