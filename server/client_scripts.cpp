#include "server/client_scripts.h"

#include <charconv>
#include <limits>

#include "server/file_reply.h"
#include "server/replies.h"
#include "server/update_server.h"

namespace server {
long postedClientVersion(std::string_view value) {
  long version = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), version);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<long>::max();
  if (error != std::errc{} || end != value.data() + value.size() || version < 0) return 0;
  return version;
}

std::shared_ptr<ClientReleaseSlot> addClientScripts(UpdateServer& server, ClientRelease release) {
  auto slot = std::make_shared<ClientReleaseSlot>(std::move(release));
  server.setLoginHook([&server, slot](const std::map<std::string, std::string>& form, const httplib::Request& request,
                                      httplib::Response& response) {
    const auto posted = form.find("clientversion");
    if (postedClientVersion(posted == form.end() ? "" : posted->second) >= slot->get().version) return false;
    // The client takes the whole reply after "Client Update: " as the
    // address, so nothing may follow it.
    replyText(response, 200, "Client Update: " + server.publicBaseUrl(request) + std::string(kClientDownloadPath));
    return true;
  });
  server.addDownload(std::string(kClientDownloadPath), [slot](const httplib::Request&, httplib::Response& response) {
    if (!replyWithFile(response, slot->get().file)) replyText(response, 410, "FILE GONE\n");
  });
  return slot;
}

}  // namespace server
