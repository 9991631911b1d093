#pragma once
// Sends the card's log folder to the update server through the current
// request object and deletes from the card what was sent.

#include <string>

namespace update {

// The log folder of a program at `programPath`: "logs" beside the program.
std::u16string logFolderPath(const std::u16string& programPath);

// Cleared by the job before each walk; set by any failed upload, deletion or
// removal, after which nothing more is deleted in the run.
void clearUploadErrorFlag();
bool uploadErrorFlag();

// Walks the folder, announcing its directories and uploading its files
// through net::HttpRequest::current(). Leaves the working directory as it was.
void uploadLogFolder(const std::u16string& folderPath, const std::u16string& pattern,
                     const std::u16string& baseUrl);

}  // namespace update
