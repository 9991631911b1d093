/*
 * Writes and reads back the part of a temporary's name that says which download it holds.
 * downloadBindingSuffix() makes it from digest and size; parseDownloadBinding() takes that form,
 * with an optional kept count behind it, and returns nothing for other text. Neither keeps state
 * or touches the disk.
 */
#include "update/temporary_names.h"

#include <charconv>

#include "platform/hex.h"

namespace update {
namespace {

// A decimal number of digits only, all of the text.
std::optional<uint64_t> parseDecimal(std::string_view text) {
  uint64_t value = 0;
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end check refuses "12a"; a
  // number beyond 64 bits comes back as an error.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string downloadBindingSuffix(const net::Digest& digest, uint64_t size) {
  return "-" + platform::hexEncode(digest.data(), digest.size()) + "-" + std::to_string(size);
}

std::optional<DownloadBinding> parseDownloadBinding(std::string_view suffix) {
  constexpr size_t kHexDigits = 2 * net::kDigestSize;
  if (suffix.size() < kHexDigits + 3 || suffix[0] != '-' || suffix[kHexDigits + 1] != '-') return std::nullopt;
  const std::string_view hex = suffix.substr(1, kHexDigits);
  for (char c : hex) {
    // Only the form this program writes: lower-case digits.
    if (platform::hexDigitValue(c) < 0 || (c >= 'A' && c <= 'F')) return std::nullopt;
  }
  const std::optional<std::string> bytes = platform::hexDecode(hex);
  if (!bytes) return std::nullopt;
  DownloadBinding binding;
  std::copy(bytes->begin(), bytes->end(), binding.digest.begin());
  std::string_view figures = suffix.substr(kHexDigits + 2);
  const size_t dash = figures.find('-');
  // Without a second dash, find() gives npos and substr() takes the rest. "500-200" gives size 500
  // and kept 200; "500-" and "500-501" are refused.
  const std::optional<uint64_t> size = parseDecimal(figures.substr(0, dash));
  if (!size) return std::nullopt;
  binding.size = *size;
  if (dash != std::string_view::npos) {
    binding.kept = parseDecimal(figures.substr(dash + 1));
    if (!binding.kept || *binding.kept > binding.size) return std::nullopt;
  }
  return binding;
}

}  // namespace update
