// Update-check and fetch replies come straight from the network.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/update_protocol.h"

// Runs the input through the reply checks and, when it is a Valid list, the entry accessors;
// results are dropped, so only a crash or sanitizer report counts as failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  net::isClientUpdateReply(reply);
  net::checkFetchReply(reply);
  if (net::checkFileList(reply) == net::ListCheck::Valid) {
    for (const auto& entry : net::decodeFileList(reply)) {
      entry.nameBytes();
      entry.baseName();
    }
  }
  return 0;
}
