/*
 * Builds expected messages from string ids and prints messages for test failures.
 */
#include "tests/support/shown_message.h"

#include "platform/utf.h"
#include "text/string_table.h"

namespace testing_support {

// The id serves only to look up the text; stringId stays unset in a message built this way.
ShownMessage::ShownMessage(platform::MessageKind kind, strings::StringId id) : kind(kind), text(strings::lookup(id)) {}

void PrintTo(const ShownMessage& message, std::ostream* out) {
  *out << platform::messageKindName(message.kind) << " \"" << platform::utf16ToUtf8(message.text) << "\"";
  if (message.stringId) *out << " #" << *message.stringId;
  if (!message.cause.empty()) *out << " (" << platform::utf16ToUtf8(message.cause) << ")";
}

}  // namespace testing_support
