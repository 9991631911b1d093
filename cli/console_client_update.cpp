#include "cli/console_client_update.h"

#include <filesystem>
#include <system_error>

#include "cli/console_card.h"
#include "cli/console_words.h"
#include "selfupdate/client_update.h"
#include "selfupdate/trusted_publisher.h"
#include "update/client_names.h"

namespace cli {

update::ClientUpdate consoleClientUpdate(std::FILE* out) {
  return [out](const update::JobRecord& record, std::string_view reply, net::HttpRequest& download,
               platform::Person& person) {
    const selfupdate::ReleaseKey& trusted = selfupdate::trustedPublisherKey();
    const auto report = [&](const selfupdate::SignatureCheck& check) {
      std::fputs(
          fill(word(Word::SignatureReport), {update::kNewClientName, selfupdate::describe(check, trusted)}).c_str(),
          out);
      std::fflush(out);
    };
    const strings::StringId failure = selfupdate::downloadClient(record, reply, download, person, trusted, report);
    if (failure == strings::kNoText) {
      // The card is the working directory, wherever the person started.
      std::error_code error;
      const std::filesystem::path card = std::filesystem::current_path(error);
      std::fputs(fill(word(Word::NewClientWaits),
                      {(card / update::kNewClientName).native(), shellQuoted(card.native()), update::kNewClientName})
                     .c_str(),
                 out);
    }
    std::fflush(out);
    return failure;
  };
}

}  // namespace cli
