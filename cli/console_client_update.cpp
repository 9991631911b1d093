/*
 * Makes the callback that handles a new client: it downloads the client through downloadClient,
 * reports what the signature check found, and on success tells the person where the file waits.
 * The outcome goes back to the caller as a string id, with kNoText for success.
 */
#include "cli/console_client_update.h"

#include <filesystem>
#include <system_error>

#include "cli/console_card.h"
#include "cli/console_words.h"
#include "selfupdate/client_update.h"
#include "selfupdate/trusted_publisher.h"
#include "update/client_names.h"

namespace cli {

update::ClientUpdate consoleClientUpdate(ConsoleOutput& output) {
  // The callback is returned and runs later, holding `output` by reference, so `output` must
  // outlive it.
  return [&output](const update::JobRecord& record, std::string_view reply, net::HttpRequest& download,
                   platform::Person& person) {
    const selfupdate::ReleaseKey& trusted = selfupdate::trustedPublisherKey();
    const auto report = [&](const selfupdate::SignatureCheck& check) {
      const std::string found = selfupdate::describe(check, trusted, selfupdate::signatureWords());
      output.report(
          fill(word(Word::SignatureReport), {update::kNewClientName, found}),
          "\"type\":\"signature\",\"file\":" + jsonString(update::kNewClientName) + ",\"check\":" + jsonString(found));
    };
    const strings::StringId failure = selfupdate::downloadClient(record, reply, download, person, trusted, report);
    if (failure == strings::kNoText) {
      // The card is the working directory, wherever the person started.
      std::error_code error;
      const std::filesystem::path card = std::filesystem::current_path(error);
      const std::filesystem::path waiting = card / update::kNewClientName;
      // The folder is passed a second time in shell quotes, so that a path with spaces still
      // stands as one word in a command.
      output.report(
          fill(word(Word::NewClientWaits), {waiting.native(), shellQuoted(card.native()), update::kNewClientName}),
          "\"type\":\"new-client-waits\",\"file\":" + jsonString(waiting.native()));
    }
    return failure;
  };
}

}  // namespace cli
