#pragma once
// The user manual download: logs in with the device's credentials, fetches
// the PDF the server points to, lets the person choose where it goes, saves
// it and opens it. Runs on a worker of its own and reports to the window
// through the shared progress state, as the update job does.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_request.h"
#include "platform/chosen_file.h"
#include "platform/person.h"
#include "update/job_record.h"

namespace manual {

inline constexpr std::u16string_view kManualScript = u"script/manual.php";

struct ManualServices {
  platform::Person& person;
  std::u16string baseUrl;
  std::function<bool(std::u16string&)> discoverProxy;
  // The save dialog: the file chosen for the proposed name, or nothing when
  // the person cancelled. Asked from the worker.
  std::function<std::optional<std::filesystem::path>(const std::u16string& proposedName)> chooseFile;
  // The desktop's open action on the saved file; its outcome is not ours.
  std::function<void(const std::filesystem::path& file)> openFile;
  std::chrono::seconds stallTimeout = net::HttpRequest::kDefaultStallTimeout;
  // Writes the bytes to the chosen file; false, with errno telling why, when
  // it could not. A dialog's choice is saved as the person would expect of
  // "create or truncate" (platform::saveChosenFile).
  std::function<platform::Result<void>(const std::filesystem::path& file, std::string_view bytes)> saveFile =
      &platform::saveChosenFile;
};

// The server URL setting and the system proxy; the front end adds the save
// dialog and the open action.
ManualServices defaultManualServices(platform::Person& person);

enum class ManualResult { Saved, NotSaved };

ManualResult runManualDownload(const update::JobRecord& record, ManualServices& services);

// The worker's procedure: runs the download, posts WM_JOB_FINISHED and
// releases the record.
ManualResult manualThreadProc(std::unique_ptr<update::JobRecord> record, ManualServices& services);

}  // namespace manual
