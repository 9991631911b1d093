#pragma once
// Message boxes of the five kinds the flows use. Any thread may ask: the box
// runs on the GUI thread, modal to its owner, and the caller waits for the
// answer.

#include <functional>
#include <string>

#include "platform/person.h"

class QWidget;

namespace platform {

// IDOK for the informing kinds; IDYES or IDNO for a question.
int AfxMessageBox(MessageKind kind, const std::u16string& text, QWidget* owner = nullptr);
// The same box with a failure's cause as its details, behind the box's own
// button: the text stays the one message every cause shares.
int AfxMessageBox(MessageKind kind, const std::u16string& text, const Cause& cause, QWidget* owner = nullptr);

// A question whose safe answer is No: No is the default button and Esc, and
// the Yes button says what it does (`yesText`). IDYES or IDNO; an answerer
// sees it as a question.
int AskDefaultNo(const std::u16string& text, const std::u16string& yesText, QWidget* owner = nullptr);

// Answers every message box in place of the person while set; it runs on the
// GUI thread where the box would have been shown. Tests use it to read what
// was said and to choose the answer. Pass nothing to show real boxes again.
using MessageBoxAnswerer = std::function<int(MessageKind kind, const std::u16string& text)>;
void setMessageBoxAnswerer(MessageBoxAnswerer answerer);

}  // namespace platform
