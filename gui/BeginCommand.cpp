// The Begin command: the checks before a run, then the run itself between
// disabling and enabling the controls.
#include <QFile>
#include <QLineEdit>

#include "Services.h"
#include "FileChecks.h"
#include "MessageBoxes.h"
#include "frmMain.h"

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

bool ExistsForRun(const QString& path) { return tarvik::FileExistsForRun(EnginePath(path)); }

const char kBothMustExist[] = "Please make sure both files exist!";
const char kSelectValidFiles[] = "Please select valid files!";
const char kNotTheSame[] = "The source and destination files cannot be the same!";
const char kSelectValidFile[] = "Please select a valid file!";

}  // namespace

void frmMain::cmdBegin_Click() {
  if (running_) return;
  const int code = SelectedCode();
  if (!CheckFiles(code)) return;

  EnableControls(false);
  const std::string FileToPrepare = EnginePath(Trimmed(txtFileName));
  const std::string SecondFile = EnginePath(Trimmed(txtExtra));
  running_ = true;
  try {
    tarvik::PrepareFile(WordList, *this, FileToPrepare, SecondFile, static_cast<int16_t>(code));
  } catch (const tarvik::RunAborted&) {
    // Esc or the close button; the operation's files were cleaned up while
    // the abort unwound through it.
    running_ = false;
    Terminate(0);
    return;
  }
  running_ = false;
  if (ended_) return;  // after the "Unrecoverable error" report
  if (abortRequested_) {
    // The window was closed while the runner's last message was open.
    Terminate(0);
    return;
  }
  EnableControls(true);
}

bool frmMain::CheckFiles(int code) {
  const QString main = Trimmed(txtFileName);
  const QString extra = Trimmed(txtExtra);
  switch (code) {
    case tarvik::kLogicalNot: {
      const bool extraExists = ExistsForRun(extra);
      const bool mainExists = ExistsForRun(main);
      if (!extraExists || !mainExists) {
        Refuse(QString::fromLatin1(kBothMustExist));
        return false;
      }
      // The run reads the second file while it rewrites the main one, so
      // one file named twice would lose its words.
      if (tarvik::SameExistingFile(EnginePath(main), EnginePath(extra))) {
        Refuse(QString::fromLatin1(kNotTheSame));
        return false;
      }
      return true;
    }
    case tarvik::kKillDuplicates:
      // The second box names the file to be written; it need not exist.
      if (!ExistsForRun(main) || extra.isEmpty()) {
        Refuse(QString::fromLatin1(kSelectValidFiles));
        return false;
      }
      if (main == extra || tarvik::SameExistingFile(EnginePath(main), EnginePath(extra))) {
        Refuse(QString::fromLatin1(kNotTheSame));
        return false;
      }
      return true;
    default:
      // Join writes the main file from the letter buckets; it need not exist.
      if (code != tarvik::kJoin && !ExistsForRun(main)) {
        Refuse(QString::fromLatin1(kSelectValidFile));
        return false;
      }
      return true;
  }
}

void frmMain::Refuse(const QString& text) {
  MessageRequest box;
  box.icon = QMessageBox::Critical;
  box.title = QStringLiteral("Tarvik");
  box.text = text;
  ShowMessageBox(this, box);
}
