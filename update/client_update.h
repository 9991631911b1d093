#pragma once
// What the job does with a 'C' verdict: the server wants a newer client. The
// new client is downloaded as new_meridax.exe in the card root and kept only
// when it carries the trusted publisher's signature; then the window is asked
// to start it with "/e" and close.

#include <optional>
#include <string_view>

#include "platform/person.h"
#include "update/job_record.h"
#include "update/release_signature.h"
#include "update/update_job.h"

namespace net {
class HttpRequest;
}

namespace update {

struct ClientDownload {
  bool verified = false;                // new_meridax.exe is in place and may be started
  std::optional<SignatureCheck> check;  // when a downloaded file was checked
};

// Downloads and checks the new client, telling the person of every failure.
// A file that fails the check is deleted. Starts nothing and posts nothing
// but progress.
ClientDownload downloadClient(const JobRecord& record, std::string_view reply, net::HttpRequest& download,
                              platform::Person& person, const ReleaseKey& trusted);

// The job's client update trusting `trusted`: downloadClient(), then
// WM_RESTART_OR_CLOSE with 1 when the new client may be started.
ClientUpdate clientUpdateTrusting(ReleaseKey trusted);

// The same, trusting the publisher this build was configured with.
void runClientUpdate(const JobRecord& record, std::string_view reply, net::HttpRequest& download,
                     platform::Person& person);

}  // namespace update
