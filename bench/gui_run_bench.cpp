// How much the window costs on a long run: one update run over a list whose
// entries are all current on the card, and one that fetches 10,000 files of
// 1 KiB onto an empty card, each through the main window (offscreen) and
// through meridax-cli, and the ratio of the two. Then the floor the
// progress handshake sets: a worker that posts and waits, answered by a GUI
// loop that only acknowledges, and the same round trip between two bare
// threads. Then the status box on its own: a log growing line by line,
// appended versus set whole.
//
// Usage: gui_run_bench [entries=5000] [rounds=3] [fetches=10000]

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/k310vavo_dlg.h"
#include "platform/gui/message_box.h"
#include "platform/gui/multi_line_edit.h"
#include "platform/gui/window_message_queue.h"
#include "platform/gui/worker_thread.h"
#include "resources/resource.h"
#include "tests/support/file_lists.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double windowRunMs(strings::StringId expected) {
  std::vector<std::u16string> said;
  platform::setMessageBoxAnswerer([&said](platform::MessageKind, const std::u16string& text) {
    said.push_back(text);
    return platform::IDOK;
  });
  CK310VaVoDlg window;
  window.Create();
  QElapsedTimer timer;
  timer.start();
  static_cast<QAbstractButton*>(window.GetDlgItem(resources::IDC_START_UPDATE))->click();
  // Wait as the window's own loop does, asleep until an event comes: a loop
  // that polls without waiting would take a core from the worker it times.
  // The tick only lets the loop look at the worker count when the last
  // message has been handled.
  QTimer tick;
  tick.start(1);
  while (platform::runningWorkers() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  platform::setMessageBoxAnswerer(nullptr);
  if (said != std::vector<std::u16string>{strings::lookup(expected)}) {
    std::fprintf(stderr, "window run did not end as expected\n");
    std::exit(1);
  }
  return ms;
}

double cliRunMs(const QString& card) {
  QProcess cli;
  cli.setWorkingDirectory(card);
  cli.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer timer;
  timer.start();
  cli.start(QStringLiteral(MERIDAX_CLI_PATH), {});
  cli.waitForFinished(-1);
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
    std::fprintf(stderr, "meridax-cli failed: %s\n", cli.readAllStandardError().constData());
    std::exit(1);
  }
  return ms;
}

// `rounds` handshakes as a worker makes them at every report: post, then wait
// until the GUI thread has cleared the flag. The GUI loop does nothing else.
double queueRoundTripsMs(int rounds) {
  std::atomic<bool> handshake{false};
  platform::WindowMessageQueue queue([&handshake](uint32_t, uintptr_t, intptr_t) {
    handshake.store(false);
    handshake.notify_all();
  });
  std::atomic<bool> done{false};
  QElapsedTimer timer;
  timer.start();
  std::thread worker([&] {
    for (int i = 0; i < rounds; ++i) {
      handshake.store(true);
      queue.post(platform::WM_USER + 2, 0, 0);
      handshake.wait(true);
    }
    done.store(true);
    queue.post(platform::WM_USER + 1, 0, 0);
  });
  while (!done.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  worker.join();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The same round trip between two plain threads waiting on atomics: what no
// event loop can beat.
double bareRoundTripsMs(int rounds) {
  std::atomic<int> turn{0};
  QElapsedTimer timer;
  timer.start();
  std::thread other([&] {
    for (int i = 0; i < rounds; ++i) {
      turn.wait(0);
      turn.store(0);
      turn.notify_one();
    }
  });
  for (int i = 0; i < rounds; ++i) {
    turn.store(1);
    turn.notify_one();
    turn.wait(1);
  }
  other.join();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The status box fed a log that grows by one line per report, as a run with
// downloads feeds it.
double growingLogMs(int lines, bool append) {
  platform::MultiLineEdit edit;
  edit.resize(400, 300);
  edit.show();
  std::u16string log;
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < lines; ++i) {
    log += u"Downloading file: data\\file" + std::u16string(1, u'0' + i % 10) + u".bin - 1234 bytes: OK\r\n";
    if (append) {
      edit.setWindowText(log);
    } else {
      edit.setPlainText(platform::toDisplayText(log));
    }
    edit.moveCursor(QTextCursor::End);
    edit.ensureCursorVisible();
    QCoreApplication::processEvents();
  }
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The window against the console on one card, `rounds` times each,
// interleaved; `prepare` sets the card up before every run.
void compareRuns(const char* title, const testing_support::TempCard& card, strings::StringId expected, int rounds,
                 const std::function<void()>& prepare, double* cliMedian = nullptr) {
  std::vector<double> window, cli;
  for (int round = 0; round < rounds; ++round) {
    prepare();
    window.push_back(windowRunMs(expected));
    prepare();
    cli.push_back(cliRunMs(QString::fromStdString(card.root().string())));
  }
  const double w = median(window), c = median(cli);
  std::printf("%s (median of %d)\n", title, rounds);
  std::printf("  window (offscreen): %9.1f ms\n", w);
  std::printf("  meridax-cli:        %9.1f ms\n", c);
  std::printf("  ratio window/cli:   %9.2f (target <= 1.2): %s\n", w / c, w / c <= 1.2 ? "met" : "NOT MET");
  if (cliMedian) *cliMedian = c;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int fetches = argc > 3 ? std::max(0, std::atoi(argv[3])) : 10000;

  double c = 0;
  {
    testing_support::TempCard card;
    card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
    std::vector<net::FileEntry> entries;
    for (int i = 0; i < count; ++i) {
      const std::string name = "data\\d" + std::to_string(i % 50) + "\\file" + std::to_string(i) + ".bin";
      const std::string contents = "contents of entry " + std::to_string(i);
      std::string path = name;
      std::replace(path.begin(), path.end(), '\\', '/');
      std::filesystem::create_directories(card.root() / std::filesystem::path(path).parent_path());
      card.write(path, contents);
      entries.push_back(testing_support::makeEntry(name, contents));
    }
    testing_support::TestServer server;
    server.reply("/script/update.php", testing_support::Reply{200, testing_support::buildFileList(entries)});
    server.reply("/script/get.php", testing_support::Reply{200, "bye"});
    setenv("MERIDAX_SERVER_URL", server.baseUrl().c_str(), 1);
    const std::string title = "update run over " + std::to_string(count) + " current entries";
    compareRuns(
        title.c_str(), card, strings::kUpToDate, rounds, [&server] { server.clearRequests(); }, &c);
  }

  if (fetches > 0) {
    // 10,000 files of 1 KiB onto an empty card: a status line, its progress
    // and its log entry for every file.
    testing_support::TempCard card;
    const std::string passIni = "serial=123456789\r\r\npass=secret\r\r\n";
    std::vector<net::FileEntry> entries;
    std::vector<std::string> bodies;
    for (int i = 0; i < fetches; ++i) {
      std::string contents(1024, static_cast<char>('a' + i % 26));
      contents.replace(0, std::to_string(i).size(), std::to_string(i));
      entries.push_back(testing_support::makeEntry(
          "data\\d" + std::to_string(i % 10) + "\\f" + std::to_string(i) + ".dat", contents));
      bodies.push_back("BF" + contents);
    }
    testing_support::TestServer server;
    server.reply("/script/update.php", testing_support::Reply{200, testing_support::buildFileList(entries)});
    server.on("/script/get.php", [&bodies](const testing_support::RecordedRequest& request) {
      const int index = std::atoi(request.body.c_str() + 2);
      if (index < 0 || index >= static_cast<int>(bodies.size())) return testing_support::Reply{200, "bye"};
      return testing_support::Reply{200, bodies[static_cast<size_t>(index)]};
    });
    setenv("MERIDAX_SERVER_URL", server.baseUrl().c_str(), 1);
    const auto emptyCard = [&] {
      server.clearRequests();
      std::filesystem::remove_all(card.root() / "data");
      std::filesystem::remove(card.root() / "ver.dat");
      card.write("pass.ini", passIni);
    };
    const std::string title = "fetch " + std::to_string(fetches) + " files of 1 KiB onto an empty card";
    compareRuns(title.c_str(), card, strings::kUpdateComplete, rounds, emptyCard);
  }

  std::vector<double> queued, bare;
  for (int round = 0; round < rounds; ++round) {
    queued.push_back(queueRoundTripsMs(count));
    bare.push_back(bareRoundTripsMs(count));
  }
  const double q = median(queued), b = median(bare);
  std::printf("handshake floor, %d round trips (median of %d)\n", count, rounds);
  std::printf("  through the GUI loop:  %6.1f ms (%.1f us each; cli + this = %.2f x cli)\n", q, q * 1000 / count,
              (c + q) / c);
  std::printf("  two bare threads:      %6.1f ms (%.1f us each; cli + this = %.2f x cli)\n", b, b * 1000 / count,
              (c + b) / c);

  const int lines = std::min(count, 5000);
  const double appended = growingLogMs(lines, true);
  const double replaced = growingLogMs(lines, false);
  std::printf("status box, log growing to %d lines\n", lines);
  std::printf("  tail appended:      %9.1f ms\n", appended);
  std::printf("  text set whole:     %9.1f ms\n", replaced);
  std::printf("  ratio whole/append: %9.2f\n", replaced / appended);
  return 0;
}
