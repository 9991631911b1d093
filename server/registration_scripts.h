#pragma once
// script/register.php, which takes an owner's registration details within a
// logged-in session and "sends" the confirmation e-mail as a message file in
// the mail folder, and script/confirm.php, the link in that message, which
// confirms the account so that its next update check gets the file list.

#include <filesystem>

#include "server/update_server.h"

namespace server {

struct RegistrationSettings {
  std::filesystem::path book;     // registrations and their open links
  std::filesystem::path mailDir;  // one message file per registration
};

inline constexpr std::string_view kConfirmPath = "script/confirm.php";

// The registration's nine fields as the device sends them: each the hex
// digits of UTF-8 text and one zero byte. False for a missing field,
// malformed hex, a missing or early zero byte, text that is not UTF-8, or
// control characters (the values go into a mail's header lines). The
// decoded texts go to `texts` in wire order.
bool decodeRegistration(const std::map<std::string, std::string>& form, std::vector<std::string>& texts);

// Problems with the book file go to `problems`.
void addRegistrationScripts(UpdateServer& server, const RegistrationSettings& settings,
                            std::vector<std::string>& problems);

}  // namespace server
