#include "server/server_options.h"

#include <charconv>

namespace server {
namespace {

bool parseNumber(const std::string& text, long min, long max, long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value >= min && value <= max;
}

}  // namespace

std::string usageText() {
  return "usage: meridax-server --catalog DIR --accounts FILE [options]\n"
         "\n"
         "Serves the MERIDAX update protocol: script/update.php and script/get.php.\n"
         "\n"
         "  --catalog DIR          files to offer; every regular file below DIR is listed\n"
         "  --accounts FILE        devices allowed to log in, lines <serial>:<password>\n"
         "  --manifest FILE        revision tags and check modes\n"
         "                         (default: DIR/.meridax-manifest when it exists)\n"
         "  --log-dir DIR          where uploaded device logs are kept (default meridax-logs)\n"
         "  --registrations FILE   registrations and open confirmation links (default meridax-registrations)\n"
         "  --mail-dir DIR         where confirmation messages are written (default meridax-mail)\n"
         "  --host HOST            address to listen on (default 127.0.0.1)\n"
         "  --port PORT            port to listen on, 0 for any free one (default 8731)\n"
         "  --session-idle SECONDS sessions end after this much idle time (default 1800)\n"
         "  --client FILE          a signed client release, offered for download\n"
         "  --client-version N     its version: a good login posting a lower clientversion\n"
         "                         is answered 'C' with the address of FILE\n"
         "  --manual FILE          the user manual PDF, offered through script/manual.php\n"
         "  --sessions-per-serial N live logins kept per device; a new one ends the oldest\n"
         "                         (default 4)\n"
         "  --workers N            requests served at once (default 64)\n"
         "  --request-time SECONDS a request must arrive whole within this time (default 120)\n"
         "  --log-upload-max BYTES largest log upload taken (default 8388608)\n"
         "  --help                 this text\n"
         "\n"
         "Prints the base URL it listens on to stdout, one line per request to stderr.\n";
}

ParseResult parseOptions(const std::vector<std::string>& args, ServerOptions& options, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return ParseResult::Help;

    const bool takesValue = arg == "--catalog" || arg == "--accounts" || arg == "--manifest" || arg == "--log-dir" ||
                            arg == "--registrations" || arg == "--mail-dir" || arg == "--host" || arg == "--port" ||
                            arg == "--session-idle" || arg == "--sessions-per-serial" || arg == "--workers" ||
                            arg == "--request-time" || arg == "--log-upload-max" || arg == "--client" ||
                            arg == "--client-version" || arg == "--manual";
    if (!takesValue) {
      error = "unknown option " + arg;
      return ParseResult::Error;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      error = arg + " needs a value";
      return ParseResult::Error;
    }
    const std::string& value = args[++i];
    long number = 0;
    if (arg == "--catalog") {
      options.catalog = value;
    } else if (arg == "--accounts") {
      options.accounts = value;
    } else if (arg == "--manifest") {
      options.manifest = value;
    } else if (arg == "--log-dir") {
      options.logStore = value;
    } else if (arg == "--registrations") {
      options.registrations = value;
    } else if (arg == "--mail-dir") {
      options.mailDir = value;
    } else if (arg == "--manual") {
      options.manualFile = value;
    } else if (arg == "--client") {
      options.clientFile = value;
    } else if (arg == "--client-version") {
      if (!parseNumber(value, 1, 999999999, number)) {
        error = "--client-version needs a number from 1 to 999999999";
        return ParseResult::Error;
      }
      options.clientVersion = number;
    } else if (arg == "--host") {
      options.host = value;
    } else if (arg == "--port") {
      if (!parseNumber(value, 0, 65535, number)) {
        error = "--port needs a number from 0 to 65535";
        return ParseResult::Error;
      }
      options.port = static_cast<int>(number);
    } else if (arg == "--sessions-per-serial") {
      if (!parseNumber(value, 1, 1000, number)) {
        error = "--sessions-per-serial needs a number from 1 to 1000";
        return ParseResult::Error;
      }
      options.sessionsPerSerial = static_cast<size_t>(number);
    } else if (arg == "--workers") {
      if (!parseNumber(value, 1, 1024, number)) {
        error = "--workers needs a number from 1 to 1024";
        return ParseResult::Error;
      }
      options.workers = static_cast<size_t>(number);
    } else if (arg == "--request-time") {
      if (!parseNumber(value, 1, 3600, number)) {
        error = "--request-time needs a number of seconds from 1 to 3600";
        return ParseResult::Error;
      }
      options.requestTime = std::chrono::seconds(number);
    } else if (arg == "--log-upload-max") {
      if (!parseNumber(value, 1024, 1L << 30, number)) {
        error = "--log-upload-max needs a number of bytes from 1024 to 1073741824";
        return ParseResult::Error;
      }
      options.logUploadMax = static_cast<size_t>(number);
    } else {
      if (!parseNumber(value, 1, 7L * 24 * 3600, number)) {
        error = "--session-idle needs a number of seconds from 1 to 604800";
        return ParseResult::Error;
      }
      options.sessionIdleLimit = std::chrono::seconds(number);
    }
  }
  if (options.catalog.empty() || options.accounts.empty()) {
    error = "--catalog and --accounts are required";
    return ParseResult::Error;
  }
  if (options.clientFile.empty() != (options.clientVersion == 0)) {
    error = "--client and --client-version go together";
    return ParseResult::Error;
  }
  return ParseResult::Run;
}

}  // namespace server
