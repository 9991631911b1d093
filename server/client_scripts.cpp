/*
 * Offers a newer client at login and serves its file for download. Both handlers and the caller
 * share one slot, and each request takes its own copy of the release from it, so a reload affects
 * later requests and not one already past that point. The description of a release is put together
 * separately, from the end of the file on disk.
 */
#include "server/client_scripts.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "selfupdate/release_signature.h"
#include "server/file_reply.h"
#include "server/replies.h"
#include "server/update_server.h"

namespace server {
namespace {

// The signature trailer's part of a release: its last bytes only, however
// large the file.
std::string signerOf(const std::filesystem::path& file) {
  // The deleter closes the file on every return below; it is not run for a null pointer.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in || std::fseek(in.get(), 0, SEEK_END) != 0) return ", unreadable";
  const long size = std::ftell(in.get());
  if (size < 0) return ", unreadable";
  // Twice the trailer, as readTrailer() looks that far for one cut short.
  const long tail = std::min<long>(size, 2 * selfupdate::kTrailerSize);
  std::vector<uint8_t> bytes(static_cast<size_t>(tail));
  // A file shorter than the wanted tail is read from its start, since tail is then the whole size.
  if (std::fseek(in.get(), size - tail, SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size()) {
    return ", unreadable";
  }
  selfupdate::SignatureTrailer trailer;
  switch (selfupdate::readTrailer(bytes, trailer)) {
    case selfupdate::TrailerState::Found:
      return ", signed by " + selfupdate::fingerprintHex(trailer.signer);
    case selfupdate::TrailerState::Missing:
      return ", unsigned";
    case selfupdate::TrailerState::Damaged:
      break;
  }
  return ", its signature trailer damaged";
}

}  // namespace

long postedClientVersion(std::string_view value) {
  long version = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), version);
  // On this error version is still 0, which would look like the oldest client; the largest value
  // means no update is offered.
  if (error == std::errc::result_out_of_range) return std::numeric_limits<long>::max();
  // Parsing stops at the first character that is no digit: "12a" yields 12 with end before the
  // "a", and so counts as 0. An empty value is an error and gives 0 too.
  if (error != std::errc{} || end != value.data() + value.size() || version < 0) return 0;
  return version;
}

std::string describeRelease(const std::optional<ClientRelease>& release) {
  if (!release) return "no client release";
  return "client release " + release->file.string() + " (version " + std::to_string(release->version) + ")" +
         signerOf(release->file);
}

std::shared_ptr<ClientReleaseSlot> addClientScripts(UpdateServer& server, std::optional<ClientRelease> release) {
  auto slot = std::make_shared<ClientReleaseSlot>(std::move(release));
  // The server is held by reference because the hook is handed to that same server; the slot is
  // held by shared ownership, so it lives as long as a handler or the caller keeps it.
  server.setLoginHook([&server, slot](const std::map<std::string, std::string>& form, const httplib::Request& request,
                                      httplib::Response& response) {
    const auto offered = slot->get();
    const auto posted = form.find("clientversion");
    // An equal version gets no offer: with release 12, a client posting 12 goes on to the usual
    // answer and one posting 11 is sent the address.
    if (!offered || postedClientVersion(posted == form.end() ? "" : posted->second) >= offered->version) return false;
    // The client takes the whole reply after "Client Update: " as the
    // address, so nothing may follow it.
    replyText(response, 200, "Client Update: " + server.downloadBaseUrl(request) + std::string(kClientDownloadPath));
    return true;
  });
  server.addDownload(std::string(kClientDownloadPath),
                     [slot](const httplib::Request& request, httplib::Response& response) {
                       const auto offered = slot->get();
                       if (!offered) {
                         replyText(response, 404, "NO CLIENT RELEASE\n");
                       } else if (!replyWithFile(response, offered->file, request)) {
                         replyText(response, 410, "FILE GONE\n");
                       }
                     });
  return slot;
}

}  // namespace server
