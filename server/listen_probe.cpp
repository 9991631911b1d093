/*
 * Repeats the resolve, socket, bind and listen steps for each address of a host and reports the
 * error text of the step that failed. It leaves nothing open: each socket is closed within its
 * turn, and the address list is freed on return.
 */
#include "server/listen_probe.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace server {

std::string listenFailure(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
    return std::string(": ") + ::gai_strerror(error);
  }
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, &::freeaddrinfo);
  // As the server tries them: the first address that binds wins, so the
  // reason is that of the last one tried.
  std::string reason;
  for (const addrinfo* address = found; address; address = address->ai_next) {
    const int sock = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (sock < 0) {
      reason = std::string(": ") + std::strerror(errno);
      continue;
    }
    const int yes = 1;
    const int no = 0;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // With IPV6_V6ONLY off, an IPv6 wildcard address also claims the port for IPv4, so a conflict
    // there shows up as well.
    if (address->ai_family == AF_INET6) ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    const bool bound = ::bind(sock, address->ai_addr, address->ai_addrlen) == 0 && ::listen(sock, 5) == 0;
    // errno is saved before close(), which may overwrite it. Since listen() runs only after a
    // successful bind(), it belongs to whichever of the two failed.
    const int error = errno;
    ::close(sock);
    if (bound) return {};
    reason = std::string(": ") + std::strerror(error);
  }
  return reason;
}

}  // namespace server
