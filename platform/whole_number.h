#pragma once
// Whole numbers typed by a person, on a command line or in a settings file.

#include <charconv>
#include <string_view>
#include <system_error>

namespace platform {

// A whole decimal number from `least` to `most`, nothing around it (no
// sign but '-', no blanks); `number` is left as it was for anything else.
inline bool parseWholeNumber(std::string_view text, long least, long most, long& number) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < least || value > most) return false;
  number = value;
  return true;
}

}  // namespace platform
