#include "manual/manual_download.h"

#include <cerrno>
#include <string_view>

#include "manual/manual_reply.h"
#include "net/proxy_discovery.h"
#include "net/server_url.h"
#include "platform/utf.h"
#include "text/string_table.h"
#include "text/tell.h"
#include "update/progress_state.h"

namespace manual {
namespace {

constexpr long kHttpOk = 200;

// The status line that tells where the manual went, on a line of its own
// after "Downloading user manual..."; the report that ends the run shows it.
void savedStatus(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path where = file.is_absolute() ? file : std::filesystem::absolute(file, error);
  const std::u16string path = platform::utf8ToUtf16((error ? file : where).string());
  // The handshake is clear: the window took the last text before the download.
  update::progressState().statusText += u"\r\n" + strings::format(strings::lookup(strings::kManualSavedAs), {path});
}

// From the offered bytes to the saved and opened file; the progress goes
// back to zero whichever way the person decides.
ManualResult offerForSaving(const update::JobRecord& record, ManualServices& services, std::u16string_view name,
                            std::string_view pdf) {
  ManualResult result = ManualResult::NotSaved;
  const std::optional<std::filesystem::path> file =
      services.chooseFile ? services.chooseFile(std::u16string(name)) : std::nullopt;
  if (file) {
    if (const platform::Result<void> saved = services.saveFile(*file, pdf); !saved) {
      strings::tell(services.person, platform::MessageKind::Plain, strings::kCannotSaveFile,
                    platform::Cause::fileError(file->native(), saved.error()));
    } else {
      result = ManualResult::Saved;
      savedStatus(*file);
      if (services.openFile) services.openFile(*file);
    }
  }
  auto& progress = update::progressState();
  progress.current.store(0);
  progress.total.store(0);
  update::reportProgress(record.window);
  return result;
}

}  // namespace

ManualServices defaultManualServices(platform::Person& person) {
  return ManualServices{person, net::serverBaseUrl(), &net::discoverProxy, {}, {}};
}

ManualResult runManualDownload(const update::JobRecord& record, ManualServices& services) {
  platform::Person& person = services.person;
  if (record.serialNumber.empty() || record.password.empty()) {
    strings::tell(person, platform::MessageKind::Plain, strings::kNeedCredentials);
    return ManualResult::NotSaved;
  }
  net::HttpRequest login;
  net::HttpRequest download;
  login.setStallTimeout(services.stallTimeout);
  download.setStallTimeout(services.stallTimeout);

  auto& progress = update::progressState();
  progress.current.store(0);
  update::replaceStatusText(strings::lookup(strings::kConnecting));
  update::reportProgress(record.window);

  std::u16string proxy;
  if (services.discoverProxy && services.discoverProxy(proxy)) {
    login.setProxy(proxy);
    download.setProxy(proxy);
  }

  login.addParameter(u"serial=" + record.serialNumber + u"&pwd=" + record.password);
  login.setUrl(services.baseUrl + std::u16string(kManualScript));
  if (login.perform() != CURLE_OK) {
    strings::tell(person, platform::MessageKind::Plain, strings::kCannotConnect, login.transferCause());
    return ManualResult::NotSaved;
  }
  const std::string_view reply = login.reply();
  if (!namesPdf(reply)) {
    strings::tell(person, platform::MessageKind::Plain, strings::kInvalidResponse, login.transferCause());
    return ManualResult::NotSaved;
  }

  // The window takes the text while the name is worked out.
  update::replaceStatusText(strings::lookup(strings::kDownloadingManual));
  update::beginProgressReport(record.window);
  const std::u16string name = proposedFileName(reply);
  update::awaitProgressTaken(record.window);

  download.enableProgressHook(update::downloadProgressTo(record.window));
  // An address too long for the request object fails here rather than being
  // cut to another one.
  download.setUrlFromBytes(reinterpret_cast<const char*>(login.replyData()) + kPdfAddressOffset);
  const CURLcode fetched = download.perform();
  if (fetched == CURLE_WRITE_ERROR) {
    // The request object stops the transfer only when it cannot hold the
    // reply: the PDF did not fit in memory.
    strings::tell(person, platform::MessageKind::Plain, strings::kMemoryError, download.transferCause());
    return ManualResult::NotSaved;
  }
  // An error page is no manual: offered for saving, it would stand in for
  // the PDF under the PDF's name.
  if (fetched != CURLE_OK || download.responseStatus() != kHttpOk) {
    strings::tell(person, platform::MessageKind::Plain, strings::kDownloadError, download.transferCause());
    return ManualResult::NotSaved;
  }
  // Saved straight from the download's own buffer: a second copy of a large
  // manual would double what the run holds.
  return offerForSaving(record, services, name, download.reply());
}

ManualResult manualThreadProc(std::unique_ptr<update::JobRecord> record, ManualServices& services) {
  const ManualResult result = runManualDownload(*record, services);
  platform::postMessage(record->window, update::WM_JOB_FINISHED, 0, 0);
  record.reset();
  return result;
}

}  // namespace manual
