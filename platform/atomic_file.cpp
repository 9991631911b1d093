#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// A fixed table, since a signal handler may neither allocate nor lock. A
// slot is Free, Filling while its owner writes it, or Ready.
enum SlotState : int { kFree, kFilling, kReady };
struct Slot {
  std::atomic<int> state{kFree};
  int directoryFd = -1;
  int keptFileFd = -1;  // a resumable download's file, kept rather than removed
  char name[256] = {};
};
constexpr int kSlots = 8;
Slot g_slots[kSlots];

void removeAndReraise(int signal) {
  removeTemporariesInFlight();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

TemporaryInFlight::TemporaryInFlight(int directoryFd, const std::string& name)
    : TemporaryInFlight(directoryFd, name, -1) {}

TemporaryInFlight::TemporaryInFlight(int directoryFd, const std::string& name, int fileFd) {
  // Room for the kept name's '-' and up to 20 digits.
  if (name.size() + 22 >= sizeof Slot::name) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    g_slots[i].directoryFd = directoryFd;
    g_slots[i].keptFileFd = fileFd;
    std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
    g_slots[i].state.store(kReady);
    m_slot = i;
    return;
  }
  // More temporaries at once than slots: this one is left to the next run's
  // clean-up should the process be ended now.
}

TemporaryInFlight& TemporaryInFlight::operator=(TemporaryInFlight&& other) noexcept {
  if (this != &other) {
    release();
    m_slot = std::exchange(other.m_slot, -1);
  }
  return *this;
}

void TemporaryInFlight::release() {
  if (m_slot < 0) return;
  g_slots[m_slot].state.store(kFree);
  m_slot = -1;
}

namespace {

// Async-signal-safe: `name`, '-' and the decimal digits of `bytes` into `out`.
void formatKeptName(const char* name, uint64_t bytes, char (&out)[sizeof Slot::name]) {
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + bytes % 10);
    bytes /= 10;
  } while (bytes != 0);
  size_t at = 0;
  for (; name[at] != '\0' && at + count + 2 < sizeof out; ++at) out[at] = name[at];
  out[at++] = '-';
  while (count > 0) out[at++] = digits[--count];
  out[at] = '\0';
}

// Async-signal-safe: a download that holds bytes is flushed and kept under
// its kept name; an empty one goes.
void keepOrRemove(const Slot& slot) {
  struct stat status {};
  if (slot.keptFileFd >= 0 && ::fsync(slot.keptFileFd) == 0 && ::fstat(slot.keptFileFd, &status) == 0 &&
      status.st_size > 0) {
    char kept[sizeof Slot::name];
    formatKeptName(slot.name, static_cast<uint64_t>(status.st_size), kept);
    if (::renameat(slot.directoryFd, slot.name, slot.directoryFd, kept) == 0) return;
  }
  ::unlinkat(slot.directoryFd, slot.name, 0);
}

}  // namespace

std::string keptTemporaryName(std::string_view name, uint64_t bytes) {
  return std::string(name) + "-" + std::to_string(bytes);
}

void removeTemporariesInFlight() {
  for (Slot& slot : g_slots) {
    if (slot.state.load() == kReady) keepOrRemove(slot);
  }
}

void removeTemporariesOnTerminatingSignals() {
  struct sigaction action {};
  action.sa_handler = &removeAndReraise;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

Result<AtomicFileWriter> AtomicFileWriter::open(const std::filesystem::path& target) {
  const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
  UniqueFd directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directoryFd) return lastFailure();
  AtomicFileWriter writer(std::move(directoryFd), target.filename().string());
  if (const Result<void> created = writer.create(); !created) return created.failure();
  return writer;
}

Result<AtomicFileWriter> AtomicFileWriter::open(int directoryFd, std::string_view name) {
  UniqueFd duplicate(::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0));
  if (!duplicate) return lastFailure();
  AtomicFileWriter writer(std::move(duplicate), name);
  if (const Result<void> created = writer.create(); !created) return created.failure();
  return writer;
}

AtomicFileWriter::AtomicFileWriter(UniqueFd directory, std::string_view name)
    : m_directory(std::move(directory)), m_name(name) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_directory(std::move(other.m_directory)),
      m_name(std::move(other.m_name)),
      m_temporary(std::exchange(other.m_temporary, {})),
      m_file(std::move(other.m_file)),
      m_inFlight(std::move(other.m_inFlight)) {}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

Result<void> AtomicFileWriter::create() {
  if (m_name.empty() || m_name == "." || m_name == "..") return Failure{EINVAL};
  Result<UniqueFd> file = createTemporaryFile(m_directory.get(), temporaryPrefixFor(m_name), m_temporary);
  if (!file) return file.failure();
  m_file = std::move(*file);
  m_inFlight = TemporaryInFlight(m_directory.get(), m_temporary);
  return {};
}

void AtomicFileWriter::keepTargetMode() {
  if (!isOpen()) return;
  struct stat target {};
  if (::fstatat(m_directory.get(), m_name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(target.st_mode)) {
    return;
  }
  // Only the permission bits: a data file never takes set-id bits over. A
  // file system without modes (a FAT card) refuses, which is no reason to
  // lose the save.
  ::fchmod(m_file.get(), target.st_mode & 0777);
}

Result<void> AtomicFileWriter::write(std::string_view bytes) {
  if (!isOpen()) return Failure{EBADF};
  return writeAll(m_file.get(), bytes);
}

Result<void> AtomicFileWriter::commit() {
  if (!isOpen()) return Failure{EBADF};
  Result<void> done = resultOf(::fsync(m_file.get()) == 0);
  const Result<void> closed = resultOf(m_file.close());
  if (done) done = closed;
  if (done) done = resultOf(::renameat(m_directory.get(), m_temporary.c_str(), m_directory.get(), m_name.c_str()) == 0);
  if (!done) {
    discard();
    return done;
  }
  m_inFlight.release();
  m_temporary.clear();
  // The rename is what makes the new file the file; a cut before the
  // folder reaches the card could bring back the old name or neither.
  return resultOf(::fsync(m_directory.get()) == 0);
}

void AtomicFileWriter::discard() {
  m_file.close();
  // Removing a temporary that is there to remove; a failure leaves it to
  // the next run's sweep, and the caller has its own reason to tell.
  if (!m_temporary.empty() && m_directory) (void)::unlinkat(m_directory.get(), m_temporary.c_str(), 0);
  m_inFlight.release();
  m_temporary.clear();
}

std::string temporaryPrefixFor(std::string_view name) { return "." + std::string(name) + "."; }

namespace {

// The whole of `bytes` through a writer just opened.
Result<void> writeWhole(Result<AtomicFileWriter> writer, std::string_view bytes) {
  if (!writer) return writer.failure();
  if (const Result<void> written = writer->write(bytes); !written) return written;
  return writer->commit();
}

}  // namespace

Result<void> replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  return writeWhole(AtomicFileWriter::open(target), bytes);
}

bool appendRandomLetters(std::string& text) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kRandomLetters];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  for (unsigned char byte : random) text += kLetters[byte % (sizeof kLetters - 1)];
  return true;
}

namespace {

// Set by one thread while others may be making temporaries.
std::mutex g_stampMutex;
std::string g_stamp;

// Makes an entry of `prefix`, the stamp and six random letters or digits
// with `make` (true when made; false with errno set otherwise), giving its
// name.
template <typename Make>
Result<void> makeWithRandomName(std::string_view prefix, std::string_view suffix, std::string& name, Make make) {
  std::string stamped(prefix);
  {
    const std::lock_guard lock(g_stampMutex);
    stamped += g_stamp;
  }
  // A clash means another temporary of the same prefix; a handful of tries
  // with fresh random names is plenty, and the loop stays bounded.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string candidate = stamped;
    if (!appendRandomLetters(candidate)) return lastFailure();
    candidate += suffix;
    if (make(candidate)) {
      name = std::move(candidate);
      return {};
    }
    if (errno != EEXIST) return lastFailure();
  }
  return Failure{EEXIST};
}

}  // namespace

void setTemporaryStamp(std::string_view stamp) {
  const std::lock_guard lock(g_stampMutex);
  g_stamp = stamp;
}

Result<UniqueFd> createTemporaryFile(int directoryFd, std::string_view prefix, std::string& name,
                                     std::string_view suffix) {
  UniqueFd file;
  const Result<void> made = makeWithRandomName(prefix, suffix, name, [&](const std::string& candidate) {
    file =
        UniqueFd(::openat(directoryFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    return static_cast<bool>(file);
  });
  if (!made) return made.failure();
  return file;
}

Result<void> createTemporaryDirectory(int directoryFd, std::string_view prefix, std::string& name) {
  return makeWithRandomName(prefix, {}, name, [directoryFd](const std::string& candidate) {
    return ::mkdirat(directoryFd, candidate.c_str(), 0777) == 0;
  });
}

Result<std::string> freshTemporaryName(int directoryFd, std::string_view prefix, std::string_view suffix) {
  std::string name;
  const Result<void> found = makeWithRandomName(prefix, suffix, name, [directoryFd](const std::string& candidate) {
    struct stat status {};
    if (::fstatat(directoryFd, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return false;
    }
    return errno == ENOENT;
  });
  if (!found) return found.failure();
  return name;
}

Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return lastFailure();
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

void startWriteBack(int fd, uint64_t offset, uint64_t length) {
  ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

Result<void> replaceFileAt(int directoryFd, std::string_view name, std::string_view bytes) {
  return writeWhole(AtomicFileWriter::open(directoryFd, name), bytes);
}

}  // namespace platform
