// The Begin command: the checks before a run, then the run itself between
// disabling and enabling the controls.
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>

#include "MessageBoxes.h"
#include "RunWorker.h"
#include "frmMain.h"
#include "tarvik/BucketFolder.h"
#include "tarvik/FileChecks.h"
#include "tarvik/Services.h"

namespace {

// Only the space character is trimmed; tabs and other white space stay.
QString Trimmed(const QLineEdit* box) {
  const QString text = box->text();
  qsizetype first = 0, last = text.size();
  while (first < last && text[first] == QLatin1Char(' ')) ++first;
  while (last > first && text[last - 1] == QLatin1Char(' ')) --last;
  return text.mid(first, last - first);
}

// Paths go to the engine in the file system's own encoding.
std::string EnginePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

void frmMain::cmdBegin_Click() {
  if (running_) return;
  const int code = SelectedCode();
  if (!CheckFiles(code)) return;

  EnableControls(false);
  const std::string FileToPrepare = EnginePath(Trimmed(txtFileName));
  const std::string SecondFile = EnginePath(Trimmed(txtExtra));
  // Separate writes the buckets; the user's folder for them may not exist yet.
  if (tarvik::FindMethod(code)->makes_bucket_folder) tarvik::CreateFolders(BucketFolder());
  running_ = true;
  prgStatus->setValue(0);
  prgStatus->show();
  const tarvik::RunOptions options = Options();
  worker_ = new RunWorker(*this, word_list_, options, FileToPrepare, SecondFile, code, this);
  connect(worker_, &RunWorker::Finished, this, &frmMain::RunFinished);
  if (worker_->Start()) return;

  // No thread could be had: the run goes on the window's thread, which
  // then handles its events at the run's pump points only.
  delete worker_;
  worker_ = nullptr;
  bool stopped = false;
  try {
    tarvik::PrepareFile(word_list_, *this, options, FileToPrepare, SecondFile, code);
  } catch (const tarvik::RunAborted&) {
    // Esc or the close button; the operation's files were cleaned up while
    // the abort unwound through it.
    stopped = true;
  }
  RunFinished(stopped);
}

void frmMain::RunFinished(bool stopped) {
  delete worker_;  // its thread has ended, or is about to
  worker_ = nullptr;
  running_ = false;
  prgStatus->hide();
  if (ended_) return;  // after the "Unrecoverable error" report
  if (stopped || abort_requested_) {
    // Esc or the close button during the run; or the window was closed
    // while the runner's last message was open.
    Terminate(0);
    return;
  }
  EnableControls(true);
}

bool frmMain::CheckFiles(int code) {
  const char* refusal = tarvik::RefusalBeforeRun(code, EnginePath(Trimmed(txtFileName)), EnginePath(Trimmed(txtExtra)));
  if (!refusal) return true;
  Refuse(QString::fromLatin1(refusal));
  return false;
}

void frmMain::Refuse(const QString& text) {
  MessageRequest box;
  box.icon = QMessageBox::Critical;
  box.title = QStringLiteral("Tarvik");
  box.text = text;
  ShowMessageBox(this, box);
}
