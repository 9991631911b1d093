/*
 * Checks and decodes the hex fields of a registration form, joins the raw fields into one details
 * string, and reads the address back out of such a string. Decoding is strict and stops at the
 * first bad field, while emailOfDetails() tolerates a cut-off or unterminated value.
 */
#include "server/registration_form.h"

#include <optional>

#include "platform/hex.h"
#include "platform/utf.h"

namespace server {
namespace {

// The text of one field: hex pairs whose last byte, and only that one, is 0.
std::optional<std::string> decodeField(std::string_view hex) {
  if (hex.size() < 2) return std::nullopt;
  std::optional<std::string> bytes = platform::hexDecode(hex);
  if (!bytes || bytes->back() != '\0') return std::nullopt;
  bytes->pop_back();
  // An early zero byte fails here as a control character. "416200" gives "Ab", and "00" alone
  // gives an empty text, which is accepted.
  for (unsigned char c : *bytes) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  if (!platform::isWellFormedUtf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

bool decodeRegistration(const std::map<std::string, std::string>& form, std::vector<std::string>& texts) {
  texts.clear();
  for (std::string_view name : kRegistrationFields) {
    const auto it = form.find(std::string(name));
    if (it == form.end()) return false;
    auto text = decodeField(it->second);
    if (!text) return false;
    texts.push_back(std::move(*text));
  }
  return true;
}

std::string registrationDetails(const std::map<std::string, std::string>& form) {
  std::string details;
  // at() throws for a missing field, so the form must have passed decodeRegistration().
  for (size_t i = 0; i < kRegistrationFields.size(); ++i) {
    const std::string name(kRegistrationFields[i]);
    details += (i ? "&" : "") + name + "=" + form.at(name);
  }
  return details;
}

std::string emailOfDetails(std::string_view details) {
  const std::string_view key = "email=";
  const size_t at = details.rfind(key);
  if (at == std::string_view::npos) return {};
  std::string_view hex = details.substr(at + key.size());
  // Without a following '&' find() gives npos and the rest stays whole; seven digits are then cut
  // to six.
  hex = hex.substr(0, hex.find('&'));
  std::optional<std::string> text = platform::hexDecode(hex.substr(0, hex.size() - hex.size() % 2));
  if (!text) return {};
  if (!text->empty() && text->back() == '\0') text->pop_back();
  return *text;
}

}  // namespace server
