#include "update/file_list_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "net/http_request.h"
#include "net/update_protocol.h"
#include "platform/card_directory.h"
#include "platform/utf.h"
#include "text/string_table.h"
#include "text/tell.h"
#include "update/card_paths.h"
#include "update/fetch_sink.h"
#include "update/file_digest.h"
#include "update/leftovers.h"
#include "update/log_upload.h"
#include "update/pass_ini.h"
#include "update/progress_state.h"
#include "update/ver_dat.h"

namespace update {
namespace {

using platform::MessageKind;
constexpr size_t kDisplayNameMax = 247;

uint64_t sizeOf(const platform::UniqueFd& file) {
  struct stat info {};
  return ::fstat(file.get(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Is the card's copy of the entry current? A current revision-checked entry
// takes the digest of the card file. A copy that cannot be opened as a
// regular file without passing a link is not current.
bool isCurrent(net::FileEntry& entry, const VerDatIndex& verDat) {
  const platform::UniqueFd file = openCardFile(entry.nameBytes());
  if (!file || sizeOf(file) != entry.size) return false;
  net::Digest digest{};
  if (entry.checkMode == 0) {
    return digestOpenFile(file.get(), digest) && digest == entry.digest;
  }
  if (!verDat.isOpen()) return false;
  const auto record = verDat.find(entry.nameBytes(), entry.baseName());
  if (!record || record->tag != entry.tag) return false;
  if (!digestOpenFile(file.get(), digest) || digest != record->digest) return false;
  entry.digest = digest;
  return true;
}

class FileLoop {
 public:
  FileLoop(const JobRecord& record, JobServices& services, net::HttpRequest& session)
      : m_record(record),
        m_person(services.person),
        m_baseUrl(services.baseUrl),
        m_freeSpace(services.freeSpace),
        m_session(session) {}

  // True when every entry was handled.
  bool run(std::vector<net::FileEntry>& entries) {
    const VerDatIndex verDat(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
      if (isCurrent(entries[i], verDat)) {
        m_progress.current.fetch_add(1);
        reportProgress(m_record.window);
      } else if (!download(entries[i], static_cast<int>(i))) {
        return false;
      }
    }
    // The digests of the last files may still be on their way into the
    // entries; a context that could not be made is a lack of memory.
    return m_hash.wait() || fail(strings::kMemoryError);
  }

  int downloadCount() const { return m_downloadCount; }
  // What the loop told the person when it stopped short.
  strings::StringId failure() const { return m_failure; }

 private:
  bool fail(strings::StringId id, const platform::Cause& cause = {}) {
    strings::tell(m_person, MessageKind::Plain, id, cause);
    m_failure = id;
    return false;
  }
  // What became of the transfer that failed: the address and the reason.
  bool failTransfer(strings::StringId id) { return fail(id, m_session.transferCause()); }
  // A folder that could not be made is numbered from 1001, any other
  // failure to create or write the file from 1.
  bool failCreate(const FetchSink& sink, FetchSink::Outcome outcome, int index) {
    const long long number = outcome == FetchSink::Outcome::NoDirectory ? 1001 + index : index + 1;
    strings::tell(m_person, MessageKind::Plain, strings::kCannotCreateFile, number, sink.failureCause());
    m_failure = strings::kCannotCreateFile;
    return false;
  }
  void appendStatus(const std::u16string& text) {
    m_progress.statusText += text;
    reportProgress(m_record.window);
  }

  bool download(net::FileEntry& entry, int index) {
    ++m_downloadCount;
    m_session.clearReply();
    m_session.clearParameters();
    m_session.addParameter(u"f=" + platform::asciiToUtf16(std::to_string(index)));
    m_session.setUrl(m_baseUrl + std::u16string(net::kGetScript));

    std::u16string displayName = platform::utf8ToUtf16(entry.nameBytes());
    if (displayName.size() > kDisplayNameMax) displayName.resize(kDisplayNameMax);
    appendStatus(strings::lookup(strings::kDownloadingFile) + displayName);

    FetchSink sink(m_root ? &*m_root : nullptr, entry.nameBytes(), entry.size, m_freeSpace, m_hash);
    // Nothing is fetched for a file that cannot be written.
    if (const auto refused = sink.prepare()) return failCreate(sink, *refused, index);
    m_session.setByteProgressHook(fileProgressTo(m_record.window, entry.size));
    const CURLcode fetched = m_session.perform(sink);
    // The requests that follow on the session are no file's.
    m_session.setByteProgressHook(nullptr);
    endFileProgress();
    if (fetched != CURLE_OK) return failTransfer(strings::kDownloadIncomplete1);
    const net::FetchCheck check = net::checkFetchReply(sink.firstBytes(), sink.replyLength());
    if (check == net::FetchCheck::TooShort) return failTransfer(strings::kDownloadIncomplete2);
    appendStatus(
        strings::formatNumber(strings::lookup(strings::kDownloadSize), static_cast<long long>(sink.replyLength()) - 2));
    if (check == net::FetchCheck::NoMarker) return failTransfer(strings::kDownloadIncomplete3);

    const FetchSink::Outcome outcome = sink.finish(entry.digest);
    if (outcome != FetchSink::Outcome::Written) return failCreate(sink, outcome, index);
    m_progress.current.fetch_add(1);
    appendStatus(strings::lookup(strings::kDownloadOk));
    return true;
  }

  const JobRecord& m_record;
  platform::Person& m_person;
  const std::u16string& m_baseUrl;
  const FreeSpace& m_freeSpace;
  net::HttpRequest& m_session;
  ProgressState& m_progress = progressState();
  const std::optional<platform::CardDirectory> m_root = platform::CardDirectory::root();
  int m_downloadCount = 0;
  strings::StringId m_failure = strings::kNoText;
  PipelinedMd5 m_hash;
};

void sendEndOfSession(net::HttpRequest& session, const std::u16string& baseUrl) {
  session.clearReply();
  session.clearParameters();
  session.addParameter(u"f=-1");
  session.setUrl(baseUrl + std::u16string(net::kGetScript));
  session.perform();
}

// The same comparison as the file loop, with nothing fetched, no temporary
// of an earlier run removed and no log sent or deleted.
JobResult planFileList(const JobRecord& record, JobServices& services, net::HttpRequest& session,
                       std::vector<net::FileEntry>& entries) {
  DryRunPlan plan;
  const VerDatIndex verDat(entries);
  for (net::FileEntry& entry : entries) {
    if (!isCurrent(entry, verDat)) plan.files.push_back({std::string(entry.nameBytes()), entry.size});
  }
  sendEndOfSession(session, services.baseUrl);
  services.dryRun(plan);
  if (plan.files.empty() && !record.batchFlag) {
    strings::tell(services.person, MessageKind::Information, strings::kUpToDate);
  }
  return {JobOutcome::Completed};
}

}  // namespace

JobResult runFileList(const JobRecord& record, JobServices& services, net::HttpRequest& session) {
  platform::Person& person = services.person;
  const std::string_view reply = session.reply();
  switch (net::checkFileList(reply)) {
    case net::ListCheck::TooShort:
      return tellFailure(person, MessageKind::Warning, strings::kInvalidResponse, session.transferCause());
    case net::ListCheck::BadLength:
      strings::say(person, MessageKind::Warning,
                   strings::format(u"%s (#2)", {strings::lookup(strings::kInvalidResponse)}), session.transferCause());
      return JobResult::failed(strings::kInvalidResponse);
    case net::ListCheck::Valid:
      break;
  }
  progressState().total.store(net::fileListCount(reply));

  std::vector<net::FileEntry> entries;
  try {
    entries = net::decodeFileList(reply);
  } catch (const std::bad_alloc&) {
    person.messageBox(MessageKind::Plain, u"Internal Error #1");
    return {JobOutcome::InternalError};
  }

  if (services.dryRun) return planFileList(record, services, session, entries);

  bool complete = false;
  strings::StringId loopFailure = strings::kNoText;
  int downloadCount = 0;
  {
    // The log upload finds the session as the current request object.
    const net::HttpRequest::CurrentScope current(session);
    // What a run cut short left behind goes before this run adds its own.
    if (const auto root = platform::CardDirectory::root()) removeLeftoverTemporaries(*root);
    clearUploadErrorFlag();
    uploadLogFolder(logFolderPath(record.programPath), u"*.*", services.baseUrl);
    FileLoop loop(record, services, session);
    complete = loop.run(entries);
    loopFailure = loop.failure();
    downloadCount = loop.downloadCount();
    sendEndOfSession(session, services.baseUrl);
  }

  if (!complete) {
    strings::tell(person, MessageKind::Warning, strings::kUpdateFailed);
    return JobResult::failed(loopFailure);
  }
  if (downloadCount == 0) {
    if (!record.batchFlag) strings::tell(person, MessageKind::Information, strings::kUpToDate);
    return {JobOutcome::Completed};
  }
  // ver.dat vouches for the files it lists: every file, and every name that
  // a rename put in place, is on the card before it is written. Each file's
  // data was flushed before its rename and its folder after it; one flush of
  // the card then takes the folders that the run made.
  // The first failure is the one told, with the file it met.
  platform::Cause cause;
  const auto failedOn = [&cause](const char* name) {
    if (cause.empty()) cause = platform::Cause::fileError(name, errno);
  };
  const auto root = platform::CardDirectory::root();
  const bool durable = root && root->syncFileSystem();
  if (!durable) failedOn(".");
  // Both records are written even when one fails, so that as much as possible
  // of the run is kept; a failure is not reported as success.
  const bool passWritten = update::writePassIni(record.serialNumber, record.password);
  if (!passWritten) failedOn(kPassIniName);
  const bool verWritten = durable && writeVerDat(entries);
  if (durable && !verWritten) failedOn(kVerDatName);
  if (!passWritten || !verWritten) return tellFailure(person, MessageKind::Warning, strings::kUpdateFailed, cause);
  if (!record.batchFlag) strings::tell(person, MessageKind::Information, strings::kUpdateComplete);
  return {JobOutcome::Completed};
}

}  // namespace update
