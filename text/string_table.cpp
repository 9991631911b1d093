#include "text/string_table.h"

#include <string>

#include "platform/ui_language.h"

namespace strings {
namespace {

const StringEntry kEnglishTable[] = {
    {1, u"%s software update (v%s)"},
    {2, u"Exit"},
    {3, u"Start update"},
    {4, u"Status"},
    {5, u"Serial number"},
    {6, u"Password"},
    {7, u"Receive update news"},
    {8, u"Change user info"},
    {9, u"Download user manual"},
    {10, u"WiFi settings"},
    {11, u"User registration"},
    {12, u"OK"},
    {13, u"Cancel"},
    {14, u"Name"},
    {15, u"Company"},
    {16, u"P.C."},
    {17, u"Address"},
    {18, u"Phone"},
    {19, u"Fax"},
    {20, u"Email"},
    {21, u"Distributor"},
    {22, u"Operation mode"},
    {23, u"Client"},
    {24, u"Standalone"},
    {25, u"Security"},
    {26, u"Open"},
    {27, u"WPA"},
    {28, u"WPA2"},
    {29, u"SSID"},
    {30, u"IP Address"},
    {31, u"Automatic (DHCP)"},
    {32, u"Manual"},
    {33, u"Reset to defaults"},
    {34, u"Show password"},
    {35, u"MAC Address"},
    {36, u"Save"},
    {37, u"Cancel"},
    {39, u"Need User ID and Password"},
    {40, u"Connecting to server.. \r\n"},
    {41, u"Cannot connect to server"},
    {42, u"Invalid Response from server"},
    {43,
     u"A confirmation email was sent to your address, but you have not confirmed yet. Do you want to try registration "
     u"again?"},
    {44, u"User registration cannot be completed, please check your internet connection and try again"},
    {45, u"Could not complete user registration"},
    {46, u"Please check your email for confirmation message and try again"},
    {47, u"User registration is required before software update"},
    {49, u"Incorrect serial number or password"},
    {50, u"Your software is up to date. No update is required at this time"},
    {52, u"Downloading client udate... \r\n"},
    {53, u"Error downloading data"},
    {54, u"Memory Error"},
    {55, u"Download cannot be completed (1)"},
    {56, u"Download cannot be completed (2)"},
    {57, u"Download cannot be completed (3)"},
    {58, u"Cannot create file (%d)"},
    {59, u" - %d bytes:"},
    {60, u" OK\r\n"},
    {61, u"Update failed"},
    {63, u"Update complete"},
    {64, u"Downloading file: "},
    {66, u"Downloading user manual..."},
    {67, u"File cannot be saved"},
    {68, u"Please fill all the fields"},
    {69, u"An application update is needed. Please click on \"Update\" button first"},
    {70, u"Privacy policy"},
    {71, u"Accept"},
    {72, u"Deny"},
    {80, u"Error: WPA and WPA2 passwords must be 8 to 63 characters long"},
    {81, u"%s contains a control character. Please remove it"},
    {82, u"User manual saved as %s\r\n"},
    {83, u"HTTP status %d"},
    {84, u"not a file this program may write on the card"},
    {85,
     u"%s holds none of a MERIDAX card's files (pass.ini, ver.dat, meridax.exe, a wifi folder). It may be a new or "
     u"reformatted card, or another folder.\n\nUse this folder as the card? The update will write the card's "
     u"files into it."},
    {86, u"Use this folder as the card"},
    {87, u"This file: %s of %s    All: %s of %s    %s/s    %s left"},
    {88, u"Nothing was sent: your user information is unchanged."},
    {89, u"Your user information was sent. A confirmation email goes out only when the email address changed."},
    {0, u""},
};

const StringEntry kJapaneseTable[] = {
    {1, u"%s  ｱｯﾌﾟﾃﾞｰﾄ (v%s)"},
    {2, u"終了"},
    {3, u"アップデートチェック"},
    {4, u"診断ソフトダウンロード:"},
    {5, u"本体シリアルNO"},
    {6, u"パスワード"},
    {7, u"アップデート案内"},
    {8, u"登録内容変更"},
    {9, u"取扱説明書"},
    {10, u"WiFiの設定"},
    {11, u"ユーザー登録"},
    {12, u"送信"},
    {13, u"中止"},
    {14, u"お名前"},
    {15, u"会社名"},
    {16, u"  〒"},
    {17, u"住所"},
    {18, u"電話"},
    {19, u"ファックス"},
    {20, u"メールアドレス"},
    {21, u"購入店名"},
    {22, u"モード"},
    {23, u"クライアント"},
    {24, u"スタンドアロン"},
    {25, u"セキュリティ"},
    {26, u"なし"},
    {27, u"WPA"},
    {28, u"WPA2"},
    {29, u"SSID"},
    {30, u"IP アドレス"},
    {31, u"自動"},
    {32, u"手動"},
    {33, u"設定リセット"},
    {34, u"パスワードを表示"},
    {35, u"MAC アドレス"},
    {36, u"保存"},
    {37, u"キャンセル"},
    {39, u"IDとパスワードを確認してください。"},
    {40, u"サーバーに接続しています... \r\n"},
    {41, u"サーバーからの応答がありません。"},
    {42, u"再試行してください。"},
    {43, u"認証確認がとれていません。もう一度登録しますか？"},
    {44, u"送信できませんでした！メールアドレスを確認して下さい。"},
    {45, u"登録できませんでした"},
    {46, u"メールを確認して認証を行ってください。"},
    {47, u"アップデートするためには認証作業が必要です。"},
    {49, u"本体とカードが一致しません。"},
    {50, u"現在のソフトは最新です。"},
    {52, u"Downloading client udate... \r\n"},
    {53, u"Error downloading data"},
    {54, u"Memory Error"},
    {55, u"ダウンロード失敗 (1)"},
    {56, u"ダウンロード失敗 (2)"},
    {57, u"ダウンロード失敗 (3)"},
    {58, u"SDカードに書込みできません。 (%d)"},
    {59, u" - %d bytes:"},
    {60, u" OK\r\n"},
    {61, u"Update failed"},
    {63, u"アップデート完了"},
    {64, u"ダウンロードソフト: "},
    {66, u"取扱説明書ダウンロード..."},
    {67, u"File cannot be saved"},
    {68, u"未入力欄があります。"},
    {69,
     u"新しいアプリケーションに変わっています\n\"アップデートチェック\"を行ってから\n\"登録内容変更\"へお進みください"},
    {70, u"ユーザー登録につきまして"},
    {71, u"同意する"},
    {72, u"同意しない"},
    {80, u"エラー: WPA/WPA2 のパスワードは 8 文字以上 63 文字以下で入力してください。"},
    {81, u"「%s」に制御文字が含まれています。取り除いてください。"},
    {82, u"取扱説明書を %s に保存しました。\r\n"},
    {83, u"HTTP ステータス %d"},
    {84, u"このプログラムがカードに書き込めるファイルではありません"},
    {85,
     u"%s には MERIDAX のカードのファイル (pass.ini、ver.dat、meridax.exe、wifi フォルダー) がありません。"
     u"新しいカードか初期化したカード、または別のフォルダーです。\n\nこのフォルダーをカードとして使いますか? "
     u"更新でカードのファイルがここに書き込まれます。"},
    {86, u"このフォルダーをカードとして使う"},
    {87, u"このファイル: %s / %s　　全体: %s / %s　　%s/秒　　残り %s"},
    {88, u"何も送信していません。ユーザー情報は変更されていません。"},
    {89, u"ユーザー情報を送信しました。確認メールはメールアドレスを変更したときだけ送られます。"},
    {0, u""},
};
// Written once during start-up, before any thread exists.
const StringEntry* g_currentTable = kEnglishTable;

}  // namespace

void selectLanguage(uint16_t language) {
  platform::chooseUiLanguage(language);
  g_currentTable = language == platform::kLangJapanese ? kJapaneseTable : kEnglishTable;
}

uint16_t uiLanguage() { return platform::chosenUiLanguage(); }
const StringEntry* currentTable() { return g_currentTable; }
const StringEntry* englishTable() { return kEnglishTable; }
const StringEntry* japaneseTable() { return kJapaneseTable; }

const char16_t* lookup(StringId id) {
  for (const StringEntry* entry = g_currentTable; entry->id != 0; ++entry) {
    if (entry->id == id) return entry->text;
  }
  return u"";
}

std::u16string format(std::u16string_view pattern, std::initializer_list<std::u16string_view> args) {
  std::u16string out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const bool placeholder =
        pattern[i] == u'%' && i + 1 < pattern.size() && (pattern[i + 1] == u's' || pattern[i + 1] == u'd');
    if (placeholder && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::u16string formatNumber(std::u16string_view pattern, long long number) {
  const std::string digits = std::to_string(number);
  const std::u16string text(digits.begin(), digits.end());
  return format(pattern, {text});
}

}  // namespace strings
