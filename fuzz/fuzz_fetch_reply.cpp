// A file fetch reply as the job checks it before anything reaches the card.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/update_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const net::FetchCheck check = net::checkFetchReply(reply);
  // Only a reply that carries at least one byte behind "BF" is written.
  if (check == net::FetchCheck::Valid &&
      (reply.size() <= net::kFetchMarkerSize || reply.substr(0, net::kFetchMarkerSize) != net::kFetchMarker)) {
    std::abort();
  }
  if (check != net::FetchCheck::Valid && reply.size() >= 3 && reply.starts_with(net::kFetchMarker)) std::abort();
  return 0;
}
