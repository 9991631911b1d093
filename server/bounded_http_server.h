#pragma once
// A cpp-httplib server whose connections cannot hold a worker or memory for
// long: each request must arrive whole within the arrival limit, and its
// request line and headers are capped in count and size while they are read.
// A request whose body was refused unread ends its connection, so the unread
// bytes are never taken for the next request.

#include <httplib.h>

#include "server/request_limits.h"

namespace server {

class BoundedHttpServer : public httplib::Server {
 public:
  explicit BoundedHttpServer(const RequestLimits& limits);

 private:
  bool process_and_close_socket(socket_t sock) override;

  RequestLimits m_limits;
};

}  // namespace server
