/*
 * Formats byte counts, rate and remaining time for the live transfer line.
 */
#include "cli/transfer_figures.h"

#include "cli/console_words.h"
#include "text/byte_figures.h"

namespace cli {

std::string byteFigure(uint64_t bytes) { return strings::byteFigure(bytes); }

std::string transferFigures(uint64_t bytes, uint64_t size, double seconds) {
  std::string rate = "--";
  std::string left = "--";
  if (const auto perSecond = strings::transferRate(bytes, seconds)) {
    rate = strings::byteFigure(static_cast<uint64_t>(*perSecond));
    // 58.5 MiB to go at 2 MiB/s is 29.25 seconds; with more bytes than size the unsigned
    // difference would wrap, so 0 is used.
    left = strings::durationFigure(static_cast<double>(size > bytes ? size - bytes : 0) / *perSecond);
  }
  return fill(word(Word::LiveFigures), {strings::byteFigure(bytes), strings::byteFigure(size), rate, left});
}

}  // namespace cli
