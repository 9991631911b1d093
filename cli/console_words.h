#pragma once
// The console's own words at work: the labels of its message lines and the
// filling of a word's places. The words themselves are rows of text/words.h.

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/person.h"
#include "text/words.h"

namespace cli {

// The words live in the one table of the program's words.
using strings::Word;
using strings::word;

// The label that starts a message line. Scripts read the English labels, so
// they change only for a person who chose Japanese.
const char* messageLabel(platform::MessageKind kind);

// `pattern` with each %s replaced by the next of `args`; a %s past the last
// argument stays as it is.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace cli
