/*
 * Uses one text id for both the message told and the result returned.
 */
#include "update/job_result.h"

#include "text/tell.h"

namespace update {

JobResult tellFailure(platform::Person& person, platform::MessageKind kind, strings::StringId id,
                      const platform::Cause& cause) {
  // The cause goes only into this call; the result keeps just the id.
  strings::tell(person, kind, id, cause);
  return JobResult::failed(id);
}

}  // namespace update
