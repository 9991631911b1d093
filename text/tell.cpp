#include "text/tell.h"

#include "text/string_table.h"

namespace strings {

int tell(platform::Person& person, platform::MessageKind kind, StringId id) {
  return person.tableMessage(kind, lookup(id), id);
}

int tell(platform::Person& person, platform::MessageKind kind, StringId id, long long number) {
  return person.tableMessage(kind, formatNumber(lookup(id), number), id);
}

}  // namespace strings
