#include "cli/console_client_update.h"

#include "update/client_names.h"
#include "update/client_update.h"
#include "update/trusted_publisher.h"

namespace cli {

update::ClientUpdate consoleClientUpdate(std::FILE* out, bool& newClientReady) {
  return [out, &newClientReady](const update::JobRecord& record, std::string_view reply, net::HttpRequest& download,
                                platform::Person& person) {
    const update::ReleaseKey& trusted = update::trustedPublisherKey();
    const auto report = [&](const update::SignatureCheck& check) {
      std::fprintf(out, "Signature of %s: %s\n", update::kNewClientName, update::describe(check, trusted).c_str());
      std::fflush(out);
    };
    if (update::downloadClient(record, reply, download, person, trusted, report)) {
      std::fprintf(out,
                   "A newer client is needed. It waits in %s; the console does not start it.\n"
                   "Start it here to finish the update: ./%s /e\n",
                   update::kNewClientName, update::kNewClientName);
      newClientReady = true;
    }
    std::fflush(out);
  };
}

}  // namespace cli
