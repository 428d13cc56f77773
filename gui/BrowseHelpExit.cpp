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
  static const char* const kHelp[9] = {
      // 0 Unix to Dos
      "Unix to Dos conversion converts a wordlist from unix format (line-feed signifies newline) to DOS format "
      "(carriage return/line-feed signifies newline). Useful if your list cannot be sorted (sorting takes a few "
      "milliseconds and does nothing), and/or if notepad displays words in one line with a strange box character "
      "between them.",
      // 1 Sort
      "Sorting sorts the wordlist file using Hoare's Quicksort, the fastest sorting algorithm known today. You also "
      "have the option of killing duplicates and converting all the words to lowercase.",
      // 2 Randomize
      "Randomizing takes a sorted (or not) wordlist and randomizes the order of the words. You might need it "
      "sometime.",
      // 3 Count Words
      "Counting words does exactly that; counts the words in the file and tells you how many they are.",
      // 4 Logical NOT
      "Logical NOTing two wordlists takes one wordlist and removes the words that are common with the other "
      "wordlist. Useful if you want to remove words that you know should not be used. The filename of the wordlist "
      "containing the words to be removed should be entered in the first box; it is rewritten with the words of the "
      "second box's list that it does not contain.",
      // 5 Separate
      "Separating files takes one big wordlist and separates it in 28 smaller files, based on the initial letter of "
      "each word. This enables you to sort huge wordlists easily. These files are placed in the program's directory, "
      "and are named 96.txt to 123.txt. Should be used in conjunction with \"Mass sort\" and \"Join\". The new code "
      "is optimized and does only one pass on the wordlist. It was revised after a conversation of the type: \"It "
      "can't be done.\" \"Oh really?\" \"Yes, really\" \"Wanna bet on that?\".",
      // 6 Join
      "Joining files takes the files produced by \"Separate\" and concatenates them into one file again.",
      // 7 Mass Sort
      "Mass sorting sorts the files created by \"Separate\". \"Join\" should be used afterwards.",
      // 8 Kill Duplicates
      "Kills duplicate words in a SORTED file. If you select \"Convert to lowercase\", the comparison will be case "
      "insensitive.",
  };
  if (intHelpFile < 0 || intHelpFile > 8) return QString();
  return QString::fromLatin1(kHelp[intHelpFile]);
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
