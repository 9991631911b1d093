#pragma once
// The client's IP address as a person types it: "a.b.c.d".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wifi {

// Four decimal numbers separated by dots, white space allowed before each
// number and anything allowed after the fourth, as a "%d.%d.%d.%d" scan
// reads them. A number outside 0..255 is refused rather than folded into
// its neighbour's byte. The result is (a << 24) | (b << 16) | (c << 8) | d.
std::optional<uint32_t> parseIpAddress(std::u16string_view text);

// "a.b.c.d", most significant byte first.
std::u16string formatIpAddress(uint32_t address);

}  // namespace wifi
