#pragma once
// The main window: credentials from pass.ini, the status log of the running
// flow, the progress bar with its counter, and the buttons that start the
// flows. It owns every control; workers only post it messages. It is also the
// person the flows talk to: their message boxes run on its thread while the
// worker waits.

#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/gui/cdialog.h"
#include "platform/person.h"
#include "update/card_location.h"
#include "update/job_record.h"
#include "update/progress_batch.h"
#include "update/progress_reader.h"

class CK310VaVoDlg : public platform::CDialog, public platform::Person {
 public:
  static constexpr int IDD = 102;

  explicit CK310VaVoDlg(platform::CDialog* parent = nullptr);
  ~CK310VaVoDlg() override;

  // Person, for the flows' worker threads. Notes which message of the tables
  // a flow told last, to put the focus where the person can act on it once
  // the flow has ended; a text of no table leaves the note as it was.
  int show(const platform::Message& message) override;
  int runAgreementDialog() override;
  int runRegistrationDialog(net::HttpRequest* request, int32_t* result) override;

  // Fields, in declared order; the bound ones follow the controls through
  // data exchange.
  QIcon m_hIcon;
  std::u16string m_status;                // edit 1001
  std::u16string m_serialNumber;          // edit 1002
  std::u16string m_password;              // edit 1003
  int m_notifyFlag = 0;                   // check box 1006
  platform::CProgressCtrl m_progressBar;  // 1008
  std::u16string m_progressLabel;         // static 1009
  platform::CEdit m_statusBox;            // 1001
  bool m_swapAtStart = false;             // set from the command line before the window opens
  bool m_autoStart = false;
  bool m_batch = false;
  std::u16string m_programPath;  // empty when the full path did not fit a job record
  // The card this run updates, entered before the window opens; its folder
  // shows in the status box at start. Unset, the window is the card's own
  // client in the working directory.
  std::optional<update::Card> m_card;
  // Reports can come far faster than a screen shows them: each is taken as
  // it is posted, and the controls show what came at most once a frame.
  update::ProgressBatch m_progressBatch;
  QTimer m_progressRefresh;
  size_t m_statusFromBatch = 0;  // the length of m_status as the last batch left it
  // The figures under the bar: when the file on its way started, and the
  // last report, to tell a new file from the same one.
  QElapsedTimer m_fileClock;
  update::ProgressReport m_lastReport;
  std::u16string m_runFigures;         // static 1013
  std::atomic<int32_t> m_lastTold{0};  // the string id a flow told last; 0 for none

  // WM_PROGRESS is taken here, on the posting thread, into the batch; every
  // other message goes to the window's queue.
  void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 protected:
  void DoDataExchange(platform::CDataExchange* pDX) override;
  bool OnInitDialog() override;
  void OnPaint(QPainter& painter) override;

 private:
  void readPassIni();
  std::unique_ptr<update::JobRecord> jobRecordFromControls();
  void OnStartUpdate();
  void OnChangeUserInfo();
  void OnDownloadManual();
  void OnWiFiSettings();
  void setRunControlsEnabled(bool enable);
  // Only the card's own client replaces itself; any other copy leaves a
  // newer client on the card and says so.
  bool isCardClient() const;
  intptr_t OnJobFinished(uintptr_t wParam, intptr_t lParam);
  intptr_t OnProgress(uintptr_t wParam, intptr_t lParam);
  // Shows what the batch holds, if anything; true when it held something.
  bool showPendingProgress();
  void showProgress(const update::ProgressReport& report);
  void clearRunFigures();
  // After a flow's failure the caret goes where the person can put it right.
  void focusFieldToFix();
  intptr_t OnRestartOrClose(uintptr_t wParam, intptr_t lParam);

  // The executable swap that finishes a self-update, when the window opens
  // with "e".
  void swapExecutables();
  // Starts the freshly downloaded client before the window closes.
  void startNewClient();
};
