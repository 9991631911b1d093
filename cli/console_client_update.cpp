#include "cli/console_client_update.h"

#include "cli/console_words.h"
#include "selfupdate/client_update.h"
#include "selfupdate/trusted_publisher.h"
#include "update/client_names.h"

namespace cli {

update::ClientUpdate consoleClientUpdate(ConsoleOutput& output) {
  return [&output](const update::JobRecord& record, std::string_view reply, net::HttpRequest& download,
                   platform::Person& person) {
    const selfupdate::ReleaseKey& trusted = selfupdate::trustedPublisherKey();
    const auto report = [&](const selfupdate::SignatureCheck& check) {
      const std::string found = selfupdate::describe(check, trusted);
      output.report(
          fill(word(Word::SignatureReport), {update::kNewClientName, found}),
          "\"type\":\"signature\",\"file\":" + jsonString(update::kNewClientName) + ",\"check\":" + jsonString(found));
    };
    const strings::StringId failure = selfupdate::downloadClient(record, reply, download, person, trusted, report);
    if (failure == strings::kNoText) {
      output.report(fill(word(Word::NewClientWaits), {update::kNewClientName, update::kNewClientName}),
                    "\"type\":\"new-client-waits\",\"file\":" + jsonString(update::kNewClientName));
    }
    return failure;
  };
}

}  // namespace cli
