// script/logsetdir.php and script/logupload.php.

#include "server/log_scripts.h"

#include <fstream>
#include <string>
#include <system_error>

#include "server/form_body.h"
#include "server/update_server.h"

namespace server {
namespace {

namespace fs = std::filesystem;

// Per-login values in the session: the last announced directory, and whether
// the last announcement was refused.
constexpr const char* kDirKey = "log.dir";
constexpr const char* kDirRefusedKey = "log.dirRefused";

struct Target {
  bool loggedIn = false;
  bool dirRefused = false;
  std::string serial;
  std::string dir;
};

Target targetOf(UpdateServer& server, const httplib::Request& request) {
  Target target;
  const std::string id = sessionIdOf(request);
  if (id.empty()) return target;
  target.loggedIn = server.sessions().use(id, [&](Session& session) {
    target.serial = session.serial;
    target.dirRefused = session.values.count(kDirRefusedKey) != 0;
    if (const auto dir = session.values.find(kDirKey); dir != session.values.end()) target.dir = dir->second;
  });
  return target;
}

void announce(UpdateServer& server, const httplib::Request& request, httplib::Response& response) {
  const std::string id = sessionIdOf(request);
  // The client inserts the value unescaped, so it is taken as it came.
  auto form = parseRawForm(request.body, {"dir"});
  const auto field = form.find("dir");
  const bool good = field != form.end() && logDirectory(field->second).has_value();
  const bool loggedIn = !id.empty() && server.sessions().use(id, [&](Session& session) {
    if (good) {
      session.values[kDirKey] = field->second;
      session.values.erase(kDirRefusedKey);
    } else {
      session.values.erase(kDirKey);
      session.values[kDirRefusedKey] = "1";
    }
  });
  if (!loggedIn) return replyText(response, 403, "NO SESSION\n");
  if (!good) return replyText(response, 400, "BAD DIR\n");
  replyText(response, 200, "OK\n");
}

void upload(UpdateServer& server, const fs::path& store, const httplib::Request& request, httplib::Response& response) {
  const Target target = targetOf(server, request);
  if (!target.loggedIn) return replyText(response, 403, "NO SESSION\n");
  if (target.dirRefused) return replyText(response, 409, "BAD DIR\n");
  if (!request.has_file("file") || !request.has_file("name")) return replyText(response, 400, "NO FILE\n");
  const std::string name = request.get_file_value("name").content;
  if (!isLogName(name)) return replyText(response, 400, "BAD NAME\n");
  // Serials come from the accounts file, but they name a folder all the same.
  if (!isLogName(target.serial)) return replyText(response, 500, "BAD SERIAL\n");
  const auto dir = logDirectory(target.dir);
  if (!dir) return replyText(response, 409, "BAD DIR\n");

  const fs::path folder = store / target.serial / *dir;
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
        upload(server, store, request, response);
      },
      BodyKind::Upload);
}

}  // namespace server
