#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& target) : m_target(target) {
  const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
  m_temporary = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
  m_fd = ::mkstemp(m_temporary.data());
  if (m_fd < 0) m_temporary.clear();  // nothing was created
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

bool AtomicFileWriter::write(std::string_view bytes) { return isOpen() && writeAll(m_fd, bytes); }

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

UniqueFd createTemporaryFile(int directoryFd, std::string_view prefix, std::string& name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // A clash means another temporary of the same prefix; a handful of tries
  // with fresh random names is plenty, and the loop stays bounded.
  for (int attempt = 0; attempt < 64; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
    std::string candidate(prefix);
    for (unsigned char byte : random) candidate += kLetters[byte % (sizeof kLetters - 1)];
    const int fd = ::openat(directoryFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      name = std::move(candidate);
      return UniqueFd(fd);
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool replaceFileAt(int directoryFd, std::string_view name, std::string_view bytes) {
  std::string temporary;
  UniqueFd file = createTemporaryFile(directoryFd, "." + std::string(name) + ".", temporary);
  if (!file) return false;
  const bool written = writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
  const bool closed = file.close();
  if (written && closed && ::renameat(directoryFd, temporary.c_str(), directoryFd, std::string(name).c_str()) == 0) {
    return true;
  }
  ::unlinkat(directoryFd, temporary.c_str(), 0);
  return false;
}

}  // namespace platform
