#pragma once
// The update job: logs in, acts on the server's verdict and, on a file list,
// uploads the logs and brings every listed file on the card up to date.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_request.h"
#include "platform/person.h"
#include "update/fetch_sink.h"
#include "update/job_record.h"
#include "update/job_result.h"
#include "update/kept_downloads.h"

namespace update {

// Replaces the client program after a 'C' verdict. Gets the whole reply and
// the job's download object, which already carries the proxy. Returns the
// failure it told the person of, or kNoText when a verified new client waits
// to be started.
using ClientUpdate = std::function<strings::StringId(const JobRecord& record, std::string_view reply,
                                                     net::HttpRequest& download, platform::Person& person)>;

// What a dry run found, told in place of acting on it.
struct DryRunPlan {
  enum class Verdict {
    Files,        // the file list: `files` are the entries not current on the card
    NewClient,    // the server asks for a newer client
    Registration  // the server asks for the user registration
  };
  struct File {
    std::string name;  // as the list has it, the card's separators still '\\'
    uint64_t size = 0;
    // Made from the blocks of its old copy: what the rest would fetch.
    std::optional<uint64_t> byBlocks;
  };
  Verdict verdict = Verdict::Files;
  std::vector<File> files;
};
using DryRun = std::function<void(const DryRunPlan& plan)>;

// How many file fetches of a run may be on their way at once, and the most
// a person may ask for: more only burdens the server.
inline constexpr size_t kDefaultConnections = 8;
inline constexpr size_t kMostConnections = 8;

struct JobServices {
  platform::Person& person;
  std::u16string baseUrl;
  std::function<bool(std::u16string&)> discoverProxy;
  ClientUpdate clientUpdate;
  // How long a transfer of the run may move nothing before it fails; 0: no
  // limit.
  std::chrono::seconds stallTimeout = net::HttpRequest::kDefaultStallTimeout;
  FreeSpace freeSpace = &platform::CardDirectory::freeBytes;
  // File fetches on their way at once (1 to kMostConnections); with 1 the
  // run asks for one file after the other.
  size_t connections = kDefaultConnections;
  // How long what a run cut short fetched is kept for a later run.
  std::chrono::seconds keptDownloadAge = kDefaultKeptDownloadAge;
  // Set: a dry run. It logs in and compares the card as a run does, then
  // tells its plan here and ends the session as after a current card; it
  // writes, uploads, deletes and sends nothing else.
  DryRun dryRun = {};
};

// The real services: server URL setting and system proxy, with the client
// update the front end names (the self-update sits a layer above the job).
JobServices defaultJobServices(platform::Person& person, ClientUpdate clientUpdate);

JobResult runUpdateJob(const JobRecord& record, JobServices& services);

// The worker thread's procedure: runs the job, posts WM_JOB_FINISHED (and
// WM_RESTART_OR_CLOSE with 0 in batch mode) and releases the record.
JobResult updateThreadProc(std::unique_ptr<JobRecord> record, JobServices& services);

}  // namespace update
