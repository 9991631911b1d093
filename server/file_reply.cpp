#include "server/file_reply.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/whole_number.h"

namespace server {
namespace {

// The file's bytes FIRST..LAST that a request asks for, when it is one of
// the two forms a client of ours sends: `Range: bytes=START-` with
// 0 < START < size (the rest of a cut download), or one closed
// `bytes=FIRST-LAST` with FIRST <= LAST and FIRST < size, a LAST past the end
// meaning the end. Nothing for no Range, several, a suffix range, a list,
// another unit, a START of 0 (the plain reply) or any other figures.
struct Span {
  long first = 0;
  long last = 0;
};
std::optional<Span> requestedSpan(const httplib::Request& request, long size) {
  if (request.get_header_value_count("Range") != 1) return std::nullopt;
  constexpr std::string_view kUnit = "bytes=";
  const std::string range = request.get_header_value("Range");
  if (!range.starts_with(kUnit)) return std::nullopt;
  const std::string_view figures = std::string_view(range).substr(kUnit.size());
  const size_t dash = figures.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view firstText = figures.substr(0, dash);
  const std::string_view lastText = figures.substr(dash + 1);
  Span span;
  if (lastText.empty()) {
    if (!platform::parseWholeNumber(firstText, 1, size - 1, span.first)) return std::nullopt;
    span.last = size - 1;
    return span;
  }
  if (!platform::parseWholeNumber(firstText, 0, size - 1, span.first) ||
      !platform::parseWholeNumber(lastText, span.first, std::numeric_limits<long>::max(), span.last)) {
    return std::nullopt;
  }
  span.last = std::min(span.last, size - 1);
  return span;
}

}  // namespace

bool replyWithFile(httplib::Response& response, const std::filesystem::path& file, const httplib::Request& request,
                   std::string_view prefix) {
  std::shared_ptr<std::FILE> in(std::fopen(file.c_str(), "rb"), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  struct stat info {};
  if (!in || ::fstat(fileno(in.get()), &info) != 0 || !S_ISREG(info.st_mode)) return false;

  const long size = info.st_size;
  const std::optional<Span> span = requestedSpan(request, size);
  if (span) {
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(span->first) + "-" + std::to_string(span->last) +
                                             "/" + std::to_string(size));
  }
  // A file that shrinks while it is sent ends the transfer early, which the
  // client sees as a failed download rather than a short file; one that
  // grows is sent no further than the announced length.
  const auto head = std::make_shared<std::string>(prefix);
  const off_t skipped = span ? span->first : 0;
  const size_t length = head->size() + static_cast<size_t>(span ? span->last + 1 - span->first : size);
  auto buffer = std::make_shared<std::vector<char>>(size_t{1} << 16);
  response.set_content_provider(
      length, "application/octet-stream",
      [in, head, skipped, length, buffer](size_t offset, size_t wanted, httplib::DataSink& sink) {
        if (offset < head->size()) {
          return sink.write(head->data() + offset, head->size() - offset);
        }
        const off_t position = skipped + static_cast<off_t>(offset - head->size());
        if (::fseeko(in.get(), position, SEEK_SET) != 0) return false;
        const size_t got = std::fread(buffer->data(), 1, std::min({wanted, length - offset, buffer->size()}), in.get());
        return got > 0 && sink.write(buffer->data(), got);
      });
  return true;
}

void replyFromNginx(httplib::Response& response, const std::string& uri) {
  response.set_header("X-Accel-Redirect", uri);
  response.set_content(std::string(), "application/octet-stream");
}

}  // namespace server
