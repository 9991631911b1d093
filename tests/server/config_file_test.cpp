// What an operator's configuration file can get wrong, each refusal naming
// the file and the line; and accounts handed over by systemd as a
// credential.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "server/server_options.h"
#include "server/text_lines.h"
#include "server_test_files.h"

namespace server {
namespace {

using server_test::ScratchDir;

// Sets $CREDENTIALS_DIRECTORY (or unsets it, for null) for one test, and
// puts back what was there.
class CredentialsFolder {
 public:
  // The value is copied into a string, since the pointer getenv returns may no longer hold after a
  // later setenv. An unset variable leaves m_saved without a value.
  CredentialsFolder() {
    if (const char* value = std::getenv(kName)) m_saved = value;
  }
  // A null goes to set() when the variable was unset at first, so it ends up unset again and not
  // set to an empty text.
  ~CredentialsFolder() { set(m_saved ? m_saved->c_str() : nullptr); }
  // A copy would hold the same saved value and put it back at its own end, perhaps in the middle
  // of a test.
  CredentialsFolder(const CredentialsFolder&) = delete;
  CredentialsFolder& operator=(const CredentialsFolder&) = delete;

  // Const because it changes the process's environment and not this object; the saved value stays
  // the one found at construction, however often a test calls this.
  void set(const char* folder) const {
    if (folder) {
      ::setenv(kName, folder, 1);
    } else {
      ::unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "CREDENTIALS_DIRECTORY";
  // No value means the variable was not set, which differs from being set to an empty text.
  std::optional<std::string> m_saved;
};

TEST(ConfigFile, ARefusedLineIsNamedByFileAndLine) {
  ScratchDir scratch;
  const std::string file = (scratch.root() / "server.conf").string();
  struct Case {
    const char* lines;  // after "catalog = c" and "accounts = a"
    std::string error;  // after "FILE line "
  };
  const Case cases[] = {
      {"# a comment\nprot = 8731\n", "4: unknown key \"prot\""},
      {"check-config = true\n", "3: unknown key \"check-config\""},
      {"port = 8o\n", "3: port needs a number from 0 to 65535"},
      {"\ndrain-time = 4000\n", "4: drain-time needs a number of seconds from 0 to 3600"},
      {"host =\n", "3: host needs a value"},
      {"public-url = update.example.com\n",
       "3: public-url needs an http:// or https:// address without blanks, query or fragment"},
      {"download-url = https://x/\n",
       "3: download-url https://x/ cannot be handed out: devices take a client release only from a reply "
       "beginning \"Client Update: http://\" and a manual only from one beginning \"PDF AT: http://\"; give an "
       "http:// address"},
      {"client-version = 309\n", "3: client and client-version go together"},
      {"accounts = credential:a/b\n", "3: accounts credential:a/b: a credential is named by a plain file name"},
  };
  for (const Case& c : cases) {
    // Each case writes the same file anew, so the path in the expected message stays the same for
    // all of them.
    scratch.write("server.conf", std::string("catalog = c\naccounts = a\n") + c.lines);
    ServerOptions options;
    std::string error;
    EXPECT_EQ(parseOptions({"--config", file}, options, error), ParseResult::Error) << c.lines;
    // The whole message is compared, so a change of wording in the parser must be made here as
    // well.
    EXPECT_EQ(error, file + " line " + c.error);
  }
}

TEST(ConfigFile, AccountsMayComeFromTheUnitsCredentials) {
  ScratchDir scratch;
  const CredentialsFolder credentials;
  struct Case {
    const char* folder;    // $CREDENTIALS_DIRECTORY; null: not set
    const char* accounts;  // as the file says it
    std::string file;      // read; empty: refused
  };
  // A variable set to an empty text is refused just like one that is not set. A plain path is
  // taken as it stands, even while the variable is set.
  const Case cases[] = {
      {"/run/credentials/meridax-server.service", "credential:accounts",
       "/run/credentials/meridax-server.service/accounts"},
      {"/run/credentials/meridax-server.service", "/etc/meridax-server/accounts", "/etc/meridax-server/accounts"},
      {nullptr, "credential:accounts", ""},
      {"", "credential:accounts", ""},
  };
  for (const Case& c : cases) {
    // This comes before parseOptions, because the path that a credential stands for is made from
    // the variable during parsing.
    credentials.set(c.folder);
    scratch.write("server.conf", std::string("catalog = c\naccounts = ") + c.accounts + "\n");
    ServerOptions options;
    std::string error;
    const ParseResult result = parseOptions({"--config", (scratch.root() / "server.conf").string()}, options, error);
    if (c.file.empty()) {
      EXPECT_EQ(result, ParseResult::Error);
      EXPECT_NE(error.find("line 2: accounts credential:accounts: $CREDENTIALS_DIRECTORY is not set"),
                std::string::npos)
          << error;
    } else {
      EXPECT_EQ(result, ParseResult::Run) << error;
      EXPECT_EQ(options.accountsFile, c.file);
    }
  }
}

TEST(ConfigFile, AReloadNamesTheOptionsOnlyARestartTakes) {
  struct Case {
    std::vector<std::string> running;
    std::vector<std::string> reloaded;
    std::vector<std::string> changed;
  };
  // Accounts and client may change without being named. An address with and without its last slash
  // counts as the same. An option left out on reload, such as drain-time 5, is compared by its
  // default and so is named. The names come back in alphabetical order and without dashes.
  const Case cases[] = {
      {{"--port", "8731"}, {"--port", "8731"}, {}},
      {{}, {"--accounts", "b", "--client", "c.exe", "--client-version", "3"}, {}},
      {{"--public-url", "https://u.example"}, {"--public-url", "https://u.example/"}, {}},
      {{"--port", "8731", "--drain-time", "5"},
       {"--port", "8732", "--download-url", "http://d/", "--trust-host-header"},
       {"download-url", "drain-time", "port", "trust-host-header"}},
  };
  for (const Case& c : cases) {
    ServerOptions running;
    ServerOptions reloaded;
    std::string error;
    // Both command lines share this start, so a difference can come only from the case. The second
    // case gives --accounts twice on reload, which the parser takes.
    std::vector<std::string> runningArgs{"--catalog", "c", "--accounts", "a"};
    std::vector<std::string> reloadedArgs = runningArgs;
    runningArgs.insert(runningArgs.end(), c.running.begin(), c.running.end());
    reloadedArgs.insert(reloadedArgs.end(), c.reloaded.begin(), c.reloaded.end());
    ASSERT_EQ(parseOptions(runningArgs, running, error), ParseResult::Run) << error;
    ASSERT_EQ(parseOptions(reloadedArgs, reloaded, error), ParseResult::Run) << error;
    EXPECT_EQ(changedOnlyByRestart(running, reloaded), c.changed);
  }
}

// The sample configuration and the unit go together: every key of the
// sample is taken, and its accounts are the credential the unit loads.
TEST(ConfigFile, TheShippedSampleIsTakenAndReadsTheUnitsCredential) {
  const std::string deploy = MERIDAX_SERVER_DEPLOY_DIR;
  const std::optional<std::string> unit = readWholeFile(deploy + "/meridax-server.service");
  ASSERT_TRUE(unit);
  // The match points into the text of `unit`, which must stay alive and unchanged until loaded[1]
  // is read below.
  std::smatch loaded;
  ASSERT_TRUE(
      std::regex_search(*unit, loaded, std::regex("\nLoadCredential=([^:\n]+):/etc/meridax-server/accounts\n")));

  const CredentialsFolder credentials;
  credentials.set("/run/credentials/meridax-server.service");
  ServerOptions options;
  std::string error;
  ASSERT_EQ(parseOptions({"--config", deploy + "/meridax-server.conf"}, options, error), ParseResult::Run) << error;
  // The unit's name for the credential, captured before the colon, must be the one the sample asks
  // for; renaming it in just one of the two files fails here.
  EXPECT_EQ(options.accountsFile, "/run/credentials/meridax-server.service/" + loaded[1].str());
  EXPECT_EQ(options.settings.publicUrl, "https://update.example.com/");
  // Left empty, so download links are made from the public URL.
  EXPECT_EQ(options.settings.downloadUrl, "");
}

}  // namespace
}  // namespace server
