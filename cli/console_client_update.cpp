#include "cli/console_client_update.h"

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
      std::fputs(fill(word(Word::NewClientWaits), {update::kNewClientName, update::kNewClientName}).c_str(), out);
    }
    std::fflush(out);
    return failure;
  };
}

}  // namespace cli
