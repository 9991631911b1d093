#include "selfupdate/client_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "net/http_request.h"
#include "net/update_protocol.h"
#include "platform/atomic_file.h"
#include "platform/card_directory.h"
#include "platform/sealed_copy.h"
#include "platform/start_program.h"
#include "selfupdate/release_sink.h"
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

// Every failure of the download is a plain message.
strings::StringId told(platform::Person& person, strings::StringId failure, const platform::Cause& cause = {}) {
  strings::tell(person, MessageKind::Plain, failure, cause);
  return failure;
}

// No list entry to number here: the system's error code tells why.
strings::StringId cannotCreate(platform::Person& person, int error) {
  strings::tell(person, MessageKind::Plain, strings::kCannotCreateFile, error,
                platform::Cause::fileError(kNewClientName, error));
  return strings::kCannotCreateFile;
}

// new_meridax.exe is refused as writing it in place would refuse it (a
// link, a folder, a file of more names); a regular file, or none, is
// replaced by the checked release.
platform::Result<void> mayReplace(const platform::CardDirectory& root) {
  if (root.kindOf(kNewClientName) == platform::EntryKind::Missing) return {};
  const platform::Result<platform::UniqueFd> target = root.openForWriting(kNewClientName, false);
  if (!target) return target.failure();
  return {};
}

// Why the file that arrived is not taken. An error page is no release, and
// its status says more than its missing signature.
platform::Cause refusalCause(const SignatureCheck& check, const ReleaseKey& trusted, const net::HttpRequest& download,
                             const ReleaseSink& sink) {
  if (!sink.heldRelease()) return download.transferCause();
  return platform::Cause(kNewClientName, describe(check, trusted, signatureWords()));
}

// Asks for the rest of what the card holds, or for the whole; a server
// that refuses the range (416) is asked again for the whole.
CURLcode fetchInto(net::HttpRequest& download, ReleaseSink& sink) {
  const uint64_t from = sink.resumeFrom();
  download.setRangeFrom(from);
  CURLcode result = download.perform(sink);
  download.setRangeFrom(0);
  if (result == CURLE_OK && from > 0 && download.responseStatus() == 416) {
    sink.restart();
    result = download.perform(sink);
  }
  if (result == CURLE_OK) sink.ended(download.responseStatus());
  return result;
}

int32_t wholeKib(uint64_t bytes) {
  return bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? 0 : static_cast<int32_t>(bytes / 1024);
}

// The download's progress in the release's figures, the kept bytes a reply
// continues counted in. The hook reads the sink, so it goes before the sink
// does.
class ProgressHook {
 public:
  ProgressHook(net::HttpRequest& download, const ReleaseSink& sink, std::function<void(int32_t, int32_t)> shown)
      : m_download(download) {
    download.setByteProgressHook([&sink, shown = std::move(shown)](uint64_t total, uint64_t now) {
      const uint64_t before = sink.resumeFrom();
      shown(total == 0 ? 0 : wholeKib(total + before), wholeKib(now + before));
    });
  }
  ~ProgressHook() { m_download.setByteProgressHook(nullptr); }
  ProgressHook(const ProgressHook&) = delete;
  ProgressHook& operator=(const ProgressHook&) = delete;

 private:
  net::HttpRequest& m_download;
};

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

  // The release streams to the card, so a card that cannot take it fails
  // before anything is fetched.
  const auto root = platform::CardDirectory::root();
  const std::string url(reply.substr(net::kClientUrlOffset));
  std::optional<ReleaseSink> sink;
  const platform::Result<void> opened = root ? sink.emplace(*root, url).prepare() : root.failure();
  if (!opened) return cannotCreate(person, opened.error());

  // A fresh object: the download carries none of the login's cookies.
  download.setUrlFromBytes(url.c_str());
  const ProgressHook progress(download, *sink, update::downloadProgressTo(record.window));
  const auto stoppedShort = [&] {
    sink->keep();
    return told(person, strings::kDownloadError, download.transferCause());
  };
  if (fetchInto(download, *sink) != CURLE_OK) return stoppedShort();

  if (const platform::Result<void> replaceable = mayReplace(*root); !replaceable) {
    return cannotCreate(person, replaceable.error());
  }
  // The check reads back the very file that was written, so a write that
  // failed or was cut short fails it too.
  SignatureCheck check = verifyReleaseDescriptor(sink->flushedFile(), trusted);
  // Kept bytes altered on the card since spoil only the download that
  // continued them: the release is fetched once more, whole.
  if (check.status != SignatureStatus::Valid && sink->continued()) {
    sink->restart();
    if (fetchInto(download, *sink) != CURLE_OK) return stoppedShort();
    check = verifyReleaseDescriptor(sink->flushedFile(), trusted);
  }
  if (report) report(check);
  if (check.status != SignatureStatus::Valid) {
    sink->discard();
    // Refused already; a copy that stays is checked again before it ever runs.
    (void)root->remove(kNewClientName);
    return told(person, check.status == SignatureStatus::TooLarge ? strings::kMemoryError : strings::kDownloadError,
                refusalCause(check, trusted, download, *sink));
  }
  allowToRun(sink->file());
  if (const platform::Result<void> placed = sink->placeAs(kNewClientName); !placed) {
    return cannotCreate(person, placed.error());
  }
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
