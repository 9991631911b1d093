// The WiFi settings dialog as the person meets it: the opening state in both
// languages and both modes, every click handler, Save with its refusals, and
// the main window's hidden button that opens it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "app/k310vavo_dlg.h"
#include "platform/gui/qt_text.h"
#include "platform/ui_language.h"
#include "resources/resource.h"
#include "tests/gui/dialog_checks.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_card.h"
#include "tests/support/wifi_card.h"
#include "wifi/gui/wifi_settings_dlg.h"
#include "wifi/wifi_settings_file.h"

namespace {

using namespace resources;
using testing_support::field;
using testing_support::sampleRecord;
using testing_support::settingsFileBytes;
using wifi::WiFiSettingsRecord;

// A click where the person aims: on the box or the button face, which for a
// wide radio button is not its middle.
void click(CWiFiSettingsDlg& dialog, int id) {
  // A missing control ends only this helper: ASSERT returns from click() and the test goes on with
  // the failure recorded. The point lies six pixels from the left edge at half height.
  QWidget* control = dialog.GetDlgItem(id);
  ASSERT_NE(control, nullptr) << id;
  QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(6, control->height() / 2));
}

// Replaces an edit's text as the person would by selecting all and pasting;
// QtTest's key clicks know only ASCII.
void type(CWiFiSettingsDlg& dialog, int id, const QString& text) {
  // The id must name a line edit, since the cast gives null for another kind of widget and the
  // result is used at once. insert() replaces the selection, so an empty text clears the edit, and
  // it also works on an edit that is disabled.
  auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(id));
  edit->selectAll();
  edit->insert(text);
}

// Members are built in the order card, boxes, dialog and destroyed in reverse, so the dialog never
// outlives its card or the recorder. A test calls store() before open(), which reads the file;
// settings() then shows what the dialog holds in memory and onCard() what has reached the file.
class WiFiSettingsDialogTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the relative folder name lands on the temporary
  // card. The serial number is set before Create(), because a card without settings gets its
  // default network name from it: 123456789 gives KVL-X-123456789.
  WiFiSettingsDialogTest() {
    std::filesystem::create_directory("wifi");
    dialog.m_serialNumber = "123456789";
  }

  void store(const WiFiSettingsRecord& record) { card.write(wifi::kSettingsFileName, settingsFileBytes(record)); }
  std::string onCard() const { return card.read(wifi::kSettingsFileName); }
  void open() { ASSERT_TRUE(dialog.Create()); }
  void click(int id) { ::click(dialog, id); }
  void type(int id, const QString& text) { ::type(dialog, id, text); }
  bool checked(int id) const { return dialog.IsDlgButtonChecked(id) != 0; }
  bool enabled(int id) const { return dialog.IsDlgItemEnabled(id); }
  // Reads four bytes, lowest first: i runs 3, 2, 1, 0, so the bytes 05 00 00 0A become 0x0A000005.
  // The cast to uint8_t keeps bytes above 0x7F from being sign-extended. A file too short for the
  // offset makes at() throw, which fails the test.
  uint32_t onCardAt(size_t offset) const {
    const std::string file = onCard();
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<uint8_t>(file.at(offset + i));
    return value;
  }

  testing_support::TempCard card;
  gui_testing::MessageBoxRecorder boxes;
  CWiFiSettingsDlg dialog;
};

// --- Opening ---------------------------------------------------------------

struct WiFiOpening {
  uint16_t language;
  bool clientMode;
  std::u16string title;
  std::map<int, std::u16string> captions;
  const char* screenshot;
};

// GoogleTest finds this by argument lookup and prints the case by name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const WiFiOpening& opening, std::ostream* out) { *out << opening.screenshot; }

const std::map<int, std::u16string> kEnglishCaptions{
    {IDC_WIFI_SAVE, u"Save"},
    {IDC_WIFI_CANCEL, u"Cancel"},
    {IDC_WIFI_MODE_GROUP, u"Operation mode"},
    {IDC_WIFI_STANDALONE, u"Standalone"},
    {IDC_WIFI_CLIENT, u"Client"},
    {IDC_WIFI_SECURITY_GROUP, u"Security"},
    {IDC_WIFI_OPEN, u"Open"},
    {IDC_WIFI_WPA, u"WPA"},
    {IDC_WIFI_WPA2, u"WPA2"},
    {IDC_WIFI_SSID_CAPTION, u"SSID"},
    {IDC_WIFI_PASSWORD_CAPTION, u"Password"},
    {IDC_WIFI_IP_GROUP, u"IP Address"},
    {IDC_WIFI_IP_AUTOMATIC, u"Automatic (DHCP)"},
    {IDC_WIFI_IP_MANUAL, u"Manual"},
    {IDC_WIFI_RESET, u"Reset to defaults"},
    {IDC_WIFI_SHOW_PASSWORD, u"Show password"},
    {IDC_WIFI_MAC_CAPTION, u"MAC Address"},
};

const std::map<int, std::u16string> kJapaneseCaptions{
    {IDC_WIFI_SAVE, u"保存"},
    {IDC_WIFI_CANCEL, u"キャンセル"},
    {IDC_WIFI_MODE_GROUP, u"モード"},
    {IDC_WIFI_STANDALONE, u"スタンドアロン"},
    {IDC_WIFI_CLIENT, u"クライアント"},
    {IDC_WIFI_SECURITY_GROUP, u"セキュリティ"},
    {IDC_WIFI_OPEN, u"なし"},
    {IDC_WIFI_WPA, u"WPA"},
    {IDC_WIFI_WPA2, u"WPA2"},
    {IDC_WIFI_SSID_CAPTION, u"SSID"},
    {IDC_WIFI_PASSWORD_CAPTION, u"パスワード"},
    {IDC_WIFI_IP_GROUP, u"IP アドレス"},
    {IDC_WIFI_IP_AUTOMATIC, u"自動"},
    {IDC_WIFI_IP_MANUAL, u"手動"},
    {IDC_WIFI_RESET, u"設定リセット"},
    {IDC_WIFI_SHOW_PASSWORD, u"パスワードを表示"},
    {IDC_WIFI_MAC_CAPTION, u"MAC アドレス"},
};

class WiFiSettingsOpening : public WiFiSettingsDialogTest, public ::testing::WithParamInterface<WiFiOpening> {};

TEST_P(WiFiSettingsOpening, ShowsTheRecordWithItsEnableStatesAndCaptions) {
  const WiFiOpening& o = GetParam();
  gui_testing::LanguageScope language(o.language);
  // The file ends in a line break while the dialog must show the bare address, so this also covers
  // cutting off the CR LF.
  card.write(wifi::kMacFileName, "00:1A:2B:3C:4D:5E\r\n");
  if (o.clientMode) {
    WiFiSettingsRecord record = sampleRecord();
    record.clientIpAddressMode = wifi::kManual;
    store(record);
  }
  open();

  EXPECT_EQ(dialog.GetWindowText(), o.title);
  for (const auto& [id, caption] : o.captions) EXPECT_EQ(dialog.GetDlgItemText(id), caption) << id;
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_MAC), u"00:1A:2B:3C:4D:5E");
  EXPECT_FALSE(checked(IDC_WIFI_SHOW_PASSWORD));
  EXPECT_NE(dialog.GetPasswordChar(IDC_WIFI_PASSWORD), 0);
  if (o.clientMode) {
    EXPECT_TRUE(checked(IDC_WIFI_CLIENT));
    EXPECT_FALSE(checked(IDC_WIFI_STANDALONE));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_SSID), u"Workshop");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_PASSWORD), u"p\u00E4sswort");
    EXPECT_TRUE(checked(IDC_WIFI_WPA2)) << "a stored 3 shows as WPA2";
    EXPECT_TRUE(checked(IDC_WIFI_IP_MANUAL));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_IP_ADDRESS), u"192.168.1.20");
    for (int id :
         {IDC_WIFI_PASSWORD, IDC_WIFI_SHOW_PASSWORD, IDC_WIFI_IP_AUTOMATIC, IDC_WIFI_IP_MANUAL, IDC_WIFI_IP_ADDRESS}) {
      EXPECT_TRUE(enabled(id)) << id;
    }
  } else {
    // First opening on a card without a settings file: the defaults.
    EXPECT_TRUE(checked(IDC_WIFI_STANDALONE));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_SSID), u"KVL-X-123456789");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_PASSWORD), u"");
    EXPECT_TRUE(checked(IDC_WIFI_OPEN));
    EXPECT_TRUE(checked(IDC_WIFI_IP_AUTOMATIC));
    // Two separate reasons give the same result: open security turns off the password edit and its
    // check box, and standalone mode turns off the address controls.
    for (int id :
         {IDC_WIFI_PASSWORD, IDC_WIFI_SHOW_PASSWORD, IDC_WIFI_IP_AUTOMATIC, IDC_WIFI_IP_MANUAL, IDC_WIFI_IP_ADDRESS}) {
      EXPECT_FALSE(enabled(id)) << id;
    }
    EXPECT_FALSE(card.exists(wifi::kSettingsFileName)) << "opening writes nothing";
  }
  EXPECT_TRUE(boxes.shown().empty());

  // No caption may be cut off by its control.
  for (const auto& [id, caption] : o.captions) {
    EXPECT_TRUE(gui_testing::captionFits(dialog.GetDlgItem(id), caption)) << "caption of " << id << " is clipped";
  }
  gui_testing::saveScreenshot(dialog.window(), o.screenshot);
}

// The last argument names the cases: substr(14) drops the 14 characters of "wifi_settings_", so
// "wifi_settings_en_client" runs as "en_client". A new case needs a screenshot name with the same
// prefix and a distinct rest of letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    LanguagesAndModes, WiFiSettingsOpening,
    ::testing::Values(
        WiFiOpening{platform::kLangEnglishUS, false, u"WiFi settings", kEnglishCaptions, "wifi_settings_en_standalone"},
        WiFiOpening{platform::kLangEnglishUS, true, u"WiFi settings", kEnglishCaptions, "wifi_settings_en_client"},
        WiFiOpening{platform::kLangJapanese, false, u"WiFiの設定", kJapaneseCaptions, "wifi_settings_ja_standalone"},
        WiFiOpening{platform::kLangJapanese, true, u"WiFiの設定", kJapaneseCaptions, "wifi_settings_ja_client"}),
    [](const auto& info) { return std::string(info.param.screenshot).substr(14); });

TEST_F(WiFiSettingsDialogTest, TabKeyVisitsTheTabStopsInTemplateOrder) {
  open();
  // With the defaults the password edit, its check box and the address edit are disabled, yet the
  // expected list holds them: it follows the layout, not what can take the focus now. The radio
  // buttons are not in it.
  EXPECT_EQ(gui_testing::tabStops(dialog, IDC_WIFI_SAVE),
            (std::vector<int>{IDC_WIFI_SAVE, IDC_WIFI_CANCEL, IDC_WIFI_SSID, IDC_WIFI_PASSWORD, IDC_WIFI_IP_ADDRESS,
                              IDC_WIFI_RESET, IDC_WIFI_SHOW_PASSWORD, IDC_WIFI_MAC}));
}

// --- Clicks ----------------------------------------------------------------

TEST_F(WiFiSettingsDialogTest, SecurityAndAddressClicksShowWithoutRefillingTexts) {
  store(sampleRecord());  // client mode
  open();
  type(IDC_WIFI_SSID, "typed name");

  click(IDC_WIFI_OPEN);
  EXPECT_EQ(dialog.settings().clientSecurity, wifi::kOpen);
  EXPECT_FALSE(enabled(IDC_WIFI_PASSWORD));
  EXPECT_FALSE(enabled(IDC_WIFI_SHOW_PASSWORD));
  click(IDC_WIFI_WPA);
  EXPECT_EQ(dialog.settings().clientSecurity, wifi::kWpa);
  EXPECT_TRUE(enabled(IDC_WIFI_PASSWORD));
  EXPECT_TRUE(checked(IDC_WIFI_WPA));
  EXPECT_FALSE(checked(IDC_WIFI_OPEN));

  click(IDC_WIFI_IP_AUTOMATIC);
  EXPECT_EQ(dialog.settings().clientIpAddressMode, wifi::kAutomatic);
  EXPECT_FALSE(enabled(IDC_WIFI_IP_ADDRESS));
  type(IDC_WIFI_IP_ADDRESS, "");
  click(IDC_WIFI_IP_MANUAL);
  EXPECT_TRUE(enabled(IDC_WIFI_IP_ADDRESS));
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_IP_ADDRESS), u"192.168.1.20") << "an emptied edit gets the stored address";

  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_SSID), u"typed name");
  EXPECT_EQ(dialog.settings().clientSsid, field("Workshop")) << "nothing typed is stored by these clicks";
}

TEST_F(WiFiSettingsDialogTest, ATypedAddressSurvivesSecurityAndAddressModeClicks) {
  store(sampleRecord());  // client mode, manual 192.168.1.20
  open();
  type(IDC_WIFI_IP_ADDRESS, "10.1.2.3");
  // The clicks cover the three security buttons and a round trip between the address modes. They
  // refill the edit only when it is empty, so the typed text must come through, also while
  // automatic has it disabled.
  for (int id : {IDC_WIFI_WPA, IDC_WIFI_OPEN, IDC_WIFI_WPA2, IDC_WIFI_IP_AUTOMATIC, IDC_WIFI_IP_MANUAL}) {
    click(id);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_IP_ADDRESS), u"10.1.2.3") << "after a click on " << id;
  }
  click(IDC_WIFI_SAVE);
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(onCardAt(272), 0x0A010203u);
}

TEST_F(WiFiSettingsDialogTest, SwitchingModesKeepsWhatWasTypedForTheModeLeft) {
  store(sampleRecord());  // client mode, WPA2 with a password
  open();

  // An empty SSID edit leaves the stored client SSID; the password is taken
  // even when empty, as the client network is secured.
  type(IDC_WIFI_SSID, "");
  type(IDC_WIFI_PASSWORD, "");
  // The switch has to store the edits for the mode being left before it loads those of the new
  // mode; in the other order the standalone texts would overwrite the client's.
  click(IDC_WIFI_STANDALONE);
  EXPECT_EQ(dialog.settings().operationMode, wifi::kStandalone);
  EXPECT_EQ(wifi::textOf(dialog.settings().clientSsid), u"Workshop");
  EXPECT_EQ(wifi::textOf(dialog.settings().clientPassword), u"");
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_SSID), u"Field unit");
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_PASSWORD), u"stand-pw");
  EXPECT_FALSE(enabled(IDC_WIFI_IP_ADDRESS));
  EXPECT_TRUE(checked(IDC_WIFI_WPA));

  // The mirror image, from standalone to client.
  type(IDC_WIFI_SSID, "Van");
  // Six characters, fewer than the 8 that Save demands for WPA: a mode switch takes the password
  // without the length check.
  type(IDC_WIFI_PASSWORD, "van-pw");
  click(IDC_WIFI_CLIENT);
  EXPECT_EQ(wifi::textOf(dialog.settings().standaloneSsid), u"Van");
  EXPECT_EQ(wifi::textOf(dialog.settings().standalonePassword), u"van-pw");
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_SSID), u"Workshop");
  EXPECT_TRUE(enabled(IDC_WIFI_IP_ADDRESS));

  // Clicking the mode in force refills the edits from the record.
  type(IDC_WIFI_SSID, "dropped");
  type(IDC_WIFI_PASSWORD, "dropped too");
  // No mode is left behind, so nothing is stored and the typed texts are lost. The password comes
  // back empty because the first switch had stored the emptied edit.
  click(IDC_WIFI_CLIENT);
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_SSID), u"Workshop");
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_PASSWORD), u"");
  click(IDC_WIFI_STANDALONE);
  type(IDC_WIFI_SSID, "dropped");
  click(IDC_WIFI_STANDALONE);
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_SSID), u"Van");
  EXPECT_EQ(onCard(), settingsFileBytes(sampleRecord())) << "nothing is written before Save";
  EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(WiFiSettingsDialogTest, SwitchingModesRefusesTextTheDeviceCannotStore) {
  store(sampleRecord());  // client mode, WPA2
  open();
  type(IDC_WIFI_SSID, QStringLiteral("事務所"));
  type(IDC_WIFI_PASSWORD, QStringLiteral("パス"));
  click(IDC_WIFI_STANDALONE);
  // The two fields are judged separately: a refused name does not keep the password from being
  // checked, so two messages come, name first.
  EXPECT_EQ(boxes.texts(), (std::vector<std::u16string>{u"Error: Network name has characters the device cannot store",
                                                        u"Error: password has characters the device cannot store"}));
  // A refused text leaves the stored value as it was and does not hold up the switch, unlike at
  // Save, where the dialog stays open for a correction.
  EXPECT_EQ(dialog.settings().clientSsid, sampleRecord().clientSsid);
  EXPECT_EQ(dialog.settings().clientPassword, sampleRecord().clientPassword);
  EXPECT_EQ(dialog.settings().operationMode, wifi::kStandalone);
}

TEST_F(WiFiSettingsDialogTest, OpenSecurityLeavesThePasswordOfTheModeLeftAlone) {
  WiFiSettingsRecord record = sampleRecord();
  record.operationMode = wifi::kStandalone;
  // Open security makes the difference: a secured network has its password stored on a switch even
  // when the edit is empty, while here only the name may be taken over.
  record.standaloneSecurity = wifi::kOpen;
  store(record);
  open();
  type(IDC_WIFI_SSID, "Van");
  click(IDC_WIFI_CLIENT);
  EXPECT_EQ(wifi::textOf(dialog.settings().standaloneSsid), u"Van");
  EXPECT_EQ(dialog.settings().standalonePassword, record.standalonePassword);
}

TEST_F(WiFiSettingsDialogTest, ShowPasswordRevealsAndMasksWithTheInitialCharacter) {
  store(sampleRecord());
  open();
  auto* password = qobject_cast<QLineEdit*>(dialog.GetDlgItem(IDC_WIFI_PASSWORD));
  const char16_t initial = dialog.GetPasswordChar(IDC_WIFI_PASSWORD);
  ASSERT_NE(initial, 0);

  click(IDC_WIFI_SHOW_PASSWORD);
  EXPECT_TRUE(checked(IDC_WIFI_SHOW_PASSWORD));
  EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(dialog.GetPasswordChar(IDC_WIFI_PASSWORD), 0);
  EXPECT_EQ(password->displayText(), QStringLiteral("p\u00E4sswort"));

  click(IDC_WIFI_SHOW_PASSWORD);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.GetPasswordChar(IDC_WIFI_PASSWORD), initial);
  // Eight mask characters for the eight letters of the password; the umlaut counts as one.
  EXPECT_EQ(password->displayText(), QString(8, QChar(initial)));
}

TEST_F(WiFiSettingsDialogTest, ResetThenCancelLeavesTheFileAsItWas) {
  store(sampleRecord());
  const std::string before = onCard();
  open();
  click(IDC_WIFI_RESET);
  EXPECT_EQ(dialog.settings(), wifi::resetRecord("123456789"));
  EXPECT_TRUE(checked(IDC_WIFI_STANDALONE));
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_SSID), u"KVL-X-123456789");
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_PASSWORD), u"");
  EXPECT_FALSE(enabled(IDC_WIFI_PASSWORD));
  EXPECT_EQ(onCard(), before);

  click(IDC_WIFI_CANCEL);
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(onCard(), before);
}

// --- Save ------------------------------------------------------------------

TEST(WiFiSettingsSaveTest, RefusedSavesSayWhyAndStayOpenWithTheirContents) {
  struct Case {
    const char* what;
    std::function<void(CWiFiSettingsDlg&)> enter;
    std::u16string message;
    int fieldToFix;  // where the caret goes; 0 for a failure no field can mend
  };
  const Case cases[] = {
      {"WPA with an empty password", [](CWiFiSettingsDlg& d) { click(d, IDC_WIFI_WPA); }, u"Error: password is empty",
       IDC_WIFI_PASSWORD},
      {"WPA2 with a password of 3 characters",
       [](CWiFiSettingsDlg& d) {
         click(d, IDC_WIFI_WPA2);
         type(d, IDC_WIFI_PASSWORD, "abc");
       },
       u"Error: WPA and WPA2 passwords must be 8 to 63 characters long", IDC_WIFI_PASSWORD},
      {"empty network name", [](CWiFiSettingsDlg& d) { type(d, IDC_WIFI_SSID, ""); }, u"Error: Network name is empty",
       IDC_WIFI_SSID},
      {"a network name the device cannot store",
       [](CWiFiSettingsDlg& d) { type(d, IDC_WIFI_SSID, QStringLiteral("事務所")); },
       u"Error: Network name has characters the device cannot store", IDC_WIFI_SSID},
      {"a password the device cannot store",
       [](CWiFiSettingsDlg& d) {
         click(d, IDC_WIFI_WPA2);
         type(d, IDC_WIFI_PASSWORD, QStringLiteral("パスワード"));
       },
       u"Error: password has characters the device cannot store", IDC_WIFI_PASSWORD},
      {"address abc",
       [](CWiFiSettingsDlg& d) {
         // The order matters: switching the mode refills the name edit, so a name typed earlier
         // would go to the standalone fields, and the manual button is disabled until client mode
         // is on. The name is filled in so that the address is what Save refuses.
         click(d, IDC_WIFI_CLIENT);
         type(d, IDC_WIFI_SSID, "Shop");
         click(d, IDC_WIFI_IP_MANUAL);
         type(d, IDC_WIFI_IP_ADDRESS, "abc");
       },
       u"Invalid IP address", IDC_WIFI_IP_ADDRESS},
      {"address number above 255",
       [](CWiFiSettingsDlg& d) {
         click(d, IDC_WIFI_CLIENT);
         type(d, IDC_WIFI_SSID, "Shop");
         click(d, IDC_WIFI_IP_MANUAL);
         type(d, IDC_WIFI_IP_ADDRESS, "10.0.0.300");
       },
       u"Invalid IP address", IDC_WIFI_IP_ADDRESS},
      {"a card whose folder wifi became a file",
       [](CWiFiSettingsDlg&) {
         // A plain file takes the folder's name, so the folder can neither be used nor made again
         // and the write must fail. The stream is a temporary and closes at the end of its
         // statement, before Save runs.
         std::filesystem::remove_all("wifi");
         std::ofstream("wifi") << "not a folder";
       },
       u"Error saving settings", 0},
  };
  // Card, recorder and dialog are made anew for each case, so no record, message or file passes
  // from one to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempCard card;
    std::filesystem::create_directory("wifi");
    gui_testing::MessageBoxRecorder boxes;
    CWiFiSettingsDlg dialog;
    dialog.m_serialNumber = "123456789";
    ASSERT_TRUE(dialog.Create());
    c.enter(dialog);
    const std::u16string ssid = dialog.GetDlgItemText(IDC_WIFI_SSID);
    const std::u16string address = dialog.GetDlgItemText(IDC_WIFI_IP_ADDRESS);

    QTest::keyClick(dialog.GetDlgItem(IDC_WIFI_SSID), Qt::Key_Return);  // Enter is Save
    // Exactly one message is expected. ASSERT leaves the whole test here, so a failure also skips
    // the cases that follow.
    ASSERT_EQ(boxes.shown(), (std::vector<testing_support::ShownMessage>{{platform::MessageKind::Plain, c.message}}));
    EXPECT_TRUE(dialog.IsOpen());
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_SSID), ssid);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_IP_ADDRESS), address);
    EXPECT_FALSE(card.exists(wifi::kSettingsFileName));
    if (c.fieldToFix) {
      // The window's own focusWidget() is asked, as it names the child that holds the focus even
      // while the window is not active, which a test run cannot count on.
      EXPECT_EQ(dialog.window()->focusWidget(), dialog.GetDlgItem(c.fieldToFix));
    }
  }
}

// A new card has no wifi folder: the dialog opens with the defaults and its
// Save makes the folder, so the device finds the settings at its first start.
TEST(WiFiSettingsSaveTest, ABlankCardGetsItsWiFiFolderOnSave) {
  testing_support::TempCard card;
  gui_testing::MessageBoxRecorder boxes;
  CWiFiSettingsDlg dialog;
  dialog.m_serialNumber = "123456789";
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_SSID), u"KVL-X-123456789");
  QTest::keyClick(dialog.GetDlgItem(IDC_WIFI_SSID), Qt::Key_Return);
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_FALSE(dialog.IsOpen());
  WiFiSettingsRecord saved;
  // Reading back through loadSettings() shows that the new folder and file are where the loader
  // looks for them.
  ASSERT_EQ(wifi::loadSettings(saved), wifi::kLoaded);
  EXPECT_EQ(encodeRecord(saved), encodeRecord(wifi::resetRecord("123456789")));
}

// Unlike the device's own refusals, the length rule speaks the UI language.
// The real box is shown, and saved over the dialog for a person to look at.
TEST(WiFiSettingsSaveTest, AShortWpa2PasswordIsRefusedInTheUiLanguage) {
  struct Case {
    uint16_t language;
    QString message;
    const char* screenshot;
  };
  const Case cases[] = {
      {platform::kLangEnglishUS, QStringLiteral("Error: WPA and WPA2 passwords must be 8 to 63 characters long"),
       "wifi_settings_en_short_wpa2_password"},
      {platform::kLangJapanese,
       QStringLiteral("エラー: WPA/WPA2 のパスワードは 8 文字以上 63 文字以下で入力してください。"),
       "wifi_settings_ja_short_wpa2_password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenshot);
    gui_testing::LanguageScope language(c.language);
    testing_support::TempCard card;
    std::filesystem::create_directory("wifi");
    // No recorder is set up here, so a refusal opens a real modal box and the click on Save does
    // not return until that box is closed.
    CWiFiSettingsDlg dialog;
    dialog.m_serialNumber = "123456789";
    ASSERT_TRUE(dialog.Create());
    click(dialog, IDC_WIFI_WPA2);
    type(dialog, IDC_WIFI_PASSWORD, "abc");

    // The person reads the box from inside its own event loop and presses OK.
    QString shown;
    // The timer has to be running before the click on Save, since that call blocks in the box's
    // event loop and the ticks are delivered from there. The lambda holds its variables by
    // reference; they outlive the click.
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // A tick that comes before the box is up finds no message box and leaves the work to the
      // next one, 5 milliseconds later.
      if (!box) return;
      // Stopped first, so that no later tick handles the same box again.
      person.stop();
      shown = box->text();
      gui_testing::saveScreenshotOver(dialog.window(), box, c.screenshot);
      box->button(QMessageBox::Ok)->click();
    });
    person.start(5);
    click(dialog, IDC_WIFI_SAVE);
    // Covers the case that no box came; shown is then still empty and the comparison below fails.
    person.stop();

    EXPECT_EQ(shown, c.message);
    EXPECT_TRUE(dialog.IsOpen());
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_PASSWORD), u"abc");
    EXPECT_FALSE(card.exists(wifi::kSettingsFileName));
  }
}

TEST_F(WiFiSettingsDialogTest, FieldsStoredBeforeARefusalStayInTheRecordOnly) {
  open();
  type(IDC_WIFI_SSID, "Van");
  click(IDC_WIFI_WPA);
  // Save takes over name and security before it judges the password, so both are in the record
  // when the empty password is refused. The file is written only after the checks have passed.
  click(IDC_WIFI_SAVE);
  EXPECT_EQ(boxes.texts(), std::vector<std::u16string>{u"Error: password is empty"});
  EXPECT_EQ(wifi::textOf(dialog.settings().standaloneSsid), u"Van");
  EXPECT_EQ(dialog.settings().standaloneSecurity, wifi::kWpa);
  EXPECT_FALSE(card.exists(wifi::kSettingsFileName));

  // The person fills in the password and saves again.
  type(IDC_WIFI_PASSWORD, "van-pass");
  // The password has 8 characters, the fewest the length rule accepts.
  click(IDC_WIFI_SAVE);
  EXPECT_FALSE(dialog.IsOpen());
  WiFiSettingsRecord expected = wifi::resetRecord("123456789");
  expected.standaloneSsid = field("Van");
  expected.standalonePassword = field("van-pass");
  expected.standaloneSecurity = wifi::kWpa;
  EXPECT_EQ(onCard(), settingsFileBytes(expected));
}

TEST_F(WiFiSettingsDialogTest, ClientManualAddressIsSavedAsTheDeviceReadsIt) {
  for (const QString& typed : {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.5xyz")}) {
    SCOPED_TRACE(typed.toStdString());
    // Clears what the first pass saved, so that the second opens with the defaults again. On the
    // first pass there is no file and remove() just returns false.
    std::filesystem::remove(wifi::kSettingsFileName);
    open();
    click(IDC_WIFI_CLIENT);
    type(IDC_WIFI_SSID, "Shop");
    click(IDC_WIFI_IP_MANUAL);
    type(IDC_WIFI_IP_ADDRESS, typed);
    click(IDC_WIFI_SAVE);
    EXPECT_FALSE(dialog.IsOpen());
    // Bytes 268 to 271 hold the address mode, 1 for manual, and 272 to 275 the address, last part
    // first: 5, 0, 0, 10. The explicit length 8 keeps the zeros, at which a plain literal would
    // end. Letters after the last number are dropped, so both inputs give the same bytes.
    EXPECT_EQ(onCard().substr(268, 8), std::string("\1\0\0\0\5\0\0\x0A", 8));
    EXPECT_EQ(onCardAt(0), uint32_t{wifi::kClient});
  }
  EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(WiFiSettingsDialogTest, OpenAfterAStoredPasswordKeepsThePassword) {
  WiFiSettingsRecord record = sampleRecord();
  record.operationMode = wifi::kStandalone;  // WPA with "stand-pw"
  store(record);
  open();
  // Choosing open does not wipe the stored password: Save writes the new security and leaves
  // "stand-pw" in the file.
  click(IDC_WIFI_OPEN);
  click(IDC_WIFI_SAVE);
  record.standaloneSsid = field("Field unit");  // stored afresh from the edit
  record.standaloneSecurity = wifi::kOpen;
  EXPECT_EQ(onCard(), settingsFileBytes(record));
}

TEST_F(WiFiSettingsDialogTest, StoredSecurityThreeIsSavedAsWpa2) {
  store(sampleRecord());  // client security 3
  open();
  EXPECT_TRUE(checked(IDC_WIFI_WPA2));
  click(IDC_WIFI_SAVE);
  EXPECT_FALSE(dialog.IsOpen());
  // Offset 264 is the client security. Loading and saving alone turn the stored 3 into the
  // dialog's own WPA2 value, though no security button was clicked.
  EXPECT_EQ(onCardAt(264), uint32_t{wifi::kWpa2});
  EXPECT_EQ(onCard().substr(276, 4), "\xDE\xAD\xBE\xEF") << "reserved bytes go back as read";
}

TEST_F(WiFiSettingsDialogTest, UnknownModeShowsNeitherAndStaysUnlessPicked) {
  WiFiSettingsRecord record = sampleRecord();
  record.operationMode = 7;
  store(record);
  open();
  EXPECT_FALSE(checked(IDC_WIFI_STANDALONE));
  EXPECT_FALSE(checked(IDC_WIFI_CLIENT));
  EXPECT_EQ(dialog.GetDlgItemText(IDC_WIFI_SSID), u"");

  type(IDC_WIFI_SSID, "Shop");
  click(IDC_WIFI_SAVE);
  EXPECT_FALSE(dialog.IsOpen());
  // The mode goes back as read, while the typed name is stored in the client half: for the name,
  // Save treats 7 like client mode.
  EXPECT_EQ(onCardAt(0), 7u);
  WiFiSettingsRecord saved;
  ASSERT_EQ(wifi::loadSettings(saved), wifi::kLoaded);
  EXPECT_EQ(wifi::textOf(saved.clientSsid), u"Shop");

  // Picking a mode replaces it.
  open();
  // The second open() reads the file saved above, so the mode is 7 again until this click.
  click(IDC_WIFI_STANDALONE);
  click(IDC_WIFI_SAVE);
  EXPECT_EQ(onCardAt(0), uint32_t{wifi::kStandalone});
}

// --- The main window's hidden button ----------------------------------------

TEST(WiFiSettingsFromMainWindow, HiddenButtonOpensTheDialogWithTheSerialField) {
  testing_support::TempCard card;
  std::filesystem::create_directory("wifi");
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  CK310VaVoDlg window;
  ASSERT_TRUE(window.Create());
  EXPECT_FALSE(window.IsDlgItemVisible(IDC_WIFI_SETTINGS));
  // The field in its current state, not what the edit shows.
  window.m_serialNumber = u"SN-日1";

  std::u16string title, ssid;
  // Queued before the click, because click() below does not return while the modal dialog runs;
  // the dialog's event loop then carries this out. Without the reject() the test would hang.
  QTimer::singleShot(0, [&] {
    auto* modal = static_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(modal, nullptr);
    title = platform::fromQString(modal->windowTitle());
    // The test has no CWiFiSettingsDlg to ask, so the name edit is picked out by the start of its
    // default text. That works because the card has no settings file.
    for (auto* edit : modal->findChildren<QLineEdit*>()) {
      if (edit->text().startsWith(QStringLiteral("KVL-X-"))) ssid = platform::fromQString(edit->text());
    }
    modal->reject();
  });
  // click() called from code also works on a hidden button, as long as it is enabled.
  static_cast<QAbstractButton*>(window.GetDlgItem(IDC_WIFI_SETTINGS))->click();
  EXPECT_EQ(title, u"WiFi settings");
  // The character the device cannot store becomes a question mark in the default name, where a
  // typed one would be refused: SN-日1 turns into SN-?1.
  EXPECT_EQ(ssid, u"KVL-X-SN-?1");
  EXPECT_FALSE(card.exists(wifi::kSettingsFileName));
}

TEST(WiFiSettingsFromMainWindow, DevelopersCanShowTheButton) {
  testing_support::TempCard card;
  testing_support::ScopedEnvironment environment;
  environment.set("MERIDAX_SHOW_WIFI_BUTTON", "1");
  CK310VaVoDlg window;
  ASSERT_TRUE(window.Create());
  EXPECT_TRUE(window.IsDlgItemVisible(IDC_WIFI_SETTINGS));
}

}  // namespace
