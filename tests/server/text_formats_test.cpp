// The server's readers of outside text: posted bodies, manifest, accounts and
// the command line.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/accounts.h"
#include "server/form_body.h"
#include "server/manifest.h"
#include "server/registration_form.h"
#include "server/server_options.h"
#include "server_test_files.h"

namespace server {
namespace {

using Fields = std::map<std::string, std::string>;

// An older server's book is read as leniently as it was written: the last
// email field, an odd last digit passed over, the zero byte dropped.
TEST(ServerRegistrationForm, ReadsTheAddressOutOfStoredDetails) {
  // A row holds one stored details string and the address expected from it. An empty address
  // stands for one that can't be read, whether the field is missing, empty or not hexadecimal.
  struct Case {
    const char* details;
    const char* email;
  };
  // Values are hexadecimal text, two digits a byte: 61 2e 62 00 is "a.b" and a closing zero. The
  // second row has upper-case digits and no closing zero, and reads the same. In "6g00" the g is
  // no hex digit, and the whole value yields nothing rather than a part of it.
  const Case cases[] = {
      {"name=6100&email=612e6200", "a.b"},
      {"name=6100&email=612E62", "a.b"},
      {"email=6100&fax=00", "a"},
      {"email=7800&email=7900", "y"},
      {"name=6100&email=6162630", "abc"},
      {"name=6100&email=6g00", ""},
      {"name=6100", ""},
      {"email=", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(emailOfDetails(c.details), c.email) << c.details;
}

// The form is a std::map, which sorts by name and would put address1 first. The expected text
// starts with name and ends with email, so registrationDetails must take its order from the field
// list and not from the map.
TEST(ServerRegistrationForm, DetailsKeepTheFieldsAsSentInWireOrder) {
  Fields form;
  // Every known field gets a value, so the form is complete before the email is overwritten below.
  for (std::string_view name : kRegistrationFields) form[std::string(name)] = "6100";
  form["email"] = "782e7900";
  std::vector<std::string> texts;
  // An assertion, because the next line indexes texts and needs the vector to have been filled.
  ASSERT_TRUE(decodeRegistration(form, texts));
  EXPECT_EQ(texts[kEmailField], "x.y");
  // The details carry the hexadecimal values as posted, closing zero included; decoding goes to
  // texts alone and leaves the form as it was.
  EXPECT_EQ(registrationDetails(form),
            "name=6100&company=6100&distributor=6100&zip=6100&address1=6100&address2=6100&phone=6100&fax=6100&"
            "email=782e7900");
  // Closes the circle: what registrationDetails writes must be readable by emailOfDetails, the
  // reader of stored books.
  EXPECT_EQ(emailOfDetails(registrationDetails(form)), "x.y");
}

// parseRawForm is given the names it may recognise, and that list alone decides where one value
// ends and the next field starts. Each row compares the whole map, so an extra field fails as
// surely as a missing one.
TEST(ServerFormBody, KeepsClientValuesAsTyped) {
  struct Case {
    const char* body;
    Fields expected;
  };
  // In the third row the password runs up to "&notify=", so "x&y=z&" keeps its own last ampersand.
  // The last row differs from "pwd=": without the equals sign there is no field at all, while with
  // it there is one with an empty value.
  const Case cases[] = {
      {"serial=1001&pwd=secret&clientversion=308", {{"serial", "1001"}, {"pwd", "secret"}, {"clientversion", "308"}}},
      // Values are never percent-decoded: "+" and "%41" stay as they are.
      {"serial=1001&pwd=a+b%41&clientversion=308", {{"serial", "1001"}, {"pwd", "a+b%41"}, {"clientversion", "308"}}},
      // "&" and "=" inside a value: only known field names start a field.
      {"serial=1001&pwd=x&y=z&&notify=1&batch=1&clientversion=308",
       {{"serial", "1001"}, {"pwd", "x&y=z&"}, {"notify", "1"}, {"batch", "1"}, {"clientversion", "308"}}},
      {"serial=&pwd=", {{"serial", ""}, {"pwd", ""}}},
      // A field name seen before is part of a value, not a new field.
      {"serial=1&pwd=a&pwd=b&serial=2&clientversion=308",
       {{"serial", "1"}, {"pwd", "a&pwd=b&serial=2"}, {"clientversion", "308"}}},
      // Leading junk before the first known field is dropped.
      {"junk&more=1&pwd=p", {{"pwd", "p"}}},
      {"", {}},
      {"pwd", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseRawForm(c.body, {"serial", "pwd", "notify", "batch", "clientversion"}), c.expected) << c.body;
  }
}

// One text mixes CRLF and LF endings, a comment, a blank line, tabs and padding. Comment and blank
// lines yield no entry but still count as lines, which the number in the reported problem depends
// on.
TEST(ServerManifest, ReadsModesAndTags) {
  std::vector<std::string> problems;
  const Manifest manifest = Manifest::parse(
      "# mode tag name\r\n"
      "1 r2024-03 sys/app.bin\r\n"
      "\n"
      "   255\t123456789012345   fonts\\big font.fnt  \n"
      "0 - plain.txt\n"
      "2 v1 sys\\app.bin\n",
      problems);

  ASSERT_EQ(manifest.entries.size(), 3u);
  const auto& app = manifest.entries.at("sys\\app.bin");
  // Mode 1 comes from the first of the two lines, so a later duplicate must not overwrite an
  // entry.
  EXPECT_EQ(app.checkMode, 1);
  // Eight characters are given and the other seven elements are zero, so the comparison also
  // checks how a short tag is padded.
  const std::array<uint8_t, 15> appTag{'r', '2', '0', '2', '4', '-', '0', '3'};
  EXPECT_EQ(app.tag, appTag);

  // The name is the rest of the line after the tag: its inner blank stays and the blanks at the
  // end go.
  const auto& font = manifest.entries.at("fonts\\big font.fnt");
  EXPECT_EQ(font.checkMode, 255);
  // Fifteen characters fill the tag completely, with no room for a closing zero, so it is compared
  // over its full length.
  EXPECT_EQ(std::string(font.tag.begin(), font.tag.end()), "123456789012345");

  const auto& plain = manifest.entries.at("plain.txt");
  EXPECT_EQ(plain.checkMode, 0);
  // A lone "-" in the tag column means no tag, stored as fifteen zero bytes.
  EXPECT_EQ(plain.tag, (std::array<uint8_t, 15>{}));

  ASSERT_EQ(problems.size(), 1u);
  // rfind with position 0 matches at the start alone, which makes it a test for a prefix.
  EXPECT_EQ(problems[0].rfind("line 6:", 0), 0u) << problems[0];
}

TEST(ServerManifest, SkipsMalformedLinesWithTheirNumbers) {
  const char* lines[] = {
      "1 tag",                    // no name
      "x tag name",               // mode not a number
      "256 tag name",             // mode out of range
      "-1 tag name",              // negative
      "1 1234567890123456 name",  // tag of 16 bytes
  };
  for (const char* line : lines) {
    std::vector<std::string> problems;
    const Manifest manifest = Manifest::parse(std::string("0 - ok.txt\n") + line + "\n", problems);
    EXPECT_EQ(manifest.entries.size(), 1u) << line;
    ASSERT_EQ(problems.size(), 1u) << line;
    EXPECT_EQ(problems[0].rfind("line 2:", 0), 0u) << line << " -> " << problems[0];
  }
}

TEST(ServerAccounts, AuthenticatesExactCredentials) {
  std::vector<std::string> problems;
  // A letter and a blank before the serial choose the verdict; without them it is List. The first
  // colon ends the serial, so later ones belong to the password. A blank before the line end is
  // part of the password too, but the carriage return of a CRLF ending is not.
  const Accounts accounts = Accounts::parse(
      "# devices\r\n"
      "1001:secret\r\n"
      "1002:with:colon and blank \n"
      "U 2001:pw\n"
      "P 2002:pw\n"
      "I 3001:pw\n"
      "1001:other\n"
      "no colon here\n"
      ":nopass\n"
      "X 4001:pw\n",
      problems);
  // The five are 1001, 1002, 2001, 2002 and 3001. The four problems are the second 1001, the line
  // without a colon, the empty serial and the unknown letter X.
  EXPECT_EQ(accounts.size(), 5u);
  EXPECT_EQ(problems.size(), 4u);
  // "other" is the password on the duplicate line; a problem text may describe the line but must
  // not quote its password.
  for (const auto& problem : problems) EXPECT_EQ(problem.find("other"), std::string::npos) << problem;

  struct Case {
    const char* serial;
    const char* password;
    bool accepted;
    Verdict verdict;
  };
  // Rejected rows carry a value-initialised verdict merely to fill the field; the loop doesn't
  // compare it. Refused is a different outcome from rejection: the password matched, and an
  // account comes back.
  const Case cases[] = {
      {"1001", "secret", true, Verdict::List},
      {"1001", "Secret", false, {}},
      {"1001", "secret ", false, {}},
      {"1001", "secre", false, {}},
      {"1001", "other", false, {}},  // a later duplicate does not add a password
      {"1002", "with:colon and blank ", true, Verdict::List},
      {"2001", "pw", true, Verdict::Unregistered},
      {"2002", "pw", true, Verdict::Unconfirmed},
      {"3001", "pw", true, Verdict::Refused},
      {"9999", "secret", false, {}},
      {"", "", false, {}},
  };
  for (const auto& c : cases) {
    const std::optional<Account> account = accounts.authenticate(c.serial, c.password);
    EXPECT_EQ(account.has_value(), c.accepted) << c.serial << ":" << c.password;
    // The test for account keeps an unexpected refusal from dereferencing an empty optional; the
    // expectation above has already reported it.
    if (account && c.accepted) {
      EXPECT_EQ(account->verdict, c.verdict) << c.serial;
    }
  }
}

TEST(ServerOptionsParse, AcceptsTheDocumentedOptions) {
  ServerOptions options;
  std::string error;
  // Several values sit on or near a limit: port 0 is allowed, though most other numbers start at
  // 1. A parse error is streamed, so a failure shows which option was turned down.
  ASSERT_EQ(parseOptions({"--catalog",
                          "cat",
                          "--accounts",
                          "acc.txt",
                          "--manifest",
                          "m.txt",
                          "--host",
                          "0.0.0.0",
                          "--port",
                          "0",
                          "--session-idle",
                          "60",
                          "--sessions-per-serial",
                          "2",
                          "--workers",
                          "128",
                          "--request-time",
                          "30",
                          "--log-upload-max",
                          "1048576",
                          "--log-dir",
                          "logs",
                          "--registrations",
                          "regs.txt",
                          "--mail-dir",
                          "mail",
                          "--manual",
                          "m.pdf"},
                         options, error),
            ParseResult::Run)
      << error;
  EXPECT_EQ(options.settings.catalog, "cat");
  EXPECT_EQ(options.accountsFile, "acc.txt");
  EXPECT_EQ(options.settings.manifest, "m.txt");
  EXPECT_EQ(options.host, "0.0.0.0");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.settings.sessionIdleLimit, std::chrono::seconds(60));
  EXPECT_EQ(options.settings.sessionsPerSerial, 2u);
  EXPECT_EQ(options.settings.limits.workers, 128u);
  EXPECT_EQ(options.settings.limits.arrivalLimit, std::chrono::seconds(30));
  EXPECT_EQ(options.settings.limits.uploadBodyMax, 1048576u);
  EXPECT_EQ(options.logStore, "logs");
  EXPECT_EQ(options.registrations, "regs.txt");
  EXPECT_EQ(options.mailDir, "mail");
  EXPECT_EQ(options.manualFile, "m.pdf");

  // A fresh object, so that the values set by the long command line can't pass for defaults.
  ServerOptions defaults;
  ASSERT_EQ(parseOptions({"--catalog", "c", "--accounts", "a"}, defaults, error), ParseResult::Run);
  EXPECT_EQ(defaults.host, "127.0.0.1");
  EXPECT_EQ(defaults.port, 8731);
  EXPECT_TRUE(defaults.settings.manifest.empty());
}

TEST(ServerOptionsParse, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    ParseResult expected;
  };
  const std::vector<std::string> required{"--catalog", "c", "--accounts", "a"};
  // Puts the two required options ahead of a row's own, so that an error comes from the option
  // under test and not from a missing catalog or accounts file.
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), required.begin(), required.end());
    return more;
  };
  // Numbers sit just outside their range, such as 65536 and 1023. The two accel options need each
  // other, and the root must begin and end with a slash and hold no blank; the one Run row shows
  // that such a pair is accepted. Help and version are results of their own, not errors.
  const Case cases[] = {
      {{"--help"}, ParseResult::Help},
      {with({"-h"}), ParseResult::Help},
      {{}, ParseResult::Error},
      {{"--catalog", "c"}, ParseResult::Error},
      {with({"--port", "65536"}), ParseResult::Error},
      {with({"--port", "-1"}), ParseResult::Error},
      {with({"--port", "80x"}), ParseResult::Error},
      {with({"--port"}), ParseResult::Error},
      {with({"--session-idle", "0"}), ParseResult::Error},
      {with({"--verbose"}), ParseResult::Error},
      {with({"--host", ""}), ParseResult::Error},
      {with({"--workers", "0"}), ParseResult::Error},
      {with({"--sessions-per-serial", "0"}), ParseResult::Error},
      {with({"--request-time", "0"}), ParseResult::Error},
      {with({"--log-upload-max", "1023"}), ParseResult::Error},
      {with({"--public-url", "ftp://update.example.com/"}), ParseResult::Error},
      {with({"--public-url", "https://"}), ParseResult::Error},
      {with({"--public-url", "https://a b/"}), ParseResult::Error},
      {with({"--public-url", "https://a/?x=1"}), ParseResult::Error},
      {with({"--registrations-per-hour", "0"}), ParseResult::Error},
      {with({"--accel-root", "/accel/"}), ParseResult::Error},
      {with({"--accel-mirror", "m"}), ParseResult::Error},
      {with({"--accel-root", "accel/", "--accel-mirror", "m"}), ParseResult::Error},
      {with({"--accel-root", "/accel", "--accel-mirror", "m"}), ParseResult::Error},
      {with({"--accel-root", "/a b/", "--accel-mirror", "m"}), ParseResult::Error},
      {with({"--accel-root", "/accel/", "--accel-mirror", "m"}), ParseResult::Run},
      {with({"--version"}), ParseResult::Version},
  };
  for (const auto& c : cases) {
    ServerOptions options;
    std::string error;
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(parseOptions(c.args, options, error), c.expected) << joined;
    if (c.expected == ParseResult::Error) {
      EXPECT_FALSE(error.empty()) << joined;
    }
  }
}

TEST(ServerOptionsParse, ReadsAConfigFileUnderTheCommandLine) {
  server_test::ScratchDir scratch;
  // Keys are the option names without their dashes, and blanks around key and value are dropped.
  scratch.write("good.conf",
                "# the operator's\n"
                "  catalog = /srv/catalog  \n"
                "accounts=/etc/meridax/accounts\n"
                "\n"
                "port = 9000\n"
                "trust-host-header = true\n"
                "public-url = https://update.example.com\n");
  ServerOptions options;
  std::string error;
  ASSERT_EQ(parseOptions({"--config", (scratch.root() / "good.conf").string(), "--port", "9001"}, options, error),
            ParseResult::Run)
      << error;
  EXPECT_EQ(options.settings.catalog, "/srv/catalog");
  EXPECT_EQ(options.accountsFile, "/etc/meridax/accounts");
  EXPECT_EQ(options.port, 9001);
  EXPECT_TRUE(options.settings.trustHostHeader);
  // The file gives the address without a closing slash, and the parser adds it.
  EXPECT_EQ(options.settings.publicUrl, "https://update.example.com/");

  struct Case {
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"catalog = c\naccounts = a\nverbose = 1\n", "bad.conf line 3: unknown key \"verbose\""},
      {"catalog = c\nno equals sign\n", "line 2: expected key = value"},
      {"catalog = c\nconfig = other\n", "line 2: expected key = value"},
      {"catalog = c\ntrust-host-header = yes\n", "line 2: trust-host-header is true or false"},
      {"catalog = c\naccounts = a\nport = many\n", "bad.conf line 3: port needs a number from 0 to 65535"},
  };
  for (const Case& c : cases) {
    scratch.write("bad.conf", c.file);
    ServerOptions refused;
    EXPECT_EQ(parseOptions({"--config", (scratch.root() / "bad.conf").string()}, refused, error), ParseResult::Error)
        << c.file;
    // The expected text is looked for inside the message, which may hold more, such as the path of
    // the scratch directory.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // A config file that was named but doesn't exist is an error, not an empty configuration.
  ServerOptions missing;
  EXPECT_EQ(parseOptions({"--config", (scratch.root() / "none.conf").string()}, missing, error), ParseResult::Error);
}

TEST(ServerOptionsParse, SaysWhatARefusedOptionNeeds) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // The rows leave out required options on purpose. A bad value is still named first, and the
  // message about --catalog and --accounts comes when all that was given is in order.
  const Case cases[] = {
      {{"--client-version", "0"}, "--client-version needs a number from 1 to 999999999"},
      {{"--port", "65536"}, "--port needs a number from 0 to 65535"},
      {{"--sessions-per-serial", "1001"}, "--sessions-per-serial needs a number from 1 to 1000"},
      {{"--workers", "x"}, "--workers needs a number from 1 to 1024"},
      {{"--request-time", "3601"}, "--request-time needs a number of seconds from 1 to 3600"},
      {{"--log-upload-max", "1023"}, "--log-upload-max needs a number of bytes from 1024 to 1073741824"},
      {{"--session-idle", "604801"}, "--session-idle needs a number of seconds from 1 to 604800"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"--catalog"}, "--catalog needs a value"},
      {{"--catalog", "c"}, "--catalog and --accounts are required"},
  };
  for (const auto& c : cases) {
    ServerOptions options;
    std::string error;
    EXPECT_EQ(parseOptions(c.args, options, error), ParseResult::Error) << c.error;
    // The whole message is compared, so changing a limit or its wording in the parser means
    // changing the row here.
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace server
