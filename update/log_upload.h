#pragma once
// Sends the card's log folder to the update server through the current
// request object and deletes from the card what was sent.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/card_directory.h"

namespace update {

// The announced directory travels as one form value; a longer one is not
// announced, and the directory is left on the card.
inline constexpr size_t kLogDirValueMaxBytes = 1024;

// The log folder of a program at `programPath`: "logs" in the directory that
// holds the program (the card root when it runs from the card). A relative
// path is taken against the working directory. Empty when the program path is
// empty: then there is no log folder, and nothing is uploaded or deleted.
std::u16string logFolderPath(const std::u16string& programPath);

// Cleared by the job before each walk; set by any failed upload, deletion or
// removal, after which nothing more is deleted in the run.
void clearUploadErrorFlag();
bool uploadErrorFlag();

// How the walk deletes what it has sent: a file, and an emptied directory,
// each `name` in the directory `folder` the walk reached, and known to people
// as `path`. Each returns true when the entry is gone. Both default to the
// real file system; tests put a failing deletion in their place.
struct LogDeletion {
  using Removal =
      std::function<bool(const platform::CardDirectory& folder, std::string_view name, const std::filesystem::path&)>;
  Removal removeFile = &unlinkFile;
  Removal removeDirectory = &removeEmptyDirectory;

  static bool unlinkFile(const platform::CardDirectory& folder, std::string_view name, const std::filesystem::path&);
  // Never removes a directory that still holds an entry.
  static bool removeEmptyDirectory(const platform::CardDirectory& folder, std::string_view name,
                                   const std::filesystem::path&);
};

// Walks the folder, announcing its directories and uploading its files
// through net::HttpRequest::current(); does nothing when no object is current
// or the folder path is empty. In each directory its files come first, then
// its subdirectories, each in byte order of their names; symbolic links and
// special files are neither followed, sent nor deleted.
// Never changes the working directory.
void uploadLogFolder(const std::u16string& folderPath, const std::u16string& pattern, const std::u16string& baseUrl,
                     const LogDeletion& deletion = {});

}  // namespace update
