#pragma once
// The one way a flow says a message of the string tables to the person: the
// text of an id, in the language chosen at start, in a message box of a kind.

#include "platform/person.h"
#include "text/string_ids.h"

namespace strings {

// The person's answer: IDYES or IDNO for a question, IDOK otherwise.
int tell(platform::Person& person, platform::MessageKind kind, StringId id);
// For a text with a number in it ("Cannot create file (%d)").
int tell(platform::Person& person, platform::MessageKind kind, StringId id, long long number);

}  // namespace strings
