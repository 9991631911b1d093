#include "server/file_reply.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace server {

bool replyWithFile(httplib::Response& response, const std::filesystem::path& file, std::string_view prefix) {
  std::shared_ptr<std::FILE> in(std::fopen(file.c_str(), "rb"), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  struct stat info {};
  if (!in || ::fstat(fileno(in.get()), &info) != 0 || !S_ISREG(info.st_mode)) return false;

  // A file that shrinks while it is sent ends the transfer early, which the
  // client sees as a failed download rather than a short file.
  const auto head = std::make_shared<std::string>(prefix);
  const size_t length = head->size() + static_cast<size_t>(info.st_size);
  auto buffer = std::make_shared<std::vector<char>>(size_t{1} << 16);
  response.set_content_provider(
      length, "application/octet-stream", [in, head, buffer](size_t offset, size_t wanted, httplib::DataSink& sink) {
        if (offset < head->size()) return sink.write(head->data() + offset, head->size() - offset);
        const auto position = static_cast<off_t>(offset - head->size());
        if (::fseeko(in.get(), position, SEEK_SET) != 0) return false;
        const size_t got = std::fread(buffer->data(), 1, std::min(wanted, buffer->size()), in.get());
        return got > 0 && sink.write(buffer->data(), got);
      });
  return true;
}

void replyFromNginx(httplib::Response& response, const std::string& uri) {
  response.set_header("X-Accel-Redirect", uri);
  response.set_content(std::string(), "application/octet-stream");
}

}  // namespace server
