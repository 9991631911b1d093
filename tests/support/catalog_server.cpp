/*
 * Builds a handler that owns the contents and reads the number after a request body's first two
 * characters to pick its reply.
 */
#include "tests/support/catalog_server.h"

namespace testing_support {

TestServer::Handler filesByIndex(std::vector<std::string> contents) {
  return [contents = std::move(contents)](const RecordedRequest& request) {
    const int index = std::stoi(request.body.substr(2));
    if (index < 0 || index >= static_cast<int>(contents.size())) return Reply{200, "bye"};
    return Reply{200, "BF" + contents[static_cast<size_t>(index)]};
  };
}

}  // namespace testing_support
