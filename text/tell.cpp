/*
 * Builds one message from a string id, an id with a number, or a ready text, and returns the
 * answer person.show gives; only messages from the table carry their id.
 */
#include "text/tell.h"

#include "text/string_table.h"

namespace strings {

int say(platform::Person& person, platform::MessageKind kind, const std::u16string& text,
        const platform::Cause& cause) {
  return person.show({kind, text, cause});
}

int tell(platform::Person& person, platform::MessageKind kind, StringId id, const platform::Cause& cause) {
  return person.show({kind, lookup(id), id, cause});
}

int tell(platform::Person& person, platform::MessageKind kind, StringId id, long long number,
         const platform::Cause& cause) {
  return person.show({kind, formatNumber(lookup(id), number), id, cause});
}

}  // namespace strings
