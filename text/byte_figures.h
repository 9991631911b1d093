#pragma once
// Sizes, rates and durations as people read them, one style for every front
// end: "512 B", "1.5 KiB", "60.0 MiB"; "0:29", "1:02:03".

#include <cstdint>
#include <optional>
#include <string>

namespace strings {

// Bytes below 1 KiB as they are, else one decimal of the largest unit that
// keeps the number at 1 or more.
std::string byteFigure(uint64_t bytes);

// Minutes and seconds, with hours in front from the first hour on; a part
// of a second counts as a whole one.
std::string durationFigure(double seconds);

// Bytes a second over `seconds`; nothing while the time is too short for a
// rate worth showing or nothing arrived.
std::optional<double> transferRate(uint64_t bytes, double seconds);

// Where a run of file fetches stands, for the window's line under its bar.
struct RunFigures {
  uint64_t fileBytes = 0;  // of the file on its way
  uint64_t fileSize = 0;   // 0 when none is on its way
  double fileSeconds = 0;  // since that file's first report
  uint64_t runBytes = 0;   // of the whole list, when its sizes are known
  uint64_t runSize = 0;    // 0 when they are not
};

// "This file: 1.5 MiB of 60.0 MiB   All: 61.5 MiB of 80.0 MiB   2.0 MiB/s
// 0:09 left" in the language chosen at start; "--" for what is not known.
// The time left is the run's when the list's sizes are known, else the
// file's, both at the file's rate.
std::u16string runFiguresLine(const RunFigures& figures);

}  // namespace strings
