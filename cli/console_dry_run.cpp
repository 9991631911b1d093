#include "cli/console_dry_run.h"

#include <algorithm>
#include <string>

#include "cli/console_words.h"
#include "cli/transfer_figures.h"

namespace cli {
namespace {

// Sizes as the live line shows them; exact bytes in JSON.
void reportFiles(ConsoleOutput& output, const update::DryRunPlan& plan) {
  uint64_t bytes = 0;
  for (const auto& file : plan.files) {
    std::string cardName = file.name;
    std::replace(cardName.begin(), cardName.end(), '\\', '/');
    output.report(fill(word(Word::DryRunFile), {file.name, byteFigure(file.size)}),
                  "\"type\":\"would-fetch\",\"name\":" + jsonString(file.name) + ",\"file\":" + jsonString(cardName) +
                      ",\"bytes\":" + std::to_string(file.size));
    bytes += file.size;
  }
  const std::string count = std::to_string(plan.files.size());
  output.report(
      fill(word(Word::DryRunTotal), {count, byteFigure(bytes)}),
      "\"type\":\"dry-run\",\"verdict\":\"files\",\"files\":" + count + ",\"bytes\":" + std::to_string(bytes));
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
