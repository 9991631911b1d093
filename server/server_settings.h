#pragma once
// What an UpdateServer is made of: where its files are, who may log in, how
// long logins last, what a request may cost, and where its lines go.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "server/accounts.h"
#include "server/request_limits.h"
#include "server/session_store.h"
#include "server/store.h"

namespace server {

using LineSink = std::function<void(const std::string&)>;

// One line on stderr, written in one call so that lines of different request
// threads never interleave.
void writeStderrLine(const std::string& line);

struct ServerSettings {
  std::filesystem::path catalog;
  std::filesystem::path manifest;  // empty: the catalog root's ".meridax-manifest"
  // Where accounts and registrations live; none: a database in memory,
  // gone with the server.
  std::shared_ptr<Store> store;
  // Read into the store when the server is made.
  Accounts accounts;
  // The base of every link the server hands out (manual, client, mail),
  // with its trailing "/"; empty: the address the server listens on, or,
  // with trustHostHeader, the plain host:port the request's Host header
  // names (only behind a proxy that sets it).
  std::string publicUrl;
  bool trustHostHeader = false;
  // The base of the client release and manual links (download_url.h), with
  // its trailing "/"; empty: made from the public URL.
  std::string downloadUrl;
  // Registrations one serial may send in any hour.
  size_t registrationsPerHour = 5;
  std::chrono::seconds sessionIdleLimit{std::chrono::minutes(30)};
  size_t sessionCapacity = 4096;
  size_t sessionsPerSerial = SessionStore::kDefaultPerSerial;
  RequestLimits limits;
  // Fetched files sent by nginx (accel_mirror.h): the internal location's
  // URI prefix and the folder it serves; both empty: the server sends them.
  std::string accelRoot;
  std::filesystem::path accelMirror;
  LineSink warn = writeStderrLine;        // catalog and manifest problems
  LineSink requestLog = writeStderrLine;  // one line per request, request_log.h
  // Failed logins of one serial in any 10 minutes (kLoginFailureWindow),
  // after which its logins are refused until the oldest is 10 minutes old.
  size_t loginFailuresPer10Min = 10;
};

}  // namespace server
