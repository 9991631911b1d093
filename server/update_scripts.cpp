// script/update.php (the update check), script/get.php (file fetch and
// end of session) and script/map.php (a large file's block map).

#include <memory>

#include "net/block_map.h"
#include "net/update_protocol.h"
#include "server/file_reply.h"
#include "server/form_body.h"
#include "server/replies.h"
#include "server/request_log.h"
#include "server/update_server.h"

namespace server {
namespace {

std::string encodeList(const CatalogSnapshot& files) {
  std::string list = net::fileListWithRoom(static_cast<uint16_t>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    net::encodeEntry(files[i].entry, net::ByteOrder::Big, net::fileListEntry(list, i));
  }
  return list;
}

// A list index: decimal digits only; nothing for anything else.
std::optional<size_t> parseIndex(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  size_t index = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return index;
}

void updateCheck(UpdateServer& server, const httplib::Request& request, httplib::Response& response) {
  auto form = parseRawForm(request.body, {"serial", "pwd", "notify", "batch", "clientversion"});
  const std::string& serial = form["serial"];
  const std::optional<Verdict> verdict =
      server.store().login(serial, form["pwd"], server.settings().loginFailuresPer10Min);

  // A new login replaces whatever session the client still holds.
  if (const std::string old = sessionIdOf(request); !old.empty()) server.sessions().end(old);

  // The client only needs a first byte it can read and a length of two.
  if (!verdict || *verdict == Verdict::Refused) {
    replyText(response, 403, "I\n");
    return;
  }
  noteRequestSerial(serial);
  if (server.loginHook() && server.loginHook()(form, request, response)) return;

  std::shared_ptr<const CatalogSnapshot> files;
  if (*verdict == Verdict::List) {
    files = server.catalog().current();
    if (server.accel()) server.accel()->keep(files);
    if (files->empty()) {
      // A list of no entries is one the client rejects as malformed; an
      // unknown verdict gets it the same message without a session that
      // could never fetch anything.
      replyText(response, 503, "E no files to offer\n");
      return;
    }
  }

  // 'U' and 'P' get a session too: the registration that follows them goes
  // through the same cookies.
  const auto id = server.sessions().create(serial, files);
  if (!id) {
    replyText(response, 500, "E no session\n");
    return;
  }
  setSessionCookie(response, *id);
  if (*verdict == Verdict::List) {
    // The client asks for block maps only of a server that says it has
    // them: with any other its exchange stays the one it always was.
    response.set_header(std::string(net::kBlockMapsHeader), "1");
    response.set_content(encodeList(*files), "application/octet-stream");
  } else {
    replyText(response, 200, std::string(1, static_cast<char>(*verdict)) + "\n");
  }
}

void fetch(UpdateServer& server, const httplib::Request& request, httplib::Response& response) {
  const auto form = parseRawForm(request.body, {"f"});
  const auto field = form.find("f");
  if (field == form.end()) {
    replyText(response, 400, "NO INDEX\n");
    return;
  }
  if (field->second == "-1") {
    if (const std::string id = sessionIdOf(request); !id.empty()) server.sessions().end(id);
    clearSessionCookie(response);
    replyText(response, 200, "BYE\n");
    return;
  }

  withSession(server.sessions(), request, response, [&](const Session& session) {
    const CatalogSnapshot& files = *session.files;
    const auto index = parseIndex(field->second);
    if (!index || *index >= files.size()) {
      replyText(response, 404, "NO SUCH FILE\n");
      return;
    }
    // The file is delivered as it is now, even when it changed since the
    // list was sent: the client writes what it gets without comparing it.
    // nginx would cut the mirror's copy, marker and all, to whatever range
    // the request names, taken or not: such a fetch is sent from here.
    if (server.accel() && !request.has_header("Range")) {
      if (const auto uri = server.accel()->uriOf(files[*index])) return replyFromNginx(response, *uri);
    }
    if (!replyWithFile(response, files[*index].path, request, net::kFetchMarker)) {
      replyText(response, 410, "FILE GONE\n");
    }
  });
}

// Made when the catalog was read, so a request costs a copy of its bytes.
void blockMap(UpdateServer& server, const httplib::Request& request, httplib::Response& response) {
  const auto form = parseRawForm(request.body, {"f"});
  withSession(server.sessions(), request, response, [&](const Session& session) {
    const CatalogSnapshot& files = *session.files;
    const auto field = form.find("f");
    const auto index = field == form.end() ? std::nullopt : parseIndex(field->second);
    const auto map = index && *index < files.size() ? server.catalog().blockMapOf(files[*index]) : nullptr;
    if (!map) {
      replyText(response, 404, "NO MAP\n");
      return;
    }
    response.set_content(*map, "application/octet-stream");
  });
}

}  // namespace

void addUpdateScripts(UpdateServer& server) {
  server.addScript("script/update.php", [&server](const httplib::Request& request, httplib::Response& response) {
    updateCheck(server, request, response);
  });
  server.addScript("script/get.php", [&server](const httplib::Request& request, httplib::Response& response) {
    fetch(server, request, response);
  });
  server.addScript("script/map.php", [&server](const httplib::Request& request, httplib::Response& response) {
    blockMap(server, request, response);
  });
}

}  // namespace server
