/*
 * Turns each file operation into a system call relative to an open directory descriptor, so names
 * resolve against that handle and not against a path that may change. root() or open() gives the
 * first handle, descend() walks from it one component at a time, and the other methods take a
 * single name inside the directory reached. Opened files pass through regularOnly(), which judges
 * the descriptor itself; replacements pass through mayReplace(), which judges the name. Failures
 * carry errno, so it has to be captured before another call can change it.
 */
#include "platform/card_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"

namespace platform {
namespace {

// O_NOFOLLOW guards only the last component of a path, which is why descend() opens one component
// per call.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: opening a FIFO for reading would wait for a writer, and one
// for writing would wait for a reader; regular files ignore the flag.
constexpr int kFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Keeps `fd` only when it is a regular file; the look that tells gives its
// size to `size` when asked.
Result<UniqueFd> regularOnly(int fd, uint64_t* size = nullptr) {
  // Owned before the first check, so each refusal below also closes the descriptor.
  UniqueFd file(fd);
  if (!file) return lastFailure();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return lastFailure();
  // Asked of the open descriptor, not the name, so the entry cannot be swapped between check and
  // use. A FIFO gives EINVAL.
  if (!S_ISREG(info.st_mode)) return Failure{S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
  if (size) *size = static_cast<uint64_t>(info.st_size);
  return file;
}

EntryKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::RegularFile;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  return EntryKind::Other;
}

// The kind a directory entry names itself, as lstat() would tell; nothing
// when the file system does not say.
std::optional<EntryKind> kindOfEntryType(unsigned char type) {
  // DT_LNK falls to the default and becomes Other, matching what kindOf() reports for a link.
  switch (type) {
    case DT_UNKNOWN:
      return std::nullopt;
    case DT_REG:
      return EntryKind::RegularFile;
    case DT_DIR:
      return EntryKind::Directory;
    default:
      return EntryKind::Other;
  }
}

}  // namespace

SplitPath splitPath(std::string_view relative) {
  // Both parts are views into the caller's string and must not outlive it. "a/" gives "a" and an
  // empty name, which openat() then refuses with ENOENT.
  const size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {{}, relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

Result<CardDirectory> CardDirectory::root() {
  UniqueFd fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return lastFailure();
  return CardDirectory(std::move(fd));
}

Result<CardDirectory> CardDirectory::open(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return lastFailure();
  return CardDirectory(std::move(fd));
}

Result<CardDirectory> CardDirectory::descend(std::string_view relative, bool create, bool* metLink) const {
  if (metLink) *metLink = false;
  // A separate descriptor for the same directory, so the result does not depend on this object's
  // lifetime. An empty `relative` returns just this.
  UniqueFd current(::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return lastFailure();
  while (true) {
    const size_t end = relative.find('/');
    const std::string component(relative.substr(0, end));
    // Found only when the walk gets here: with `create`, "a/../b" has already made "a" when it
    // fails.
    if (component == "..") return Failure{EINVAL};
    // Skipping empty components keeps a leading '/' from meaning the system root: "/a//b/" walks
    // "a", then "b".
    if (!component.empty() && component != ".") {
      int next = ::openat(current.get(), component.c_str(), kDirectoryFlags);
      if (next < 0 && errno == ENOENT && create) {
        // EEXIST means someone else made the entry since the failed open. The second open decides
        // whether it is a real directory, since a link or file there still fails.
        if (::mkdirat(current.get(), component.c_str(), 0777) != 0 && errno != EEXIST) return lastFailure();
        next = ::openat(current.get(), component.c_str(), kDirectoryFlags);
      }
      if (next < 0) {
        const Failure failure = lastFailure();  // why the component failed, not what the look at it found
        if (metLink) {
          struct stat info {};
          *metLink =
              ::fstatat(current.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
        }
        return failure;
      }
      // The parent's descriptor is released only now, after the child was opened through it.
      current = UniqueFd(next);
    }
    if (end == std::string_view::npos) break;
    // For "a/b", `end` is 1 and two characters go, leaving "b"; the next turn finds no slash and
    // stops.
    relative.remove_prefix(end + 1);
  }
  return CardDirectory(std::move(current));
}

Result<UniqueFd> CardDirectory::openForReading(std::string_view name) const {
  // The copy supplies the terminating NUL that a string_view need not have.
  return regularOnly(::openat(m_fd.get(), std::string(name).c_str(), O_RDONLY | kFileFlags));
}

Result<UniqueFd> CardDirectory::openForReading(std::string_view name, uint64_t& size) const {
  return regularOnly(::openat(m_fd.get(), std::string(name).c_str(), O_RDONLY | kFileFlags), &size);
}

Result<UniqueFd> CardDirectory::openForWriting(std::string_view name, bool empty) const {
  // Emptied only once it is known to be a regular file of one name.
  Result<UniqueFd> file =
      regularOnly(::openat(m_fd.get(), std::string(name).c_str(), O_RDWR | O_CREAT | kFileFlags, 0666));
  if (!file) return file;
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return lastFailure();
  // A newly created file has a count of 1 and passes. This must come before the truncation, which
  // would empty the file under its other names too.
  if (info.st_nlink > 1) return Failure{EMLINK};
  if (empty && ::ftruncate(file->get(), 0) != 0) return lastFailure();
  return file;
}

bool CardDirectory::canCreate(std::string_view name) const {
  const std::string probe(name);
  UniqueFd file(::openat(m_fd.get(), probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | kFileFlags, 0666));
  // O_EXCL does not follow a link at the name, so even a dangling one counts as taken. Any other
  // error means the name cannot be made here.
  if (!file) return errno == EEXIST;
  // A process ended by a signal now takes the probe along.
  const TemporaryInFlight inFlight(m_fd.get(), probe);
  file.close();
  return ::unlinkat(m_fd.get(), probe.c_str(), 0) == 0;
}

Result<CardDirectory> CardDirectory::createTemporaryDirectory(std::string_view prefix, std::string& name) const {
  // Qualified because the member of the same name would hide the free function. It fills `name`,
  // which the open below needs.
  if (const Result<void> made = platform::createTemporaryDirectory(m_fd.get(), prefix, name); !made) {
    return made.failure();
  }
  UniqueFd folder(::openat(m_fd.get(), name.c_str(), kDirectoryFlags));
  if (!folder) return lastFailure();
  return CardDirectory(std::move(folder));
}

Result<UniqueFd> CardDirectory::createTemporary(std::string_view prefix, std::string& name,
                                                std::string_view suffix) const {
  return createTemporaryFile(m_fd.get(), prefix, name, suffix);
}

Result<std::string> CardDirectory::freshTemporaryName(std::string_view prefix, std::string_view suffix) const {
  return platform::freshTemporaryName(m_fd.get(), prefix, suffix);
}

Result<void> CardDirectory::rename(std::string_view from, std::string_view to) const {
  // Both names are resolved in this one directory, so a rename cannot move a file to another
  // folder.
  return resultOf(::renameat(m_fd.get(), std::string(from).c_str(), m_fd.get(), std::string(to).c_str()) == 0);
}

Result<void> CardDirectory::remove(std::string_view name) const {
  // With no flags unlinkat() removes a link itself, not its target, and refuses a directory.
  return resultOf(::unlinkat(m_fd.get(), std::string(name).c_str(), 0) == 0);
}

Result<void> CardDirectory::removeDirectory(std::string_view name) const {
  return resultOf(::unlinkat(m_fd.get(), std::string(name).c_str(), AT_REMOVEDIR) == 0);
}

// The working directory belongs to the whole process, so relative paths in all threads change with
// it; handles already open keep their directory.
Result<void> CardDirectory::enter() const { return resultOf(::fchdir(m_fd.get()) == 0); }

EntryKind CardDirectory::kindOf(std::string_view name) const {
  struct stat info {};
  if (::fstatat(m_fd.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only ENOENT proves a name free. Other errors become Other, so mayReplace() refuses what
    // could not be examined.
    return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
  }
  return kindOfMode(info.st_mode);
}

Result<std::vector<DirectoryEntry>> CardDirectory::list() const {
  // The stream gets a descriptor of its own, which closedir() closes.
  const int fd = ::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastFailure();
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    // Saved before close(), which may overwrite errno. fdopendir() takes over the descriptor only
    // on success, so here it is still ours to close.
    const Failure failure = lastFailure();
    ::close(fd);
    return failure;
  }
  std::vector<DirectoryEntry> entries;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A folder of thousands of maps is listed without a look at each.
    const auto kind = kindOfEntryType(entry->d_type);
    // The name is copied because the next readdir() may overwrite the entry. The fallback look can
    // report Missing if the entry has vanished meanwhile.
    entries.push_back({std::string(name), kind ? *kind : kindOf(name)});
  }
  ::closedir(stream);
  return entries;
}

Result<void> CardDirectory::sync() const { return resultOf(::fsync(m_fd.get()) == 0); }

Result<void> CardDirectory::syncFileSystem() const { return resultOf(::syncfs(m_fd.get()) == 0); }

std::optional<uint64_t> CardDirectory::freeBytes() const {
  struct statvfs info {};
  if (::fstatvfs(m_fd.get(), &info) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize, not f_bsize. Widened first because 2,000,000 blocks of 4096
  // bytes make 8,192,000,000, past 32 bits.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

Result<void> CardDirectory::replaceFile(std::string_view name, std::string_view bytes) const {
  if (const Result<void> may = mayReplace(name); !may) return may;
  return replaceFileAt(m_fd.get(), name, bytes);
}

Result<AtomicFileWriter> CardDirectory::replacement(std::string_view name) const {
  if (const Result<void> may = mayReplace(name); !may) return may.failure();
  return AtomicFileWriter::open(m_fd.get(), name);
}

Result<void> CardDirectory::mayReplace(std::string_view name) const {
  // The look does not follow links, so a link to a regular file is Other and is refused.
  const EntryKind kind = kindOf(name);
  if (kind == EntryKind::Missing || kind == EntryKind::RegularFile) return {};
  // As openForWriting() names the same refusals.
  return Failure{kind == EntryKind::Directory ? EISDIR : EINVAL};
}

Result<UniqueFd> openCardFileForReading(std::string_view relative) {
  const Result<CardDirectory> root = CardDirectory::root();
  if (!root) return root.failure();
  const SplitPath split = splitPath(relative);
  // "a/b/c" descends to "a/b" and opens "c"; a bare "c" descends by "" and stays at the root.
  // Nothing is created on the way, and the file stays open after both directory handles close.
  const Result<CardDirectory> directory = root->descend(split.directory, false);
  if (!directory) return directory.failure();
  return directory->openForReading(split.name);
}

}  // namespace platform
