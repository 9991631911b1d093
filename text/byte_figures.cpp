/*
 * Turns byte counts and seconds into short figures and puts them together into one translated
 * progress line. The figures are made as plain ASCII and widened only when the line is filled in.
 * Rate and time left depend on each other: without a rate both stay "--".
 */
#include "text/byte_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "text/string_table.h"

namespace strings {
namespace {

// A rate taken over less than this jumps about too much to be worth showing.
constexpr double kFirstRateAfterSeconds = 0.5;

// Widens char by char, so the text must be ASCII; the figures and "--" are.
std::u16string ascii(const std::string& text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (const char c : text) wide += static_cast<char16_t>(c);
  return wide;
}

}  // namespace

std::string byteFigure(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Stops at the last unit, so larger counts stay in TiB. 1536 bytes divide once to 1.5 KiB.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string durationFigure(double seconds) {
  // Negative times count as zero, and 28.2 seconds become 29, shown as "0:29".
  const auto whole = static_cast<unsigned long long>(std::ceil(std::max(seconds, 0.0)));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  }
  return text;
}

std::optional<double> transferRate(uint64_t bytes, double seconds) {
  if (seconds < kFirstRateAfterSeconds || bytes == 0) return std::nullopt;
  return static_cast<double>(bytes) / seconds;
}

std::u16string runFiguresLine(const RunFigures& figures) {
  const bool file = figures.fileSize > 0;
  const bool run = figures.runSize > 0;
  const auto bytesOr = [](bool known, uint64_t bytes) { return ascii(known ? byteFigure(bytes) : "--"); };
  std::string rate = "--";
  std::string left = "--";
  // transferRate gives nothing for zero bytes, so the division below never has a zero rate.
  if (const auto perSecond = file ? transferRate(figures.fileBytes, figures.fileSeconds) : std::nullopt) {
    rate = byteFigure(static_cast<uint64_t>(*perSecond));
    // The count may run past the announced size; min keeps the unsigned difference from wrapping
    // and gives 0 left.
    const uint64_t remaining = run ? figures.runSize - std::min(figures.runBytes, figures.runSize)
                                   : figures.fileSize - std::min(figures.fileBytes, figures.fileSize);
    left = durationFigure(static_cast<double>(remaining) / *perSecond);
  }
  return format(lookup(kRunFigures),
                {bytesOr(file, figures.fileBytes), bytesOr(file, figures.fileSize), bytesOr(run, figures.runBytes),
                 bytesOr(run, figures.runSize), ascii(rate), ascii(left)});
}

}  // namespace strings
