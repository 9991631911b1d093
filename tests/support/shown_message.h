#pragma once
// A message box as a person saw it: its kind, its text, the string id it came
// with and the cause shown with it. Two messages are equal by kind and text:
// the message a flow says is one question, the id and the cause it gives
// others, which a test asks of `stringId` and `cause`.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "platform/person.h"
#include "text/string_ids.h"

namespace testing_support {

struct ShownMessage {
  ShownMessage(platform::MessageKind kind, std::u16string text) : kind(kind), text(std::move(text)) {}
  // The text of `id` in the string table in force when the expectation is
  // made, so a test under a language scope expects that language's text.
  ShownMessage(platform::MessageKind kind, strings::StringId id);

  platform::MessageKind kind;
  std::u16string text;
  std::optional<int32_t> stringId;  // none for a text of no table
  std::u16string cause;             // empty when none was shown
  bool operator==(const ShownMessage& other) const { return kind == other.kind && text == other.text; }
};

void PrintTo(const ShownMessage& message, std::ostream* out);

}  // namespace testing_support
