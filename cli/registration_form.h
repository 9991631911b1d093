#pragma once
// The registration form on a console: the details come from a file of
// "name=VALUE" lines (the server's field names) or, with a terminal, are
// asked for one field after another in the form's tab order.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/registration.h"
#include "platform/person.h"

namespace cli {

// Reads a details file: UTF-8 lines "name=VALUE", blank lines and lines
// starting with "#" skipped, a value taken exactly to its line end. Nothing,
// with `error` saying why, for an unreadable file, an unknown or repeated
// name, text that is not UTF-8, or a value over its field's limit. Fields
// the file leaves out stay empty.
std::optional<account::RegistrationDetails> readRegistrationFile(const std::string& path, std::string& error);

class ConsoleRegistration {
 public:
  // `details` from a file, or nothing to ask on the terminal (`askLine` then
  // shows a label and reads a line; null when no terminal is attached).
  ConsoleRegistration(std::optional<account::RegistrationDetails> details,
                      std::function<std::optional<std::string>(const std::string& label)> askLine, std::FILE* err)
      : m_details(std::move(details)), m_askLine(std::move(askLine)), m_err(err) {}

  // The form's run as the flows see it: IDOK after the details went out
  // (`result` then holds the outcome), IDCANCEL when nothing was sent.
  int run(platform::Person& person, net::HttpRequest* request, int32_t* result);

 private:
  std::optional<account::RegistrationDetails> ask();

  std::optional<account::RegistrationDetails> m_details;
  std::function<std::optional<std::string>(const std::string& label)> m_askLine;
  std::FILE* m_err;
};

}  // namespace cli
