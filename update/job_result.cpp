#include "update/job_result.h"

#include "text/tell.h"

namespace update {

JobResult tellFailure(platform::Person& person, platform::MessageKind kind, strings::StringId id) {
  strings::tell(person, kind, id);
  return JobResult::failed(id);
}

}  // namespace update
