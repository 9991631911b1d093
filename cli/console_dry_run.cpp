/*
 * Prints the plan of a dry run through ConsoleOutput, as text or as JSON members. consoleDryRun
 * returns a callback that picks the report by the plan's verdict; a file list goes to reportFiles,
 * which prints one entry per file and then the totals. The callback keeps a reference to `output`,
 * which must outlive it.
 */
#include "cli/console_dry_run.h"

#include <algorithm>
#include <string>

#include "cli/console_words.h"
#include "cli/transfer_figures.h"

namespace cli {
namespace {

// Sizes as the live line shows them; exact bytes in JSON.
void reportFiles(ConsoleOutput& output, const update::DryRunPlan& plan) {
  // `bytes` sums the full sizes, `fetched` what would be transferred. Files of 1000 and 5000
  // bytes, the second with byBlocks 200, give 6000 and 1200.
  uint64_t bytes = 0;
  uint64_t fetched = 0;
  for (const auto& file : plan.files) {
    std::string cardName = file.name;
    // The list's name stays as it is for "name"; this copy, with forward slashes, becomes "file".
    std::replace(cardName.begin(), cardName.end(), '\\', '/');
    const std::string text = file.byBlocks ? fill(word(Word::DryRunFileByBlocks),
                                                  {file.name, byteFigure(file.size), byteFigure(*file.byBlocks)})
                                           : fill(word(Word::DryRunFile), {file.name, byteFigure(file.size)});
    output.report(text, "\"type\":\"would-fetch\",\"name\":" + jsonString(file.name) +
                            ",\"file\":" + jsonString(cardName) + ",\"bytes\":" + std::to_string(file.size) +
                            (file.byBlocks ? ",\"fetchBytes\":" + std::to_string(*file.byBlocks) : std::string()));
    bytes += file.size;
    fetched += file.byBlocks.value_or(file.size);
  }
  const std::string count = std::to_string(plan.files.size());
  // The text shows the amount to be fetched; JSON gives the full size and adds "fetchBytes" if the
  // two differ. An empty plan still gets this line, with zeros.
  output.report(fill(word(Word::DryRunTotal), {count, byteFigure(fetched)}),
                "\"type\":\"dry-run\",\"verdict\":\"files\",\"files\":" + count +
                    ",\"bytes\":" + std::to_string(bytes) +
                    (fetched != bytes ? ",\"fetchBytes\":" + std::to_string(fetched) : std::string()));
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
