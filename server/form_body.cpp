/*
 * Scans the body once from left to right, cutting at each "&" and either opening a field or
 * extending the one opened last.
 */
#include "server/form_body.h"

#include <algorithm>

namespace server {

std::map<std::string, std::string> parseRawForm(std::string_view body, std::initializer_list<std::string_view> known) {
  std::map<std::string, std::string> fields;
  // The value that other pieces extend; nullptr before the first field.
  std::string* current = nullptr;

  size_t start = 0;
  for (;;) {
    const size_t amp = body.find('&', start);
    const std::string_view piece =
        body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);

    const size_t eq = piece.find('=');
    const std::string_view name = eq == std::string_view::npos ? piece : piece.substr(0, eq);
    // With only "a" known, "a=1&b=2&a=3" gives one field holding "1&b=2&a=3": "b" is unknown and
    // the second "a" is already present.
    const bool startsField = eq != std::string_view::npos &&
                             std::find(known.begin(), known.end(), name) != known.end() &&
                             !fields.contains(std::string(name));
    if (startsField) {
      // The pointer stays valid as more fields are added, since inserting into a std::map does not
      // move its elements.
      current = &fields.emplace(std::string(name), piece.substr(eq + 1)).first->second;
    } else if (current) {
      *current += '&';
      *current += piece;
    }

    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return fields;
}

}  // namespace server
