#include "server/server_options.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>

#include "meridax_version.h"

namespace server {
namespace {

bool parseNumber(const std::string& text, long min, long max, long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value >= min && value <= max;
}

struct TextOption {
  std::string_view name;
  void (*set)(ServerOptions&, const std::string&);
};
constexpr TextOption kTextOptions[] = {
    {"--catalog", [](ServerOptions& o, const std::string& v) { o.settings.catalog = v; }},
    {"--accounts", [](ServerOptions& o, const std::string& v) { o.accountsFile = v; }},
    {"--manifest", [](ServerOptions& o, const std::string& v) { o.settings.manifest = v; }},
    {"--log-dir", [](ServerOptions& o, const std::string& v) { o.logStore = v; }},
    {"--registrations", [](ServerOptions& o, const std::string& v) { o.registrations = v; }},
    {"--mail-dir", [](ServerOptions& o, const std::string& v) { o.mailDir = v; }},
    {"--host", [](ServerOptions& o, const std::string& v) { o.host = v; }},
    {"--client", [](ServerOptions& o, const std::string& v) { o.clientFile = v; }},
    {"--manual", [](ServerOptions& o, const std::string& v) { o.manualFile = v; }},
    {"--store", [](ServerOptions& o, const std::string& v) { o.store = v; }},
    {"--accel-root", [](ServerOptions& o, const std::string& v) { o.settings.accelRoot = v; }},
    {"--accel-mirror", [](ServerOptions& o, const std::string& v) { o.settings.accelMirror = v; }},
    {"--public-url", [](ServerOptions& o, const std::string& v) { o.settings.publicUrl = v; }},
    {"--config", [](ServerOptions& o, const std::string& v) { o.configFile = v; }},
};

struct FlagOption {
  std::string_view name;
  void (*set)(ServerOptions&, bool);
};
constexpr FlagOption kFlagOptions[] = {
    {"--trust-host-header", [](ServerOptions& o, bool on) { o.settings.trustHostHeader = on; }},
};

struct NumberOption {
  std::string_view name;
  long min;
  long max;
  std::string_view unit;  // what the number counts, named when a value is refused
  void (*set)(ServerOptions&, long);
};
constexpr NumberOption kNumberOptions[] = {
    {"--client-version", 1, 999999999, {}, [](ServerOptions& o, long n) { o.clientVersion = n; }},
    {"--port", 0, 65535, {}, [](ServerOptions& o, long n) { o.port = static_cast<int>(n); }},
    {"--sessions-per-serial",
     1,
     1000,
     {},
     [](ServerOptions& o, long n) { o.settings.sessionsPerSerial = static_cast<size_t>(n); }},
    {"--workers", 1, 1024, {}, [](ServerOptions& o, long n) { o.settings.limits.workers = static_cast<size_t>(n); }},
    {"--request-time", 1, 3600, "seconds",
     [](ServerOptions& o, long n) { o.settings.limits.arrivalLimit = std::chrono::seconds(n); }},
    {"--log-upload-max", 1024, 1L << 30, "bytes",
     [](ServerOptions& o, long n) { o.settings.limits.uploadBodyMax = static_cast<size_t>(n); }},
    {"--session-idle", 1, 7L * 24 * 3600, "seconds",
     [](ServerOptions& o, long n) { o.settings.sessionIdleLimit = std::chrono::seconds(n); }},
    {"--registrations-per-hour",
     1,
     1000,
     {},
     [](ServerOptions& o, long n) { o.settings.registrationsPerHour = static_cast<size_t>(n); }},
    {"--drain-time", 0, 3600, "seconds", [](ServerOptions& o, long n) { o.drainTime = std::chrono::seconds(n); }},
};

std::string numberWanted(const NumberOption& option) {
  return std::string(option.name) + " needs a number" + (option.unit.empty() ? "" : " of " + std::string(option.unit)) +
         " from " + std::to_string(option.min) + " to " + std::to_string(option.max);
}

// A public URL: http or https, a host, nothing that could end the line it
// is sent in; with its trailing "/".
bool takePublicUrl(std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  const size_t host = url.find("://") + 3;
  if (url.size() <= host || url[host] == '/') return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\') return false;
  }
  if (url.find_first_of("?#") != std::string::npos) return false;
  if (!url.ends_with('/')) url += '/';
  return true;
}

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The configuration file as command-line arguments, in its order.
bool configArguments(const std::filesystem::path& file, std::vector<std::string>& args, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read config " + file.string();
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    const size_t equals = text.find('=');
    const std::string key = equals == std::string::npos ? std::string() : trimmed(text.substr(0, equals));
    const std::string value = equals == std::string::npos ? std::string() : trimmed(text.substr(equals + 1));
    const std::string option = "--" + key;
    const auto where = [&] { return file.string() + " line " + std::to_string(number) + ": "; };
    if (key.empty() || key == "config") {
      error = where() + "expected key = value";
      return false;
    }
    if (const auto flag = std::ranges::find(kFlagOptions, option, &FlagOption::name);
        flag != std::ranges::end(kFlagOptions)) {
      if (value != "true" && value != "false") {
        error = where() + key + " is true or false";
        return false;
      }
      args.push_back(value == "true" ? option : "--no-" + key);
      continue;
    }
    args.push_back(option);
    args.push_back(value);
  }
  return true;
}

}  // namespace

std::string versionText() { return MERIDAX_VERSION_LINE("meridax-server"); }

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
         "  --store FILE|URI       the database of accounts and registrations: a SQLite\n"
         "                         file, or postgresql://... for one several instances share\n"
         "                         (default meridax-state.db)\n"
         "  --accel-root PREFIX    fetched files are sent by nginx from its internal\n"
         "                         location PREFIX (/.../) through X-Accel-Redirect\n"
         "  --accel-mirror DIR     the folder that location serves, written by the server\n"
         "  --registrations-per-hour N\n"
         "                         registrations one device may send in an hour (default 5)\n"
         "  --public-url URL       the base of every link handed out (manual, client, mail),\n"
         "                         e.g. https://update.example.com/ behind a proxy\n"
         "                         (default: the address listened on)\n"
         "  --trust-host-header    without --public-url, links name the request's Host\n"
         "                         (only behind a proxy that sets it)\n"
         "  --drain-time SECONDS   on SIGTERM, how long transfers may go on (default 30)\n"
         "  --config FILE          options as key = value lines; the command line wins\n"
         "  --version              the version\n"
         "  --help                 this text\n"
         "\n"
         "Prints the base URL it listens on to stdout, one line per request to stderr.\n"
         "SIGHUP reads the accounts, the catalog and the client release again.\n";
}

ParseResult parseOptions(const std::vector<std::string>& commandLine, ServerOptions& options, std::string& error) {
  std::vector<std::string> args;
  for (size_t i = 0; i < commandLine.size(); ++i) {
    if (commandLine[i] == "--help" || commandLine[i] == "-h") return ParseResult::Help;
    if (commandLine[i] == "--version") return ParseResult::Version;
    if (commandLine[i] == "--config" && i + 1 < commandLine.size() && !commandLine[i + 1].empty() &&
        !configArguments(commandLine[i + 1], args, error)) {
      return ParseResult::Error;
    }
  }
  args.insert(args.end(), commandLine.begin(), commandLine.end());

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto flag = std::ranges::find_if(kFlagOptions, [&](const FlagOption& option) {
      return arg == option.name || arg == "--no-" + std::string(option.name.substr(2));
    });
    if (flag != std::ranges::end(kFlagOptions)) {
      flag->set(options, arg == flag->name);
      continue;
    }

    const auto text = std::ranges::find(kTextOptions, arg, &TextOption::name);
    const auto number = std::ranges::find(kNumberOptions, arg, &NumberOption::name);
    if (text == std::ranges::end(kTextOptions) && number == std::ranges::end(kNumberOptions)) {
      error = "unknown option " + arg;
      return ParseResult::Error;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      error = arg + " needs a value";
      return ParseResult::Error;
    }
    const std::string& value = args[++i];
    if (text != std::ranges::end(kTextOptions)) {
      text->set(options, value);
      continue;
    }
    long parsed = 0;
    if (!parseNumber(value, number->min, number->max, parsed)) {
      error = numberWanted(*number);
      return ParseResult::Error;
    }
    number->set(options, parsed);
  }
  if (options.settings.catalog.empty() || options.accountsFile.empty()) {
    error = "--catalog and --accounts are required";
    return ParseResult::Error;
  }
  if (options.clientFile.empty() != (options.clientVersion == 0)) {
    error = "--client and --client-version go together";
    return ParseResult::Error;
  }
  const std::string& accel = options.settings.accelRoot;
  if (accel.empty() != options.settings.accelMirror.empty() ||
      (!accel.empty() &&
       (accel.front() != '/' || accel.back() != '/' || accel.find_first_of(" \t?#%") != std::string::npos))) {
    error = "--accel-root /PREFIX/ and --accel-mirror DIR go together";
    return ParseResult::Error;
  }
  if (!options.settings.publicUrl.empty() && !takePublicUrl(options.settings.publicUrl)) {
    error = "--public-url needs an http:// or https:// address without blanks, query or fragment";
    return ParseResult::Error;
  }
  return ParseResult::Run;
}

}  // namespace server
