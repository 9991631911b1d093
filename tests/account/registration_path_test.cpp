// An unregistered device from the first login to its first files, against
// the reference server: policy and form, the server's message, its link, and
// the update run after it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "account/change_user_info.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "tests/support/unregistered_device_server.h"
#include "text/string_table.h"
#include "update/update_job.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

TEST(RegistrationPath, UnregisteredDeviceRegistersConfirmsAndUpdates) {
  // Declared before the server, which works in a folder of this card, so the server is destroyed
  // first.
  TempCard card;
  UnregisteredDeviceServer updateServer(card.outside());
  ASSERT_TRUE(updateServer.started());
  const std::u16string baseUrl = platform::utf8ToUtf16(updateServer.url());

  ScriptedPerson person;
  person.agreementResult = platform::IDOK;
  // Stands in for the form: it submits at once and hands the server's verdict back through the
  // result, where 0 means accepted.
  person.registration = [&](net::HttpRequest* request, int32_t* result) {
    *result = account::submitRegistration(
        *request, {u"Ann", u"ACME", u"Shop", u"", u"1 Road", u"Town", u"1", u"2", u"ann@example.org"}, baseUrl,
        platform::kLangEnglishUS);
    return platform::IDOK;
  };
  account::ChangeUserInfoServices services{person, baseUrl, nullptr, nullptr};
  // The login meets an unregistered device, so the flow has to pass the policy and the form. True
  // means the server took the registration.
  EXPECT_TRUE(account::runChangeUserInfo({u"2001", u"pw", true}, services));

  // Stands for following the link; the update run comes only after it.
  ASSERT_TRUE(updateServer.confirm());

  RecordingWindow window;
  update::JobRecord record;
  record.window = &window;
  // The same serial number and password as in the registration, now expected to lead to files.
  record.serialNumber = u"2001";
  record.password = u"pw";
  update::JobServices jobServices{person, baseUrl, nullptr, nullptr};
  EXPECT_EQ(update::runUpdateJob(record, jobServices).outcome, update::JobOutcome::Completed);
  // Checks the file's content on the card, since a completed outcome alone does not show that
  // anything was written.
  EXPECT_EQ(card.read("news.txt"), "hello");
  EXPECT_EQ(person.messages.back().text, strings::lookup(strings::kUpdateComplete));
}

}  // namespace
}  // namespace testing_support
