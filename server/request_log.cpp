/*
 * Formats the access log line of a request and keeps a per-thread pointer to the record being
 * filled. Code deep in a script can thus name the device through noteRequestSerial() without being
 * handed the record.
 */
#include "server/request_log.h"

#include <ctime>

namespace server {
namespace {

// Not owned: the record must outlive its time as current, until setCurrentRequest() puts another
// or null here.
thread_local RequestRecord* t_current = nullptr;

// A path as it may appear in one log line: no blanks, no control bytes.
std::string printable(std::string_view text) {
  std::string out;
  // Blanks become '?' so that a value cannot add columns: "a b" gives "a?b". Bytes from 0x80 up
  // pass unchanged.
  for (unsigned char c : text.substr(0, 512)) out += (c <= 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  return out.empty() ? "-" : out;
}

}  // namespace

std::string isoTime(std::chrono::system_clock::time_point when) {
  const auto sinceEpoch = when.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
  // The remainder is the part within the second: 12007 ms leaves 7, printed as ".007Z".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
  return std::string(text, length) + fraction;
}

std::string formatRequestLine(const RequestRecord& record) {
  return isoTime(record.started) + " " + printable(record.address) + " " + printable(record.serial) + " " +
         printable(record.method) + " " + printable(record.path) + " " +
         (record.status ? std::to_string(record.status) : std::string("-")) + " " + std::to_string(record.bytesSent) +
         " " + std::to_string(record.took.count()) + "ms" + (record.aborted ? " aborted" : "");
}

void noteRequestSerial(std::string_view serial) {
  // Outside a request there is no record, and the serial is dropped.
  if (t_current) t_current->serial = serial;
}

RequestRecord* currentRequest() { return t_current; }
void setCurrentRequest(RequestRecord* record) { t_current = record; }

}  // namespace server
