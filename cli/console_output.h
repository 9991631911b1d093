#pragma once
// Everything a console run shows goes through one object, so that the status
// text, the live line of a download and the messages know of each other: a
// message never lands in the middle of an open status line, and a script that
// asked for --json or --quiet gets the whole run in its form.
//
// Text from the server or the card reaches the terminal with its control
// characters escaped: a file name must not be able to drive the terminal.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "platform/person.h"
#include "update/progress_reader.h"

namespace cli {

// `text` as a JSON string, quotes included. A byte that is no part of a
// well-formed UTF-8 character (a name on the card or in the list may hold
// any bytes) becomes the text \xNN, so that every line stays valid JSON.
std::string jsonString(std::string_view text);

// "LABEL: TEXT" on one line; line breaks inside the text become spaces.
std::string messageLine(platform::MessageKind kind, const std::u16string& text);

class ConsoleOutput {
 public:
  // Status and reports go to `out`, messages to `err`; with Output::Json
  // everything goes to `out`, one object a line.
  // The live lines are drawn only when `out` is a terminal.
  ConsoleOutput(std::FILE* out, std::FILE* err, Output mode);
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  Output mode() const { return m_mode; }

  // What the worker's status text gained, its line ends still "\r\n".
  void status(std::u16string_view gained);
  // The run's counters, as the window's progress bar takes them, and the
  // file on its way; JSON only, and only when they changed.
  void progress(const update::ProgressReport& report);
  // A download's figure that stays once the download is over (the manual's
  // KiB): rewritten in place on a terminal, a line each otherwise.
  void counter(const std::string& text);
  // The figures of the file being fetched, shown after the open status line
  // and rewritten in place on a terminal; taken away again before anything
  // else is printed. Nothing when `out` is not a terminal.
  void liveFigures(const std::string& figures);
  // A message box. A failure's cause follows on a line of its own, indented
  // by two spaces; in --json it is the message's "cause", and the id of a
  // text of the string tables its "id" (null for a text of no table).
  void message(const platform::Message& message);
  // A question's prompt at a terminal: the message line without its end.
  void prompt(const std::u16string& text, std::string_view suffix);
  // A line of the console's own (a dry run's plan). `json` is the same as
  // the members of an object, without the braces.
  void report(const std::string& text, const std::string& json);
  // The run's last word for a script: how it ended and the exit status.
  void result(std::string_view outcome, int exitStatus);

 private:
  void endOpenLine();
  void clearLive();
  void jsonLine(const std::string& members);
  void flush();

  std::FILE* m_out;
  std::FILE* m_err;
  Output m_mode;
  bool m_terminal;
  int m_columns;
  std::string m_statusLine;    // the status line printed (or, JSON, assembled) so far
  bool m_counterOpen = false;  // a counter ends the last line printed
  bool m_liveShown = false;    // live figures follow the open status line
  update::ProgressReport m_shownProgress{-1, -1};
};

}  // namespace cli
