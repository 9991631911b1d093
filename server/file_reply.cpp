#include "server/file_reply.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/whole_number.h"

namespace server {
namespace {

// START of the request's one `Range: bytes=START-` when the file of `size`
// bytes has bytes before and from it; nothing for no Range, several,
// a closed or suffix range, a list, and a START of 0 or past the end.
std::optional<long> resumeOffset(const httplib::Request& request, long size) {
  if (request.get_header_value_count("Range") != 1) return std::nullopt;
  constexpr std::string_view kUnit = "bytes=";
  const std::string range = request.get_header_value("Range");
  if (!range.starts_with(kUnit) || !range.ends_with('-')) return std::nullopt;
  const std::string_view start = std::string_view(range).substr(kUnit.size(), range.size() - kUnit.size() - 1);
  long offset = 0;
  if (!platform::parseWholeNumber(start, 1, size - 1, offset)) return std::nullopt;
  return offset;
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
  const std::optional<long> from = resumeOffset(request, size);
  if (from) {
    response.status = 206;
    response.set_header("Content-Range",
                        "bytes " + std::to_string(*from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
  }
  // A file that shrinks while it is sent ends the transfer early, which the
  // client sees as a failed download rather than a short file.
  const auto head = std::make_shared<std::string>(prefix);
  const off_t skipped = from.value_or(0);
  const size_t length = head->size() + static_cast<size_t>(size - skipped);
  auto buffer = std::make_shared<std::vector<char>>(size_t{1} << 16);
  response.set_content_provider(length, "application/octet-stream",
                                [in, head, skipped, buffer](size_t offset, size_t wanted, httplib::DataSink& sink) {
                                  if (offset < head->size()) {
                                    return sink.write(head->data() + offset, head->size() - offset);
                                  }
                                  const off_t position = skipped + static_cast<off_t>(offset - head->size());
                                  if (::fseeko(in.get(), position, SEEK_SET) != 0) return false;
                                  const size_t got =
                                      std::fread(buffer->data(), 1, std::min(wanted, buffer->size()), in.get());
                                  return got > 0 && sink.write(buffer->data(), got);
                                });
  return true;
}

void replyFromNginx(httplib::Response& response, const std::string& uri) {
  response.set_header("X-Accel-Redirect", uri);
  response.set_content(std::string(), "application/octet-stream");
}

}  // namespace server
