#include "BrowseDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "MessageBoxes.h"

BrowseDialog::BrowseDialog(QWidget* parent, const QString& start_folder)
    : QFileDialog(parent, QStringLiteral("Select file to open"), start_folder) {
  setObjectName(QStringLiteral("BrowseDialog"));
  setOption(QFileDialog::DontUseNativeDialog);
  // A link is returned as itself, not as the file it points to.
  setOption(QFileDialog::DontResolveSymlinks);
  // The filter list shows the names only, as "Wordlist files" and "All Files".
  setOption(QFileDialog::HideNameFilterDetails);
  setAcceptMode(QFileDialog::AcceptOpen);
  setFileMode(QFileDialog::AnyFile);
  setNameFilters({QStringLiteral("Wordlist files (*.txt *.dic *.lst)"), QStringLiteral("All Files (*)")});
  selectNameFilter(nameFilters().constFirst());
  // Qt keeps the folders of earlier dialogs in its own settings; this
  // dialog starts without them so that no earlier choice shows up.
  setHistory({});
  setSidebarUrls(
      {QUrl(QStringLiteral("file:")), QUrl::fromLocalFile(QDir::homePath()), QUrl::fromLocalFile(start_folder)});
  setViewMode(QFileDialog::Detail);
  setDirectory(start_folder);
}

QString BrowseDialog::ChosenPath() const {
  return result() == QDialog::Accepted ? selectedFiles().value(0) : QString();
}

void BrowseDialog::accept() {
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return;
  const QFileInfo chosen(files.constFirst());
  if (!chosen.exists() && !chosen.isSymLink()) {
    const QString name = chosen.fileName();
    // A typed wildcard names no file; the dialog stays open.
    if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'))) return;
    if (!chosen.dir().exists()) {
      MessageRequest warn;
      warn.icon = QMessageBox::Warning;
      warn.title = windowTitle();
      warn.text = QStringLiteral("%1\nThe folder does not exist.\nCheck the name and try again.")
                      .arg(QDir::toNativeSeparators(chosen.path()));
      ShowMessageBox(this, warn);
      return;
    }
    MessageRequest ask;
    ask.icon = QMessageBox::Question;
    ask.title = windowTitle();
    ask.text = QStringLiteral("%1\nThis file does not exist.\nDo you want to create it?").arg(name);
    ask.buttons = QMessageBox::Yes | QMessageBox::No;
    ask.default_button = QMessageBox::Yes;
    // No keeps the dialog open; Yes returns the name and creates nothing.
    if (ShowMessageBox(this, ask) != QMessageBox::Yes) return;
  }
  QFileDialog::accept();
}
