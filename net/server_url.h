#pragma once
// The update server's base URL: scheme, host and a trailing "/", to which every
// script path is appended.

#include <string>

namespace net {

// MERIDAX_SERVER_URL when set and not empty, else the build's default.
std::u16string serverBaseUrl();

}  // namespace net
