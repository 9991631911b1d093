#include "server/registration_scripts.h"

#include <memory>
#include <mutex>

#include "platform/atomic_file.h"
#include "server/client_scripts.h"
#include "server/form_body.h"
#include "server/registration_form.h"
#include "server/replies.h"
#include "server/request_log.h"
#include "server/text_lines.h"

namespace server {
namespace {

// Serials name the mail files: only plain ones register.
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

void registerDetails(UpdateServer& server, const RegistrationSettings& settings, const std::string& serial,
                     const httplib::Request& request, httplib::Response& response) {
  const auto form = parseRawForm(
      request.body, {"name", "company", "distributor", "zip", "address1", "address2", "phone", "fax", "email", "lang"});
  std::vector<std::string> texts;
  if (!decodeRegistration(form, texts) || texts[kEmailField].empty()) {
    replyText(response, 400, "BAD FIELDS\n");
    return;
  }
  if (!plainSerial(serial)) {
    replyText(response, 403, "NOT REGISTRABLE\n");
    return;
  }

  const auto token = randomHex();
  if (!token) {
    replyText(response, 500, "E no token\n");
    return;
  }
  RegistrationRequest registration;
  registration.serial = serial;
  registration.details = registrationDetails(form);
  registration.email = texts[kEmailField];
  registration.tokenDigest = tokenDigest(*token);
  registration.mailName = serial + "-" + token->substr(0, 8) + ".eml";
  registration.mailText =
      mailText(serial, texts, server.publicBaseUrl(request) + std::string(kConfirmPath) + "?token=" + *token);

  bool mailQueued = false;
  switch (server.store().registerDevice(registration, server.settings().registrationsPerHour, mailQueued)) {
    case RegistrationResult::Stored:
      break;
    case RegistrationResult::NotRegistrable:
    case RegistrationResult::TooMany:
      replyText(response, 403, "NOT REGISTRABLE\n");
      return;
    case RegistrationResult::Failed:
      replyText(response, 500, "E cannot store\n");
      return;
  }
  // Kept and queued in one transaction; the message goes out now. One that
  // cannot be written stays queued for the next start or reload, and the
  // device hears that its registration did not go through whole.
  if (mailQueued && !deliverQueuedMails(server.store(), settings.mailDir)) {
    replyText(response, 500, "E cannot store\n");
    return;
  }
  // Exactly these five bytes: the device takes nothing else as acceptance.
  response.status = 200;
  response.set_content(" Done", "text/plain");
}

// The token of a link: 32 lower-case hex digits, as randomHex() makes them.
// Anything else is no link of ours, and never lands in a page.
bool plainToken(std::string_view token) {
  return token.size() == 32 && token.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void replyUnknownLink(httplib::Response& response) {
  replyText(response, 404, "This confirmation link is unknown or was used already.\n");
}

// The link in the mail only shows a page: a mail scanner or a link preview
// that fetches it confirms nothing. Its button posts the token back.
void confirmationPage(UpdateServer& server, const httplib::Request& request, httplib::Response& response) {
  const std::string token = request.get_param_value("token");
  if (!plainToken(token) || !server.store().linkOpen(tokenDigest(token))) return replyUnknownLink(response);
  response.status = 200;
  // The token stays out of the Referer of anything the page might lead to,
  // and out of caches.
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cache-Control", "no-store");
  response.set_content(
      "<!DOCTYPE html>\n"
      "<html><head><meta charset=\"utf-8\"><title>Confirm the registration of your MERIDAX</title></head>\n"
      "<body><form method=\"post\" action=\"confirm.php\">\n"
      "<p>Press the button to confirm the registration of your MERIDAX.</p>\n"
      "<input type=\"hidden\" name=\"token\" value=\"" +
          token +
          "\">\n"
          "<button type=\"submit\">Confirm</button>\n"
          "</form></body></html>\n",
      "text/html; charset=utf-8");
}

void confirm(UpdateServer& server, const httplib::Request& request, httplib::Response& response) {
  const auto form = parseRawForm(request.body, {"token"});
  const auto token = form.find("token");
  const std::optional<std::string> serial = token != form.end() && plainToken(token->second)
                                                ? server.store().confirm(tokenDigest(token->second))
                                                : std::nullopt;
  if (!serial) return replyUnknownLink(response);
  noteRequestSerial(*serial);
  response.set_header("Cache-Control", "no-store");
  replyText(response, 200, "Thank you: the registration of your MERIDAX is confirmed. Start the update again.\n");
}

}  // namespace

bool deliverQueuedMails(Store& store, const std::filesystem::path& mailDir) {
  // Two registrations at once both deliver the queue: one at a time, so a
  // mail is written and marked once.
  static std::mutex delivering;
  std::lock_guard lock(delivering);
  bool all = true;
  const auto queued = store.queuedMails();
  std::error_code ec;
  if (!queued.empty()) std::filesystem::create_directories(mailDir, ec);
  for (const QueuedMail& mail : queued) {
    all = platform::replaceFileAtomically(mailDir / mail.name, mail.text) && store.markMailSent(mail.id) && all;
  }
  return all;
}

void addRegistrationScripts(UpdateServer& server, const RegistrationSettings& settings,
                            std::vector<std::string>& problems) {
  // Registrations an older server kept in a text file come into the store
  // once; those the store has already are left as they are.
  if (!settings.book.empty()) {
    if (const auto text = readWholeFile(settings.book.string())) {
      if (!server.store().importRegistrations(*text, problems)) problems.push_back("cannot be stored");
    }
  }
  if (!deliverQueuedMails(server.store(), settings.mailDir)) {
    problems.push_back("queued mails cannot be written to " + settings.mailDir.string());
  }
  server.addScript("script/register.php",
                   [&server, settings](const httplib::Request& request, httplib::Response& response) {
                     withSession(server.sessions(), request, response, [&](const Session& session) {
                       registerDetails(server, settings, session.serial, request, response);
                     });
                   });
  server.addDownload(std::string(kConfirmPath),
                     [&server](const httplib::Request& request, httplib::Response& response) {
                       confirmationPage(server, request, response);
                     });
  server.addScript(std::string(kConfirmPath), [&server](const httplib::Request& request, httplib::Response& response) {
    confirm(server, request, response);
  });
}

}  // namespace server
