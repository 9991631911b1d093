#include "server/client_scripts.h"

#include <charconv>
#include <limits>

#include "server/file_reply.h"
#include "server/replies.h"
#include "server/update_server.h"

namespace server {
std::string clientBaseUrl(const httplib::Request& request, const UpdateServer& server) {
  const std::string host = request.get_header_value("Host");
  const bool plain = !host.empty() && host.size() <= 255 &&
                     host.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                         "0123456789.-:[]") == std::string::npos;
  if (plain) return "http://" + host + "/";
  return server.url();
}

long postedClientVersion(std::string_view value) {
  long version = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), version);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<long>::max();
  if (error != std::errc{} || end != value.data() + value.size() || version < 0) return 0;
  return version;
}

void addClientScripts(UpdateServer& server, ClientRelease release) {
  server.setLoginHook([&server, version = release.version](const std::map<std::string, std::string>& form,
                                                           const httplib::Request& request,
                                                           httplib::Response& response) {
    const auto posted = form.find("clientversion");
    if (postedClientVersion(posted == form.end() ? "" : posted->second) >= version) return false;
    // The client takes the whole reply after "Client Update: " as the
    // address, so nothing may follow it.
    replyText(response, 200, "Client Update: " + clientBaseUrl(request, server) + std::string(kClientDownloadPath));
    return true;
  });
  server.addDownload(std::string(kClientDownloadPath),
                     [file = release.file](const httplib::Request&, httplib::Response& response) {
                       if (!replyWithFile(response, file)) replyText(response, 410, "FILE GONE\n");
                     });
}

}  // namespace server
