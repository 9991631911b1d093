#include "cli/transfer_figures.h"

#include <cmath>
#include <cstdio>

#include "cli/console_words.h"

namespace cli {
namespace {

// A rate taken over less than this jumps about too much to be worth showing.
constexpr double kFirstRateAfterSeconds = 0.5;

std::string duration(double seconds) {
  const auto whole = static_cast<uint64_t>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  }
  return text;
}

}  // namespace

std::string byteFigure(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string transferFigures(uint64_t bytes, uint64_t size, double seconds) {
  std::string rate = "--";
  std::string left = "--";
  if (seconds >= kFirstRateAfterSeconds && bytes > 0) {
    const double perSecond = static_cast<double>(bytes) / seconds;
    rate = byteFigure(static_cast<uint64_t>(perSecond));
    left = duration(static_cast<double>(size > bytes ? size - bytes : 0) / perSecond);
  }
  return fill(word(Word::LiveFigures), {byteFigure(bytes), byteFigure(size), rate, left});
}

}  // namespace cli
