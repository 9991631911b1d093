#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& target) : m_target(target) {
  const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
  m_temporary = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
  m_fd = ::mkstemp(m_temporary.data());
  if (m_fd < 0) m_temporary.clear();  // nothing was created
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

bool AtomicFileWriter::write(std::string_view bytes) {
  if (!isOpen()) return false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
    if (written < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool AtomicFileWriter::commit() {
  if (!isOpen()) return false;
  const bool flushed = ::fsync(m_fd) == 0;
  const bool closed = ::close(m_fd) == 0;
  m_fd = -1;
  if (flushed && closed && std::rename(m_temporary.c_str(), m_target.c_str()) == 0) {
    m_temporary.clear();
    return true;
  }
  discard();
  return false;
}

void AtomicFileWriter::discard() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
}

bool replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  AtomicFileWriter writer(target);
  return writer.write(bytes) && writer.commit();
}

}  // namespace platform
