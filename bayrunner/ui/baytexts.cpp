/*
 * Turns byte sizes, speeds, durations, drive masks and version numbers into display text, and
 * keeps the speed chart's per-slot samples and maps them to pixels. Every text is produced through
 * Format, a single 128-character wide buffer. SpeedChartModel is used in order: Start sets the
 * total and the bytes per slot, each AddSample fills the slots between the previous and the new
 * position and grows the scale, and CurvePoints turns the filled slots into a closed polygon
 * through BytesToX and SpeedToY.
 */
#include "bayrunner/ui/baytexts.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cwchar>

namespace {

std::wstring Format(const wchar_t* format, ...) {
  wchar_t buffer[128];
  va_list args;
  va_start(args, format);
  vswprintf(buffer, 128, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

// Example: 10011 gives 1, 10011 % 10000 / 100 = 0 and 11, so "1.00.11"; 250 gives "2.50".
std::wstring BayVersionText(int n) {
  if (n < 10000) return Format(L"%i.%02i", n / 100, n % 100);
  return Format(L"%i.%02i.%02i", n / 10000, n % 10000 / 100, n % 100);
}

std::wstring FormatByteSize(uint64_t n) {
  if (n == 0) return L"0 Byte";
  // Values from 2^63 upward are also printed as plain byte counts. The rest is divided by 1024 up
  // to four times, and T is the last unit. Example: 5,242,880 gives 5120 K, then 5, so "5M".
  if (n < 1024 || n >= (uint64_t(1) << 63)) return Format(L"%I64u Bytes", (unsigned long long)n);
  static const wchar_t* const kUnits[4] = {L"%.fK", L"%.fM", L"%.fG", L"%.fT"};
  float v = float(n) * (1.0f / 1024);
  int unit = 0;
  while (v >= 1024 && unit < 3) v *= 1.0f / 1024, ++unit;
  return Format(kUnits[unit], double(v));
}

std::wstring ProgressByteText(uint64_t n) {
  if (n == 0) return L"0";
  // Uses the same scaling as FormatByteSize but with two decimals, no unit word for small values,
  // and no 2^63 cut-off. Example: 1536 gives "1.50K".
  if (n < 1024) return Format(L"%I64u", (unsigned long long)n);
  static const wchar_t* const kUnits[4] = {L"%.2fK", L"%.2fM", L"%.2fG", L"%.2fT"};
  float v = float(n) * (1.0f / 1024);
  int unit = 0;
  while (v >= 1024 && unit < 3) v *= 1.0f / 1024, ++unit;
  return Format(kUnits[unit], double(v));
}

std::wstring DriveLetterListText(uint32_t mask) {
  std::wstring text;
  // Bits 26 to 31 are ignored. Example: mask 0x14 (bits 2 and 4) gives "C:, E:".
  for (int n = 0; n < 26; ++n) {
    if (!(mask >> n & 1)) continue;
    if (!text.empty()) text += L", ";
    text += wchar_t(L'A' + n);
    text += L':';
  }
  return text;
}

std::wstring FormatDurationText(double seconds, const DurationWords& w) {
  // Zero, negative and NaN input all give empty text. Fractions are cut off, and zero parts are
  // left out. Example: 3725 s gives " 1 hour  2 minutes  5 seconds" with the caller's words; 0.5 s
  // gives empty text.
  if (!(seconds > 0)) return L"";
  const long long n = (long long)seconds;
  const long long h = n / 3600, m = n / 60 % 60, s = n % 60;
  std::wstring text;
  if (h) text += Format(L" %I64d %ls ", h, (h == 1 ? w.hour : w.hours).c_str());
  if (m) text += Format(L" %I64d %ls ", m, (m == 1 ? w.minute : w.minutes).c_str());
  if (s) text += Format(L" %I64d %ls", s, (s == 1 ? w.second : w.seconds).c_str());
  return text;
}

std::wstring SpeedText(double speed) {
  if (speed == 0) return L"";
  // K divides by 1024, but M and G then step by 1000. Example: 2,048,000 B/s gives 2000 K, so
  // "2.00M / s".
  if (speed < 1024) return Format(L"%f Bytes / s", speed);
  const double k = speed / 1024;
  if (k < 1000) return Format(L"%.2fK / s", k);
  const double m = k / 1000;
  if (m < 1000) return Format(L"%.2fM / s", m);
  return Format(L"%.2fG / s", m / 1000);
}

// Straight-line projection. Example: 30 s at 25 % gives about 120 and remaining 90. A percentage
// of zero or below gives zeros.
void EstimateTimes(double elapsed, double percent, double* about, double* remaining) {
  if (percent >= 100) {
    *about = elapsed, *remaining = 0;
  } else if (percent > 0) {
    *about = elapsed / percent * 100;
    *remaining = *about - elapsed;
  } else {
    *about = 0, *remaining = 0;
  }
}

float ProgressPercent(uint64_t done, uint64_t total) {
  // A total of 0 lands here too and gives 100, so there is no division by zero.
  if (done >= total) return 100.0f;
  return float(done) * 100.0f / float(total);
}

// The samples themselves are kept; HasScale is false until the next Start.
void SpeedChartModel::Reset() {
  scaleMax_ = current_ = 0;
  total_ = position_ = slotBytes_ = 0;
}

// The scale starts at 102400. Slot size is integer division: 1,000,000 bytes over 100 slots gives
// 10,000 per slot, while a total below the slot count gives 0, and AddSample then fills every
// slot.
void SpeedChartModel::Start(uint64_t total) {
  scaleMax_ = 102400.0f;
  total_ = total;
  position_ = 0;
  slotBytes_ = total / samples_.size();
  for (float& s : samples_) s = 0;
}

// Fills from the slot of the previous position through the one after the new position, clamped to
// the last slot, so the curve has no gaps. Example: slot 10000, position 25000, done 47000 fills
// slots 2 to 5. When speed passes 80 % of the scale the scale becomes 1.25 times the speed, e.g.
// 90000 against 102400 gives 112500.
void SpeedChartModel::AddSample(uint64_t done, float speed) {
  const uint64_t last = samples_.size() - 1;
  uint64_t from = 0, to = last;
  if (slotBytes_) {
    from = position_ / slotBytes_;
    to = done / slotBytes_ + 1;
    if (to > last) to = last;
    if (from > last) from = last;
  }
  for (uint64_t i = from; i <= to; ++i) samples_[size_t(i)] = speed;
  position_ = done;
  current_ = speed;
  if (speed > 0.8f * scaleMax_) scaleMax_ = speed * 1.25f;
}

// Zero speed maps to h-1 and scaleMax maps to 1. Example: h 101 at half scale gives 100 - 49.5,
// which is 50. Speeds above the scale go below 1. No scale, or a y that is not finite or out of
// int range, gives 0.
int SpeedChartModel::SpeedToY(float speed, int h) const {
  if (scaleMax_ == 0) return 0;
  const double ratio = speed == 0 ? 0.0 : double(speed) / scaleMax_;
  const double y = (h - 1) - (h - 2) * ratio;
  if (!std::isfinite(y) || y > 2147483647.0 || y < -2147483648.0) return 0;
  return int(y);
}

// 0 bytes maps to 1, and the total or more maps to w-1. Example: w 202, total 1000 and 500 bytes
// give 100. A total of 0 always gives w-1.
int SpeedChartModel::BytesToX(uint64_t bytes, int w) const {
  if (bytes >= total_) return w - 1;
  if (bytes == 0) return 1;
  return int(double(bytes) * (w - 2) / double(total_));
}

// Adds one point per slot start below the position (at most count-1), then the position itself
// with the next slot's sample. It then closes down to the baseline h-1, back to x 1, and up to the
// first point's height. At position 0 the first point is the position point at x 1.
std::vector<std::pair<int, int>> SpeedChartModel::CurvePoints(int w, int h) const {
  std::vector<std::pair<int, int>> points;
  uint32_t i = 0;
  for (; i < samples_.size() - 1 && uint64_t(i) * slotBytes_ < position_; ++i)
    points.emplace_back(BytesToX(uint64_t(i) * slotBytes_, w), SpeedToY(samples_[i], h));
  points.emplace_back(BytesToX(position_, w), SpeedToY(samples_[i], h));
  const int lastX = points.back().first, firstY = points.front().second;
  points.emplace_back(lastX, h - 1);
  points.emplace_back(1, h - 1);
  points.emplace_back(1, firstY);
  return points;
}
