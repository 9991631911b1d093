#pragma once
// script/manual.php: where a device finds its user manual. A device whose
// serial and password the accounts accept (a disabled one is refused) is
// answered "PDF AT: http://HOST:PORT/manual/NAME.pdf"; anything else gets a
// text that does not begin so. GET manual/NAME.pdf serves the PDF with its
// length, without a session, as the client fetches it on a fresh handle.

#include <filesystem>
#include <string>

namespace server {

class UpdateServer;

// The path the PDF is served under: "manual/" and the file's stem when that
// is a plain URL-safe name, else "manual/manual.pdf".
std::string manualDownloadPath(const std::filesystem::path& pdf);

// Registers manual.php and the download; with no `pdf` (empty path) every
// device is told there is no manual. Only before start().
void addManualScript(UpdateServer& server, std::filesystem::path pdf);

}  // namespace server
