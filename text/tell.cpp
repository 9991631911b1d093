#include "text/tell.h"

#include "text/string_table.h"

namespace strings {

int say(platform::Person& person, platform::MessageKind kind, const std::u16string& text,
        const platform::Cause& cause) {
  return cause.empty() ? person.messageBox(kind, text) : person.messageBox(kind, text, cause);
}

int tell(platform::Person& person, platform::MessageKind kind, StringId id, const platform::Cause& cause) {
  return say(person, kind, lookup(id), cause);
}

int tell(platform::Person& person, platform::MessageKind kind, StringId id, long long number,
         const platform::Cause& cause) {
  return say(person, kind, formatNumber(lookup(id), number), cause);
}

}  // namespace strings
