#pragma once
// Replacing a small record file so that an interrupted run leaves either the
// old file or the new one, never a truncated one; and the temporary files
// that such a replacement, or a download, is written to first.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// A new version of `target` written piece by piece into a temporary file
// beside it. Nothing changes at `target` until commit() renames the finished
// file over it; a writer dropped before that removes its temporary file.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::filesystem::path& target);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // False when the temporary file could not be created, for instance because
  // the folder of `target` does not exist.
  bool isOpen() const { return m_fd >= 0; }
  bool write(std::string_view bytes);
  // Flushes the file to the card and renames it over `target`.
  bool commit();

 private:
  void discard();

  std::filesystem::path m_target;
  std::string m_temporary;
  int m_fd = -1;
};

// Writes the bytes to a temporary file beside `target`, flushes it to the
// card and renames it over `target`. False, with `target` untouched and no
// temporary left behind, when any step fails.
bool replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// A new empty file in the directory `directoryFd`, named `prefix` and six
// random characters, created exclusively (so never through a link); its name
// goes to `name`.
UniqueFd createTemporaryFile(int directoryFd, std::string_view prefix, std::string& name);

// Writes all bytes; false on the first failed write.
bool writeAll(int fd, std::string_view bytes);

// replaceFileAtomically() for `name` in the directory `directoryFd`, for
// callers that reached the directory through the card walk.
bool replaceFileAt(int directoryFd, std::string_view name, std::string_view bytes);

}  // namespace platform
