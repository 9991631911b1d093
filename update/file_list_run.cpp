#include "update/file_list_run.h"

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/block_map.h"
#include "net/http_request.h"
#include "net/update_protocol.h"
#include "platform/card_directory.h"
#include "text/string_table.h"
#include "text/tell.h"
#include "update/block_fetch.h"
#include "update/card_copy_check.h"
#include "update/file_loop.h"
#include "update/leftovers.h"
#include "update/log_upload.h"
#include "update/pass_ini.h"
#include "update/progress_state.h"
#include "update/ver_dat.h"

namespace update {
namespace {

using platform::MessageKind;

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
                       std::vector<net::FileEntry>& entries, bool blockMaps) {
  DryRunPlan plan;
  const VerDatIndex verDat(entries);
  CardCopyCheck copies(verDat);
  for (size_t index = 0; index < entries.size(); ++index) {
    net::FileEntry& entry = entries[index];
    if (copies.isCurrent(entry)) continue;
    plan.files.push_back(
        {std::string(entry.nameBytes()), entry.size,
         blockMaps ? bytesByBlocks(entry, static_cast<int>(index), session, services.baseUrl) : std::nullopt});
  }
  sendEndOfSession(session, services.baseUrl);
  services.dryRun(plan);
  if (plan.files.empty() && !record.batchFlag) {
    strings::tell(services.person, MessageKind::Information, strings::kUpToDate);
  }
  return {JobOutcome::Completed};
}

// Whatever shows the run weighs each entry by its size.
void shareListSizes(const std::vector<net::FileEntry>& entries) {
  std::vector<uint64_t> sizes;
  sizes.reserve(entries.size());
  for (const net::FileEntry& entry : entries) sizes.push_back(entry.size);
  progressState().setListSizes(sizes);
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
    person.show({MessageKind::Plain, u"Internal Error #1"});
    return {JobOutcome::InternalError};
  }

  shareListSizes(entries);

  // Read before the session's next request replaces the reply.
  const bool blockMaps = session.replyHasHeader(net::kBlockMapsHeader.data());
  if (services.dryRun) return planFileList(record, services, session, entries, blockMaps);

  // What a run cut short left behind goes before this run adds its own;
  // every temporary of this run, to ver.dat's, carries the run's stamp.
  // What runs cut short fetched of this list is kept for this run to take
  // up; the rest goes.
  KeptDownloads kept(entries, services.keptDownloadAge);
  std::optional<RunStamp> stamp;
  if (auto root = platform::CardDirectory::root()) stamp.emplace(std::move(*root), kept);
  // Without a recorded stamp nothing this run leaves would be taken for
  // ours again: nothing is kept.
  KeptDownloads* const keeping = stamp && !stamp->stamp().empty() ? &kept : nullptr;
  bool complete = false;
  strings::StringId loopFailure = strings::kNoText;
  int downloadCount = 0;
  {
    // The log upload finds the session as the current request object.
    const net::HttpRequest::CurrentScope current(session);
    clearUploadErrorFlag();
    uploadLogFolder(logFolderPath(record.programPath), u"*.*", services.baseUrl);
    const FileLoopOutcome loop = runFileLoop(record, services, session, entries, {keeping, blockMaps});
    complete = loop.complete;
    loopFailure = loop.failure;
    downloadCount = loop.downloadCount;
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
  const auto failedOn = [&cause](const char* name, const platform::Result<void>& written) {
    if (!written && cause.empty()) cause = platform::Cause::fileError(name, written.error());
  };
  const auto root = platform::CardDirectory::root();
  const platform::Result<void> flushed = root ? root->syncFileSystem() : platform::Result<void>(root.failure());
  const bool durable = flushed.ok();
  failedOn(".", flushed);
  // Both records are written even when one fails, so that as much as possible
  // of the run is kept; a failure is not reported as success.
  const platform::Result<void> passWritten = update::writePassIni(record.serialNumber, record.password);
  failedOn(kPassIniName, passWritten);
  const platform::Result<void> verWritten = durable ? writeVerDat(entries) : flushed;
  if (durable) failedOn(kVerDatName, verWritten);
  if (!passWritten || !verWritten) return tellFailure(person, MessageKind::Warning, strings::kUpdateFailed, cause);
  if (!record.batchFlag) strings::tell(person, MessageKind::Information, strings::kUpdateComplete);
  return {JobOutcome::Completed};
}

}  // namespace update
