#include "cli/console_client_update.h"

#include "selfupdate/client_update.h"
#include "selfupdate/trusted_publisher.h"
#include "update/client_names.h"

namespace cli {

update::ClientUpdate consoleClientUpdate(std::FILE* out) {
  return [out](const update::JobRecord& record, std::string_view reply, net::HttpRequest& download,
               platform::Person& person) {
    const selfupdate::ReleaseKey& trusted = selfupdate::trustedPublisherKey();
    const auto report = [&](const selfupdate::SignatureCheck& check) {
      std::fprintf(out, "Signature of %s: %s\n", update::kNewClientName, selfupdate::describe(check, trusted).c_str());
      std::fflush(out);
    };
    const strings::StringId failure = selfupdate::downloadClient(record, reply, download, person, trusted, report);
    if (failure == strings::kNoText) {
      std::fprintf(out,
                   "A newer client is needed. It waits in %s; the console does not start it.\n"
                   "Start it here to finish the update: ./%s /e\n",
                   update::kNewClientName, update::kNewClientName);
    }
    std::fflush(out);
    return failure;
  };
}

}  // namespace cli
