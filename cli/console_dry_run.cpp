#include "cli/console_dry_run.h"

#include <string>

#include "cli/console_words.h"

namespace cli {
namespace {

void reportFiles(ConsoleOutput& output, const update::DryRunPlan& plan) {
  uint64_t bytes = 0;
  for (const auto& file : plan.files) {
    const std::string size = std::to_string(file.size);
    output.report(fill(word(Word::DryRunFile), {file.name, size}),
                  "\"type\":\"would-fetch\",\"name\":" + jsonString(file.name) + ",\"bytes\":" + size);
    bytes += file.size;
  }
  const std::string count = std::to_string(plan.files.size());
  const std::string total = std::to_string(bytes);
  output.report(fill(word(Word::DryRunTotal), {count, total}),
                "\"type\":\"dry-run\",\"verdict\":\"files\",\"files\":" + count + ",\"bytes\":" + total);
}

}  // namespace

update::DryRun consoleDryRun(ConsoleOutput& output) {
  return [&output](const update::DryRunPlan& plan) {
    switch (plan.verdict) {
      case update::DryRunPlan::Verdict::Files:
        reportFiles(output, plan);
        return;
      case update::DryRunPlan::Verdict::NewClient:
        output.report(word(Word::DryRunNewClient), "\"type\":\"dry-run\",\"verdict\":\"new-client\"");
        return;
      case update::DryRunPlan::Verdict::Registration:
        output.report(word(Word::DryRunRegistration), "\"type\":\"dry-run\",\"verdict\":\"registration\"");
        return;
    }
  };
}

}  // namespace cli
