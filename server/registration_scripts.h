#pragma once
// script/register.php, which takes an owner's registration details within a
// logged-in session and "sends" the confirmation e-mail as a message file in
// the mail folder, and script/confirm.php: the link in that message (GET)
// shows a page whose button (POST) confirms the account, so that its next
// update check gets the file list.
//
// Details, links and the mail queue live in the server's store. A device
// registers at most ServerSettings::registrationsPerHour times an hour; one
// that gets its files keeps them when its owner changes the details, and is
// mailed only when the address changed.

#include <filesystem>

#include "server/update_server.h"

namespace server {

struct RegistrationSettings {
  // An older server's registrations file, imported into the store when it
  // exists; empty: none.
  std::filesystem::path book;
  std::filesystem::path mailDir;  // one message file per mail sent
};

inline constexpr std::string_view kConfirmPath = "script/confirm.php";

// Writes every queued mail into `mailDir` and marks it sent; false when one
// could not be written (it stays queued).
bool deliverQueuedMails(Store& store, const std::filesystem::path& mailDir);

// Problems with the book file or the mail queue go to `problems`.
void addRegistrationScripts(UpdateServer& server, const RegistrationSettings& settings,
                            std::vector<std::string>& problems);

}  // namespace server
