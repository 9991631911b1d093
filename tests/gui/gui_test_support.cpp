/*
 * Takes the place of the event loop and of the person for the GUI tests. With no exec() running
 * around a test, its own thread handles Qt's events through the pump functions, which is how posts
 * from workers get delivered. LanguageScope and MessageBoxRecorder change state outside themselves
 * and on destruction go back to English and to no answerer, not to what was set before, so two of
 * a kind must not be nested.
 */
#include "tests/gui/gui_test_support.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <cstdlib>

#include "platform/gui/message_box.h"
#include "platform/gui/qt_translation.h"
#include "platform/gui/worker_thread.h"
#include "platform/ui_language.h"
#include "text/string_table.h"

namespace gui_testing {

bool pumpUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns at once when nothing is queued, so the short sleep keeps the loop from
    // spinning.
    QThread::msleep(1);
  }
  return true;
}

void pumpPending() {
  // A fixed number of rounds, not "until empty", so events that keep posting new ones cannot hold
  // the test here.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Pumps while it waits, because a worker may itself be waiting for the GUI thread.
bool waitForWorkers() {
  return pumpUntil([] { return platform::runningWorkers() == 0; });
}

namespace {

std::string savePixmap(const QPixmap& pixmap, const std::string& name) {
  const QString dir = QStringLiteral(MERIDAX_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
  pixmap.save(path);
  return path.toStdString();
}

}  // namespace

testing_support::TempFolder::FixedPlace deathTestCardPlace() {
  // Null outside a running test, so this must be called from within one. The name is the same in
  // the child process of a death test, which therefore arrives at the same folder.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return {std::filesystem::path(MERIDAX_TEST_SCRATCH_DIR) /
          (std::string(test->test_suite_name()) + "." + test->name())};
}

std::string saveScreenshot(QWidget* widget, const std::string& name) { return savePixmap(widget->grab(), name); }

std::string saveScreenshotOver(QWidget* back, QWidget* front, const std::string& name) {
  const QPixmap under = back->grab();
  const QPixmap over = front->grab();
  QPixmap canvas(under.size().expandedTo(over.size()));
  canvas.fill(Qt::darkGray);
  QPainter painter(&canvas);
  painter.drawPixmap((canvas.width() - under.width()) / 2, (canvas.height() - under.height()) / 2, under);
  painter.drawPixmap((canvas.width() - over.width()) / 2, (canvas.height() - over.height()) / 2, over);
  painter.end();
  return savePixmap(canvas, name);
}

// Qt's own texts change with the language, as they do at the program's start.
LanguageScope::LanguageScope(uint16_t language) {
  strings::selectLanguage(language);
  platform::useQtTranslation(language);
}
LanguageScope::~LanguageScope() {
  strings::selectLanguage(platform::kLangEnglishUS);
  platform::useQtTranslation(platform::kLangEnglishUS);
}

MessageBoxRecorder::MessageBoxRecorder(int questionAnswer) {
  // The answerer keeps `this`, so the destructor has to take it out again. It locks because boxes
  // may be asked for on worker threads.
  platform::setMessageBoxAnswerer([this, questionAnswer](platform::MessageKind kind, const std::u16string& text) {
    std::lock_guard lock(m_mutex);
    m_shown.push_back({kind, text});
    return kind == platform::MessageKind::Question ? questionAnswer : platform::IDOK;
  });
}

MessageBoxRecorder::~MessageBoxRecorder() { platform::setMessageBoxAnswerer(nullptr); }

std::vector<testing_support::ShownMessage> MessageBoxRecorder::shown() const {
  std::lock_guard lock(m_mutex);
  return m_shown;
}

std::vector<std::u16string> MessageBoxRecorder::texts() const {
  std::vector<std::u16string> out;
  // shown() takes the lock and returns a copy. Locking here as well would deadlock, as the mutex
  // is not recursive.
  for (const auto& box : shown()) out.push_back(box.text);
  return out;
}

}  // namespace gui_testing
