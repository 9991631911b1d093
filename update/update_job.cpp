/*
 * Runs one update from login to result. runUpdateJob() sends the credentials on one HTTP object,
 * and the first byte of the reply picks the branch: client replacement, file list, registration or
 * a message. That session object goes on into the file list and the registration; a second one
 * serves the client download. updateThreadProc() wraps this for a worker thread and reports the
 * end to the window.
 */
#include "update/update_job.h"

#include "net/http_request.h"
#include "net/proxy_discovery.h"
#include "net/server_url.h"
#include "net/update_protocol.h"
#include "text/string_table.h"
#include "text/tell.h"
#include "update/file_list_run.h"
#include "update/progress_state.h"
#include "update/registration_step.h"

namespace update {
namespace {

using platform::MessageKind;

// After 'U', or 'P' answered Yes: agreement, then the registration form on
// the session object, which still carries the login's cookies.
JobResult runRegistration(platform::Person& person, net::HttpRequest& session) {
  if (person.runAgreementDialog() != platform::IDOK) {
    return tellFailure(person, MessageKind::Warning, strings::kRegistrationIncomplete);
  }
  // The form has already told the person of its failure, so the result just carries the text's id
  // and no second message appears.
  const strings::StringId failure = runRegistrationForm(person, session);
  if (failure != strings::kNoText) return JobResult::failed(failure);
  return {JobOutcome::Registered};
}

}  // namespace

JobServices defaultJobServices(platform::Person& person, ClientUpdate clientUpdate) {
  return JobServices{person, net::serverBaseUrl(), &net::discoverProxy, std::move(clientUpdate)};
}

JobResult runUpdateJob(const JobRecord& record, JobServices& services) {
  platform::Person& person = services.person;
  net::HttpRequest session;
  net::HttpRequest clientDownload;
  session.setStallTimeout(services.stallTimeout);
  clientDownload.setStallTimeout(services.stallTimeout);

  if (record.serialNumber.empty() || record.password.empty()) {
    return tellFailure(person, MessageKind::Plain, strings::kNeedCredentials);
  }

  auto& progress = progressState();
  // The progress state is shared, so what an earlier run left in it is cleared before the window
  // hears of this one.
  progress.current.store(0);
  progress.setListSizes({});
  replaceStatusText(strings::lookup(strings::kConnecting));
  reportProgress(record.window);

  std::u16string proxy;
  if (services.discoverProxy && services.discoverProxy(proxy)) {
    session.setProxy(proxy);
    clientDownload.setProxy(proxy);
  }

  session.addParameter(
      net::updateCheckBody(record.serialNumber, record.password, record.notifyFlag != 0, record.batchFlag));
  session.setUrl(services.baseUrl + std::u16string(net::kUpdateScript));
  if (session.perform() != CURLE_OK) {
    return tellFailure(person, MessageKind::Plain, strings::kCannotConnect, session.transferCause());
  }
  const std::string_view reply = session.reply();
  // This check also keeps reply[0] below from reading an empty reply.
  if (reply.size() < 2) {
    return tellFailure(person, MessageKind::Plain, strings::kInvalidResponse, session.transferCause());
  }

  // A dry run stops here on these three verdicts, before a dialog or a client replacement. 'L'
  // goes on to runFileList(), which gets dryRun within the services.
  if (services.dryRun && (reply[0] == 'C' || reply[0] == 'P' || reply[0] == 'U')) {
    services.dryRun({reply[0] == 'C' ? DryRunPlan::Verdict::NewClient : DryRunPlan::Verdict::Registration, {}});
    return {};
  }
  switch (reply[0]) {
    case 'C': {
      if (!services.clientUpdate) return {};
      const strings::StringId failure = services.clientUpdate(record, reply, clientDownload, person);
      if (failure != strings::kNoText) return JobResult::failed(failure);
      return {JobOutcome::NewClientWaiting};
    }
    case 'I':
      return tellFailure(person, MessageKind::Plain, strings::kIncorrectCredentials);
    case 'L':
      return runFileList(record, services, session);
    case 'P':
      if (strings::tell(person, MessageKind::Question, strings::kConfirmationPending) != platform::IDYES) return {};
      return runRegistration(person, session);
    case 'U':
      return runRegistration(person, session);
    default:
      return tellFailure(person, MessageKind::Warning, strings::kInvalidResponse, session.transferCause());
  }
}

JobResult updateThreadProc(std::unique_ptr<JobRecord> record, JobServices& services) {
  const JobResult result = runUpdateJob(*record, services);
  // Both messages need the record's window, so the record is released after them; the job's end is
  // posted before the batch message.
  platform::postMessage(record->window, WM_JOB_FINISHED, 0, 0);
  if (record->batchFlag) platform::postMessage(record->window, WM_RESTART_OR_CLOSE, 0, 0);
  record.reset();
  return result;
}

}  // namespace update
