// The main window's part in a self-update: the client download shown while it
// runs, then the new client started with "/e" and the window closed.

#include <gtest/gtest.h>

#include <QDialog>
#include <QtTest/QTest>
#include <string>

#include "app/k310vavo_dlg.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "resources/resource.h"
#include "tests/gui/gui_test_support.h"
#include "tests/selfupdate/release_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"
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

class SelfUpdateWindow : public ::testing::TestWithParam<Shot> {};

TEST_P(SelfUpdateWindow, ShowsTheDownloadThenStartsTheNewClientAndCloses) {
  const selfupdate::ReleaseKey key = buildSigningKey();
  if (key.empty()) GTEST_SKIP() << "this build trusts a maker's key, whose private half is not here";
  gui_testing::LanguageScope language(GetParam().language);
  testing_support::TempCard card;
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  testing_support::TestServer server;
  testing_support::ScopedEnvironment environment;
  environment.set("MERIDAX_SERVER_URL", server.baseUrl());
  gui_testing::MessageBoxRecorder boxes;

  // The new client is a script that notes how it was started; the bytes
  // after its exit only make it large enough to count in KiB.
  const std::string release =
      signedRelease("#!/bin/sh\necho \"$@\" >started-with\nexit 0\n" + std::string(300 * 1024, '#'), key);
  server.reply("/script/update.php", Reply{200, "Client Update: " + server.baseUrl() + "client/meridax.exe"});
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
  // Started by the window with "/e" alone, as a process of its own.
  EXPECT_TRUE(pumpUntil([&] { return card.read("started-with") == "/e\n"; }));
  EXPECT_TRUE(gui_testing::waitForWorkers());
}

INSTANTIATE_TEST_SUITE_P(Languages, SelfUpdateWindow,
                         ::testing::Values(Shot{platform::kLangEnglishUS, "main_window_en_client_download"},
                                           Shot{platform::kLangJapanese, "main_window_ja_client_download"}),
                         [](const auto& info) {
                           return info.param.language == platform::kLangJapanese ? "Japanese" : "English";
                         });

}  // namespace
