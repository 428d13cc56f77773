// Browsing for a file, method help, Esc and the web page.
#include <QComboBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QUrl>

#include "BrowseDialog.h"
#include "Homepage.h"
#include "MessageBoxes.h"
#include "frmMain.h"

void frmMain::cmdBrowse_Click(int Index) {
  // A new dialog every time, in the program's folder, with no memory of
  // earlier choices.
  BrowseDialog dialog(this, ProgramFolder());
  if (dialog.exec() != QDialog::Accepted) return;
  const QString path = dialog.ChosenPath();
  if (path.isEmpty()) return;
  if (Index == 0)
    txtFileName->setText(path);
  else if (Index == 1)
    txtExtra->setText(path);
}

QString frmMain::fnShowHelp(int intHelpFile) {
  const tarvik::MethodSpec* method = tarvik::FindMethod(intHelpFile);
  return method ? QString::fromLatin1(method->help) : QString();
}

void frmMain::cmdHelp_Click() {
  MessageRequest box;
  box.icon = QMessageBox::Information;
  box.title = QStringLiteral("Help on ") + cmbMethod->currentText();
  box.text = fnShowHelp(SelectedCode());
  ShowMessageBox(this, box);
}

bool frmMain::ConfirmTermination() {
  MessageRequest box;
  box.icon = QMessageBox::Critical;
  box.title = QStringLiteral("Are you sure?");
  box.text = QStringLiteral("Immediate termination sequence detected.\nPlease verify that you wish to terminate.");
  box.buttons = QMessageBox::Yes | QMessageBox::No;
  box.default_button = QMessageBox::Yes;
  box.on_top = true;
  return ShowMessageBox(this, box) == QMessageBox::Yes;
}

// The result is ignored: when nothing can open the page, nothing is said.
void frmMain::Image1_DblClick() { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kHomepage))); }
