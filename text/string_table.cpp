/*
 * Stores the UI texts in one constant table of English and Japanese pairs and serves them by id in
 * the language picked at start-up. The language choice is kept as a single flag that lookup reads
 * on each call, while the numeric language goes to the platform layer, which uiLanguage asks again
 * later. A build-time check keeps the ids strictly ascending, so a linear search finds at most one
 * row. A text with %s or %d in it is then filled by format, directly or through formatNumber.
 */
#include "text/string_table.h"

#include <iterator>
#include <string>

#include "platform/ui_language.h"

namespace strings {
namespace {

// One row a text, in the order of the ids.
constexpr StringRow kRows[] = {
    {kMainCaption, u"%s software update (v%s)", u"%s  ｱｯﾌﾟﾃﾞｰﾄ (v%s)"},
    {kExit, u"Exit", u"終了"},
    {kStartUpdate, u"Start update", u"アップデートチェック"},
    {kStatus, u"Status", u"診断ソフトダウンロード:"},
    {kSerialNumber, u"Serial number", u"本体シリアルNO"},
    {kPassword, u"Password", u"パスワード"},
    {kReceiveUpdateNews, u"Receive update news", u"アップデート案内"},
    {kChangeUserInfo, u"Change user info", u"登録内容変更"},
    {kDownloadUserManual, u"Download user manual", u"取扱説明書"},
    {kWiFiSettings, u"WiFi settings", u"WiFiの設定"},
    {kUserRegistration, u"User registration", u"ユーザー登録"},
    {kOk, u"OK", u"送信"},
    {kCancel, u"Cancel", u"中止"},
    {kName, u"Name", u"お名前"},
    {kCompany, u"Company", u"会社名"},
    {kPostalCode, u"P.C.", u"  〒"},
    {kAddress, u"Address", u"住所"},
    {kPhone, u"Phone", u"電話"},
    {kFax, u"Fax", u"ファックス"},
    {kEmail, u"Email", u"メールアドレス"},
    {kDistributor, u"Distributor", u"購入店名"},
    {kOperationMode, u"Operation mode", u"モード"},
    {kClientMode, u"Client", u"クライアント"},
    {kStandaloneMode, u"Standalone", u"スタンドアロン"},
    {kSecurity, u"Security", u"セキュリティ"},
    {kSecurityOpen, u"Open", u"なし"},
    {kSecurityWpa, u"WPA", u"WPA"},
    {kSecurityWpa2, u"WPA2", u"WPA2"},
    {kSsid, u"SSID", u"SSID"},
    {kIpAddress, u"IP Address", u"IP アドレス"},
    {kIpAutomatic, u"Automatic (DHCP)", u"自動"},
    {kIpManual, u"Manual", u"手動"},
    {kResetToDefaults, u"Reset to defaults", u"設定リセット"},
    {kShowPassword, u"Show password", u"パスワードを表示"},
    {kMacAddress, u"MAC Address", u"MAC アドレス"},
    {kSave, u"Save", u"保存"},
    {kWiFiCancel, u"Cancel", u"キャンセル"},
    {kNeedCredentials, u"Need User ID and Password", u"IDとパスワードを確認してください。"},
    {kConnecting, u"Connecting to server.. \r\n", u"サーバーに接続しています... \r\n"},
    {kCannotConnect, u"Cannot connect to server", u"サーバーからの応答がありません。"},
    {kInvalidResponse, u"Invalid Response from server", u"再試行してください。"},
    {kConfirmationPending,
     u"A confirmation email was sent to your address, but you have not confirmed yet. Do you want to try registration "
     u"again?",
     u"認証確認がとれていません。もう一度登録しますか？"},
    {kRegistrationNoConnection,
     u"User registration cannot be completed, please check your internet connection and try again",
     u"送信できませんでした！メールアドレスを確認して下さい。"},
    {kRegistrationIncomplete, u"Could not complete user registration", u"登録できませんでした"},
    {kCheckConfirmationEmail, u"Please check your email for confirmation message and try again",
     u"メールを確認して認証を行ってください。"},
    {kRegistrationRequired, u"User registration is required before software update",
     u"アップデートするためには認証作業が必要です。"},
    {kIncorrectCredentials, u"Incorrect serial number or password", u"本体とカードが一致しません。"},
    {kUpToDate, u"Your software is up to date. No update is required at this time", u"現在のソフトは最新です。"},
    {kDownloadingClient, u"Downloading client udate... \r\n", u"Downloading client udate... \r\n"},
    {kDownloadError, u"Error downloading data", u"Error downloading data"},
    {kMemoryError, u"Memory Error", u"Memory Error"},
    {kDownloadIncomplete1, u"Download cannot be completed (1)", u"ダウンロード失敗 (1)"},
    {kDownloadIncomplete2, u"Download cannot be completed (2)", u"ダウンロード失敗 (2)"},
    {kDownloadIncomplete3, u"Download cannot be completed (3)", u"ダウンロード失敗 (3)"},
    {kCannotCreateFile, u"Cannot create file (%d)", u"SDカードに書込みできません。 (%d)"},
    {kDownloadSize, u" - %d bytes:", u" - %d bytes:"},
    {kDownloadOk, u" OK\r\n", u" OK\r\n"},
    {kUpdateFailed, u"Update failed", u"Update failed"},
    {kUpdateComplete, u"Update complete", u"アップデート完了"},
    {kDownloadingFile, u"Downloading file: ", u"ダウンロードソフト: "},
    {kDownloadingManual, u"Downloading user manual...", u"取扱説明書ダウンロード..."},
    {kCannotSaveFile, u"File cannot be saved", u"File cannot be saved"},
    {kFillAllFields, u"Please fill all the fields", u"未入力欄があります。"},
    {kClientUpdateFirst, u"An application update is needed. Please click on \"Update\" button first",
     u"新しいアプリケーションに変わっています\n\"アップデートチェック\"を行ってから\n\"登録内容変更\"へお進みください"},
    {kPrivacyPolicy, u"Privacy policy", u"ユーザー登録につきまして"},
    {kAccept, u"Accept", u"同意する"},
    {kDeny, u"Deny", u"同意しない"},
    {kWpaPasswordLength, u"Error: WPA and WPA2 passwords must be 8 to 63 characters long",
     u"エラー: WPA/WPA2 のパスワードは 8 文字以上 63 文字以下で入力してください。"},
    {kFieldHasControlCharacter, u"%s contains a control character. Please remove it",
     u"「%s」に制御文字が含まれています。取り除いてください。"},
    {kManualSavedAs, u"User manual saved as %s\r\n", u"取扱説明書を %s に保存しました。\r\n"},
    {kCauseHttpStatus, u"HTTP status %d", u"HTTP ステータス %d"},
    {kCauseNotWritable, u"not a file this program may write on the card",
     u"このプログラムがカードに書き込めるファイルではありません"},
    {kUseFolderAsCardQuestion,
     u"%s holds none of a MERIDAX card's files (pass.ini, ver.dat, meridax.exe, a wifi folder). It may be a new or "
     u"reformatted card, or another folder.\n\nUse this folder as the card? The update will write the card's "
     u"files into it.",
     u"%s には MERIDAX のカードのファイル (pass.ini、ver.dat、meridax.exe、wifi フォルダー) がありません。"
     u"新しいカードか初期化したカード、または別のフォルダーです。\n\nこのフォルダーをカードとして使いますか? "
     u"更新でカードのファイルがここに書き込まれます。"},
    {kUseFolderAsCard, u"Use this folder as the card", u"このフォルダーをカードとして使う"},
    {kRunFigures, u"This file: %s of %s    All: %s of %s    %s/s    %s left",
     u"このファイル: %s / %s　　全体: %s / %s　　%s/秒　　残り %s"},
    {kUserInfoUnchanged, u"Nothing was sent: your user information is unchanged.",
     u"何も送信していません。ユーザー情報は変更されていません。"},
    {kUserInfoSent,
     u"Your user information was sent. A confirmation email goes out only when the email address changed.",
     u"ユーザー情報を送信しました。確認メールはメールアドレスを変更したときだけ送られます。"},
};

// Ascending ids make each id's row the only one, checked as the program is built.
constexpr bool ascendingIds() {
  // Starts at 1 because each step looks back at the row before it.
  for (size_t i = 1; i < std::size(kRows); ++i) {
    // Equal ids fail as well as descending ones, which rules out duplicates: a second row with id
    // 2 after kExit would compare 2 >= 2 and stop the build. Gaps are allowed, as between 37 and
    // 39.
    if (kRows[i - 1].id >= kRows[i].id) return false;
  }
  // With the order proved, a first id above 0 means no row anywhere has id 0, so kNoText stays
  // free to end a table of control texts.
  return kRows[0].id > kNoText;
}
// Only ids are compared here. That both languages of a row have the same placeholders in the same
// order has to be kept by hand.
static_assert(ascendingIds(), "each id has one row, in ascending order");

// Written once during start-up, before any thread exists.
bool g_japanese = false;

}  // namespace

// Both halves of the choice come from the same argument, so texts from lookup and readers of the
// platform's language agree. A second call while other threads run would race with lookup, which
// reads the flag without a lock.
void selectLanguage(uint16_t language) {
  platform::chooseUiLanguage(language);
  g_japanese = language == platform::kLangJapanese;
}

// Asks the platform layer instead of a copy kept here; lookup does not use this value but the flag
// set beside it.
uint16_t uiLanguage() { return platform::chosenUiLanguage(); }
// The span refers to the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const StringRow> stringRows() { return kRows; }

// The id cannot serve as an index, since the numbering has gaps and starts at 1: kNeedCredentials
// is 39 but stands in the 38th row. The returned pointer is to a literal, so the caller neither
// frees it nor has to copy it to keep it.
const char16_t* lookup(StringId id) {
  for (const StringRow& row : kRows) {
    if (row.id == id) return g_japanese ? row.japanese : row.english;
  }
  // Reached for kNoText and for numbers in a gap, such as 38. Callers get a valid empty string and
  // need no null check.
  return u"";
}

// One pass over the pattern. With "%s of %s" and the arguments "3" and "7" the result is "3 of 7".
// Arguments are used strictly in order, so a translation cannot swap them; those left over when
// the pattern ends are dropped.
std::u16string format(std::u16string_view pattern, std::initializer_list<std::u16string_view> args) {
  std::u16string out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // %s and %d are treated alike, since the arguments are already text. The length test comes
    // before the look at the next character, so a % at the very end, as in "100%", is copied as it
    // stands.
    const bool placeholder =
        pattern[i] == u'%' && i + 1 < pattern.size() && (pattern[i + 1] == u's' || pattern[i + 1] == u'd');
    if (placeholder && next != args.end()) {
      // The argument goes straight to the output and is not scanned again, so a file name that
      // contains "%s" appears literally and takes no other argument's place.
      out += *next++;
      // Skips the letter after the %; the loop's own step then moves past it to the next
      // character.
      ++i;
    } else {
      // There is no escape for a percent sign: "%%" comes out as two, and in "%%s" the first is
      // copied and the second starts a placeholder.
      out += pattern[i];
    }
  }
  return out;
}

// With kCannotCreateFile and 3 this gives "Cannot create file (3)". The number fills only the
// first placeholder; a pattern without one comes back unchanged.
std::u16string formatNumber(std::u16string_view pattern, long long number) {
  const std::string digits = std::to_string(number);
  // Widening char by char is enough because to_string yields only ASCII digits and perhaps a
  // leading minus.
  const std::u16string text(digits.begin(), digits.end());
  return format(pattern, {text});
}

}  // namespace strings
