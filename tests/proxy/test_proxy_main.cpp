// meridax-test-proxy: the tests' forwarding proxy on its own, for trying the
// programs through a proxy by hand.
//
//   meridax-test-proxy [PORT]
//
// Listens on 127.0.0.1:PORT (a free port when PORT is missing or 0), prints
//   listening http://127.0.0.1:PORT
// and then every request line it receives, one a line, until SIGINT or
// SIGTERM. Point a client at it with http_proxy=http://127.0.0.1:PORT.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/proxy/forward_proxy.h"

int main(int argc, char** argv) {
  int port = 0;
  if (argc > 2 || (argc == 2 && (port = std::atoi(argv[1])) < 0) || port > 65535) {
    std::fprintf(stderr, "usage: %s [PORT]\n", argv[0]);
    return 2;
  }

  // Blocked before the proxy's thread starts, so that only sigwait() below
  // takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    testing_support::ForwardProxy proxy(port, [](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
    std::printf("listening %s\n", proxy.url().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
