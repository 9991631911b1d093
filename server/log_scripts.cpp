// script/logsetdir.php and script/logupload.php.

#include "server/log_scripts.h"

#include <fstream>
#include <string>
#include <system_error>

#include "server/form_body.h"
#include "server/replies.h"
#include "server/update_server.h"

namespace server {
namespace {

namespace fs = std::filesystem;

// Per-login values in the session: the last announced directory, and whether
// the last announcement was refused.
constexpr const char* kDirKey = "log.dir";
constexpr const char* kDirRefusedKey = "log.dirRefused";

// The announced directory of a login; "" (the serial's folder) before the
// first announcement.
std::string announcedDir(const Session& session) {
  const auto dir = session.values.find(kDirKey);
  return dir == session.values.end() ? std::string() : dir->second;
}

void announce(UpdateServer& server, const httplib::Request& request, httplib::Response& response) {
  // The client inserts the value unescaped, so it is taken as it came.
  auto form = parseRawForm(request.body, {"dir"});
  const auto field = form.find("dir");
  const bool good = field != form.end() && logDirectory(field->second).has_value();
  const auto record = [&](Session& session) {
    if (good) {
      session.values[kDirKey] = field->second;
      session.values.erase(kDirRefusedKey);
    } else {
      session.values.erase(kDirKey);
      session.values[kDirRefusedKey] = "1";
    }
  };
  withSession(
      server.sessions(), request, response,
      [&](const Session&) {
        if (!good) return replyText(response, 400, "BAD DIR\n");
        replyText(response, 200, "OK\n");
      },
      record);
}

void upload(const fs::path& store, const Session& session, const httplib::Request& request,
            httplib::Response& response) {
  if (session.values.count(kDirRefusedKey) != 0) return replyText(response, 409, "BAD DIR\n");
  if (!request.has_file("file") || !request.has_file("name")) return replyText(response, 400, "NO FILE\n");
  const std::string name = request.get_file_value("name").content;
  if (!isLogName(name)) return replyText(response, 400, "BAD NAME\n");
  // Serials come from the accounts file, but they name a folder all the same.
  if (!isLogName(session.serial)) return replyText(response, 500, "BAD SERIAL\n");
  const auto dir = logDirectory(announcedDir(session));
  if (!dir) return replyText(response, 409, "BAD DIR\n");

  const fs::path folder = store / session.serial / *dir;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return replyText(response, 500, "CANNOT STORE\n");
  // A file sent again after a failed run replaces the copy of that run.
  const std::string& content = request.get_file_value("file").content;
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) return replyText(response, 500, "CANNOT STORE\n");
  replyText(response, 200, "OK\n");
}

}  // namespace

bool isLogName(std::string_view name) {
  if (name.empty() || name.size() > kLogTextMaxBytes || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::optional<fs::path> logDirectory(std::string_view value) {
  if (value.size() > kLogTextMaxBytes) return std::nullopt;
  fs::path path;
  if (value.empty()) return path;
  size_t start = 0;
  while (true) {
    const size_t end = value.find('/', start);
    const std::string_view component = value.substr(start, end - start);
    if (!isLogName(component)) return std::nullopt;
    path /= std::string(component);
    if (end == std::string_view::npos) return path;
    start = end + 1;
  }
}

void addLogScripts(UpdateServer& server, fs::path store) {
  server.addScript("script/logsetdir.php", [&server](const httplib::Request& request, httplib::Response& response) {
    announce(server, request, response);
  });
  server.addScript(
      "script/logupload.php",
      [&server, store = std::move(store)](const httplib::Request& request, httplib::Response& response) {
        withSession(server.sessions(), request, response,
                    [&](const Session& session) { upload(store, session, request, response); });
      },
      BodyKind::Upload);
}

}  // namespace server
