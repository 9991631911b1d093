#include "update/log_upload.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "net/http_request.h"
#include "platform/utf.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// Written by the job before the walk and by the walk, on the job's thread.
bool g_uploadError = false;

constexpr std::u16string_view kAnnounceScript = u"script/logsetdir.php";
constexpr std::u16string_view kUploadScript = u"script/logupload.php";

struct Entry {
  std::string name;  // the bytes the file system holds
  platform::EntryKind kind;
};

// The entries of a directory, or false when it cannot be read.
bool listDirectory(const platform::CardDirectory& directory, std::vector<Entry>& entries) {
  const auto listed = directory.list();
  if (!listed) return false;
  for (const platform::DirectoryEntry& entry : *listed) entries.push_back({entry.name, entry.kind});
  // readdir() hands out names in whatever order the file system keeps them.
  // Files before directories, each in byte order of their names: every run on
  // the same folder sends the same sequence, and a directory's files always
  // follow its own announcement, never a subdirectory's, so the server files
  // each where it lay (the log folder's own files before any announcement).
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const bool aIsDirectory = a.kind == platform::EntryKind::Directory;
    const bool bIsDirectory = b.kind == platform::EntryKind::Directory;
    if (aIsDirectory != bIsDirectory) return bIsDirectory;
    return a.name < b.name;
  });
  return true;
}

// Names reach the server as UTF-8; a name the card holds in another encoding
// goes out with its undecodable bytes replaced.
std::u16string wireText(const std::string& bytes) { return platform::utf8ToUtf16(bytes); }

class LogWalk {
 public:
  LogWalk(net::HttpRequest& session, const std::u16string& baseUrl, const std::u16string& pattern,
          const LogDeletion& deletion)
      : m_session(session),
        m_announceUrl(platform::utf16ToUtf8(baseUrl + std::u16string(kAnnounceScript))),
        m_uploadUrl(platform::utf16ToUtf8(baseUrl + std::u16string(kUploadScript))),
        m_pattern(platform::utf16ToUtf8(pattern)),
        m_deletion(deletion) {}

  // `directory` is `name` in `parent`, known as `path`; `relative` is its
  // path below the log folder, empty for the log folder itself, which is
  // never announced. Every entry is reached from the directory's handle
  // without passing a link.
  void walk(const platform::CardDirectory& parent, const std::string& name, const fs::path& path,
            const std::u16string& relative) {
    const auto directory = parent.descend(name, false);
    std::vector<Entry> entries;
    if (!directory || !listDirectory(*directory, entries)) return;
    if (!relative.empty()) announce(relative);

    for (const Entry& entry : entries) {
      if (!matches(entry.name)) continue;
      const fs::path entryPath = path / entry.name;
      if (entry.kind == platform::EntryKind::Directory) {
        const std::u16string child = relative.empty() ? wireText(entry.name) : relative + u'/' + wireText(entry.name);
        // Too deep to announce: left alone like a directory that cannot be
        // entered; it keeps its parent from being removed.
        if (platform::utf16ToUtf8(child).size() > kLogDirValueMaxBytes) continue;
        walk(*directory, entry.name, entryPath, child);
      } else if (entry.kind == platform::EntryKind::RegularFile) {
        if (!upload(*directory, entry.name)) g_uploadError = true;
        if (!g_uploadError && !m_deletion.removeFile(*directory, entry.name, entryPath)) g_uploadError = true;
      }
      // Symbolic links may point anywhere off the card, and reading a FIFO or
      // a device could block the job for good: such entries are not logs, so
      // they are neither followed, sent nor deleted.
    }

    if (!g_uploadError && !m_deletion.removeDirectory(parent, name, path)) g_uploadError = true;
  }

 private:
  bool matches(const std::string& name) const {
    // "*.*" is the folder-wide pattern, and it means every name, also those
    // without a dot (dot files included), as it always has for this folder.
    if (m_pattern == "*.*") return true;
    return fnmatch(m_pattern.c_str(), name.c_str(), 0) == 0;
  }

  // The server files later uploads under the last announced directory; its
  // reply, and even whether the transfer worked, changes nothing here.
  void announce(const std::u16string& relative) {
    m_session.setUrlFromBytes(m_announceUrl.c_str());
    m_session.clearParameters();
    m_session.addParameter(u"dir=" + relative);
    m_session.perform();
  }

  // Sent is sent once the transfer completes, whatever status the server
  // answers with.
  bool upload(const platform::CardDirectory& directory, const std::string& name) {
    // A file that turned into a link or FIFO since the listing fails here.
    const auto file = directory.openForReading(name);
    if (!file) return false;
    const std::string nameUtf8 = platform::utf16ToUtf8(wireText(name));
    m_session.setUrlFromBytes(m_uploadUrl.c_str());
    // With parameters pending, perform() would post them instead of the form.
    m_session.clearParameters();
    net::HttpRequest::addFormFile("file", file->get(), name.c_str());
    net::HttpRequest::addFormField("name", CURLFORM_COPYCONTENTS, nameUtf8.c_str());
    return m_session.perform() == CURLE_OK;
  }

  net::HttpRequest& m_session;
  const std::string m_announceUrl;
  const std::string m_uploadUrl;
  const std::string m_pattern;
  const LogDeletion& m_deletion;
};

}  // namespace

bool LogDeletion::unlinkFile(const platform::CardDirectory& folder, std::string_view name, const fs::path&) {
  return folder.remove(name).ok();
}

bool LogDeletion::removeEmptyDirectory(const platform::CardDirectory& folder, std::string_view name, const fs::path&) {
  return folder.removeDirectory(name).ok();
}

std::u16string logFolderPath(const std::u16string& programPath) {
  // Without the program's own path there is no telling where the card is,
  // and a walk that deletes what it sends must not guess: the logs stay on
  // the card until a run that knows its place.
  if (programPath.empty()) return {};
  std::error_code error;
  const fs::path program = fs::absolute(fs::path(platform::utf16ToUtf8(programPath)), error);
  if (error) return {};
  return platform::utf8ToUtf16((program.parent_path() / "logs").native());
}

void clearUploadErrorFlag() { g_uploadError = false; }
bool uploadErrorFlag() { return g_uploadError; }

void uploadLogFolder(const std::u16string& folderPath, const std::u16string& pattern, const std::u16string& baseUrl,
                     const LogDeletion& deletion) {
  net::HttpRequest* session = net::HttpRequest::current();
  if (!session || folderPath.empty()) return;
  const fs::path folder(platform::utf16ToUtf8(folderPath));
  // The program's own folder is reached by its path; from there the walk
  // passes no link, so a "logs" that is a link, which could lead it to
  // delete a folder off the card, is not walked.
  const auto parent = platform::CardDirectory::open(folder.has_parent_path() ? folder.parent_path() : ".");
  if (!parent) return;
  LogWalk(*session, baseUrl, pattern, deletion).walk(*parent, folder.filename().native(), folder, {});
}

}  // namespace update
