/*
 * Tells a logged-in device the address of the manual and serves the PDF there. The download path
 * is worked out once at registration and used both in the script's answer and for the download
 * itself, so the two cannot disagree.
 */
#include "server/manual_script.h"

#include "server/client_scripts.h"
#include "server/file_reply.h"
#include "server/form_body.h"
#include "server/replies.h"
#include "server/request_log.h"
#include "server/update_server.h"

namespace server {

std::string manualDownloadPath(const std::filesystem::path& pdf) {
  const std::string stem = pdf.stem().string();
  // "guide-2.pdf" keeps its stem, while "User Guide.pdf" has a blank and becomes
  // "manual/manual.pdf".
  const bool plain = !stem.empty() && stem.size() <= 64 && stem.front() != '.' &&
                     stem.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                         "0123456789._-") == std::string::npos;
  return "manual/" + (plain ? stem : std::string("manual")) + ".pdf";
}

void addManualScript(UpdateServer& server, std::filesystem::path pdf) {
  const std::string downloadPath = pdf.empty() ? std::string() : manualDownloadPath(pdf);
  server.addScript("script/manual.php",
                   [&server, downloadPath](const httplib::Request& request, httplib::Response& response) {
                     auto form = parseRawForm(request.body, {"serial", "pwd"});
                     const std::optional<Verdict> verdict =
                         server.store().login(form["serial"], form["pwd"], server.settings().loginFailuresPer10Min);
                     // No verdict means the login itself failed; Refused means the password was
                     // right but the account may not be served. Both get the same text.
                     if (!verdict || *verdict == Verdict::Refused) {
                       replyText(response, 200, "LOGIN FAILED");
                       return;
                     }
                     // Noted only after the login succeeded, so a serial that was merely claimed
                     // is not recorded.
                     noteRequestSerial(form["serial"]);
                     if (downloadPath.empty()) {
                       replyText(response, 200, "NO MANUAL");
                     } else {
                       // The client takes everything after "PDF AT: " as the address, so
                       // nothing may follow it.
                       replyText(response, 200, "PDF AT: " + server.downloadBaseUrl(request) + downloadPath);
                     }
                   });
  // Without a PDF the script above still answers, but no download is registered.
  if (downloadPath.empty()) return;
  server.addDownload(downloadPath,
                     [pdf = std::move(pdf)](const httplib::Request& request, httplib::Response& response) {
                       if (!replyWithFile(response, pdf, request)) replyText(response, 410, "FILE GONE\n");
                     });
}

}  // namespace server
