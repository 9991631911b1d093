/*
 * Holds the rules of the registration fields and turns the details into one request. The checks
 * and the conversion to wire values look up the same table by field index. submitRegistration()
 * rebuilds the body on the caller's request, runs the transfer it was given and reduces the reply
 * to a code.
 */
#include "account/registration.h"

#include <algorithm>

#include "platform/ui_language.h"
#include "platform/utf.h"
#include "resources/resource.h"
#include "text/string_table.h"

namespace account {
namespace {

using namespace resources;

// Rows are found by index, so they must stay in RegistrationField order.
constexpr std::array<FieldRule, kFieldCount> kRules{{
    {"name", IDC_REG_NAME, 32, true, strings::kName},
    {"company", IDC_REG_COMPANY, 32, true, strings::kCompany},
    {"distributor", IDC_REG_DISTRIBUTOR, 32, true, strings::kDistributor},
    {"zip", IDC_REG_ZIP, 7, false, strings::kPostalCode},
    {"address1", IDC_REG_ADDRESS1, 32, true, strings::kAddress},
    {"address2", IDC_REG_ADDRESS2, 32, true, strings::kAddress},
    {"phone", IDC_REG_PHONE, 20, true, strings::kPhone},
    {"fax", IDC_REG_FAX, 20, true, strings::kFax},
    {"email", IDC_REG_EMAIL, 255, true, strings::kEmail},
}};

// The leading space is part of the reply, which makes it five bytes.
constexpr std::string_view kAccepted = " Done";

// Covers ASCII, the Unicode dashes U+2010 to U+2015, the minus sign, the long vowel mark and the
// full-width hyphen.
bool isHyphen(char16_t c) {
  return c == u'-' || (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0x30FC || c == 0xFF0D;
}

std::u16string withoutHyphens(std::u16string_view value) {
  std::u16string kept;
  for (const char16_t c : value) {
    if (!isHyphen(c)) kept += c;
  }
  return kept;
}

}  // namespace

// at() throws for an index outside the table, so kFieldCount, the "none found" result of the
// searches, must be tested before it is used here.
const FieldRule& fieldRule(int field) { return kRules.at(static_cast<size_t>(field)); }

bool requiredFieldsFilled(const RegistrationDetails& details) {
  return firstEmptyRequiredField(details) == kFieldCount;
}

int firstEmptyRequiredField(const RegistrationDetails& details) {
  for (int field = 0; field < kFieldCount; ++field) {
    if (fieldRule(field).required && details[field].empty()) return field;
  }
  return kFieldCount;
}

int firstFieldWithControlCharacter(const RegistrationDetails& details) {
  const auto isControl = [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); };
  for (int field = 0; field < kFieldCount; ++field) {
    if (std::ranges::any_of(details[field], isControl)) return field;
  }
  return kFieldCount;
}

std::u16string fieldLabel(int field) {
  std::u16string label = strings::lookup(fieldRule(field).labelId);
  // The Japanese postal mark is indented to sit beside its edit.
  label.erase(0, label.find_first_not_of(u' '));
  // Without the number a message could not tell which address line it means.
  if (field == kAddress1) label += u" 1";
  if (field == kAddress2) label += u" 2";
  return label;
}

std::u16string controlCharacterMessage(int field) {
  return strings::format(strings::lookup(strings::kFieldHasControlCharacter), {fieldLabel(field)});
}

// "100-0001" counts as 7 and passes, while "12345678" counts as 8 and does not.
bool overLimit(int field, std::u16string_view value) {
  const size_t length = field == kZip ? withoutHyphens(value).size() : value.size();
  return length > static_cast<size_t>(fieldRule(field).limit);
}

int firstFieldOverLimit(const RegistrationDetails& details) {
  for (int field = 0; field < kFieldCount; ++field) {
    if (overLimit(field, details[field])) return field;
  }
  return kFieldCount;
}

int typingLimit(int field) { return fieldRule(field).limit + (field == kZip ? 1 : 0); }

std::u16string wireValue(int field, std::u16string_view value) {
  if (field != kZip) return std::u16string(value);
  std::u16string digits = withoutHyphens(value);
  // Hyphens go first, so "100-0001" becomes "1000001" whole; eight digits typed without one lose
  // the last.
  if (digits.size() > static_cast<size_t>(fieldRule(field).limit)) digits.resize(fieldRule(field).limit);
  return digits;
}

CURLcode performInPlace(net::HttpRequest& request) { return request.perform(); }

int32_t registrationOutcome(CURLcode transfer, std::string_view reply) {
  // A failed transfer decides the outcome alone, whatever part of a reply has arrived.
  if (transfer != CURLE_OK) return -1;
  if (reply.size() != kAccepted.size()) return -2;
  return reply == kAccepted ? 0 : -3;
}

int32_t submitRegistration(net::HttpRequest& request, const RegistrationDetails& details, std::u16string_view baseUrl,
                           uint16_t uiLanguage, const RunTransfer& runTransfer) {
  // The two parts are joined as they are, so baseUrl must bring its own trailing slash.
  request.setUrl(std::u16string(baseUrl) + std::u16string(kRegisterScript));
  // Nothing of the update check's body may go out with the details.
  request.clearParameters();
  for (int field = 0; field < kFieldCount; ++field) {
    // The zero byte travels too: the server reads each value as a C string.
    const std::string bytes = platform::utf16ToUtf8(wireValue(field, details[field]));
    const std::u16string name = platform::utf8ToUtf16(fieldRule(field).wireName);
    // One more than size() takes in the terminator that c_str() guarantees: "AB" goes out as three
    // bytes, an empty postal code as one.
    request.addHexParameter(reinterpret_cast<const uint8_t*>(bytes.c_str()), static_cast<int32_t>(bytes.size() + 1),
                            name);
  }
  if (uiLanguage != platform::kLangJapanese) request.addParameter(u"lang=en");
  const CURLcode transfer = runTransfer(request);
  return registrationOutcome(transfer, request.reply());
}

}  // namespace account
