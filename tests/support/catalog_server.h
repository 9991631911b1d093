#pragma once
// get.php of a server whose list holds these files: each by its index, with
// the fetch marker before it; the end of the session and any index off the
// list answered "bye".

#include <string>
#include <vector>

#include "tests/support/test_server.h"

namespace testing_support {

TestServer::Handler filesByIndex(std::vector<std::string> contents);

}  // namespace testing_support
