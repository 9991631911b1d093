#pragma once
// The owner's contact details as the update server takes them, and their
// submission to script/register.php on the request object that carried the
// update check moments before, so that it goes out with that login's cookies.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/http_request.h"
#include "text/string_ids.h"

namespace account {

inline constexpr std::u16string_view kRegisterScript = u"script/register.php";

// The fields in the order the server reads them, which is also the form's
// tab order.
enum RegistrationField { kName, kCompany, kDistributor, kZip, kAddress1, kAddress2, kPhone, kFax, kEmail, kFieldCount };

struct FieldRule {
  const char* wireName;
  int controlId;  // the form's edit
  int limit;      // in UTF-16 units
  bool required;
  strings::StringId labelId;  // the string over its edit
};

const FieldRule& fieldRule(int field);

using RegistrationDetails = std::array<std::u16string, kFieldCount>;

// Every field but the postal code must hold something; blanks count as text.
bool requiredFieldsFilled(const RegistrationDetails& details);
// The first required field, in tab order, that holds nothing; kFieldCount
// when every one is filled.
int firstEmptyRequiredField(const RegistrationDetails& details);
// The first field holding a control character (C0, DEL or C1), which the
// server's records cannot take; kFieldCount when none does.
int firstFieldWithControlCharacter(const RegistrationDetails& details);
// What the person reads over the field, in the UI language; the two address
// lines share one label and are told apart by their number.
std::u16string fieldLabel(int field);
// The refusal of a field that holds a control character, naming the field.
std::u16string controlCharacterMessage(int field);
// Whether `value` is longer than `field`'s limit, the postal code counted
// without its hyphen; and the first field that is, or kFieldCount.
bool overLimit(int field, std::u16string_view value);
int firstFieldOverLimit(const RegistrationDetails& details);

// How many UTF-16 units the form's edit takes: the limit, and for the
// postal code room for the hyphen people type in it ("100-0001").
int typingLimit(int field);
// The value as the server takes it: the postal code's digits without the
// hyphen (ASCII or full-width, or the long vowel mark an input method may
// put in its place), cut to its limit; every other field as it is.
std::u16string wireValue(int field, std::u16string_view value);

// Runs a transfer and returns once it has ended. A flow on the window's
// thread runs it elsewhere and keeps the window painted meanwhile.
using RunTransfer = std::function<CURLcode(net::HttpRequest&)>;
CURLcode performInPlace(net::HttpRequest& request);

// What the server's answer to a registration means: 0 accepted, -1 the
// transfer failed, -2 a reply of any length but 5, -3 five bytes that are
// not " Done".
int32_t registrationOutcome(CURLcode transfer, std::string_view reply);

// Replaces the request's body with the details (and "lang=en" for any UI
// language but Japanese), sends it and returns the outcome.
int32_t submitRegistration(net::HttpRequest& request, const RegistrationDetails& details, std::u16string_view baseUrl,
                           uint16_t uiLanguage, const RunTransfer& runTransfer = performInPlace);

}  // namespace account
