#include "platform/chosen_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/unique_fd.h"

namespace platform {
namespace {

// The kernel's own bound on the links of one path.
constexpr int kMaxLinks = 40;
// Deeper than any real folder tree; only keeps the walk up bounded.
constexpr int kMaxDepth = 4096;

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool isLink(const CardDirectory& folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The path a link at `name` in `folder` (reached as `folderPath`) leads to.
Result<void> readLink(const CardDirectory& folder, const std::filesystem::path& folderPath, const std::string& name,
                      std::filesystem::path& target) {
  std::string text(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(folder.fd(), name.c_str(), text.data(), text.size());
  if (length < 0) return lastFailure();
  if (length == 0 || static_cast<size_t>(length) >= text.size()) return Failure{ENAMETOOLONG};
  text.resize(static_cast<size_t>(length));
  const std::filesystem::path link(text);
  // A relative link is read from the folder that holds it, as the kernel does.
  target = link.is_absolute() ? link : folderPath / link;
  return {};
}

// Anything but a regular file or a free name (a folder, a FIFO) is refused.
Result<void> writeReplacement(const CardDirectory& folder, const std::string& name, std::string_view bytes) {
  Result<AtomicFileWriter> writer = folder.replacement(name);
  if (!writer) return writer.failure();
  writer->keepTargetMode();
  if (const Result<void> written = writer->write(bytes); !written) return written;
  return writer->commit();
}

Result<void> save(const std::filesystem::path& file, std::string_view bytes, int linksLeft) {
  const std::filesystem::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return Failure{EINVAL};
  const std::filesystem::path folderPath = file.has_parent_path() ? file.parent_path() : ".";
  const auto folder = CardDirectory::open(folderPath);
  if (!folder) return folder.failure();
  const bool followedALink = linksLeft < kMaxLinks;
  // Reaching a card file by way of a link off the card is following a link
  // onto the card all the same; told as a link the card refuses.
  if (followedALink && isOnTheCard(*folder)) return Failure{ELOOP};

  if (isLink(*folder, name.native())) {
    if (linksLeft == 0 || isOnTheCard(*folder)) return Failure{ELOOP};
    std::filesystem::path target;
    if (const Result<void> read = readLink(*folder, folderPath, name.native(), target); !read) return read;
    return save(target, bytes, linksLeft - 1);
  }

  return writeReplacement(*folder, name.native(), bytes);
}

}  // namespace

bool isOnTheCard(const CardDirectory& folder) {
  const auto root = CardDirectory::root();
  struct stat card {};
  if (!root || ::fstat(root->fd(), &card) != 0) return true;
  // O_PATH: the walk up needs no right to read the folders on the way.
  UniqueFd current(::openat(folder.fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int depth = 0; current && depth < kMaxDepth; ++depth) {
    struct stat here {};
    if (::fstat(current.get(), &here) != 0) return true;
    if (sameEntry(here, card)) return true;
    UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!parent || ::fstat(parent.get(), &above) != 0) return true;
    if (sameEntry(above, here)) return false;  // the top of the tree, and no card on the way
    current = std::move(parent);
  }
  return true;
}

Result<void> saveChosenFile(const std::filesystem::path& file, std::string_view bytes) {
  return save(file, bytes, kMaxLinks);
}

Result<void> saveOverOwnFile(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return Failure{EINVAL};
  const auto folder = CardDirectory::open(file.has_parent_path() ? file.parent_path() : ".");
  if (!folder) return folder.failure();
  struct stat info {};
  if (::fstatat(folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return Failure{ELOOP};
    if (S_ISREG(info.st_mode) && info.st_uid != ::geteuid()) return Failure{EPERM};
  } else if (errno != ENOENT) {
    return lastFailure();
  }
  // The rename at the end replaces whatever the name holds by then, a link
  // planted meanwhile included, and never writes through it.
  return writeReplacement(*folder, name.native(), bytes);
}

}  // namespace platform
