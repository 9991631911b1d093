#pragma once
// The multi-line edit control. Its text is the program's text with CR LF line
// ends, shown with Qt's line breaks. Long logs grow by a line at a time, so
// setting a text that extends the one shown appends only the new tail:
// re-laying out the whole log at every progress report would make a long
// run slower with every file.

#include <QPlainTextEdit>
#include <string>
#include <string_view>

namespace platform {

class MultiLineEdit : public QPlainTextEdit {
 public:
  explicit MultiLineEdit(QWidget* parent = nullptr);

  void setWindowText(std::u16string_view text);
  std::u16string windowText() const;
  // The length of windowText(), without building it while the control shows
  // what was set.
  size_t windowTextLength() const;

  // Selects from `start` to `end`, positions in UTF-16 units of
  // windowText(), where CR LF counts as two units though the document holds
  // one break.
  void select(int start, int end);

  // How the last setWindowText() went, for tests and benchmarks.
  enum class LastSet { Unchanged, Appended, Replaced };
  LastSet lastSet() const { return m_lastSet; }

 private:
  void replaceAll(std::u16string_view text);

  std::u16string m_shown;     // what the program last set, CR LF and all
  bool m_shownValid = false;  // false once the person has typed
  bool m_setting = false;
  LastSet m_lastSet = LastSet::Unchanged;
};

// CR LF as a single line break; a lone CR or LF stays as it is.
QString toDisplayText(std::u16string_view text);

}  // namespace platform
