#include "cli/console_client_update.h"

#include "update/client_names.h"
#include "update/client_update.h"
#include "update/trusted_publisher.h"

namespace cli {

update::ClientUpdate consoleClientUpdate(std::FILE* out, bool& newClientReady) {
  return [out, &newClientReady](const update::JobRecord& record, std::string_view reply, net::HttpRequest& download,
                                platform::Person& person) {
    const update::ReleaseKey& trusted = update::trustedPublisherKey();
    const update::ClientDownload result = update::downloadClient(record, reply, download, person, trusted);
    if (result.check) {
      std::fprintf(out, "Signature of %s: %s\n", update::kNewClientName,
                   update::describe(*result.check, trusted).c_str());
    }
    if (result.verified) {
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
