#pragma once
// A reader of one JSON object whose values are strings, numbers, true, false
// or null, for tests of output meant for scripts: strict enough that what it
// takes a JSON parser takes too.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

// The members of the object in `text` (surrounding blanks allowed), each
// value as its text: a string unescaped, any other value as written; nothing
// when `text` is not such an object.
std::optional<std::map<std::string, std::string>> readFlatJsonObject(std::string_view text);

}  // namespace testing_support
