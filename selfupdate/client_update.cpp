#include "selfupdate/client_update.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "net/http_request.h"
#include "net/update_protocol.h"
#include "selfupdate/trusted_publisher.h"
#include "text/string_table.h"
#include "text/tell.h"
#include "update/client_names.h"
#include "update/progress_state.h"

namespace selfupdate {

using update::JobRecord;
using update::kNewClientName;

namespace {

using platform::MessageKind;
namespace fs = std::filesystem;

constexpr fs::perms kRunBits = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// Every failure of the download is a plain message.
strings::StringId told(platform::Person& person, strings::StringId failure) {
  strings::tell(person, MessageKind::Plain, failure);
  return failure;
}

// The run bit goes to whoever may read the file, and only once it passed.
void allowToRun(const fs::path& file) {
  std::error_code error;
  const fs::perms current = fs::status(file, error).permissions();
  if (error) return;
  fs::perms run = fs::perms::none;
  if ((current & fs::perms::owner_read) != fs::perms::none) run |= fs::perms::owner_exec;
  if ((current & fs::perms::group_read) != fs::perms::none) run |= fs::perms::group_exec;
  if ((current & fs::perms::others_read) != fs::perms::none) run |= fs::perms::others_exec;
  fs::permissions(file, run, fs::perm_options::add, error);
}

}  // namespace

strings::StringId downloadClient(const JobRecord& record, std::string_view reply, net::HttpRequest& download,
                                 platform::Person& person, const ReleaseKey& trusted, const SignatureReport& report) {
  if (!net::isClientUpdateReply(reply)) {
    return told(person, strings::kInvalidResponse);
  }

  update::replaceStatusText(strings::lookup(strings::kDownloadingClient));
  update::reportProgress(record.window);

  // A fresh object: the download carries none of the login's cookies.
  download.enableProgressHook(update::downloadProgressTo(record.window));
  const std::string url(reply.substr(net::kClientUrlOffset));
  download.setUrlFromBytes(url.c_str());
  if (download.perform() != CURLE_OK) {
    return told(person, strings::kDownloadError);
  }

  std::FILE* file = std::fopen(kNewClientName, "wb");
  if (!file) {
    const int error = errno;
    // No list entry to number here: the system's error code tells why.
    strings::tell(person, MessageKind::Plain, strings::kCannotCreateFile, error);
    return strings::kCannotCreateFile;
  }
  // A file left by an earlier attempt may still have its run bit.
  std::error_code ignored;
  fs::permissions(kNewClientName, kRunBits, fs::perm_options::remove, ignored);
  if (download.replyLength() > 0) std::fwrite(download.replyData(), 1, download.replyLength(), file);
  std::fclose(file);

  // The check reads the file that will be started, so a write that failed
  // or was cut short fails it too.
  const SignatureCheck check = verifyReleaseFile(kNewClientName, trusted);
  if (report) report(check);
  if (check.status != SignatureStatus::Valid) {
    std::remove(kNewClientName);
    return told(person, check.status == SignatureStatus::TooLarge ? strings::kMemoryError : strings::kDownloadError);
  }
  allowToRun(kNewClientName);
  return strings::kNoText;
}

update::ClientUpdate clientUpdateTrusting(ReleaseKey trusted) {
  return [trusted = std::move(trusted)](const JobRecord& record, std::string_view reply, net::HttpRequest& download,
                                        platform::Person& person) {
    const strings::StringId failure = downloadClient(record, reply, download, person, trusted);
    if (failure == strings::kNoText) platform::postMessage(record.window, update::WM_RESTART_OR_CLOSE, 1, 0);
    return failure;
  };
}

strings::StringId runClientUpdate(const JobRecord& record, std::string_view reply, net::HttpRequest& download,
                                  platform::Person& person) {
  return clientUpdateTrusting(trustedPublisherKey())(record, reply, download, person);
}

}  // namespace selfupdate
