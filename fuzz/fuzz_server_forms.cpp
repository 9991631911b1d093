// What the server reads from a device's bodies: the raw form fields of every
// script, the registration's hex fields, and the directory and file names of
// the log upload's parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf.h"
#include "server/form_body.h"
#include "server/log_scripts.h"
#include "server/registration_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const auto form = server::parseRawForm(body, {"serial", "pwd", "notify", "batch", "clientversion", "f", "dir"});
  size_t taken = 0;
  for (const auto& [name, value] : form) taken += name.size() + 1 + value.size();
  // Fields are pieces of the body: together never longer than it.
  if (taken > body.size()) std::abort();

  // Registration details go into a mail's header lines: never a control
  // character, always UTF-8.
  const auto registration = server::parseRawForm(
      body, {"name", "company", "distributor", "zip", "address1", "address2", "phone", "fax", "email", "lang"});
  std::vector<std::string> texts;
  if (server::decodeRegistration(registration, texts)) {
    for (const auto& text : texts) {
      if (!platform::isWellFormedUtf8(text)) std::abort();
      for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) std::abort();
      }
    }
  }

  if (const auto dir = server::logDirectory(body)) {
    // A stored log never leaves its device's folder.
    if (dir->is_absolute()) std::abort();
    for (const auto& component : *dir) {
      if (component == ".." || component == "." || component.empty()) std::abort();
    }
  }
  if (server::isLogName(body) &&
      (body.find('/') != std::string_view::npos || body == ".." || body.find('\0') != std::string_view::npos)) {
    std::abort();
  }
  return 0;
}
