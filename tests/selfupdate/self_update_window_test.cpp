// The main window's part in a self-update: the client download shown while it
// runs, then the new client started with "/e" and the window closed.

#include <gtest/gtest.h>

#include <QDialog>
#include <QtTest/QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "app/k310vavo_dlg.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "resources/resource.h"
#include "tests/gui/gui_test_support.h"
#include "tests/selfupdate/release_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/shown_message.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"
#include "update/card_location.h"
#include "update/card_texts.h"
#include "update/client_names.h"

namespace {

using namespace selfupdate_testing;
using gui_testing::pumpUntil;
using testing_support::Gate;
using testing_support::Reply;

struct Shot {
  uint16_t language;
  const char* screenshot;
};

void PrintTo(const Shot& shot, std::ostream* out) { *out << shot.screenshot; }

// A card with its credentials, a server that asks for a newer client, and
// the message boxes the person would have seen.
class ClientVerdictWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    key = buildSigningKey();
    if (key.empty()) GTEST_SKIP() << "this build trusts a maker's key, whose private half is not here";
    card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
    environment.set("MERIDAX_SERVER_URL", server.baseUrl());
    server.reply("/script/update.php", Reply{200, "Client Update: " + server.baseUrl() + "client/meridax.exe"});
  }

  selfupdate::ReleaseKey key;
  testing_support::TempCard card;
  testing_support::TestServer server;
  testing_support::ScopedEnvironment environment;
  gui_testing::MessageBoxRecorder boxes;
};

class SelfUpdateWindow : public ClientVerdictWindow, public ::testing::WithParamInterface<Shot> {};

TEST_P(SelfUpdateWindow, ShowsTheDownloadThenStartsTheNewClientAndCloses) {
  gui_testing::LanguageScope language(GetParam().language);
  // The new client is a script that notes how it was started; the bytes
  // after its exit only make it large enough to count in KiB.
  const std::string release =
      signedRelease("#!/bin/sh\necho \"$@\" >started-with\nexit 0\n" + std::string(300 * 1024, '#'), key);
  Gate download;
  server.on("/client/meridax.exe", [&](const testing_support::RecordedRequest&) {
    download.wait();
    return Reply{200, release};
  });

  CK310VaVoDlg window;
  ASSERT_TRUE(window.Create());
  QTest::mouseClick(window.GetDlgItem(resources::IDC_START_UPDATE), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return download.arrived(); }));
  ASSERT_TRUE(pumpUntil(
      [&] { return window.GetDlgItemText(resources::IDC_STATUS) == strings::lookup(strings::kDownloadingClient); }));
  gui_testing::saveScreenshot(window.window(), GetParam().screenshot);
  download.open();

  ASSERT_TRUE(pumpUntil([&] { return !window.IsOpen(); }));
  EXPECT_TRUE(boxes.shown().empty());
  const std::string kib = std::to_string(release.size() / 1024);
  EXPECT_EQ(window.GetDlgItemText(resources::IDC_PROGRESS_LABEL), platform::asciiToUtf16(kib + "/" + kib));
  EXPECT_EQ(card.read(update::kNewClientName), release);
  // Started by the window with "/e" and its card, as a process of its own.
  const std::string started = "/e --card " + std::filesystem::current_path().string() + "\n";
  EXPECT_TRUE(pumpUntil([&] { return card.read("started-with") == started; })) << card.read("started-with");
  EXPECT_TRUE(gui_testing::waitForWorkers());
}

INSTANTIATE_TEST_SUITE_P(Languages, SelfUpdateWindow,
                         ::testing::Values(Shot{platform::kLangEnglishUS, "main_window_en_client_download"},
                                           Shot{platform::kLangJapanese, "main_window_ja_client_download"}),
                         [](const auto& info) {
                           return info.param.language == platform::kLangJapanese ? "Japanese" : "English";
                         });

// A copy installed on the computer is no client of the card: it leaves the
// verified client on the card, says a newer program is available, and
// neither starts it nor closes.
TEST_F(ClientVerdictWindow, AnInstalledCopyLeavesTheNewClientOnTheCardAndSaysSo) {
  const std::string release = signedRelease("#!/bin/sh\necho \"$@\" >started-with\nexit 0\n", key);
  server.reply("/client/meridax.exe", Reply{200, release});

  CK310VaVoDlg window;
  window.m_card = update::Card{std::filesystem::canonical(card.root()), false};
  ASSERT_TRUE(window.Create());
  QTest::mouseClick(window.GetDlgItem(resources::IDC_START_UPDATE), Qt::LeftButton);
  ASSERT_TRUE(gui_testing::waitForWorkers());
  ASSERT_TRUE(pumpUntil([&] { return window.IsDlgItemEnabled(resources::IDC_START_UPDATE); }));
  gui_testing::pumpPending();

  EXPECT_EQ(boxes.shown(),
            (std::vector<testing_support::ShownMessage>{
                {platform::MessageKind::Information,
                 update::newerProgramText(std::filesystem::canonical(card.root()) / update::kNewClientName)}}));
  EXPECT_TRUE(window.IsOpen());
  EXPECT_EQ(card.read(update::kNewClientName), release);
  EXPECT_FALSE(card.exists("started-with"));
  window.EndDialog(0);
}

}  // namespace
