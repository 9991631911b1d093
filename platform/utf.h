#pragma once
// UTF-8 and UTF-16 conversions. Ill-formed input is replaced by U+FFFD, so a
// conversion never fails; callers that must fit a fixed buffer check the
// length of the result.

#include <string>
#include <string_view>

namespace platform {

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// True when the bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool isWellFormedUtf8(std::string_view utf8);

// Plain ASCII texts (numbers, fixed field names) as UTF-16.
std::u16string asciiToUtf16(std::string_view ascii);

}  // namespace platform
