#pragma once
// The one way a flow says a message of the string tables to the person: the
// text of an id, in the language chosen at start, in a message box of a kind.

#include "platform/person.h"
#include "text/string_ids.h"

namespace strings {

// The person's answer: IDYES or IDNO for a question, IDOK otherwise.
// A failure's `cause`, when there is one, goes with the message.
int tell(platform::Person& person, platform::MessageKind kind, StringId id, const platform::Cause& cause = {});
// For a text with a number in it ("Cannot create file (%d)").
int tell(platform::Person& person, platform::MessageKind kind, StringId id, long long number,
         const platform::Cause& cause = {});

// The message box of a text of no table, with the cause beside it when there
// is one.
int say(platform::Person& person, platform::MessageKind kind, const std::u16string& text, const platform::Cause& cause);

}  // namespace strings
