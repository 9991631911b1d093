#pragma once
// meridax-cli --manual FILE|DIR: the user manual download of the program's
// Download user manual button, with FILE (or the proposed name inside DIR)
// in place of the save dialog. The console never opens a viewer.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/console_output.h"
#include "cli/exit_status.h"
#include "net/http_request.h"
#include "platform/person.h"
#include "update/pass_ini.h"

namespace cli {

struct ManualCommandIo {
  ConsoleOutput& output;     // status, download progress, messages
  platform::Person& person;  // messages; its answer decides on replacing a file
  std::chrono::seconds stallTimeout = net::HttpRequest::kDefaultStallTimeout;
};

// Where the console saves a manual offered as `proposedName`: `target`, or
// the proposed name inside `target` when that is a directory. Nothing when
// the proposed name is not a plain file name (it comes from the server and
// must not lead out of the directory), or when the file exists and the
// person does not answer Yes to replacing it.
std::optional<std::filesystem::path> consoleManualFile(const std::filesystem::path& target,
                                                       const std::u16string& proposedName, platform::Person& person);

// Exit status: 0 when the manual was saved, 1 otherwise.
ExitStatus runManualCommand(const std::filesystem::path& target, const update::Credentials& credentials,
                            const ManualCommandIo& io);

}  // namespace cli
