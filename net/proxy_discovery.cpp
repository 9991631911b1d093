#include "net/proxy_discovery.h"

namespace net {

bool discoverProxy(std::u16string&) { return false; }

}  // namespace net
