#pragma once
// What the job does with a 'C' verdict: the server wants a newer client.

#include <string_view>

#include "platform/person.h"
#include "update/job_record.h"

namespace net {
class HttpRequest;
}

namespace update {

void runClientUpdate(const JobRecord& record, std::string_view reply, net::HttpRequest& download,
                     platform::Person& person);

}  // namespace update
