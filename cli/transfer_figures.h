#pragma once
// The figures of a file on its way, as the console's live line shows them:
// how much arrived of how much, the rate and the time left.

#include <cstdint>
#include <string>

namespace cli {

// "1.5 KiB", "12.0 MiB": the one style of sizes every front end shows.
std::string byteFigure(uint64_t bytes);

// "1.5 MiB of 60.0 MiB, 2.0 MiB/s, 0:29 left" for `bytes` of `size` that
// took `seconds`; the rate and time left are "--" until there is a rate to
// speak of.
std::string transferFigures(uint64_t bytes, uint64_t size, double seconds);

}  // namespace cli
