#pragma once
// The privacy-policy agreement at a terminal: the policy as plain text, a
// screenful at a time, then "Accept? [y/N] ". Only a yes accepts; the end of
// the input refuses, as closing the dialog does.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct Terminal {
  std::FILE* in;
  std::FILE* out;
  int rows = 24;
  int columns = 80;
};

// IDOK when the person answers y or yes, IDCANCEL otherwise.
int askAgreement(const std::u16string& policy, const Terminal& terminal);

// Reads one line: true for y or yes in any case; the end of the input is No.
bool answeredYes(std::FILE* in);

// The columns `text` takes at a terminal, double-width characters counted twice.
int displayWidth(std::u16string_view text);

// The terminal on stdin and stderr with its size, or false when either is
// not a terminal.
bool attachedTerminal(Terminal& terminal);

// The policy's lines as the terminal shows them: paragraphs wrapped at the
// width, double-width characters counted twice, tabs to the next stop of 4.
std::vector<std::string> terminalLines(const std::u16string& text, int columns);

}  // namespace cli
