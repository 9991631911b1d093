#include "server/registration_scripts.h"

#include <openssl/rand.h>

#include <array>
#include <memory>

#include "platform/atomic_file.h"
#include "platform/hex.h"
#include "platform/utf.h"
#include "server/client_scripts.h"
#include "server/form_body.h"
#include "server/registration_book.h"
#include "server/replies.h"

namespace server {
namespace {

constexpr std::array<std::string_view, 9> kFields = {"name",     "company", "distributor", "zip",  "address1",
                                                     "address2", "phone",   "fax",         "email"};
constexpr size_t kNameField = 0;
constexpr size_t kEmailField = 8;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text of one field: hex pairs whose last byte, and only that one, is 0.
std::optional<std::string> decodeField(std::string_view hex) {
  if (hex.size() < 2 || hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]);
    const int low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  if (bytes.back() != '\0') return std::nullopt;
  bytes.pop_back();
  for (unsigned char c : bytes) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  if (!platform::isWellFormedUtf8(bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> newToken() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return platform::hexEncode(bytes.data(), bytes.size());
}

// Serials name lines of the book and mail files: only plain ones register.
bool plainSerial(std::string_view serial) {
  if (serial.empty() || serial.size() > 64) return false;
  for (char c : serial) {
    const bool plain =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::string mailText(const std::string& serial, const std::vector<std::string>& texts, const std::string& link) {
  return "To: " + texts[kEmailField] +
         "\r\n"
         "Subject: Please confirm the registration of your MERIDAX\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\n"
         "\r\n"
         "Dear " +
         texts[kNameField] +
         ",\r\n"
         "\r\n"
         "thank you for registering your MERIDAX " +
         serial +
         ". Please open this link to confirm the registration; software updates for the device start "
         "once it is confirmed:\r\n"
         "\r\n" +
         link + "\r\n";
}

void registerDetails(UpdateServer& server, RegistrationBook& book, const RegistrationSettings& settings,
                     const std::string& serial, const httplib::Request& request, httplib::Response& response) {
  const auto form = parseRawForm(
      request.body, {"name", "company", "distributor", "zip", "address1", "address2", "phone", "fax", "email", "lang"});
  std::vector<std::string> texts;
  if (!decodeRegistration(form, texts) || texts[kEmailField].empty()) {
    replyText(response, 400, "BAD FIELDS\n");
    return;
  }
  const std::optional<Verdict> verdict = server.accounts().verdict(serial);
  if (!plainSerial(serial) || !verdict || *verdict == Verdict::Refused) {
    replyText(response, 403, "NOT REGISTRABLE\n");
    return;
  }

  const auto token = newToken();
  if (!token) {
    replyText(response, 500, "E no token\n");
    return;
  }
  std::string details;
  for (size_t i = 0; i < kFields.size(); ++i) {
    details += (i ? "&" : "") + std::string(kFields[i]) + "=" + form.at(std::string(kFields[i]));
  }
  const std::string link = clientBaseUrl(request, server) + std::string(kConfirmPath) + "?token=" + *token;
  const std::filesystem::path mail = settings.mailDir / (serial + "-" + token->substr(0, 8) + ".eml");
  std::error_code ec;
  std::filesystem::create_directories(settings.mailDir, ec);
  // The message first: a link whose registration was then not kept leads
  // nowhere, while a kept registration without its message could never be
  // confirmed.
  const bool stored =
      platform::replaceFileAtomically(mail, mailText(serial, texts, link)) && book.record(serial, *token, details) &&
      (*verdict == Verdict::Unconfirmed || server.accounts().changeVerdict(serial, *verdict, Verdict::Unconfirmed));
  if (!stored) {
    replyText(response, 500, "E cannot store\n");
    return;
  }
  // Exactly these five bytes: the device takes nothing else as acceptance.
  response.status = 200;
  response.set_content(" Done", "text/plain");
}

void confirm(UpdateServer& server, RegistrationBook& book, const httplib::Request& request,
             httplib::Response& response) {
  const std::string token = request.get_param_value("token");
  const std::optional<std::string> serial = token.size() == 32 ? book.confirm(token) : std::nullopt;
  if (!serial || !server.accounts().changeVerdict(*serial, Verdict::Unconfirmed, Verdict::List)) {
    replyText(response, 404, "This confirmation link is unknown or was used already.\n");
    return;
  }
  replyText(response, 200, "Thank you: the registration of your MERIDAX is confirmed. Start the update again.\n");
}

}  // namespace

bool decodeRegistration(const std::map<std::string, std::string>& form, std::vector<std::string>& texts) {
  texts.clear();
  for (std::string_view name : kFields) {
    const auto it = form.find(std::string(name));
    if (it == form.end()) return false;
    auto text = decodeField(it->second);
    if (!text) return false;
    texts.push_back(std::move(*text));
  }
  return true;
}

void addRegistrationScripts(UpdateServer& server, const RegistrationSettings& settings,
                            std::vector<std::string>& problems) {
  auto book = std::make_shared<RegistrationBook>(settings.book, problems);
  server.addScript("script/register.php",
                   [&server, book, settings](const httplib::Request& request, httplib::Response& response) {
                     withSession(server.sessions(), request, response, [&](const Session& session) {
                       registerDetails(server, *book, settings, session.serial, request, response);
                     });
                   });
  server.addDownload(std::string(kConfirmPath),
                     [&server, book](const httplib::Request& request, httplib::Response& response) {
                       confirm(server, *book, request, response);
                     });
}

}  // namespace server
