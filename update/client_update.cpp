#include "update/client_update.h"

#include "net/update_protocol.h"
#include "text/string_table.h"

namespace update {

void runClientUpdate(const JobRecord&, std::string_view reply, net::HttpRequest&, platform::Person& person) {
  if (!net::isClientUpdateReply(reply)) {
    person.messageBox(platform::MessageKind::Plain, strings::lookup(strings::kInvalidResponse));
    return;
  }
  // PENDING(self-update): this build has no way yet to verify a client release's signature, and an
  // unverified program is never started: the download is refused as failed.
  person.messageBox(platform::MessageKind::Plain, strings::lookup(strings::kDownloadError));
}

}  // namespace update
