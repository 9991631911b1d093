// meridax-cli --wifi against a card: show, set, reset, and refusals that
// write nothing.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "cli/wifi_command.h"
#include "tests/support/read_all.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "tests/support/wifi_card.h"
#include "wifi/wifi_settings_file.h"

namespace {

using namespace wifi;
using testing_support::field;
using testing_support::sampleRecord;
using testing_support::settingsFileBytes;

using testing_support::readAll;

// Runs the command in process against a temporary card, with temporary streams, a scripted person
// and a counted password reader in place of a terminal.
class WiFiCommandTest : public ::testing::Test {
 protected:
  // The relative path lands on the card because card is a member, constructed before this body
  // runs.
  WiFiCommandTest() { std::filesystem::create_directory("wifi"); }
  ~WiFiCommandTest() override {
    std::fclose(m_out);
    std::fclose(m_err);
  }

  // Gives each call a fresh view: out, err and person.messages hold what the latest run produced.
  // passwordReads is not cleared and adds up over the calls of one test. The serial number is
  // fixed, so a reset made through here names the network KVL-X-123456789.
  int run(std::vector<std::string_view> arguments) {
    // Rewinding comes first because it flushes what is still buffered and moves to offset 0.
    // Truncating alone would leave the next write at the old offset, with zero bytes in front of
    // it.
    std::rewind(m_out);
    std::rewind(m_err);
    ftruncate(fileno(m_out), 0);
    ftruncate(fileno(m_err), 0);
    person.messages.clear();
    // Stands in for the terminal. typedPassword starts empty, so a test that does not set it acts
    // as a person who just presses Enter.
    const int status = cli::runWiFiCommand(arguments, u"123456789", {m_out, m_err, person, [this] {
                                                                       ++passwordReads;
                                                                       return typedPassword;
                                                                     }});
    out = readAll(m_out);
    err = readAll(m_err);
    return status;
  }

  std::vector<std::u16string> messages() const {
    std::vector<std::u16string> texts;
    for (const auto& message : person.messages) {
      // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
      EXPECT_EQ(message.kind, platform::MessageKind::Plain);
      texts.push_back(message.text);
    }
    return texts;
  }

  testing_support::TempCard card;
  testing_support::ScriptedPerson person;
  std::string typedPassword;
  int passwordReads = 0;
  std::string out;
  std::string err;

 private:
  // Both are opened before the constructor body and closed by the destructor, which also deletes
  // them, as tmpfile promises.
  std::FILE* m_out = std::tmpfile();
  std::FILE* m_err = std::tmpfile();
};

TEST_F(WiFiCommandTest, ShowsBothModesWithoutPasswordsUnlessAsked) {
  WiFiSettingsRecord record = sampleRecord();
  // A quote and an escape sequence in a network name must come out as \" and \x1B, so that a name
  // on the card cannot drive the terminal that shows it.
  record.standaloneSsid = field("Van \"7\"\x1B[2J");
  card.write(kSettingsFileName, settingsFileBytes(record));
  card.write(kMacFileName, "00:1A:2B:3C:4D:5E\r\n");

  EXPECT_EQ(run({}), 0);
  // The sample record stores client security as 3, and that is shown as wpa2 just like a stored 2.
  // The MAC address appears without the CR LF of its file.
  EXPECT_EQ(out,
            "mode: client\n"
            "standalone ssid: \"Van \\\"7\\\"\\x1B[2J\"\n"
            "standalone security: wpa\n"
            "standalone password: set\n"
            "client ssid: \"Workshop\"\n"
            "client security: wpa2\n"
            "client password: set\n"
            "client ip: manual 192.168.1.20\n"
            "mac: \"00:1A:2B:3C:4D:5E\"\n");
  EXPECT_EQ(err, "");

  EXPECT_EQ(run({"--show-password"}), 0);
  EXPECT_NE(out.find("standalone password: \"stand-pw\"\n"), std::string::npos) << out;
  // The card holds ä as the single byte E4; the command converts it for output instead of passing
  // that byte through.
  EXPECT_NE(out.find("client password: \"p\u00E4sswort\"\n"), std::string::npos) << out;
}

TEST_F(WiFiCommandTest, ShowsValuesThisProgramDoesNotSetAsTheyAre) {
  WiFiSettingsRecord record = resetRecord("1");
  // None of these three numbers has a name in the output. Each is printed as stored with
  // "(unknown)" behind it, and the address still follows an unknown address mode.
  record.operationMode = 7;
  record.clientSecurity = 9;
  record.clientIpAddressMode = 4;
  card.write(kSettingsFileName, settingsFileBytes(record));

  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(out,
            "mode: 7 (unknown)\n"
            "standalone ssid: \"KVL-X-1\"\n"
            "standalone security: open\n"
            "standalone password: not set\n"
            "client ssid: \"\"\n"
            "client security: 9 (unknown)\n"
            "client password: not set\n"
            "client ip: 4 (unknown) 0.0.0.0\n"
            "mac: (none)\n");
}

TEST_F(WiFiCommandTest, ShowFailsWhenTheFileCannotBeRead) {
  // The folder exists but holds no file. Showing reports that with status 1 and does not fall back
  // to the reset record.
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "meridax-cli: wifi/wifisettings.dat cannot be opened\n");

  std::string damaged = settingsFileBytes(sampleRecord());
  // Byte 10 lies in the standalone SSID, which fills bytes 4 to 67. The check value stays as it
  // was, so the two no longer agree.
  damaged[10] ^= 1;
  card.write(kSettingsFileName, damaged);
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(err, "meridax-cli: wifi/wifisettings.dat fails its check value\n");
  EXPECT_EQ(card.read(kSettingsFileName), damaged);
}

TEST_F(WiFiCommandTest, SetSavesTheModeInForceAsTheDialogWould) {
  struct Case {
    const char* what;
    std::optional<WiFiSettingsRecord> stored;  // none: no settings file yet
    std::vector<std::string_view> arguments;
    // A function, so that each row can start from a whole record and change just the fields the
    // command should change.
    std::function<WiFiSettingsRecord()> expected;
  };
  const Case cases[] = {
      {"a first client setup on a card without a file",
       std::nullopt,
       {"mode=client", "ssid=Shop", "security=wpa", "password=shop-pass", "ip=10.0.0.5"},
       [] {
         // With no file to load, the set starts from the reset record, so the standalone name made
         // from the serial number is saved along with the client settings.
         WiFiSettingsRecord r = resetRecord("123456789");
         r.operationMode = kClient;
         r.clientSsid = field("Shop");
         r.clientPassword = field("shop-pass");
         r.clientSecurity = kWpa;
         r.clientIpAddressMode = kManual;
         r.clientIpAddress = 0x0A000005;
         return r;
       }},
      {"open keeps the stored password; a stored 3 is not touched by another mode",
       sampleRecord(),
       {"mode=standalone", "security=open"},
       [] {
         WiFiSettingsRecord r = sampleRecord();
         // Only the fields of the mode being saved are written anew. The client security of 3
         // therefore survives here, while the standalone SSID loses the old bytes behind its
         // terminator.
         r.operationMode = kStandalone;
         r.standaloneSsid = field("Field unit");  // stored afresh, without what lay after its end
         r.standaloneSecurity = kOpen;
         return r;
       }},
      {"saving the mode of a stored 3 stores WPA2 as 2",
       sampleRecord(),
       {"ssid=Workshop 2"},
       [] {
         WiFiSettingsRecord r = sampleRecord();
         // No mode is given, so the stored one applies. The sample is in client mode, and ssid
         // goes to the client network.
         r.clientSsid = field("Workshop 2");
         r.clientSecurity = kWpa2;
         return r;
       }},
      {"dhcp clears the address",
       sampleRecord(),
       {"ip=dhcp"},
       [] {
         WiFiSettingsRecord r = sampleRecord();
         r.clientSecurity = kWpa2;
         r.clientIpAddressMode = kAutomatic;
         r.clientIpAddress = 0;
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one card, so each sets up its own starting file or removes the one left by
    // the row before.
    if (c.stored) {
      card.write(kSettingsFileName, settingsFileBytes(*c.stored));
    } else {
      std::filesystem::remove(kSettingsFileName);
    }
    EXPECT_EQ(run(c.arguments), 0) << err;
    EXPECT_EQ(card.read(kSettingsFileName), settingsFileBytes(c.expected()));
    EXPECT_TRUE(person.messages.empty());
    EXPECT_NE(out.find("mode: "), std::string::npos) << "the saved settings are shown";
  }
}

TEST_F(WiFiCommandTest, PasswordGivenAsDashIsReadFromTheTerminal) {
  // The reset record is in standalone mode, so the password is expected in standalonePassword.
  card.write(kSettingsFileName, settingsFileBytes(resetRecord("1")));
  typedPassword = "typed secret";
  EXPECT_EQ(run({"security=wpa2", "password=-"}), 0);
  EXPECT_EQ(passwordReads, 1);
  WiFiSettingsRecord saved;
  ASSERT_EQ(loadSettings(saved), kLoaded);
  EXPECT_EQ(textOf(saved.standalonePassword), u"typed secret");
  EXPECT_EQ(out.find("typed secret"), std::string::npos) << "shown without --show-password";
}

TEST_F(WiFiCommandTest, RefusedSetWritesNothing) {
  const std::u16string kWpaLength = u"Error: WPA and WPA2 passwords must be 8 to 63 characters long";
  // 64 characters, one more than the limit. The string must outlive the table, whose arguments are
  // views into it.
  const std::string tooLong = "password=" + std::string(64, 'k');
  struct Case {
    std::vector<std::string_view> arguments;
    int status;
    std::vector<std::u16string> messages;
    std::string err;
  };
  // Status 1 goes with a value that was refused, told to the person as a message; status 2 goes
  // with arguments that make no sense, told on the error stream. The card starts in standalone
  // mode without a password, which is why security=wpa alone finds none and ip=dhcp needs
  // mode=client.
  const Case cases[] = {
      {{"ssid="}, 1, {u"Error: Network name is empty"}, ""},
      {{"ssid=日本"}, 1, {u"Error: Network name has characters the device cannot store"}, ""},
      {{"security=wpa"}, 1, {u"Error: password is empty"}, ""},
      {{"security=wpa", "password=-"}, 1, {u"Error: password is empty"}, ""},
      {{"security=wpa2", "password=abc"}, 1, {kWpaLength}, ""},
      {{"security=wpa", tooLong}, 1, {kWpaLength}, ""},
      {{"mode=client", "ssid=Shop", "ip=abc"}, 1, {u"Invalid IP address"}, ""},
      {{"mode=client", "ssid=Shop", "ip=10.0.0.256"}, 1, {u"Invalid IP address"}, ""},
      {{"mode=adhoc"}, 2, {}, "meridax-cli: mode must be standalone or client (see --help)\n"},
      {{"security=wep"}, 2, {}, "meridax-cli: security must be open, wpa or wpa2 (see --help)\n"},
      {{"colour=red"}, 2, {}, "meridax-cli: unknown WiFi setting colour (see --help)\n"},
      {{"ssid"}, 2, {}, "meridax-cli: unknown WiFi argument ssid (see --help)\n"},
      {{"reset", "ssid=x"}, 2, {}, "meridax-cli: reset takes no settings (see --help)\n"},
      {{"ip=dhcp"}, 2, {}, "meridax-cli: ip is a client mode setting (see --help)\n"},
  };
  const std::string stored = settingsFileBytes(resetRecord("1"));
  // Written once, before the loop: each refusal must leave these bytes for the next row.
  card.write(kSettingsFileName, stored);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments.front()));
    EXPECT_EQ(run(c.arguments), c.status);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(out, "");
    EXPECT_EQ(card.read(kSettingsFileName), stored);
  }
}

TEST_F(WiFiCommandTest, ResetWritesTheDefaultsForTheSerialNumber) {
  card.write(kSettingsFileName, settingsFileBytes(sampleRecord()));
  EXPECT_EQ(run({"reset"}), 0);
  EXPECT_EQ(card.read(kSettingsFileName), settingsFileBytes(resetRecord("123456789")));
  EXPECT_NE(out.find("standalone ssid: \"KVL-X-123456789\"\n"), std::string::npos) << out;
}

TEST_F(WiFiCommandTest, UnwritableCardIsReportedAndNothingIsCreated) {
  std::filesystem::remove_all("wifi");
  // A plain file of that name blocks the folder even for root, who would pass permission bits.
  card.write("wifi", "a file where the folder would be");
  // The first list spells out its type because the range's element type is deduced from it; the
  // loop variable plays no part in that.
  for (std::vector<std::string_view> arguments : {std::vector<std::string_view>{"reset"}, {"ssid=Van"}}) {
    EXPECT_EQ(run(arguments), 1);
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"Error saving settings"});
    EXPECT_EQ(card.read("wifi"), "a file where the folder would be");
  }
}

// A new card has no wifi folder yet: the settings make it.
TEST_F(WiFiCommandTest, ABlankCardGetsItsWiFiFolder) {
  // Takes away the folder that the fixture's constructor made.
  std::filesystem::remove_all("wifi");
  EXPECT_EQ(run({"reset"}), 0);
  EXPECT_EQ(card.read(kSettingsFileName), settingsFileBytes(resetRecord("123456789")));
}

// The program itself, as a person runs it in the card root.
TEST(WiFiCommandProgramTest, ReadsAndWritesTheCardFromTheCommandLine) {
  testing_support::TempCard card;
  std::filesystem::create_directory("wifi");
  // The lines end in CR CR LF, and the serial number must still be read as the bare digits, as the
  // SSID below shows.
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  // Goes through the shell, so arguments are split at spaces. Each call overwrites in.txt, out.txt
  // and err.txt. The result is the exit status, or -1 when the program did not exit normally.
  auto runCli = [&](const std::string& arguments, const std::string& input = "") {
    card.write("in.txt", input);
    const std::string command = "'" MERIDAX_CLI "' " + arguments + " <in.txt >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  EXPECT_EQ(runCli("--wifi"), 1);
  EXPECT_EQ(runCli("--wifi mode=client ssid=Shop security=wpa2 password=- ip=192.168.1.20", "s3cret-pw\n"), 0)
      << card.read("err.txt");
  // The prompt goes to the error stream and the typed password is not repeated there.
  EXPECT_EQ(card.read("err.txt"), "WiFi password: ");

  const std::string file = card.read(kSettingsFileName);
  ASSERT_EQ(file.size(), kSettingsFileSize);
  // The lengths are given because these literals hold zero bytes, at which a plain conversion to a
  // string would stop. Here 6 characters of prefix, 9 digits and the terminator make 16.
  EXPECT_EQ(file.substr(4, 16), std::string("KVL-X-123456789\0", 16));
  EXPECT_EQ(file.substr(200, 10), std::string("s3cret-pw\0", 10));
  // Three little-endian numbers: security 2 for WPA2, address mode 1 for manual, and C0A80114 for
  // 192.168.1.20.
  EXPECT_EQ(file.substr(264, 12), std::string("\2\0\0\0\1\0\0\0\x14\x01\xA8\xC0", 12));

  EXPECT_EQ(runCli("--wifi"), 0);
  EXPECT_NE(card.read("out.txt").find("client ip: manual 192.168.1.20\n"), std::string::npos);
  EXPECT_EQ(runCli("--wifi ssid="), 1);
  // What the fixture collects as a message reaches the error stream here, with the program's name
  // in front.
  EXPECT_EQ(card.read("err.txt"), "meridax-cli: Error: Network name is empty\n");
  EXPECT_EQ(card.read(kSettingsFileName), file);
}

}  // namespace
