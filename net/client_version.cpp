/*
 * Fixes kClientVersion at compile time, as UTF-16 text, from MERIDAX_CLIENT_VERSION.
 */
#include "net/update_protocol.h"

namespace net {

constinit const std::u16string_view kClientVersion = u"" MERIDAX_CLIENT_VERSION;

}  // namespace net
