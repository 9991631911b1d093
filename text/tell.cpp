#include "text/tell.h"

#include "text/string_table.h"

namespace strings {

int tell(platform::Person& person, platform::MessageKind kind, StringId id) {
  return person.messageBox(kind, lookup(id));
}

int tell(platform::Person& person, platform::MessageKind kind, StringId id, long long number) {
  return person.messageBox(kind, formatNumber(lookup(id), number));
}

}  // namespace strings
