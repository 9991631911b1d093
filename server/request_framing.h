#pragma once
// The head of one request as its bytes arrive: where it ends, which body it
// declares, and whether it breaks a limit (request_limits.h) or frames its
// body in a way two readers could take differently. A request whose length
// one reader takes from Content-Length and another from Transfer-Encoding,
// or from the first of two lengths, leaves bytes that one of them reads as
// the next request: such heads are refused whole, never guessed at.

#include <cstddef>
#include <string>
#include <string_view>

#include "server/request_limits.h"

namespace server {

// A header value without the blanks (spaces, tabs) around it.
std::string_view withoutBlanks(std::string_view text);

class RequestFraming {
 public:
  explicit RequestFraming(const RequestLimits& limits) : m_limits(&limits) {}

  // Takes the bytes of the head from the front of `bytes`: all of them until
  // the blank line that ends it. Returns how many it took; it stops at the
  // byte that breaks the head (broken() is then true).
  size_t takeHead(std::string_view bytes);

  bool headDone() const { return m_headDone; }
  bool broken() const { return m_broken; }
  size_t headBytes() const { return m_headBytes; }
  // The request line as it arrived (its first 1024 bytes), for the log of a
  // request that never got a reply.
  const std::string& requestLine() const { return m_requestLine; }

  // The body the head declares: by length (0: none), or chunked.
  size_t contentLength() const { return m_length; }
  bool chunked() const { return m_chunked; }
  bool declaresBody() const { return m_chunked || m_length > 0; }
  bool expectsContinue() const { return m_expectsContinue; }

 private:
  bool takeLine();
  bool takeHeader(std::string_view line);

  const RequestLimits* m_limits;
  bool m_headDone = false;
  bool m_broken = false;
  size_t m_headBytes = 0;
  size_t m_lines = 0;
  std::string m_line;
  std::string m_requestLine;
  bool m_hasLength = false;
  size_t m_length = 0;
  bool m_chunked = false;
  bool m_expectsContinue = false;
};

}  // namespace server
