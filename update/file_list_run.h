#pragma once
// The update job after an 'L' verdict: log upload, the file loop, the
// end-of-session request and the outcome.

#include "update/update_job.h"

namespace update {

JobResult runFileList(const JobRecord& record, JobServices& services, net::HttpRequest& session);

}  // namespace update
