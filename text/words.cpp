/*
 * Keeps fixed texts in English and Japanese as narrow strings, in a table indexed by the Word
 * value itself, so fetching one is a single array access without a search. The two long usage
 * texts stand first because a row of the table points at them. A build-time check ties row i to
 * Word i, and the lookup relies on it completely. A caller either names a language or takes the
 * one the string table reports, and gets back a pattern whose %s are still to be filled.
 */
#include "text/words.h"

#include <cstddef>
#include <iterator>

#include "platform/ui_language.h"
#include "text/string_table.h"

namespace strings {
namespace {

// The pattern has four %s, filled by position: the default stall timeout, the highest number of
// connections, the default number of connections, and the default days for cut downloads. Another
// %s placed above one of these shifts every value after it, so the Japanese text and whoever fills
// them must change together. The raw string keeps line breaks and indentation exactly as typed,
// and lets \x1b and \xNN stand as visible text where an ordinary literal would read an escape. It
// ends at the first closing bracket followed directly by a double quote, so the help text itself
// must not contain that pair.
constexpr const char* kEnglishUsage = R"(Usage: meridax-cli [options] [b] [e]

Brings a MERIDAX SD card up to date from the update server, once, as the
Start update button of the program does.

The card is the folder --card names, else the current directory. A folder
that holds none of pass.ini, ver.dat, meridax.exe and a wifi folder is
refused unless --card names it, so a blank card is named with --card. The
first line printed is "Card: PATH" (not with --quiet). The serial number and password come from
pass.ini on the card; when it has none and a terminal is attached, they are
asked for. The password is never taken from the command line.

Arguments (with or without a leading "/" or "-"):
  b            batch run: no success message, as the program's "b"
  e            accepted for compatibility with the program's "e"

Options:
  --card DIR   the card's root folder (mount point), for every command
  --no-notify  do not ask the server for update news
  --yes        answer Yes to every question
  --no         answer No to every question; without --yes or --no each
               question is asked at the terminal ([y/N]), and answered No
               when there is none
  --dry-run    log in, compare the card with the server's list and print
               each file that would be fetched with its size, and the total;
               nothing is written, no log is uploaded or deleted. Exit
               status 1 when the server asks for a newer client or the
               registration instead of giving its list
  --quiet      print failures only: no card, no status, no progress, no
               notes; nothing at all when the run succeeds
  --json       print the run on stdout as one JSON object a line: "status"
               (a status line), "progress" (files done of all), "message"
               (kind, string id or null, text), the dry run's plan, and last
               "result" (outcome and exit status), after Ctrl-C or SIGTERM
               too (outcome "interrupted", exit status 128 and the signal's
               number); an object about a file names it in "file" (its name
               on the card, with "/"), sizes are bytes, and a byte of no
               UTF-8 character is written as the text \xNN; of a file the
               card held some of, "progress" gives in "fetchedBytes" what
               the network carried
  --accept-policy
               accept the privacy policy without reading it; otherwise it is
               shown at the terminal and asked for, and refused without one
  --stall-timeout SECONDS
               fail a transfer that receives nothing for this long
               (default %s; 0: wait for ever)
  --connections N
               fetch up to N files at once, 1 to %s (default %s); with 1 the
               files are asked for one after the other
  --keep-cut-downloads DAYS
               what a run cut short had fetched of a file is kept on the
               card, and the next run asks only for the rest; kept for this
               many days (default %s; 0: the next run removes it)
  --help       show this text
  --version    show the program's name and version

Registration, when the server asks for it or with --change-user-info:
  --change-user-info
               in place of the update run: log in, and send the owner's
               registration details again (the program's Change user info)
  --registration FILE
               the details as UTF-8 lines NAME=VALUE, NAME one of name,
               company, distributor, zip, address1, address2, phone, fax,
               email; every one but zip must be filled. Without it, and with
               a terminal, each is asked for.
  A registration the server accepted ends with exit status 0; the update
  run then waits for the link in the confirmation e-mail.

The device's WiFi settings (wifi/wifisettings.dat on the card), in place of
the update run; the serial number of pass.ini names the default network:
  --wifi [--show-password]
               show them; passwords only as set or not set unless asked
  --wifi KEY=VALUE... [--show-password]
               change them and save, under the rules of the program's WiFi
               settings dialog; ssid, security and password belong to the
               mode in force after mode:
                 mode=standalone|client
                 ssid=NAME
                 security=open|wpa|wpa2
                 password=TEXT, or password=- to type it at the terminal
                 ip=dhcp|A.B.C.D      (client mode)
  --wifi reset write the default settings
  Exit status: 0 when the file was read or written, 1 when not, 2 for a
  usage error.

The device's user manual, in place of the update run:
  --manual FILE|DIR
               download the PDF and save it as FILE, or under the name the
               server proposes inside DIR; an existing file is replaced only
               with --yes. No viewer is opened. Exit status: 0 when the
               manual was saved, 1 when not, 2 for a usage error.

The status text goes to stdout; each message goes to stderr as one line
"LABEL: TEXT": "meridax-cli: " for a plain message, then "warning: ",
"error: ", "note: " (information) and "question: ". Control characters in
text from the server or the card are shown escaped (\x1b). On a terminal the
file being fetched shows its bytes, rate and time left on its status line.
Sizes are shown in B, KiB, MiB and GiB (exact bytes in --json).
Ctrl-C or a SIGTERM removes the file being written and says on one line of
stderr what the run left: "interrupted: ...".

When the server asks for a newer client, it is downloaded as new_meridax.exe
and its signature checked exactly as the program does; stdout tells the
outcome of the check. A client that fails the check is deleted. One that
passes stays on the card, but the console never starts it or replaces
itself: run "./new_meridax.exe /e" in the card root (with a display) to
finish.

Exit status: 0 when the card is up to date after the run (or the server
accepted a registration), 3 when a verified
new client waits in new_meridax.exe, 1 otherwise, 2 for a usage error.

Language: Japanese when the first set of LANGUAGE (its first entry), LC_ALL,
LC_MESSAGES and LANG names Japanese (ja, ja_JP.UTF-8, ...); English for any
other language. The program's own window uses the same choice.

Environment:
  MERIDAX_SERVER_URL  update server base URL (default )" MERIDAX_DEFAULT_SERVER_URL R"()
)";

// Has the same four %s in the same order as the English text, since one set of values serves both.
// Option names, KEY and NAME words, file names and exit statuses stay in ASCII because they are
// what a person types or a script tests. The default server address is a macro set between two raw
// strings, and the compiler joins the three into one literal; the macro therefore has to expand to
// a string literal. The last piece holds just the bracket that closes "(既定 " and the final line
// break, so the text ends with a newline.
constexpr const char* kJapaneseUsage = R"(使い方: meridax-cli [オプション] [b] [e]

MERIDAX の SD カードを、アップデートサーバーから一度だけ最新の状態に
します。プログラムの「アップデートチェック」ボタンと同じ働きです。

カードは --card で指定したフォルダー、指定がなければカレントディレクトリ
です。pass.ini、ver.dat、meridax.exe、wifi フォルダーのどれもないフォルダーは
--card で指定しない限り使いません。空のカードは --card で指定してください。
最初の行に「カード: パス」を表示します (--quiet のときは表示しません)。本体シリアルNOとパスワードはカードの
pass.ini から読みます。書かれていないときは、端末があれば入力を求めます。
パスワードをコマンドラインから受け取ることはありません。

引数 (先頭の "/" や "-" は付けても付けなくても構いません):
  b            バッチ実行: 完了のメッセージを出しません (プログラムの "b" と同じ)
  e            プログラムの "e" との互換のために受け付けます

オプション:
  --card フォルダー
               カードのルートフォルダー (マウント先)。どのコマンドにも使えます
  --no-notify  サーバーにアップデート案内を求めません
  --yes        すべての質問に「はい」と答えます
  --no         すべての質問に「いいえ」と答えます。--yes も --no もない
               ときは端末で一つずつ尋ね ([y/N])、端末がなければ「いいえ」
               と答えます
  --dry-run    ログインしてカードをサーバーの一覧と比べ、取得するファイルを
               サイズと合計とともに表示します。何も書き込まず、ログの
               アップロードも削除もしません。サーバーが一覧の代わりに
               新しいクライアントかユーザー登録を求めたときの終了
               ステータスは 1 です
  --quiet      失敗だけを表示します (カード、状況、進み具合、情報は出し
               ません)。成功したときは何も表示しません
  --json       実行の様子を標準出力に一行一つの JSON オブジェクトで出します:
               "status" (状況の行)、"progress" (全ファイル中の完了数)、
               "message" (種類、文字列 ID または null、本文)、ドライランの
               計画、最後に "result" (結果と終了ステータス)。Ctrl-C や
               SIGTERM のときも "result" を出します (結果 "interrupted"、
               終了ステータスは 128 にシグナルの番号を足した数)。ファイルに
               ついてのオブジェクトは "file" にそのカード上の名前 ("/" 区切り)
               を持ち、サイズはバイト数です。UTF-8 の文字にならないバイトは
               \xNN という文字列で書きます。カードに一部があったファイルの
               "progress" は、ネットワークで運んだバイト数を "fetchedBytes"
               に持ちます
  --accept-policy
               プライバシーポリシーを読まずに同意します。付けないときは
               端末に表示して同意を求め、端末がなければ同意しません
  --stall-timeout 秒
               この秒数のあいだ何も受信しない転送を失敗にします
               (既定 %s、0 は無期限)
  --connections N
               最大 N 個のファイルを同時に取得します。1 から %s まで
               (既定 %s)。1 のときは一つずつ順に取得します
  --keep-cut-downloads 日数
               中断された実行が取得した途中までのファイルをカードに残し、
               次の実行では残りだけを取得します。残す日数 (既定 %s、
               0 は次の実行で削除します)
  --help       この説明を表示します
  --version    プログラム名とバージョンを表示します

ユーザー登録 (サーバーが求めたとき、または --change-user-info のとき):
  --change-user-info
               アップデートの代わりにログインし、持ち主の登録内容を
               もう一度送信します (プログラムの「登録内容変更」)
  --registration ファイル
               登録内容を UTF-8 の 名前=値 の行で書いたファイル。名前は
               name, company, distributor, zip, address1, address2, phone,
               fax, email のいずれかで、zip 以外はすべて必須です。指定が
               なく端末があるときは、一つずつ入力を求めます。
  サーバーが登録を受け付けると終了ステータスは 0 です。その後の
  アップデートは確認メールのリンクが開かれるまで待ちます。

本体の WiFi の設定 (カードの wifi/wifisettings.dat)。アップデートの
代わりに行います。既定のネットワーク名は pass.ini のシリアルNOです:
  --wifi [--show-password]
               設定を表示します。パスワードは求められたときだけ表示し、
               それ以外は設定済みかどうかだけを示します
  --wifi キー=値... [--show-password]
               プログラムの「WiFiの設定」と同じ規則で変更して保存します。
               ssid, security, password は mode の後で有効なモードの
               設定です:
                 mode=standalone|client
                 ssid=名前
                 security=open|wpa|wpa2
                 password=文字列 (password=- で端末から入力)
                 ip=dhcp|A.B.C.D      (クライアントモード)
  --wifi reset 既定の設定を書き込みます
  終了ステータス: ファイルを読めた/書けたとき 0、できなかったとき 1、
  使い方の誤りは 2。

本体の取扱説明書。アップデートの代わりに行います:
  --manual ファイル|ディレクトリ
               PDF をダウンロードして「ファイル」に、またはディレクトリの
               中にサーバーが示す名前で保存します。既存のファイルは --yes の
               ときだけ置き換えます。ビューアーは開きません。終了ステータス:
               保存できたとき 0、できなかったとき 1、使い方の誤りは 2。

状況は標準出力に、メッセージは一つずつ標準エラー出力に「種類: 本文」の
一行で出ます (種類: メッセージ, 警告, 情報, エラー, 質問。日本語以外の
ときは meridax-cli, warning, note, error, question)。サーバーやカードから
来た文字列の制御文字はエスケープして (\x1b) 表示します。端末では、取得中の
ファイルの状況の行に、受信したバイト数、速度、残り時間が出ます。
サイズは B、KiB、MiB、GiB の単位で表示します (--json ではバイト数)。
Ctrl-C や SIGTERM のときは書き込み中のファイルを削除し、何が残ったかを
標準エラー出力に一行で出します (「中断しました: ...」)。

サーバーが新しいクライアントを求めたときは new_meridax.exe として
ダウンロードし、プログラムと同じように署名を確かめます。結果は標準出力に
出ます。確認に失敗したクライアントは削除します。確認できたものはカードに
残りますが、コンソールからは起動しません。仕上げるにはカードのルートで
(ディスプレイのある環境で) "./new_meridax.exe /e" を実行してください。

終了ステータス: 実行後にカードが最新なら (またはサーバーが登録を受け付けたら)
0、確認済みの新しいクライアントが new_meridax.exe で待っているとき 3、
それ以外は 1、使い方の誤りは 2。

言語: LANGUAGE (最初の項目)、LC_ALL、LC_MESSAGES、LANG のうち最初に
設定されているものが日本語 (ja, ja_JP.UTF-8 など) なら日本語、それ以外の
言語なら英語です。プログラムのウィンドウも同じ規則で選びます。

環境変数:
  MERIDAX_SERVER_URL  アップデートサーバーのベース URL (既定 )" MERIDAX_DEFAULT_SERVER_URL R"()
)";

// The row's position is its key: a new word goes at the same place here as in the Word enum. Both
// languages of a row must have as many %s, meaning the same things in the same order;
// SignatureOtherKey, for one, names the key found first and the expected key second in each. Some
// rows end in a newline, such as DryRunTotal, and others do not, such as CardLine, so the line end
// belongs to the text only where it is written. The labels carry no colon, although the usage text
// shows one after them.
constexpr WordRow kRows[] = {
    {Word::SerialNumberPrompt, "Serial number: ", "本体シリアルNO: "},
    {Word::PasswordPrompt, "Password: ", "パスワード: "},
    {Word::WiFiPasswordPrompt, "WiFi password: ", "WiFi のパスワード: "},
    {Word::MorePrompt, "-- More -- (Enter: next page, q: skip to the question) ",
     "-- 続く -- (Enter: 次のページ、q: 質問へ進む) "},
    {Word::AcceptPrompt, "Accept? [y/N] ", "同意しますか? [y/N] "},
    {Word::LabelPlain, "meridax-cli", "メッセージ"},
    {Word::LabelWarning, "warning", "警告"},
    {Word::LabelInformation, "note", "情報"},
    {Word::LabelError, "error", "エラー"},
    {Word::LabelQuestion, "question", "質問"},
    {Word::SignatureReport, "Signature of %s: %s\n", "%s の署名: %s\n"},
    {Word::NewClientWaits,
     "A newer program is available. It waits on the card as %s, its signature verified; this program does not "
     "replace itself or start it.\n"
     "To finish the update, start it in the card root: cd %s && ./%s /e\n",
     "新しいプログラムがあります。署名を確認して、カードに %s として置きました。このプログラムは自分自身を"
     "置き換えず、それを起動もしません。\n"
     "アップデートを仕上げるには、カードのルートで起動してください: cd %s && ./%s /e\n"},
    {Word::ManualNameUnusable, "The server's file name \"%s\" cannot be used: give a file to save to",
     "サーバーが示したファイル名 \"%s\" は使えません。保存先のファイルを指定してください"},
    {Word::ManualReplace, "%s already exists. Replace it? (answered by --yes)",
     "%s はすでにあります。置き換えますか? (--yes で「はい」)"},
    {Word::NoRegistrationDetails, "no registration details (use --registration FILE)",
     "登録内容がありません (--registration ファイル で指定してください)"},
    {Word::RegistrationNeedsFile, "--registration: needs a FILE", "--registration: ファイルを指定してください"},
    {Word::StallTimeoutNeedsSeconds, "--stall-timeout needs a number of seconds from 0 to %s",
     "--stall-timeout には 0 から %s までの秒数を指定してください"},
    {Word::ConnectionsNeedsNumber, "--connections needs a number from 1 to %s",
     "--connections には 1 から %s までの数を指定してください"},
    {Word::KeepCutDownloadsNeedsDays, "--keep-cut-downloads needs a number of days from 0 to %s",
     "--keep-cut-downloads には 0 から %s までの日数を指定してください"},
    {Word::ManualNeedsTarget, "--manual needs a file or directory",
     "--manual にはファイルかディレクトリを指定してください"},
    {Word::CardNeedsFolder, "--card needs a folder", "--card にはフォルダーを指定してください"},
    {Word::UnknownOption, "unknown option %s", "不明なオプション %s です"},
    {Word::UnexpectedArgument, "unexpected argument %s", "余分な引数 %s があります"},
    {Word::YesOrNo, "--yes and --no cannot be given together", "--yes と --no は同時に指定できません"},
    {Word::DryRunOnlyUpdate, "--dry-run is only for the update run", "--dry-run はアップデートのときだけ使えます"},
    {Word::DryRunFile, "Would fetch %s (%s)\n", "取得予定: %s (%s)\n"},
    {Word::DryRunFileByBlocks, "Would fetch %s (%s; %s of it, the blocks its old copy lacks)\n",
     "取得予定: %s (%s。古いコピーにないブロックの %s)\n"},
    {Word::DryRunTotal, "Would fetch %s files, %s in all; nothing was written\n",
     "取得予定は %s ファイル、合計 %s です。何も書き込んでいません\n"},
    {Word::DryRunNewClient, "A newer client is needed; a real run would fetch it as new_meridax.exe\n",
     "新しいクライアントが必要です。実際の実行では new_meridax.exe として取得します\n"},
    {Word::DryRunRegistration, "The server asks for the user registration; a dry run sends nothing\n",
     "サーバーがユーザー登録を求めています。ドライランでは何も送信しません\n"},
    {Word::LiveFigures, "%s of %s, %s/s, %s left", "%s / %s、%s/秒、残り %s"},
    {Word::BytesOfSize, "%s of %s", "%s / %s"},
    {Word::Interrupted, "interrupted: the file on its way and those after it kept their old versions",
     "中断しました: 取得中のファイルとそれより後のファイルは元のままです"},
    {Word::FieldTooLong, "%s is longer than its %s characters", "%s は %s 文字までです"},
    {Word::FillAllFieldsNamed, "%s (empty: %s)", "%s (未入力: %s)"},
    {Word::CannotRead, "cannot read %s", "%s を読めません"},
    {Word::FileLine, "%s line %s: ", "%s の %s 行目: "},
    {Word::ExpectedNameValue,
     "expected NAME=VALUE with NAME one of name, company, distributor, zip, address1, address2, phone, fax, email",
     "名前=値 の行が必要です (名前は name, company, distributor, zip, address1, address2, phone, fax, email "
     "のいずれか)"},
    {Word::SecondValue, "second value for %s", "%s の値が二つあります"},
    {Word::NotUtf8, "the value is not UTF-8 text", "値が UTF-8 の文字列ではありません"},
    {Word::SeeHelp, "%s (see --help)", "%s (--help を参照)"},
    {Word::UnknownWiFiArgument, "unknown WiFi argument %s", "不明な WiFi の引数 %s です"},
    {Word::ModeMustBe, "mode must be standalone or client", "mode は standalone か client です"},
    {Word::SecurityMustBe, "security must be open, wpa or wpa2", "security は open, wpa, wpa2 のいずれかです"},
    {Word::UnknownWiFiSetting, "unknown WiFi setting %s", "不明な WiFi の設定 %s です"},
    {Word::ResetTakesNoSettings, "reset takes no settings", "reset には設定を付けられません"},
    {Word::IpIsClientSetting, "ip is a client mode setting", "ip はクライアントモードの設定です"},
    {Word::SettingsCannotOpen, "%s cannot be opened", "%s を開けません"},
    {Word::SettingsShort, "%s is shorter than its 280-byte record", "%s は 280 バイトのレコードより短いです"},
    {Word::SettingsNoCheckValue, "%s has no check value", "%s にチェック値がありません"},
    {Word::SettingsCheckFails, "%s fails its check value", "%s のチェック値が合いません"},
    // The listing names each setting by the KEY that --wifi KEY=VALUE takes.
    {Word::WiFiListing,
     "mode: %s\n"
     "standalone ssid: %s\n"
     "standalone security: %s\n"
     "standalone password: %s\n"
     "client ssid: %s\n"
     "client security: %s\n"
     "client password: %s\n"
     "client ip: %s\n"
     "mac: %s\n",
     "モード (mode): %s\n"
     "スタンドアロンの SSID (standalone ssid): %s\n"
     "スタンドアロンのセキュリティ (standalone security): %s\n"
     "スタンドアロンのパスワード (standalone password): %s\n"
     "クライアントの SSID (client ssid): %s\n"
     "クライアントのセキュリティ (client security): %s\n"
     "クライアントのパスワード (client password): %s\n"
     "クライアントの IP アドレス (client ip): %s\n"
     "MAC アドレス (mac): %s\n"},
    {Word::WiFiStandalone, "standalone", "スタンドアロン (standalone)"},
    {Word::WiFiClient, "client", "クライアント (client)"},
    {Word::WiFiOpen, "open", "なし (open)"},
    {Word::WiFiDhcp, "dhcp", "自動 (dhcp)"},
    {Word::WiFiManualAddress, "manual %s", "手動 (manual) %s"},
    {Word::WiFiPasswordSet, "set", "設定済み"},
    {Word::WiFiPasswordNotSet, "not set", "未設定"},
    {Word::WiFiNoMac, "(none)", "(なし)"},
    {Word::WiFiUnknownValue, "%s (unknown)", "%s (不明)"},
    {Word::Usage, kEnglishUsage, kJapaneseUsage},
    {Word::CardLine, "Card: %s", "カード: %s"},
    {Word::NotAFolder, "%s cannot be opened as a folder.", "%s をフォルダーとして開けません。"},
    {Word::NotACard,
     "%s does not look like a MERIDAX card: it holds no pass.ini, ver.dat or meridax.exe and no wifi folder. "
     "To use a blank card, name it with --card.",
     "%s は MERIDAX のカードではないようです。pass.ini、ver.dat、meridax.exe も wifi フォルダーもありません。"
     "空のカードを使うときは --card で指定してください。"},
    {Word::ChooseCard, "Choose the MERIDAX card", "MERIDAX のカードを選んでください"},
    {Word::NewerProgram,
     "A newer version of this program is available. It has been downloaded onto the card as %s and its "
     "signature verified.\n"
     "This installed copy does not replace itself: install the newer version, or start the program on the card.",
     "このプログラムの新しいバージョンがあります。カードに %s としてダウンロードし、署名を確認しました。\n"
     "インストールされたこのプログラムは自分自身を置き換えません。新しいバージョンをインストールするか、"
     "カード上のプログラムを起動してください。"},
    {Word::FetchedOfFile, "(%s fetched)", "(%s を取得)"},
    {Word::SignatureValid, "valid signature of key %s", "鍵 %s による正しい署名です"},
    {Word::SignatureUnreadable, "the file cannot be read", "ファイルを読み込めません"},
    {Word::SignatureTooLarge, "the file is too large to be checked", "ファイルが大きすぎて確認できません"},
    {Word::SignatureMissing, "no signature: the file does not end in a signature trailer",
     "署名がありません: ファイルの末尾に署名がありません"},
    {Word::SignatureDamagedTrailer, "the signature trailer is damaged or cut short",
     "署名が壊れているか、途中で切れています"},
    {Word::SignatureOtherKey, "signed by another key: %s, expected %s", "別の鍵による署名です: %s (信頼する鍵は %s)"},
    {Word::SignatureNoTrustedKey, "none (no trusted key)", "なし (信頼する鍵がありません)"},
    {Word::SignatureContentsChanged, "the signature does not match the contents: the file changed after it was signed",
     "署名が内容と一致しません: 署名の後にファイルが変更されています"},
};

// Row i names word i, so a row left out or put out of place stops the build.
constexpr bool rowsInOrder() {
  // Walks the rows that exist, not the words, so the loop by itself cannot notice a word missing
  // at the end; the size comparison after it does. Everything here is constant, so the walk
  // happens in the compiler and costs nothing when the program runs.
  for (size_t i = 0; i < std::size(kRows); ++i) {
    // Comparing with the position catches a swapped, repeated or forgotten row at the first place
    // where the order slips. If the row of PasswordPrompt, at index 1, were deleted,
    // WiFiPasswordPrompt would move from 2 to 1 and the test at i = 1 would fail. Without this,
    // each word from there on would silently show its neighbour's text.
    if (kRows[i].id != static_cast<Word>(i)) return false;
  }
  // Count has to stay the last enumerator, so that its value is the number of words. A word added
  // just before it without a row leaves the table one short: the loop passes, and this comparison
  // turns the result false. One row too many fails here too, even if its id happened to equal its
  // index.
  return std::size(kRows) == static_cast<size_t>(Word::Count);
}
// This is what allows the lookup to index without checking the id it finds. It proves the order
// and the number of rows, not their contents: a text put in the wrong language's column, or a %s
// missing from one translation, still builds.
static_assert(rowsInOrder(), "row i holds Word i, one row for each word");

}  // namespace

// Takes the language as an argument, so a text can be fetched in a language other than the chosen
// one, without touching shared state. The result points to a literal with static lifetime: it
// stays valid for the whole run and must not be freed or written to. It is the raw pattern, with
// each %s still in it, in narrow characters, so it cannot be passed as it is to the string table's
// format, which works on char16_t.
const char* word(Word which, uint16_t language) {
  // There is no range test. The caller has to pass a real word: Word::Count, or a number cast to
  // Word that is not below it, would read past the end of the table. For Word::LabelPlain the
  // index is 5, the sixth row.
  const WordRow& row = kRows[static_cast<size_t>(which)];
  // Only an exact match selects Japanese, and every other value falls back to English; the US
  // English id 0x0409 and the French 0x040C give the same text. This is the same test
  // selectLanguage makes for its flag, so words and string table texts appear in one language
  // together.
  return language == platform::kLangJapanese ? row.japanese : row.english;
}

// Asks for the language on each call and stores nothing, so a pointer fetched before
// selectLanguage has run keeps whatever language the platform reported then. Fetch words after the
// choice is made, and do not use them to initialize globals.
const char* word(Word which) { return word(which, uiLanguage()); }

}  // namespace strings
