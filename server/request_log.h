#pragma once
// The access log: one line per request, written when the request is over,
// so that it can say how many bytes really went out and whether the client
// took the reply whole.
//
//   2026-03-01T12:00:00.123Z 192.0.2.7 1001 POST /script/get.php 200 1048838 5013ms
//   2026-03-01T12:00:09.001Z 192.0.2.7 1001 POST /script/get.php 200 65700 2010ms aborted
//
// time (UTC), client address, serial ("-" until a login or session names
// it), method, path (never the query or the body, which carry passwords and
// tokens), status ("-" when none was sent), bytes sent with the headers,
// duration from the request's first byte to its last byte sent.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace server {

struct RequestRecord {
  std::chrono::system_clock::time_point started;
  std::string address;
  std::string serial;
  std::string method;
  std::string path;
  int status = 0;  // 0: no reply was sent
  size_t bytesSent = 0;
  // The reply's announced body length and what of its body went out.
  size_t bodyLength = 0;
  size_t bodySent = 0;
  std::chrono::milliseconds took{0};
  bool aborted = false;  // the reply (or the request) did not go through whole
};

using RequestSink = std::function<void(const RequestRecord&)>;

std::string formatRequestLine(const RequestRecord& record);
// The lines' time: UTC to the millisecond, "2026-03-01T12:00:00.123Z".
std::string isoTime(std::chrono::system_clock::time_point when);

// Names the device of the request this thread is serving, for its line.
// Scripts call it once they know the serial is a real login's.
void noteRequestSerial(std::string_view serial);

// For the HTTP layer: the record of the request this thread serves, or null.
RequestRecord* currentRequest();
void setCurrentRequest(RequestRecord* record);

}  // namespace server
