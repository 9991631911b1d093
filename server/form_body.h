#pragma once
// Reading the posted bodies of the client. The client writes its fields as
// name=value joined by "&" and inserts the values exactly as typed, without
// percent-encoding, so a password may itself hold "&", "=", "%" or "+". We
// therefore never percent-decode, and we only split where a field we expect
// begins.

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace server {

// Splits `body` into the fields named in `known`. A piece between two "&"
// begins a field when it starts with a known name and "=" and that field has
// not been seen yet; any other piece belongs to the value before it, the "&"
// included (so a password "a&pwd=b" survives). A value runs from the first
// "=" of its piece. Pieces before the first field are dropped.
std::map<std::string, std::string> parseRawForm(std::string_view body, std::initializer_list<std::string_view> known);

}  // namespace server
