#pragma once
// What the job does with a 'C' verdict: the server wants a newer client. The
// new client streams to a temporary in the card root (release_sink.h) and
// becomes new_meridax.exe only when it carries the trusted publisher's
// signature; then the window is asked to start it with "/e" and close.

#include <functional>
#include <string_view>

#include "platform/person.h"
#include "selfupdate/release_signature.h"
#include "update/job_record.h"
#include "update/update_job.h"

namespace net {
class HttpRequest;
}

namespace selfupdate {

// Hears the outcome of the signature check, before anything is said of it.
using SignatureReport = std::function<void(const SignatureCheck& check)>;

// Downloads and checks the new client, telling the person of every failure.
// A download that stops short is kept for the next one, which asks for the
// rest; a file that fails the check is deleted, after one whole fetch when
// the download continued a kept one. Starts nothing and posts nothing
// but progress. A run that was started to finish a self-update downloads
// nothing and fails with the download's message: one self-update per start.
// Returns the failure told, or kNoText when new_meridax.exe is
// in place and may be started.
strings::StringId downloadClient(const update::JobRecord& record, std::string_view reply, net::HttpRequest& download,
                                 platform::Person& person, const ReleaseKey& trusted,
                                 const SignatureReport& report = {});

// Opens new_meridax.exe in the card root without following a link, copies
// its bytes into a sealed memory file, checks the signature of the copy and
// starts the copy with "/e --card CARD", its argv[0] the card's
// new_meridax.exe by its full path: whatever takes the name, or rewrites the
// file in place, after the copy was made is never what runs. `checked`,
// when given, is called between the check and the start. False when nothing
// was started.
bool startVerifiedClient(const ReleaseKey& trusted, const std::function<void()>& checked = {});

// The job's client update trusting `trusted`: downloadClient(), then
// WM_RESTART_OR_CLOSE with 1 when the new client may be started.
update::ClientUpdate clientUpdateTrusting(ReleaseKey trusted);

// For a program that is not the card's own client, such as a copy installed
// on the computer: the new client is downloaded onto the card and checked as
// the card's client would do it, and the person is told that a newer program
// is available (unless in a batch run, which says nothing of a success).
// Nothing is started, renamed or replaced: the installed copy belongs to the
// computer's package manager, not to the card.
update::ClientUpdate clientUpdateWithoutRestartTrusting(ReleaseKey trusted);

// The same, trusting the publisher this build was configured with.
strings::StringId runClientUpdate(const update::JobRecord& record, std::string_view reply, net::HttpRequest& download,
                                  platform::Person& person);
strings::StringId runClientUpdateWithoutRestart(const update::JobRecord& record, std::string_view reply,
                                                net::HttpRequest& download, platform::Person& person);

}  // namespace selfupdate
