/*
 * Turns the server's command line, and the configuration files it names, into a filled
 * ServerOptions or an error text. File lines are rewritten as command-line arguments and queued
 * ahead of the real ones, so one loop in parseOptions handles both and a later value overwrites an
 * earlier one. That loop looks arguments up in three constexpr tables (flags, texts, numbers),
 * whose entries carry a setter and, where needed, a check or bounds. What was taken is also
 * recorded in `given`, which changedOnlyByRestart compares between two parses to find settings a
 * reload does not apply.
 */
#include "server/server_options.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "meridax_version.h"
#include "platform/whole_number.h"
#include "server/client_address.h"
#include "server/download_url.h"

namespace server {
namespace {

// A public URL: http or https, a host, nothing that could end the line it
// is sent in; with its trailing "/".
bool takePublicUrl(std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  const size_t host = url.find("://") + 3;
  if (url.size() <= host || url[host] == '/') return false;
  for (unsigned char c : url) {
    // The two ranges cover control characters, the space, DEL and every non-ASCII byte, so an
    // international host name has to be given in its ASCII form.
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\') return false;
  }
  // Links are made by appending to this base; after a "?" or "#" the appended text would land in
  // the query or fragment instead of the path.
  if (url.find_first_of("?#") != std::string::npos) return false;
  if (!url.ends_with('/')) url += '/';
  return true;
}

// The checks of a text option's value: what is wrong with it, named as
// `name`, or empty after making it what the server uses.
std::string publicUrlProblem(std::string_view name, std::string& value) {
  // On success `value` has been rewritten in place, and the caller stores that form, not the typed
  // one.
  if (takePublicUrl(value)) return {};
  return std::string(name) + " needs an http:// or https:// address without blanks, query or fragment";
}

// The general URL check goes first, so downloadUrlProblem gets a value that already has a host and
// its trailing "/".
std::string downloadUrlProblemOf(std::string_view name, std::string& value) {
  if (const std::string problem = publicUrlProblem(name, value); !problem.empty()) return problem;
  return downloadUrlProblem(value);
}

// "credential:NAME" is the file NAME in the folder where systemd puts the
// unit's credentials (LoadCredential=), so the file itself may stay
// readable by root only.
std::string credentialProblem(std::string_view name, std::string& value) {
  constexpr std::string_view kCredential = "credential:";
  // A value without the prefix is an ordinary path and passes unchanged.
  if (!value.starts_with(kCredential)) return {};
  const std::string credential = value.substr(kCredential.size());
  // The name must be a single path component, because it is joined to the folder below: a "/" or
  // ".." could lead out of that folder.
  if (credential.empty() || credential == "." || credential == ".." || credential.find('/') != std::string::npos) {
    return std::string(name) + " " + value + ": a credential is named by a plain file name";
  }
  const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
  // A variable that is set but empty counts as unset; otherwise the joined path would be relative
  // to the working directory.
  if (!folder || !*folder) {
    return std::string(name) + " " + value +
           ": $CREDENTIALS_DIRECTORY is not set (systemd sets it for a unit with LoadCredential=)";
  }
  // With the folder /run/credentials/demo, "credential:accounts" becomes
  // "/run/credentials/demo/accounts". Whether that file exists is not checked here.
  value = (std::filesystem::path(folder) / credential).string();
  return {};
}

// An option that takes a text value. The setters are lambdas without captures, so they convert to
// plain function pointers and the table can be constexpr. `problem` may rewrite the value, and it
// runs before `set`.
struct TextOption {
  std::string_view name;
  void (*set)(ServerOptions&, const std::string&);
  // What is wrong with a value (see publicUrlProblem); none: any value.
  std::string (*problem)(std::string_view name, std::string& value) = nullptr;
};
// Adding a row is enough for the option to work both on the command line and as a file key; the
// usage text has to be extended by hand. Most setters assign, so the last value given wins, while
// --trusted-proxy passes its value on to addTrustedProxies together with the existing list.
constexpr TextOption kTextOptions[] = {
    {"--catalog", [](ServerOptions& o, const std::string& v) { o.settings.catalog = v; }},
    {"--accounts", [](ServerOptions& o, const std::string& v) { o.accountsFile = v; }, credentialProblem},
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
    {"--public-url", [](ServerOptions& o, const std::string& v) { o.settings.publicUrl = v; }, publicUrlProblem},
    {"--config", [](ServerOptions& o, const std::string& v) { o.configFile = v; }},
    {"--download-url", [](ServerOptions& o, const std::string& v) { o.settings.downloadUrl = v; },
     downloadUrlProblemOf},
    {"--trusted-proxy",
     [](ServerOptions& o, const std::string& v) { addTrustedProxies(o.settings.limits.trustedProxies, v); }},
};

// An option that stands alone, without a value. It is switched off by its "--no-" form, which the
// parser derives from `name`, so the table holds the positive name only.
struct FlagOption {
  std::string_view name;
  void (*set)(ServerOptions&, bool);
};
constexpr FlagOption kFlagOptions[] = {
    {"--trust-host-header", [](ServerOptions& o, bool on) { o.settings.trustHostHeader = on; }},
};

// An option that takes a whole number. `min` and `max` are both handed to the parser and quoted in
// the refusal, so the two cannot drift apart.
struct NumberOption {
  std::string_view name;
  long min;
  long max;
  std::string_view unit;  // what the number counts, named when a value is refused
  void (*set)(ServerOptions&, long);
};
// No minimum is negative, which keeps the casts to size_t from wrapping. --client-version starts
// at 1 because parseOptions reads a clientVersion of 0 as "not given".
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
    {"--header-time", 1, 3600, "seconds",
     [](ServerOptions& o, long n) { o.settings.limits.headerTime = std::chrono::seconds(n); }},
    {"--connections-per-address",
     1,
     100000,
     {},
     [](ServerOptions& o, long n) { o.settings.limits.connectionsPerAddress = static_cast<size_t>(n); }},
    {"--connections-max",
     1,
     1000000,
     {},
     [](ServerOptions& o, long n) { o.settings.limits.connectionsMax = static_cast<size_t>(n); }},
    {"--login-failures-per-10min",
     1,
     100000,
     {},
     [](ServerOptions& o, long n) { o.settings.loginFailuresPer10Min = static_cast<size_t>(n); }},
};

// One argument and where it came from: "FILE line N: " for a configuration
// file's, empty for the command line's.
struct Argument {
  std::string text;
  std::string where;
};

// An option as the operator wrote it: "--port" on the command line, "port"
// as a key of the file.
std::string spelled(std::string_view option, const std::string& where) {
  // A non-empty `where` marks an argument from a file. Cutting two characters relies on the name
  // starting with "--", as the table names do.
  return std::string(where.empty() ? option : option.substr(2));
}

// For --header-time this gives "--header-time needs a number of seconds from 1 to 3600"; for
// --port, which has no unit, "--port needs a number from 0 to 65535".
std::string numberWanted(const NumberOption& option, const std::string& where) {
  return spelled(option.name, where) + " needs a number" +
         (option.unit.empty() ? "" : " of " + std::string(option.unit)) + " from " + std::to_string(option.min) +
         " to " + std::to_string(option.max);
}

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // "\r" is cut at the end only, for files with CRLF line ends, since std::getline may leave it
  // there. For a line that is just "\r", `first` is 0 and `last` is npos, so the length wraps to 0
  // and the result is empty.
  const size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// Flags are left out because configArguments deals with them before it asks. --help, --version and
// --check-config are in no table, so they are refused as file keys.
bool known(const std::string& option) {
  return std::ranges::find(kTextOptions, option, &TextOption::name) != std::ranges::end(kTextOptions) ||
         std::ranges::find(kNumberOptions, option, &NumberOption::name) != std::ranges::end(kNumberOptions);
}

// The configuration file as arguments, in its order, each knowing its line.
bool configArguments(const std::filesystem::path& file, std::vector<Argument>& args, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read config " + file.string();
    return false;
  }
  std::string line;
  // The number advances on skipped lines too, so it matches what an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = trimmed(line);
    // "#" starts a comment only at the front of a line; after a value it is part of that value.
    if (text.empty() || text.front() == '#') continue;
    const size_t equals = text.find('=');
    const std::string key = equals == std::string::npos ? std::string() : trimmed(text.substr(0, equals));
    const std::string value = equals == std::string::npos ? std::string() : trimmed(text.substr(equals + 1));
    const std::string option = "--" + key;
    const std::string where = file.string() + " line " + std::to_string(number) + ": ";
    // Refusing "config" keeps a file from naming another one, so reading never nests.
    if (key.empty() || key == "config") {
      error = where + "expected key = value";
      return false;
    }
    // A flag takes no value on the command line, so its true or false is folded into a single
    // argument: "trust-host-header = false" becomes "--no-trust-host-header".
    if (const auto flag = std::ranges::find(kFlagOptions, option, &FlagOption::name);
        flag != std::ranges::end(kFlagOptions)) {
      if (value != "true" && value != "false") {
        error = where + key + " is true or false";
        return false;
      }
      args.push_back({value == "true" ? option : "--no-" + key, where});
      continue;
    }
    // Checking the key here lets the error name the line, and means the option names queued from a
    // file are known to parseOptions.
    if (!known(option)) {
      error = where + "unknown key \"" + key + "\"";
      return false;
    }
    // Name and value are pushed as a pair, which the parsing loop consumes together. An empty
    // value, as in "port =", is let through and refused there as "needs a value".
    args.push_back({option, where});
    args.push_back({value, where});
  }
  return true;
}

// What a reload takes from the options; the rest is read once, at start.
constexpr std::string_view kReloaded[] = {"--accounts", "--client", "--client-version"};

}  // namespace

// Compares what was given, not the resulting settings: an option present on one side only counts
// as changed even if its value equals the default. Adding "--port 8731" to a run that relied on
// that default therefore reports "port".
std::vector<std::string> changedOnlyByRestart(const ServerOptions& running, const ServerOptions& reloaded) {
  std::vector<std::string> changed;
  const auto valueIn = [](const ServerOptions& options, const std::string& name) {
    const auto found = options.given.find(name);
    return found == options.given.end() ? std::optional<std::string>() : found->second;
  };
  // The union of both sides catches options that were added as well as removed; the set also drops
  // duplicates and gives the result a sorted order.
  std::set<std::string> names;
  for (const auto& [name, value] : running.given) names.insert(name);
  for (const auto& [name, value] : reloaded.given) names.insert(name);
  for (const std::string& name : names) {
    if (std::ranges::find(kReloaded, name) != std::ranges::end(kReloaded)) continue;
    if (valueIn(running, name) != valueIn(reloaded, name)) changed.push_back(name.substr(2));
  }
  return changed;
}

std::string versionText() { return MERIDAX_VERSION_LINE("meridax-server"); }

// The defaults in this text are typed by hand and repeat the initializers of ServerOptions and
// ServerSettings; 1800 for --session-idle, for instance, is the 30 minutes of sessionIdleLimit.
// Change both together.
std::string usageText() {
  return "usage: meridax-server --catalog DIR --accounts FILE [options]\n"
         "\n"
         "Serves the MERIDAX update protocol: script/update.php and script/get.php.\n"
         "\n"
         "  --catalog DIR          files to offer; every regular file below DIR is listed\n"
         "  --accounts FILE        devices allowed to log in, lines <serial>:<password>;\n"
         "                         credential:NAME reads NAME in $CREDENTIALS_DIRECTORY\n"
         "                         (a systemd unit's LoadCredential=)\n"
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
         "  --public-url URL       the base of the links handed out (the mail's, and the\n"
         "                         default of --download-url), e.g. https://update.example.com/\n"
         "                         behind a proxy (default: the address listened on)\n"
         "  --download-url URL     the base of the client release and manual links; http://\n"
         "                         only, as devices take no other (default: --public-url as\n"
         "                         http:// on port 80, or an http:// public URL as it is)\n"
         "  --trust-host-header    without --public-url, links name the request's Host\n"
         "                         (only behind a proxy that sets it)\n"
         "  --drain-time SECONDS   on SIGTERM, how long transfers may go on (default 30)\n"
         "  --header-time SECONDS  a request's line and headers must arrive within this time\n"
         "                         (default 10)\n"
         "  --connections-per-address N\n"
         "                         open connections from one address, a trusted proxy's\n"
         "                         not counted (default 16)\n"
         "  --connections-max N    open connections in all; at the cap the longest idle one\n"
         "                         closes for a new one (default 1000)\n"
         "  --login-failures-per-10min N\n"
         "                         wrong passwords of one serial in any 10 minutes, after\n"
         "                         which its logins are refused until they age (default 10)\n"
         "  --trusted-proxy ADDR   a proxy whose X-Forwarded-For names the client in the log;\n"
         "                         repeatable, or addresses separated by commas (default none)\n"
         "  --config FILE          options as key = value lines; the command line wins\n"
         "  --check-config         read the options, accounts, catalog, store, release and\n"
         "                         manual, say what would be served, exit 0 or 1; no listening\n"
         "  --version              the version\n"
         "  --help                 this text\n"
         "\n"
         "Prints the base URL it listens on to stdout, one line per request to stderr.\n"
         "SIGHUP reads the accounts (an empty or unreadable file keeps the old ones),\n"
         "the catalog and the client release (added, replaced or withdrawn) again.\n";
}

ParseResult parseOptions(const std::vector<std::string>& commandLine, ServerOptions& options, std::string& error) {
  std::vector<Argument> args;
  // This pass comes before any file is read, so --help and --version answer even when the
  // configuration is broken or required options are absent.
  for (const std::string& arg : commandLine) {
    if (arg == "--help" || arg == "-h") return ParseResult::Help;
    if (arg == "--version") return ParseResult::Version;
    if (arg == "--check-config") options.checkConfig = true;
  }
  // Files are read in the order they are named, and their arguments go in first. A --config
  // without a value is passed over here and reported by the main loop.
  for (size_t i = 0; i < commandLine.size(); ++i) {
    if (commandLine[i] == "--config" && i + 1 < commandLine.size() && !commandLine[i + 1].empty() &&
        !configArguments(commandLine[i + 1], args, error)) {
      return ParseResult::Error;
    }
  }
  for (const std::string& arg : commandLine) {
    // --check-config was handled above and is in no table, so leaving it in would make it an
    // unknown option. --config itself stays, because its setter records the path.
    if (arg != "--check-config") args.push_back({arg, {}});
  }

  // Where the value in effect of each option came from, for the checks of
  // options together.
  std::map<std::string_view, std::string> whereOf;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto& [arg, where] = args[i];
    // Both forms are recorded under the positive name: "--no-trust-host-header" sets
    // given["--trust-host-header"] to "false", so two parses can be compared by one key.
    const auto flag = std::ranges::find_if(kFlagOptions, [&](const FlagOption& option) {
      return arg == option.name || arg == "--no-" + std::string(option.name.substr(2));
    });
    if (flag != std::ranges::end(kFlagOptions)) {
      flag->set(options, arg == flag->name);
      options.given[std::string(flag->name)] = arg == flag->name ? "true" : "false";
      continue;
    }

    const auto text = std::ranges::find(kTextOptions, arg, &TextOption::name);
    const auto number = std::ranges::find(kNumberOptions, arg, &NumberOption::name);
    // No `where` is needed in this error: keys from a file were checked when it was read, so only
    // the command line gets here.
    if (text == std::ranges::end(kTextOptions) && number == std::ranges::end(kNumberOptions)) {
      error = "unknown option " + arg;
      return ParseResult::Error;
    }
    // An empty value counts as none, so no text setter ever receives an empty string.
    if (i + 1 >= args.size() || args[i + 1].text.empty()) {
      error = where + spelled(arg, where) + " needs a value";
      return ParseResult::Error;
    }
    // The value is copied because a check may rewrite it. The increment skips it as an option;
    // `arg` and `where` still refer to the option's own entry, as `args` does not change during
    // the loop.
    std::string value = args[++i].text;
    if (text != std::ranges::end(kTextOptions)) {
      if (text->problem) {
        if (const std::string problem = text->problem(spelled(arg, where), value); !problem.empty()) {
          error = where + problem;
          return ParseResult::Error;
        }
      }
      // Setter and record both get the checked form, so a public URL typed with or without its
      // trailing "/" does not count as changed on a reload.
      text->set(options, value);
      options.given[arg] = value;
      whereOf[text->name] = where;
      continue;
    }
    long parsed = 0;
    if (!platform::parseWholeNumber(value, number->min, number->max, parsed)) {
      error = where + numberWanted(*number, where);
      return ParseResult::Error;
    }
    number->set(options, parsed);
    options.given[arg] = std::to_string(parsed);
    whereOf[number->name] = where;
  }
  // Checked only after all arguments are in, since either option may come from a file or the
  // command line.
  if (options.settings.catalog.empty() || options.accountsFile.empty()) {
    error = "--catalog and --accounts are required";
    return ParseResult::Error;
  }
  if (options.clientFile.empty() != (options.clientVersion == 0)) {
    const std::string& where = whereOf[options.clientFile.empty() ? "--client-version" : "--client"];
    error = where + spelled("--client", where) + " and " + spelled("--client-version", where) + " go together";
    return ParseResult::Error;
  }
  const std::string& accel = options.settings.accelRoot;
  // Both or neither must be set, and the prefix must start and end with "/": "/files/" passes,
  // "/files" does not. The emptiness test must precede front() and back(), which are undefined on
  // an empty string.
  if (accel.empty() != options.settings.accelMirror.empty() ||
      (!accel.empty() &&
       (accel.front() != '/' || accel.back() != '/' || accel.find_first_of(" \t?#%") != std::string::npos))) {
    error = "--accel-root /PREFIX/ and --accel-mirror DIR go together";
    return ParseResult::Error;
  }
  return ParseResult::Run;
}

}  // namespace server
