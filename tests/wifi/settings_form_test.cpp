// Save's rules: what is refused, in which order, what stays stored in memory
// after a refusal, and what reaches the file.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "tests/support/temp_card.h"
#include "tests/support/wifi_card.h"
#include "wifi/settings_form.h"
#include "wifi/wifi_settings_file.h"

namespace {

using namespace wifi;
using testing_support::field;
using testing_support::sampleRecord;
using testing_support::settingsFileBytes;

// One Save attempt on a card that already holds a settings file. The form's values are given in
// the order network name, security, password, address mode, address text.
struct Case {
  const char* what;
  int32_t mode;
  SettingsForm form;
  SaveOutcome outcome;
  // Sets just the fields that Save should alter. runCase compares whole records, so a field not
  // set here is thereby expected to keep its sample value.
  std::function<void(WiFiSettingsRecord&)> change;  // from sampleRecord() to the record after Save
};

// Puts the same record in memory and on the card, saves the form, then checks the outcome, the
// record and the file separately. Both copies have to start out equal, or the comparison of the
// file after a refusal would mean nothing.
void runCase(const Case& c) {
  SCOPED_TRACE(c.what);
  testing_support::TempCard card;
  WiFiSettingsRecord record = sampleRecord();
  record.operationMode = c.mode;
  // Taken after the mode is set and before saveForm can touch the record, so these are the exact
  // bytes a refusal has to leave on the card.
  const std::string before = settingsFileBytes(record);
  card.write(kSettingsFileName, before);
  WiFiSettingsRecord expected = record;
  c.change(expected);

  EXPECT_EQ(saveForm(record, c.form), c.outcome);
  EXPECT_EQ(record, expected);
  // After a refusal the record may already carry some of the new values, but the file must still
  // match the old bytes. Only a successful save brings the two together again.
  EXPECT_EQ(card.read(kSettingsFileName), c.outcome == SaveOutcome::Saved ? settingsFileBytes(expected) : before);
}

// The cases show the order of the checks: network name, then address, then password. Each part is
// stored in memory once it passes, so a later refusal leaves the earlier parts changed. In the
// first case the name, address and password are all unacceptable, yet only the name is reported
// and nothing changes.
TEST(SettingsFormTest, RefusalsComeInOrderAndKeepOnlyWhatWasStoredBefore) {
  const Case cases[] = {
      {"empty network name comes first",
       kClient,
       {u"", kWpa, u"", kManual, u"abc"},
       SaveOutcome::NetworkNameEmpty,
       [](WiFiSettingsRecord&) {}},
      {"network name the device cannot store",
       kStandalone,
       {u"日本", kOpen, u"", kAutomatic, u""},
       SaveOutcome::NetworkNameNotStorable,
       [](WiFiSettingsRecord&) {}},
      {"malformed address after the name",
       kClient,
       {u"Shop", kWpa2, u"pw", kManual, u"abc"},
       SaveOutcome::InvalidIpAddress,
       [](WiFiSettingsRecord& r) { r.clientSsid = field("Shop"); }},
      {"address number above 255",
       kClient,
       {u"Shop", kOpen, u"", kManual, u"10.0.0.256"},
       SaveOutcome::InvalidIpAddress,
       [](WiFiSettingsRecord& r) { r.clientSsid = field("Shop"); }},
      {"WPA without password in standalone",
       kStandalone,
       {u"Van", kWpa2, u"", kAutomatic, u""},
       SaveOutcome::PasswordEmpty,
       [](WiFiSettingsRecord& r) {
         // The name and security are stored before the password is looked at, so both change
         // although the password is refused. The stored password stays as it was.
         r.standaloneSsid = field("Van");
         r.standaloneSecurity = kWpa2;
       }},
      {"WPA without password in client mode",
       kClient,
       {u"Shop", kWpa, u"", kAutomatic, u"abc"},
       SaveOutcome::PasswordEmpty,
       [](WiFiSettingsRecord& r) {
         r.clientSsid = field("Shop");
         r.clientSecurity = kWpa;
         // Automatic addressing never parses the address text, so "abc" is no error here. The mode
         // and a zero address are already stored when the empty password is refused.
         r.clientIpAddressMode = kAutomatic;
         r.clientIpAddress = 0;
       }},
      {"password the device cannot store",
       kStandalone,
       {u"Van", kWpa, u"パス", kAutomatic, u""},
       SaveOutcome::PasswordNotStorable,
       [](WiFiSettingsRecord& r) {
         r.standaloneSsid = field("Van");
         r.standaloneSecurity = kWpa;
       }},
      {"WPA2 password of 7 characters",
       kStandalone,
       {u"Van", kWpa2, u"1234567", kAutomatic, u""},
       SaveOutcome::PasswordLength,
       [](WiFiSettingsRecord& r) {
         // Seven characters is one short of the minimum; the 8 characters of "new-pass" are
         // accepted in the next test.
         r.standaloneSsid = field("Van");
         r.standaloneSecurity = kWpa2;
       }},
      {"WPA password of 64 characters, which the field would hold",
       kClient,
       {u"Shop", kWpa, std::u16string(64, u'k'), kAutomatic, u""},
       SaveOutcome::PasswordLength,
       [](WiFiSettingsRecord& r) {
         // 64 characters is one over the limit, since 63 are accepted in the next test. The
         // refusal comes from the length rule, not from a lack of room in the field.
         r.clientSsid = field("Shop");
         r.clientSecurity = kWpa;
         r.clientIpAddressMode = kAutomatic;
         r.clientIpAddress = 0;
       }},
  };
  for (const Case& c : cases) runCase(c);
}

TEST(SettingsFormTest, SavedFieldsFollowTheModeInForce) {
  const Case cases[] = {
      {"open keeps the stored password",
       kStandalone,
       {u"Van", kOpen, u"", kAutomatic, u""},
       SaveOutcome::Saved,
       [](WiFiSettingsRecord& r) {
         // An open network needs no password, so the empty one is neither refused nor written over
         // the stored one.
         r.standaloneSsid = field("Van");
         r.standaloneSecurity = kOpen;
       }},
      {"client manual 10.0.0.5, with a WPA2 password of 8 characters",
       kClient,
       {u"Shop", kWpa2, u"new-pass", kManual, u"10.0.0.5"},
       SaveOutcome::Saved,
       [](WiFiSettingsRecord& r) {
         r.clientSsid = field("Shop");
         r.clientPassword = field("new-pass");
         r.clientSecurity = kWpa2;
         r.clientIpAddress = 0x0A000005;
       }},
      {"automatic addressing clears the address",
       kClient,
       {u"Shop", kOpen, u"", kAutomatic, u"10.0.0.5"},
       SaveOutcome::Saved,
       [](WiFiSettingsRecord& r) {
         r.clientSsid = field("Shop");
         r.clientSecurity = kOpen;
         r.clientIpAddressMode = kAutomatic;
         r.clientIpAddress = 0;
       }},
      {"an unknown mode saves the client configuration and stays, with a WPA password of 63 characters",
       7,
       {u"Shop", kWpa, std::u16string(63, u'k'), kManual, u"1.2.3.4"},
       SaveOutcome::Saved,
       [](WiFiSettingsRecord& r) {
         // Mode 7 is treated like client mode when choosing which fields to fill. The operation
         // mode is not set here, so 7 must survive in both the record and the file.
         r.clientSsid = field("Shop");
         r.clientPassword = field(std::string(63, 'k'));
         r.clientSecurity = kWpa;
         r.clientIpAddress = 0x01020304;
       }},
  };
  for (const Case& c : cases) runCase(c);
}

// Fixes the file layout with literal bytes. The other tests build their expected bytes with
// settingsFileBytes and so would not pin an offset themselves.
TEST(SettingsFormTest, ClientManualAddressLiesAtItsOffsets) {
  testing_support::TempCard card;
  std::filesystem::create_directory("wifi");
  WiFiSettingsRecord record = resetRecord("1");
  record.operationMode = kClient;
  ASSERT_EQ(saveForm(record, {u"Shop", kOpen, u"", kManual, u"10.0.0.5"}), SaveOutcome::Saved);
  const std::string file = card.read(kSettingsFileName);
  // Two little-endian 32-bit values are expected: 1 at offset 268 and the address 0x0A000005 at
  // 272, stored as 05 00 00 0A. The explicit length 8 is needed because the string would otherwise
  // end at the first zero byte.
  EXPECT_EQ(file.substr(268, 8), std::string("\1\0\0\0\5\0\0\x0A", 8));
}

TEST(SettingsFormTest, UnwritableCardIsOneMessage) {
  testing_support::TempCard card;
  // A plain file takes the folder's name, so opening a path beneath it fails with ENOTDIR.
  card.write("wifi", "a file where the folder would be");
  WiFiSettingsRecord record = resetRecord("1");
  platform::Cause cause;
  // The form itself is acceptable, so the only thing left to fail is the write. The optional last
  // argument receives the underlying cause, while the user's message stays general.
  EXPECT_EQ(saveForm(record, {u"Van", kOpen, u"", kAutomatic, u""}, &cause), SaveOutcome::WriteFailed);
  EXPECT_EQ(saveMessage(SaveOutcome::WriteFailed), u"Error saving settings");
  EXPECT_EQ(cause, platform::Cause::fileError(kSettingsFileName, ENOTDIR));
  // The failed save must not remove or replace the file that stands in its way.
  EXPECT_EQ(card.read("wifi"), "a file where the folder would be");
}

}  // namespace
