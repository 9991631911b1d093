#include "selfupdate/client_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "net/http_request.h"
#include "net/update_protocol.h"
#include "platform/atomic_file.h"
#include "platform/card_directory.h"
#include "platform/sealed_copy.h"
#include "platform/start_program.h"
#include "selfupdate/trusted_publisher.h"
#include "text/string_table.h"
#include "text/tell.h"
#include "update/card_texts.h"
#include "update/client_names.h"
#include "update/progress_state.h"

namespace selfupdate {

using update::JobRecord;
using update::kNewClientName;

namespace {

using platform::MessageKind;

constexpr mode_t kRunBits = S_IXUSR | S_IXGRP | S_IXOTH;

// Every failure of the download is a plain message.
strings::StringId told(platform::Person& person, strings::StringId failure, const platform::Cause& cause = {}) {
  strings::tell(person, MessageKind::Plain, failure, cause);
  return failure;
}

// Why the file that arrived is not taken. An error page is no release, and
// its status says more than its missing signature.
platform::Cause refusalCause(const SignatureCheck& check, const ReleaseKey& trusted, const net::HttpRequest& download) {
  if (download.responseStatus() != 200) return download.transferCause();
  return platform::Cause(kNewClientName, describe(check, trusted, signatureWords()));
}

// The run bit goes to whoever may read the file, and only once it passed.
void allowToRun(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  mode_t mode = info.st_mode & 07777;
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  ::fchmod(fd, mode);
}

}  // namespace

strings::StringId downloadClient(const JobRecord& record, std::string_view reply, net::HttpRequest& download,
                                 platform::Person& person, const ReleaseKey& trusted, const SignatureReport& report) {
  if (!net::isClientUpdateReply(reply)) {
    return told(person, strings::kInvalidResponse);
  }
  // The client that runs was started to finish a self-update; a server that
  // still asks for a newer one would have it download and restart for ever.
  if (record.finishingSelfUpdate) {
    return told(person, strings::kDownloadError);
  }

  update::replaceStatusText(strings::lookup(strings::kDownloadingClient));
  update::reportProgress(record.window);

  // A fresh object: the download carries none of the login's cookies.
  download.enableProgressHook(update::downloadProgressTo(record.window));
  const std::string url(reply.substr(net::kClientUrlOffset));
  download.setUrlFromBytes(url.c_str());
  if (download.perform() != CURLE_OK) {
    return told(person, strings::kDownloadError, download.transferCause());
  }

  const auto root = platform::CardDirectory::root();
  auto opened = root ? root->openForWriting(kNewClientName) : platform::Result<platform::UniqueFd>(root.failure());
  if (!opened) {
    const int error = opened.error();
    // No list entry to number here: the system's error code tells why.
    strings::tell(person, MessageKind::Plain, strings::kCannotCreateFile, error,
                  platform::Cause::fileError(kNewClientName, error));
    return strings::kCannotCreateFile;
  }
  platform::UniqueFd& file = *opened;
  // A file left by an earlier attempt may still have its run bit.
  struct stat info {};
  if (::fstat(file.get(), &info) == 0) ::fchmod(file.get(), info.st_mode & 07777 & ~kRunBits);
  if (download.replyLength() > 0) {
    // A write that fails leaves a file that fails the check below.
    (void)platform::writeAll(file.get(), {reinterpret_cast<const char*>(download.replyData()), download.replyLength()});
  }
  ::fsync(file.get());

  // The check reads back the very file that was written, so a write that
  // failed or was cut short fails it too.
  const SignatureCheck check = verifyReleaseDescriptor(file.get(), trusted);
  if (report) report(check);
  if (check.status != SignatureStatus::Valid) {
    file.close();
    // Refused already; a copy that stays is checked again before it ever runs.
    (void)root->remove(kNewClientName);
    return told(person, check.status == SignatureStatus::TooLarge ? strings::kMemoryError : strings::kDownloadError,
                refusalCause(check, trusted, download));
  }
  allowToRun(file.get());
  file.close();
  // The next start checks the copy again, so a name that did not reach the
  // card costs only the download.
  (void)root->sync();
  return strings::kNoText;
}

bool startVerifiedClient(const ReleaseKey& trusted, const std::function<void()>& checked) {
  const auto root = platform::CardDirectory::root();
  if (!root) return false;
  const auto file = root->openForReading(kNewClientName);
  if (!file) return false;
  // The card's file can be rewritten in place after any check of it; the
  // sealed copy cannot, so the copy is what is checked and what runs.
  const platform::UniqueFd copy = platform::sealedCopy(file->get(), kNewClientName);
  if (!copy || verifyReleaseDescriptor(copy.get(), trusted).status != SignatureStatus::Valid) return false;
  if (checked) checked();
  // The copy has no place on the card: the new client is told its card,
  // and runs as the card's file, which it puts in the old one's place.
  std::error_code error;
  const std::filesystem::path card = std::filesystem::current_path(error);
  if (error) return false;
  return platform::startProgramFile(copy.get(), (card / kNewClientName).string(), {"/e", "--card", card.string()});
}

update::ClientUpdate clientUpdateTrusting(ReleaseKey trusted) {
  return [trusted = std::move(trusted)](const JobRecord& record, std::string_view reply, net::HttpRequest& download,
                                        platform::Person& person) {
    const strings::StringId failure = downloadClient(record, reply, download, person, trusted);
    if (failure == strings::kNoText) platform::postMessage(record.window, update::WM_RESTART_OR_CLOSE, 1, 0);
    return failure;
  };
}

update::ClientUpdate clientUpdateWithoutRestartTrusting(ReleaseKey trusted) {
  return [trusted = std::move(trusted)](const JobRecord& record, std::string_view reply, net::HttpRequest& download,
                                        platform::Person& person) {
    const strings::StringId failure = downloadClient(record, reply, download, person, trusted);
    // A batch run ends by itself, as after any success: a box would hold it
    // open until someone came to click it.
    if (failure == strings::kNoText && !record.batchFlag) {
      std::error_code error;
      person.show(
          {MessageKind::Information, update::newerProgramText(std::filesystem::current_path(error) / kNewClientName)});
    }
    return failure;
  };
}

strings::StringId runClientUpdate(const JobRecord& record, std::string_view reply, net::HttpRequest& download,
                                  platform::Person& person) {
  return clientUpdateTrusting(trustedPublisherKey())(record, reply, download, person);
}

strings::StringId runClientUpdateWithoutRestart(const JobRecord& record, std::string_view reply,
                                                net::HttpRequest& download, platform::Person& person) {
  return clientUpdateWithoutRestartTrusting(trustedPublisherKey())(record, reply, download, person);
}

}  // namespace selfupdate
