#pragma once
// Why an address cannot be listened on, in the system's words. The HTTP
// library's bind says only yes or no; after a no, the same bind is tried
// again here, with the socket options the server sets, to learn the reason.

#include <string>

namespace server {

// ": <reason>" (for example ": Address already in use", ": Cannot assign
// requested address", or the resolver's words for a name it cannot
// resolve); empty when the probe could bind after all.
std::string listenFailure(const std::string& host, int port);

}  // namespace server
