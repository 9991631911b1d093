/*
 * Gathers registration details from a file or by asking at the terminal, and submits them once
 * they pass the form's checks. readRegistrationFile judges names, encoding and limits as it reads,
 * and ask judges limits one answer at a time. Empty required fields and control characters are
 * left to run, so details from either source meet the same two tests before submitRegistration.
 */
#include "cli/registration_form.h"

#include <fstream>
#include <iterator>
#include <set>

#include "cli/console_words.h"
#include "net/server_url.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "text/string_table.h"

namespace cli {
namespace {

// The match is exact, case included; -1 can mean "no such field" because field indexes start at 0.
int fieldNamed(std::string_view name) {
  for (int field = 0; field < account::kFieldCount; ++field) {
    if (name == account::fieldRule(field).wireName) return field;
  }
  return -1;
}

std::string overLimitMessage(int field) {
  const account::FieldRule& rule = account::fieldRule(field);
  return fill(word(Word::FieldTooLong), {rule.wireName, std::to_string(rule.limit)});
}

}  // namespace

std::optional<account::RegistrationDetails> readRegistrationFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = fill(word(Word::CannotRead), {path});
    return std::nullopt;
  }
  account::RegistrationDetails details;
  std::set<int> seen;
  std::string line;
  // Blank and comment lines are counted too, so an error gives the line number an editor shows.
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const std::string where = fill(word(Word::FileLine), {path, std::to_string(number)});
    // The first "=" splits the line, so "NAME=A=B" has the value "A=B"; a line without one gets -1
    // and is refused like an unknown name.
    const size_t equals = line.find('=');
    const int field = equals == std::string::npos ? -1 : fieldNamed(std::string_view(line).substr(0, equals));
    if (field < 0) {
      error = where + word(Word::ExpectedNameValue);
      return std::nullopt;
    }
    // insert reports false for a field already in the set, so a second value is refused even when
    // the first was empty.
    if (!seen.insert(field).second) {
      error = where + fill(word(Word::SecondValue), {account::fieldRule(field).wireName});
      return std::nullopt;
    }
    const std::string value = line.substr(equals + 1);
    if (!platform::isWellFormedUtf8(value)) {
      error = where + word(Word::NotUtf8);
      return std::nullopt;
    }
    details[field] = platform::utf8ToUtf16(value);
  }
  // kFieldCount stands for "none over its limit"; the check runs on the finished set, so this
  // message names the field but no line.
  if (const int field = account::firstFieldOverLimit(details); field != account::kFieldCount) {
    error = path + ": " + overLimitMessage(field);
    return std::nullopt;
  }
  return details;
}

std::optional<account::RegistrationDetails> ConsoleRegistration::ask() {
  if (!m_askLine) return std::nullopt;
  account::RegistrationDetails details;
  for (int field = 0; field < account::kFieldCount; ++field) {
    const std::string label = platform::utf16ToUtf8(account::fieldLabel(field));
    // The form's edit takes no more than its limit; here the field is asked
    // again instead.
    for (;;) {
      const auto line = m_askLine(label + ": ");
      if (!line) return std::nullopt;  // end of input: the form was closed
      details[field] = platform::utf8ToUtf16(*line);
      if (!account::overLimit(field, details[field])) break;
      std::fprintf(m_err, "meridax-cli: %s\n", overLimitMessage(field).c_str());
    }
  }
  return details;
}

int ConsoleRegistration::run(platform::Person& person, net::HttpRequest* request, int32_t* result) {
  // ask reads anew on each call while m_details stays the same; running again with a file's
  // details would fail the same check without end, hence the m_details tests below.
  std::optional<account::RegistrationDetails> details = m_details ? m_details : ask();
  if (!details) {
    std::fprintf(m_err, "meridax-cli: %s\n", word(Word::NoRegistrationDetails));
    return platform::IDCANCEL;
  }
  // A file cannot be corrected like an open form, so a refusal ends it as
  // Cancel does; at the terminal the form is asked again. Nothing is sent
  // either way.
  if (const int field = account::firstEmptyRequiredField(*details); field != account::kFieldCount) {
    // No caret to put in the field here, so the line names it.
    const std::string text =
        fill(word(Word::FillAllFieldsNamed), {platform::utf16ToUtf8(strings::lookup(strings::kFillAllFields)),
                                              platform::utf16ToUtf8(account::fieldLabel(field))});
    person.show({platform::MessageKind::Plain, platform::utf8ToUtf16(text)});
    if (m_details) return platform::IDCANCEL;
    // Starts over from the first field; the answers given so far are dropped.
    return run(person, request, result);
  }
  if (const int field = account::firstFieldWithControlCharacter(*details); field != account::kFieldCount) {
    person.show({platform::MessageKind::Plain, account::controlCharacterMessage(field)});
    if (m_details) return platform::IDCANCEL;
    return run(person, request, result);
  }
  // IDOK says only that the details passed the checks; how the submission went is in *result,
  // written only when both pointers are given.
  if (request && result) {
    *result = account::submitRegistration(*request, *details, net::serverBaseUrl(), platform::chosenUiLanguage());
  }
  return platform::IDOK;
}

}  // namespace cli
