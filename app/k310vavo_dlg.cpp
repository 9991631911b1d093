#include "app/k310vavo_dlg.h"

#include <QDialog>
#include <QPainter>
#include <cstdlib>
#include <memory>
#include <string>

#include "account/change_user_info.h"
#include "account/gui/agree_dialog.h"
#include "account/gui/reg_dialog.h"
#include "account/gui/transfer_wait.h"
#include "manual/gui/manual_save_dialog.h"
#include "net/update_protocol.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/icon.h"
#include "platform/gui/message_box.h"
#include "platform/gui/worker_thread.h"
#include "platform/module_path.h"
#include "platform/sleep.h"
#include "platform/utf.h"
#include "resources/resource.h"
#include "selfupdate/client_update.h"
#include "selfupdate/executable_swap.h"
#include "selfupdate/trusted_publisher.h"
#include "text/byte_figures.h"
#include "text/gui/control_texts.h"
#include "text/string_table.h"
#include "update/card_texts.h"
#include "update/client_names.h"
#include "update/job_record.h"
#include "update/pass_ini.h"
#include "update/progress_state.h"
#include "update/update_job.h"
#include "wifi/gui/wifi_settings_dlg.h"

using namespace resources;

namespace {

// The controls a worker flow must not meet while it runs: the buttons that
// start the other flows (the WiFi settings too: its dialog writes to the card
// the run is writing), Exit, and the fields the flow has already taken.
constexpr int kRunControls[] = {IDC_START_UPDATE,     IDC_SERIAL, IDC_PASSWORD,        IDC_NOTIFY,
                                IDC_CHANGE_USER_INFO, IDC_EXIT,   IDC_DOWNLOAD_MANUAL, IDC_WIFI_SETTINGS};

// Alt and a letter press the main buttons, in either language.
constexpr strings::AccessKey kAccessKeys[] = {
    {IDC_START_UPDATE, u'S'}, {IDC_CHANGE_USER_INFO, u'C'}, {IDC_DOWNLOAD_MANUAL, u'D'}, {IDC_WIFI_SETTINGS, u'W'},
    {IDC_EXIT, u'X'},         {IDC_NOTIFY, u'R'},
};

constexpr strings::ControlText kControlTexts[] = {
    {IDC_EXIT, strings::kExit},
    {IDC_START_UPDATE, strings::kStartUpdate},
    {IDC_STATUS_CAPTION, strings::kStatus},
    {IDC_SERIAL_CAPTION, strings::kSerialNumber},
    {IDC_PASSWORD_CAPTION, strings::kPassword},
    {IDC_NOTIFY, strings::kReceiveUpdateNews},
    {IDC_CHANGE_USER_INFO, strings::kChangeUserInfo},
    {IDC_DOWNLOAD_MANUAL, strings::kDownloadUserManual},
    {IDC_WIFI_SETTINGS, strings::kWiFiSettings},
    {0, strings::kNoText},
};

std::u16string decimal(long long number) { return platform::asciiToUtf16(std::to_string(number)); }

}  // namespace

CK310VaVoDlg::CK310VaVoDlg(platform::CDialog* parent)
    : CDialog(IDD, parent), m_hIcon(platform::LoadIcon(IDR_MAINFRAME)) {
  constexpr int kFrameMs = 16;
  m_progressRefresh.setSingleShot(true);
  m_progressRefresh.setInterval(kFrameMs);
  QObject::connect(&m_progressRefresh, &QTimer::timeout, [this] {
    if (showPendingProgress()) m_progressRefresh.start();
  });
  onCommand(IDC_START_UPDATE, [this] { OnStartUpdate(); });
  onCommand(IDC_CHANGE_USER_INFO, [this] { OnChangeUserInfo(); });
  onCommand(IDC_DOWNLOAD_MANUAL, [this] { OnDownloadManual(); });
  onCommand(IDC_WIFI_SETTINGS, [this] { OnWiFiSettings(); });
  onMessage(update::WM_JOB_FINISHED, [this](uintptr_t w, intptr_t l) { return OnJobFinished(w, l); });
  onMessage(update::WM_PROGRESS, [this](uintptr_t w, intptr_t l) { return OnProgress(w, l); });
  onMessage(update::WM_RESTART_OR_CLOSE, [this](uintptr_t w, intptr_t l) { return OnRestartOrClose(w, l); });
}

CK310VaVoDlg::~CK310VaVoDlg() = default;

void CK310VaVoDlg::DoDataExchange(platform::CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_STATUS, m_status);
  DDX_Text(pDX, IDC_SERIAL, m_serialNumber);
  DDX_Text(pDX, IDC_PASSWORD, m_password);
  DDX_Check(pDX, IDC_NOTIFY, m_notifyFlag);
  DDX_Control(pDX, IDC_PROGRESS, m_progressBar);
  DDX_Text(pDX, IDC_PROGRESS_LABEL, m_progressLabel);
  DDX_Control(pDX, IDC_STATUS, m_statusBox);
  DDX_Text(pDX, IDC_RUN_FIGURES, m_runFigures);
}

bool CK310VaVoDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_hIcon, true);
  SetIcon(m_hIcon, false);

  readPassIni();

  const std::u16string programFile = platform::moduleFileName();
  m_programPath = m_card ? update::cardProgramPath(*m_card, platform::utf16ToUtf8(programFile))
                         : update::jobProgramPath(programFile);

  GotoDlgCtrl(IDC_START_UPDATE);

  SetWindowText(strings::format(strings::lookup(strings::kMainCaption), {u"MERIDAX", net::kClientVersion}));
  strings::applyControlTexts(*this, kControlTexts);
  strings::applyAccessKeys(*this, kAccessKeys);

  // Update news are offered afresh at every start, whatever was chosen last.
  m_notifyFlag = 1;
  // Which card is about to change, before anything changes it.
  if (m_card) m_status = update::cardLine(m_card->folder) + u"\r\n";
  UpdateData(false);

  // The WiFi settings stay out of the person's sight; a developer who wants
  // to look at the dialog sets MERIDAX_SHOW_WIFI_BUTTON.
  ShowDlgItem(IDC_WIFI_SETTINGS, std::getenv("MERIDAX_SHOW_WIFI_BUTTON") != nullptr);

  // An installed copy is no client of the card: it has nothing to swap.
  if (m_swapAtStart && isCardClient()) swapExecutables();
  if (m_autoStart) OnStartUpdate();
  return false;  // the focus is on Start update already
}

void CK310VaVoDlg::readPassIni() {
  update::Credentials credentials{m_serialNumber, m_password};
  update::readPassIni(credentials);
  m_serialNumber = credentials.serialNumber;
  m_password = credentials.password;
  UpdateData(false);
}

std::unique_ptr<update::JobRecord> CK310VaVoDlg::jobRecordFromControls() {
  UpdateData(true);
  auto record = std::make_unique<update::JobRecord>();
  record->window = this;
  record->serialNumber = m_serialNumber;
  record->password = m_password;
  record->programPath = m_programPath;
  record->notifyFlag = m_notifyFlag;
  record->batchFlag = m_batch;
  record->finishingSelfUpdate = m_swapAtStart;
  return record;
}

void CK310VaVoDlg::OnStartUpdate() {
  auto record = jobRecordFromControls();
  setRunControlsEnabled(false);
  clearRunFigures();

  platform::AfxBeginThread(
      [services = update::defaultJobServices(
           *this, isCardClient() ? &selfupdate::runClientUpdate : &selfupdate::runClientUpdateWithoutRestart),
       record = std::move(record)]() mutable { update::updateThreadProc(std::move(record), services); });
}

void CK310VaVoDlg::OnChangeUserInfo() {
  UpdateData(true);
  // The flow runs on this thread; its transfers do not, so the window stays
  // painted, with the controls of a run disabled meanwhile.
  setRunControlsEnabled(false);
  auto services = account::defaultChangeUserInfoServices(*this, [this](const std::u16string& text) {
    m_status = text;
    UpdateData(false);
  });
  services.runTransfer = account::transferBesideWindow(this);
  m_lastTold = 0;
  account::runChangeUserInfo({m_serialNumber, m_password, m_notifyFlag != 0}, services);
  setRunControlsEnabled(true);
  focusFieldToFix();
}

void CK310VaVoDlg::OnDownloadManual() {
  auto record = jobRecordFromControls();
  // Button 1010 too: a second download would share the progress state.
  setRunControlsEnabled(false);
  clearRunFigures();

  platform::AfxBeginThread([services = manual::windowManualServices(*this), record = std::move(record)]() mutable {
    manual::manualThreadProc(std::move(record), services);
  });
}

void CK310VaVoDlg::OnWiFiSettings() {
  // The serial number as the field holds it, without reading the edit first.
  CWiFiSettingsDlg dialog(this);
  dialog.m_serialNumber = wifi::serialForReset(m_serialNumber);
  dialog.DoModal();
}

bool CK310VaVoDlg::isCardClient() const { return !m_card || m_card->ownClient; }

void CK310VaVoDlg::setRunControlsEnabled(bool enable) {
  if (!enable) m_lastTold = 0;
  for (int id : kRunControls) EnableDlgItem(id, enable);
}

void CK310VaVoDlg::focusFieldToFix() {
  switch (m_lastTold.load()) {
    case strings::kNeedCredentials:
      GotoDlgCtrl(GetDlgItemText(IDC_SERIAL).empty() ? IDC_SERIAL : IDC_PASSWORD);
      break;
    case strings::kIncorrectCredentials:
      GotoDlgCtrl(IDC_PASSWORD);
      break;
    default:
      // Disabling the button that had the focus sent it to the status box,
      // where nothing is to be done.
      GotoDlgCtrl(IDC_START_UPDATE);
      break;
  }
}

intptr_t CK310VaVoDlg::OnJobFinished(uintptr_t, intptr_t) {
  // The last report is on screen before the controls come back.
  showPendingProgress();
  setRunControlsEnabled(true);
  focusFieldToFix();
  return 0;
}

void CK310VaVoDlg::postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message != update::WM_PROGRESS) {
    CDialog::postMessage(message, wParam, lParam);
    return;
  }
  // The worker's copy is taken here and the worker released; the window's
  // thread hears of it once for all that comes before it shows the batch.
  if (m_progressBatch.take()) CDialog::postMessage(message, wParam, lParam);
}

intptr_t CK310VaVoDlg::OnProgress(uintptr_t, intptr_t) {
  // A batch shows at once unless one was shown this frame; then the frame's
  // end shows what came meanwhile.
  if (!m_progressRefresh.isActive() && showPendingProgress()) m_progressRefresh.start();
  return 0;
}

bool CK310VaVoDlg::showPendingProgress() {
  update::ProgressBatch::Batch batch = m_progressBatch.drain();
  if (!batch.any) return false;
  if (!batch.text.empty() || batch.textReplaced) {
    if (batch.textReplaced) {
      m_status = std::move(batch.text);
    } else if (m_status.size() == m_statusFromBatch) {
      m_status += batch.text;
    } else {
      // Another flow wrote the status meanwhile: the run's text whole.
      m_status = m_progressBatch.wholeText();
    }
    m_statusFromBatch = m_status.size();
  }
  showProgress(batch.latest);
  return true;
}

void CK310VaVoDlg::clearRunFigures() {
  m_runFigures.clear();
  m_lastReport = {};
  SetDlgItemText(IDC_RUN_FIGURES, m_runFigures);
}

void CK310VaVoDlg::showProgress(const update::ProgressReport& report) {
  const int32_t total = report.total;
  const int32_t current = report.current;
  m_progressLabel = strings::format(u"%d/%d", {decimal(current), decimal(total)});
  // The bar keeps its range in 16 bits; a larger total shows modulo 65536
  // on the bar while the label carries the full number. Within a large file
  // the bar moves by the share of it that arrived; the label counts files.
  const update::BarPosition bar = update::barPosition(report);
  m_progressBar.SetRange(1, static_cast<uint16_t>(bar.range & 0xFFFF));
  m_progressBar.SetPos(bar.position);

  // A file whose figures went back, or another file, starts the clock again.
  if (report.fileSize > 0 && (m_lastReport.fileSize == 0 || report.fileSize != m_lastReport.fileSize ||
                              report.fileBytes < m_lastReport.fileBytes || report.current != m_lastReport.current)) {
    m_fileClock.start();
  }
  if (report.fileSize > 0 || report.runSize > 0) {
    const double seconds = report.fileSize > 0 ? static_cast<double>(m_fileClock.nsecsElapsed()) / 1e9 : 0;
    m_runFigures =
        strings::runFiguresLine({report.fileBytes, report.fileSize, seconds, report.runBytes, report.runSize});
  }
  m_lastReport = report;
  UpdateData(false);

  const int end = static_cast<int>(m_status.size());
  m_statusBox.SetSel(end, end);
  m_statusBox.ScrollCaret();
}

intptr_t CK310VaVoDlg::OnRestartOrClose(uintptr_t wParam, intptr_t) {
  // The last report is on screen for the time the window stays.
  showPendingProgress();
  // Gives the worker time to finish and the server's session to close
  // before the window, and with it the program, goes away.
  platform::Sleep(200);
  if (wParam != 0) startNewClient();
  EndDialog(0);
  return 0;
}

void CK310VaVoDlg::swapExecutables() { selfupdate::swapExecutables(platform::utf16ToUtf8(platform::moduleFileName())); }

void CK310VaVoDlg::startNewClient() {
  // The new client finishes the update by itself; whether it started is not
  // ours to report, as this window is closing. What starts is the file whose
  // signature was just checked, never what took its name since.
  selfupdate::startVerifiedClient(selfupdate::trustedPublisherKey());
}

void CK310VaVoDlg::OnPaint(QPainter& painter) {
  if (!IsIconic() || m_hIcon.isNull()) return;
  // Minimised, the window shows its icon in the middle of its client area.
  const QSize iconSize(32, 32);
  const QSize area = window()->size();
  const int x = (area.width() - iconSize.width() + 1) / 2;
  const int y = (area.height() - iconSize.height() + 1) / 2;
  painter.drawPixmap(x, y, m_hIcon.pixmap(iconSize));
}

int CK310VaVoDlg::show(const platform::Message& message) {
  if (message.stringId) m_lastTold = *message.stringId;
  // Resolved on the GUI thread, where the window pointer is kept. The status
  // box behind the box shows what led to it.
  return platform::callOnGuiThread<int>([&] {
    showPendingProgress();
    return platform::AfxMessageBox(message.kind, message.text, message.cause, window());
  });
}

int CK310VaVoDlg::runAgreementDialog() {
  return platform::callOnGuiThread<int>([this] {
    CAgreeDialog dialog(this);
    return static_cast<int>(dialog.DoModal());
  });
}

int CK310VaVoDlg::runRegistrationDialog(net::HttpRequest* request, int32_t* result) {
  return platform::callOnGuiThread<int>([&] {
    CRegDialog dialog(this);
    dialog.m_request = request;
    dialog.m_result = result;
    return static_cast<int>(dialog.DoModal());
  });
}
