#pragma once
// The registration form as a device sends it: nine fields, each the hex
// digits of UTF-8 text and one zero byte. The scripts read it as it arrives;
// the store keeps it as it came and reads the address out of an older
// server's book with the same field names.

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace server {

inline constexpr std::array<std::string_view, 9> kRegistrationFields = {
    "name", "company", "distributor", "zip", "address1", "address2", "phone", "fax", "email"};
inline constexpr size_t kNameField = 0;
inline constexpr size_t kEmailField = 8;

// False for a missing field, malformed hex, a missing or early zero byte,
// text that is not UTF-8, or control characters (the values go into a mail's
// header lines). The decoded texts go to `texts` in wire order.
bool decodeRegistration(const std::map<std::string, std::string>& form, std::vector<std::string>& texts);

// The fields as the device sent them, "name=HEX00&company=...&email=HEX00",
// for a form that decodeRegistration() took.
std::string registrationDetails(const std::map<std::string, std::string>& form);

// The e-mail address in details as registrationDetails() or an older server
// wrote them; an odd last digit is passed over and the zero byte dropped.
// Empty when it cannot be read.
std::string emailOfDetails(std::string_view details);

}  // namespace server
