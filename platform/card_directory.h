#pragma once
// Every file operation under the card root goes through here. A card is
// outside input: a folder or file on it may be a symbolic link that leads off
// the card, or a FIFO or device that blocks whoever reads it. So the walk
// starts from a handle of the card root (the working directory), opens each
// component with O_NOFOLLOW, and opens files without blocking and keeps only
// regular files. Paths are relative, components separated by '/'; "." and
// empty components are skipped and ".." is refused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace platform {

enum class EntryKind { Missing, RegularFile, Directory, Other };

struct DirectoryEntry {
  std::string name;  // the bytes the file system holds
  EntryKind kind;    // a link is Other, whatever it points to
};

class CardDirectory {
 public:
  // The working directory, which is the card root, or why it cannot be
  // opened.
  static Result<CardDirectory> root();
  // A directory named by a path that the person or the program's own place
  // gave, never one that the card's contents chose: links on it are the
  // person's and are followed.
  static Result<CardDirectory> open(const std::filesystem::path& directory);

  // The directory `relative` below this one, no component passing through a
  // link; with `create`, missing components are made (an existing directory
  // counts as made). A failure when a component is missing, a link or no
  // directory; `metLink`, when given, tells whether a link was the reason.
  Result<CardDirectory> descend(std::string_view relative, bool create, bool* metLink = nullptr) const;

  // `name` is one component in this directory.
  Result<UniqueFd> openForReading(std::string_view name) const;
  // The same, with the file's size at the moment it was opened.
  Result<UniqueFd> openForReading(std::string_view name, uint64_t& size) const;
  // Created when missing, emptied when present; only a regular file, and only
  // one with no other name: writing in place through a second hard link would
  // change a file elsewhere. Open for reading too, so that what was written
  // can be checked through the same descriptor. A failure tells why
  // (ELOOP for a link, EMLINK for a file of more names, EISDIR for a folder,
  // EINVAL for any other kind of entry).
  // With `empty` false the file keeps its contents until the caller empties it.
  Result<UniqueFd> openForWriting(std::string_view name, bool empty = true) const;
  // Whether this directory can hold a file of that name, tried by making it
  // (exclusively, so that nothing present is touched) and removing it at
  // once; true when the name is taken already. For a name that the card's
  // file system may refuse only when a temporary is renamed to it.
  bool canCreate(std::string_view name) const;
  // A new empty folder here, named `prefix` and six random characters (its
  // name goes to `name`), or why it cannot be made.
  Result<CardDirectory> createTemporaryDirectory(std::string_view prefix, std::string& name) const;
  // A new empty regular file under an unused name beginning with `prefix`
  // and ending with `suffix`; its name goes to `name`.
  Result<UniqueFd> createTemporary(std::string_view prefix, std::string& name, std::string_view suffix = {}) const;
  // An unused name of that form, for a file renamed to it.
  Result<std::string> freshTemporaryName(std::string_view prefix, std::string_view suffix) const;
  // Replaces `to` by `from`. A link at `to` is replaced itself, never followed.
  Result<void> rename(std::string_view from, std::string_view to) const;
  Result<void> remove(std::string_view name) const;
  // An empty directory in this one; never a link.
  Result<void> removeDirectory(std::string_view name) const;
  EntryKind kindOf(std::string_view name) const;
  // The entries but "." and "..", in the order the file system keeps them;
  // a failure when the directory cannot be read.
  Result<std::vector<DirectoryEntry>> list() const;
  // Flushes this directory's entries (a rename, a new name) to the card.
  Result<void> sync() const;
  // Flushes everything written to this directory's file system: one call for
  // the names of many files renamed into place.
  Result<void> syncFileSystem() const;
  // Bytes an unprivileged writer may still use on this directory's file
  // system; nothing when the file system does not tell, which its callers
  // take for room enough, so no reason is kept.
  std::optional<uint64_t> freeBytes() const;
  // Makes this directory the working directory, the card root that root()
  // opens from then on. A failure, with the working directory unchanged,
  // when it cannot be entered.
  Result<void> enter() const;

  // replaceFileAt() in this directory; a name that is not a regular file
  // (a link, a FIFO, a directory) is refused and left alone, with the
  // reasons openForWriting() gives.
  Result<void> replaceFile(std::string_view name, std::string_view bytes) const;
  // A writer that replaces `name` piece by piece; a failure when `name` is
  // no regular file or the temporary cannot be created.
  Result<AtomicFileWriter> replacement(std::string_view name) const;

  int fd() const { return m_fd.get(); }

 private:
  explicit CardDirectory(UniqueFd fd) : m_fd(std::move(fd)) {}
  // Missing or a regular file; else the refusal.
  Result<void> mayReplace(std::string_view name) const;
  UniqueFd m_fd;
};

// "a/b/c" as the directory "a/b" and the name "c"; "c" as "" and "c".
struct SplitPath {
  std::string_view directory;
  std::string_view name;
};
SplitPath splitPath(std::string_view relative);

// A regular file under the card root for reading, reached by the walk.
Result<UniqueFd> openCardFileForReading(std::string_view relative);

}  // namespace platform
