#pragma once
// How a run of the update job ended, with the failure it told the person of,
// so that a front end can say more about it without reading the text.

#include "platform/person.h"
#include "text/string_ids.h"

namespace update {

enum class JobOutcome {
  Completed,         // every listed entry is current on the card now
  Registered,        // the server took the registration; files come once it is confirmed
  NewClientWaiting,  // a verified new client waits on the card to be started
  NotCompleted,      // any other outcome that ended with a message
  InternalError      // "Internal Error #1"
};

struct JobResult {
  JobOutcome outcome = JobOutcome::NotCompleted;
  // The first failure the run told the person of; kNoText when it told none
  // (a question answered No, a run that did not fail).
  strings::StringId failure = strings::kNoText;

  static JobResult failed(strings::StringId told) { return {JobOutcome::NotCompleted, told}; }
  bool operator==(const JobResult&) const = default;
};

// Tells the person the failure that ends the run, and ends it with it.
JobResult tellFailure(platform::Person& person, platform::MessageKind kind, strings::StringId id,
                      const platform::Cause& cause = {});

}  // namespace update
