// Browsing, help, Esc, closing and the web page, on real widgets. The runs
// that end the program run in a child process: this same test program,
// started with --abort-child.
#include <QDesktopServices>
#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include "BrowseDialog.h"
#include "Homepage.h"
#include "RunWorker.h"
#include "WindowTest.h"

namespace {

// Shared by the recorded and the real question box tests, so a change of the wording in the
// program needs a change in this one place.
const QString kEscText =
    QStringLiteral("Immediate termination sequence detected.\nPlease verify that you wish to terminate.");

// What the tests saw of the open-file dialog.
struct DialogSeen {
  // Stays false if no dialog came up, so browse() can tell a missing dialog from one with wrong
  // settings.
  bool shown = false;
  QString title;
  QStringList filters;
  QString selected_filter;
  QString folder;
  bool non_native = false;
  bool hides_filter_details = false;
  bool keeps_links = false;
  // The two modes start at values other than those browse() expects (AnyFile and AcceptOpen), so a
  // mode that was not read cannot pass by chance.
  QFileDialog::FileMode fileMode = QFileDialog::Directory;
  QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
  QStringList history;
};

// Copies plain values out of the dialog, because the checks run after the click has returned, when
// the dialog is already closed.
DialogSeen Look(QFileDialog* dialog) {
  DialogSeen seen;
  seen.shown = true;
  seen.title = dialog->windowTitle();
  seen.filters = dialog->nameFilters();
  seen.selected_filter = dialog->selectedNameFilter();
  seen.folder = dialog->directory().absolutePath();
  seen.non_native = dialog->testOption(QFileDialog::DontUseNativeDialog);
  seen.hides_filter_details = dialog->testOption(QFileDialog::HideNameFilterDetails);
  seen.keeps_links = dialog->testOption(QFileDialog::DontResolveSymlinks);
  seen.fileMode = dialog->fileMode();
  seen.acceptMode = dialog->acceptMode();
  seen.history = dialog->history();
  return seen;
}

// Catches the address that the window asks the system to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  UrlCatcher() {
    // The handler is called by the slot's name, so Open must stay a slot that takes one QUrl. Both
    // schemes are caught, whichever of them the home page uses.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
  }
  // QDesktopServices keeps a pointer to this object, so both schemes must be released before it
  // goes away, or a later openUrl would call a dead object.
  ~UrlCatcher() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  }
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened.append(url); }
};

// Logical NOT in `folder`: main.txt is loaded, second.txt streamed and every
// line of it written back to main.txt, with a pump after each line.
// After 200 pump points of the writing stage the run lists the folder (the
// temporary output file is there by then) and then gets an Esc or a close,
// as a user would in the middle of the run; it waits at that pump point
// until the window has handled it.
int RunAbortChild(const QString& mode, const QString& folder) {
  // Counts only the end-the-program question; other boxes are answered but not counted. The parent
  // expects 1 for Esc and 0 for the close button.
  int questions = 0;
  // Answers every box at once, since nobody is there to click in the child: Yes where the box
  // offers it, otherwise Ok.
  SetMessageHandler([&questions](const MessageRequest& request) {
    if (request.title == QLatin1String("Are you sure?")) ++questions;
    return request.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
  });
  frmMain window;
  int pumps = 0;
  RunWorker::SetProbe({[&](const std::string& status) {
                         // The order of the two tests matters: the count goes up only while the
                         // status is "Processing...", so earlier stages do not use up pump points.
                         // Comparing with exactly 200 makes the interruption happen once; point
                         // 201 and later ones return here.
                         if (status != "Processing..." || ++pumps != 200) return;
                         // Printed before the key or the close is sent, so the list shows the
                         // folder while the run is still writing.
                         std::printf("during: %s\n", qPrintable(Entries(folder).join(QLatin1Char(' '))));
                         // The probe runs on the run's thread, while widgets may only be touched
                         // on the window's thread. The blocking connection hands the step over and
                         // holds the run until it is done; called on the window's own thread it
                         // would deadlock.
                         QMetaObject::invokeMethod(
                             &window,
                             [&] {
                               if (mode == QLatin1String("esc"))
                                 QTest::keyClick(window.findChild<QWidget*>(QStringLiteral("txtFileName")),
                                                 Qt::Key_Escape);
                               else
                                 window.close();
                             },
                             Qt::BlockingQueuedConnection);
                       },
                       {}});
  window.show();
  // The run is started from inside the event loop, because a request to quit that comes before
  // exec() has begun is lost and the child would then never end.
  QTimer::singleShot(0, &window, [&window, folder] {
    auto* methods = window.findChild<QComboBox*>(QStringLiteral("cmbMethod"));
    // Looks the method up by its code, so the order of the entries in the list does not matter.
    methods->setCurrentIndex(methods->findData(int(tarvik::kLogicalNot)));
    window.findChild<QLineEdit*>(QStringLiteral("txtFileName"))->setText(folder + QStringLiteral("/main.txt"));
    window.findChild<QLineEdit*>(QStringLiteral("txtExtra"))->setText(folder + QStringLiteral("/second.txt"));
    window.findChild<QPushButton*>(QStringLiteral("cmdBegin"))->click();
  });
  // Returns when the Esc answer or the close ends the program; the value becomes the exit code
  // that the parent compares with 0.
  const int code = QApplication::exec();
  // The label is read after the event loop has ended, so it shows the last status the window ever
  // got. The parent searches for these lines word for word, so their form must match the strings
  // in endingRunInChild().
  std::printf("status: %s\nquestions: %d\nvisible: %d\n",
              qPrintable(window.findChild<QLabel*>(QStringLiteral("lblStatus"))->text()), questions,
              int(window.isVisible()));
  return code;
}

}  // namespace

// Qt Test calls the private slots in the order they are declared and runs a test once for each row
// of the slot with the same name plus _data. Tests that need a window build their own, so no text,
// status or recorded box carries over.
class BrowseHelpExitTest : public QObject {
  Q_OBJECT

 private slots:
  void browse_data();
  void browse();
  void browseAsksBeforeANewFile();
  void allFilesListsFilesWithoutADot();
  void browseStartsInTheProgramFolderEveryTime();
  void help_data();
  void help();
  void helpOutsideTheCodes();
  void escAsksAndNoChangesNothing_data();
  void escAsksAndNoChangesNothing();
  void realEscBox();
  void otherKeysReachTheControl();
  void escNoDuringARun();
  void endingRunInChild_data();
  void endingRunInChild();
  void escYesWhenIdleEnds();
  void closeWhenIdle();
  void doubleClickOpensTheWebPage();
};

// Pairs both Browse buttons with choosing and cancelling, so that each button is shown to fill its
// own box and to leave both alone on cancel.
void BrowseHelpExitTest::browse_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<bool>("choose");
  QTest::newRow("cmdBrowse(0), chosen") << 0 << true;
  QTest::newRow("cmdBrowse(0), cancelled") << 0 << false;
  QTest::newRow("cmdBrowse(1), chosen") << 1 << true;
  QTest::newRow("cmdBrowse(1), cancelled") << 1 << false;
}

// The click does not return until the dialog is closed, so the code that handles the dialog is set
// up first. In the row "cmdBrowse(1), chosen" the first box must still say "first" and the second
// must hold the full path of words.lst; in the cancelled rows both keep their text.
void BrowseHelpExitTest::browse() {
  QFETCH(int, index);
  QFETCH(bool, choose);
  QTemporaryDir dir;
  // The file has to exist: accepting an unknown name brings up a question, and the check at the
  // end that no box was shown would fail.
  WriteBytes(dir.filePath(QStringLiteral("words.lst")), "a\r\n");
  ShownWindow w;
  w.SelectCode(tarvik::kLogicalNot);
  w.FileBox()->setText(QStringLiteral("first"));
  w.ExtraBox()->setText(QStringLiteral("second"));
  // Gives the status a known text, so the check below can show that browsing leaves it alone.
  w.window.ShowStatus("Done!");

  DialogSeen seen;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    // Taken before anything is changed, so it holds the state in which the program opened the
    // dialog.
    seen = Look(dialog);
    if (!choose) {
      dialog->reject();
      return;
    }
    dialog->setDirectory(dir.path());
    dialog->selectFile(QStringLiteral("words.lst"));
    // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
    // through the base class still runs the dialog's own version.
    static_cast<QDialog*>(dialog)->accept();  // what the Open button does
  });
  QTest::mouseClick(w.Child<QPushButton>(index == 0 ? "cmdBrowse(0)" : "cmdBrowse(1)"), Qt::LeftButton);

  QVERIFY(seen.shown);
  QCOMPARE(seen.title, QStringLiteral("Select file to open"));
  QCOMPARE(seen.filters,
           QStringList({QStringLiteral("Wordlist files (*.txt *.dic *.lst)"), QStringLiteral("All Files (*)")}));
  QCOMPARE(seen.selected_filter, QStringLiteral("Wordlist files"));  // shown without its patterns
  QCOMPARE(seen.folder, QDir(QCoreApplication::applicationDirPath()).absolutePath());
  QVERIFY(seen.non_native);
  QVERIFY(seen.hides_filter_details);
  QVERIFY(seen.keeps_links);
  QCOMPARE(seen.fileMode, QFileDialog::AnyFile);
  QCOMPARE(seen.acceptMode, QFileDialog::AcceptOpen);
  // The opening folder is the only entry, so no folder from an earlier dialog is offered.
  QCOMPARE(seen.history, QStringList{seen.folder});

  const QString chosen = QDir(dir.path()).absoluteFilePath(QStringLiteral("words.lst"));
  // Only the box that belongs to the clicked button may change, and only when a file was chosen.
  QCOMPARE(w.FileBox()->text(), choose && index == 0 ? chosen : QStringLiteral("first"));
  QCOMPARE(w.ExtraBox()->text(), choose && index == 1 ? chosen : QStringLiteral("second"));
  QCOMPARE(w.window.SelectedCode(), int(tarvik::kLogicalNot));
  QCOMPARE(w.Status()->text(), QStringLiteral("Done!"));
  QVERIFY(w.recorder.boxes.isEmpty());
}

// What the dialog lists in a folder like /usr/share/dict: "Wordlist files"
// (selected first) the lists with those endings, "All Files" every file,
// names without a dot too.
void BrowseHelpExitTest::allFilesListsFilesWithoutADot() {
  QTemporaryDir dir;
  // One name fits the wordlist endings, one has another ending and two have none, which makes the
  // two filters give clearly different lists.
  for (const char* name : {"words", "american-english", "list.txt", "notes.md"})
    WriteBytes(dir.filePath(QString::fromLatin1(name)), "a\r\n");
  ShownWindow w;
  QStringList wordlist_files, all_files;
  QString selected_first;
  // A failed check in here leaves only this function, not the test. The lists then stay empty or
  // partly filled, and the comparisons after the click report it as well.
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    // Closed however this ends, so that a failure below cannot leave the
    // test waiting on the dialog.
    const std::unique_ptr<QFileDialog, void (*)(QFileDialog*)> closer(dialog, [](QFileDialog* d) { d->reject(); });
    selected_first = dialog->selectedNameFilter();
    dialog->setDirectory(dir.path());
    // This is the object name of the detailed list inside Qt's own dialog. It can be found only
    // because the program does not use the system's native dialog.
    auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    QVERIFY(view);
    // Reads the rows under the folder the view shows, through the view's model, so the result is
    // what passes the current filter and not simply what is on disk.
    auto listed = [view] {
      QStringList names;
      const QModelIndex root = view->rootIndex();
      for (int row = 0; row < view->model()->rowCount(root); ++row)
        names.append(view->model()->index(row, 0, root).data().toString());
      // Sorted so that the comparison does not depend on the order in which the view shows the
      // files.
      names.sort();
      return names;
    };
    // The dialog fills its list in the background, so the check is repeated while events run until
    // only list.txt is left or the time is up.
    QTRY_COMPARE(listed(), QStringList{QStringLiteral("list.txt")});
    wordlist_files = listed();
    // Entry 1 is "All Files (*)"; browse() checks that order.
    dialog->selectNameFilter(dialog->nameFilters().at(1));
    // Waits for all four names before the list is copied, otherwise a half-filled list could be
    // stored.
    QTRY_COMPARE(listed().size(), 4);
    all_files = listed();
  });
  QTest::mouseClick(w.Child<QPushButton>("cmdBrowse(0)"), Qt::LeftButton);
  QCOMPARE(selected_first, QStringLiteral("Wordlist files"));
  QCOMPARE(wordlist_files, QStringList{QStringLiteral("list.txt")});
  QCOMPARE(all_files, (QStringList{QStringLiteral("american-english"), QStringLiteral("list.txt"),
                                   QStringLiteral("notes.md"), QStringLiteral("words")}));
}

// A typed name of a file that does not exist: No keeps the dialog open,
// Yes returns the full path, and no file is made.
void BrowseHelpExitTest::browseAsksBeforeANewFile() {
  QTemporaryDir dir;
  ShownWindow w;
  bool stayed_open = false;
  WhenModal<BrowseDialog>([&](BrowseDialog* dialog) {
    dialog->setDirectory(dir.path());
    dialog->selectFile(QStringLiteral("new.txt"));
    // The answer must be set before accept(), because the question is asked and answered inside
    // that call.
    w.recorder.question_answer = QMessageBox::No;
    dialog->accept();
    // Looks at both the visibility and the result, so a dialog that was hidden or already accepted
    // after No is noticed.
    stayed_open = dialog->isVisible() && dialog->result() != QDialog::Accepted;
    w.recorder.question_answer = QMessageBox::Yes;
    dialog->accept();
  });
  QTest::mouseClick(w.Child<QPushButton>("cmdBrowse(0)"), Qt::LeftButton);

  QVERIFY(stayed_open);
  // One question for each accept(): the first answered No, the second Yes.
  QCOMPARE(w.recorder.boxes.size(), 2);
  for (const MessageRequest& box : w.recorder.boxes) {
    QCOMPARE(box.title, QStringLiteral("Select file to open"));
    // The bare file name stands alone on the first line of the question, without its folder.
    QVERIFY(box.text.startsWith(QStringLiteral("new.txt\n")));
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
  }
  QCOMPARE(w.FileBox()->text(), QDir(dir.path()).absoluteFilePath(QStringLiteral("new.txt")));
  QVERIFY(Entries(dir.path()).isEmpty());
}

// The first round moves to another folder and picks another filter before it accepts. If the
// program remembered either, the second round would open with it and the checks would fail.
void BrowseHelpExitTest::browseStartsInTheProgramFolderEveryTime() {
  QTemporaryDir dir;
  WriteBytes(dir.filePath(QStringLiteral("words.txt")), "a\r\n");
  ShownWindow w;
  QStringList folders, histories;
  for (int call = 0; call < 2; ++call) {
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
      // Read before setDirectory() below, which would replace the opening folder.
      folders.append(dialog->directory().absolutePath());
      // Appends every entry of the history, so two entries in all after two rounds also means that
      // no round added extra folders.
      histories.append(dialog->history());
      QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("Wordlist files"));
      dialog->setDirectory(dir.path());
      dialog->selectNameFilter(QStringLiteral("All Files (*)"));
      dialog->selectFile(QStringLiteral("words.txt"));
      static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(w.Child<QPushButton>("cmdBrowse(0)"), Qt::LeftButton);
  }
  const QString program = QDir(QCoreApplication::applicationDirPath()).absolutePath();
  QCOMPARE(folders, QStringList({program, program}));
  QCOMPARE(histories, QStringList({program, program}));
}

// The texts are compared in full, so a change of wording in the program must be made here too. The
// rows cover codes 0, 3, 4, 5, 7 and 8; for the other codes up to 8, helpOutsideTheCodes() checks
// only that there is some text.
void BrowseHelpExitTest::help_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");
  // The numbers in the text agree with each other: 96.txt to 123.txt is 123 - 96 + 1 = 28 files.
  QTest::newRow("Separate") << 5 << "Help on Separate"
                            << "Separating files takes one big wordlist and separates it in 28 smaller files, based on "
                               "the initial letter of each word. This enables you to sort huge wordlists easily. These "
                               "files are placed in the program's directory, and are named 96.txt to 123.txt. Should "
                               "be used in conjunction with \"Mass sort\" and \"Join\". The new code is optimized and "
                               "does only one pass on the wordlist. It was revised after a conversation of the type: "
                               "\"It can't be done.\" \"Oh really?\" \"Yes, really\" \"Wanna bet on that?\".";
  QTest::newRow("Count Words") << 3 << "Help on Count Words"
                               << "Counting words does exactly that; counts the words in the file and tells you how "
                                  "many they are.";
  QTest::newRow("Kill Duplicates") << 8 << "Help on Kill Duplicates"
                                   << "Kills duplicate words in a SORTED file. If you select \"Convert to lowercase\", "
                                      "the comparison will be case insensitive.";
  QTest::newRow("Unix to Dos")
      << 0 << "Help on Unix to Dos"
      << "Unix to Dos conversion converts a wordlist from unix format (line-feed signifies newline) to DOS format "
         "(carriage return/line-feed signifies newline). Useful if your list cannot be sorted (sorting takes a few "
         "milliseconds and does nothing), and/or if notepad displays words in one line with a strange box character "
         "between them.";
  // The help puts the words to be removed in the first box, the one that
  // the run rewrites.
  QTest::newRow("Logical NOT")
      << 4 << "Help on Logical NOT"
      << "Logical NOTing two wordlists takes one wordlist and removes the words that are common with the other "
         "wordlist. Useful if you want to remove words that you know should not be used. The filename of the "
         "wordlist containing the words to be removed should be entered in the first box; it is rewritten with the "
         "words of the second box's list that it does not contain.";
  QTest::newRow("Mass Sort") << 7 << "Help on Mass Sort"
                             << "Mass sorting sorts the files created by \"Separate\". \"Join\" should be used "
                                "afterwards.";
}

// Checks the text by two routes, the box that the Help button shows and a direct call of
// fnShowHelp(), so the two cannot drift apart.
void BrowseHelpExitTest::help() {
  QFETCH(int, code);
  QFETCH(QString, title);
  QFETCH(QString, text);
  ShownWindow w;
  w.SelectCode(code);
  w.window.ShowStatus("Done!");
  QTest::mouseClick(w.Child<QPushButton>("cmdHelp"), Qt::LeftButton);
  QCOMPARE(w.recorder.boxes.size(), 1);
  const MessageRequest& box = w.recorder.boxes.first();
  QCOMPARE(box.title, title);
  QCOMPARE(box.text, text);
  QCOMPARE(box.icon, QMessageBox::Information);
  // QCOMPARE needs the same type on both sides, so the single button is wrapped as a set of
  // buttons.
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(frmMain::fnShowHelp(code), text);
  QCOMPARE(w.Status()->text(), QStringLiteral("Done!"));
}

void BrowseHelpExitTest::helpOutsideTheCodes() {
  // -1 and 9 lie just outside the valid range 0 to 8, the other two far outside it. A code without
  // a method must give an empty text.
  for (int code : {-1, 9, -32768, 32767}) QVERIFY(frmMain::fnShowHelp(code).isEmpty());
  for (int code = 0; code <= 8; ++code) QVERIFY(!frmMain::fnShowHelp(code).isEmpty());
}

// Esc must be noticed whichever kind of control has the focus and whichever modifier keys are
// held, so the rows vary both.
void BrowseHelpExitTest::escAsksAndNoChangesNothing_data() {
  QTest::addColumn<QString>("focus");
  QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
  QTest::newRow("file box") << "txtFileName" << Qt::KeyboardModifiers();
  // The value must have exactly the type of the column, so a single modifier is wrapped in
  // Qt::KeyboardModifiers.
  QTest::newRow("file box, Shift") << "txtFileName" << Qt::KeyboardModifiers(Qt::ShiftModifier);
  QTest::newRow("method list, Ctrl+Alt")
      << "cmbMethod" << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier);
  QTest::newRow("check box") << "chkLowercase" << Qt::KeyboardModifiers();
  QTest::newRow("Begin") << "cmdBegin" << Qt::KeyboardModifiers();
}

// Does not set question_answer, so it relies on the recorder's starting answer being one that
// keeps the program running.
void BrowseHelpExitTest::escAsksAndNoChangesNothing() {
  QFETCH(QString, focus);
  QFETCH(Qt::KeyboardModifiers, modifiers);
  ShownWindow w;
  w.FileBox()->setText(QStringLiteral("words.txt"));
  // A status and a file name are put in place first, so the last two checks can show that refusing
  // to end leaves them as they were.
  w.window.ShowStatus("Done! 7 words in file.");
  QTest::keyClick(w.window.findChild<QWidget*>(focus), Qt::Key_Escape, modifiers);
  QCOMPARE(w.recorder.boxes.size(), 1);
  const MessageRequest& box = w.recorder.boxes.first();
  QCOMPARE(box.text, kEscText);
  QCOMPARE(box.title, QStringLiteral("Are you sure?"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
  QCOMPARE(box.default_button, QMessageBox::Yes);
  QVERIFY(box.on_top);
  // -1 means that no end was asked for; escYesWhenIdleEnds() shows the other case, where the value
  // is 0.
  QCOMPARE(w.ended_with, -1);
  QVERIFY(w.window.isVisible());
  QCOMPARE(w.Status()->text(), QStringLiteral("Done! 7 words in file."));
  QCOMPARE(w.FileBox()->text(), QStringLiteral("words.txt"));
}

// The real question box: stop icon, Yes and No with Yes the default, above
// every other window; No leaves the window as it was.
void BrowseHelpExitTest::realEscBox() {
  ShownWindow w;
  // Takes away the handler that feeds the recorder, so a real QMessageBox comes up for WhenModal
  // to find.
  SetMessageHandler({});
  QString text, title;
  // The starting values differ from the expected ones, so the checks fail if no box ever appeared.
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
  bool on_top = false;
  WhenModal<QMessageBox>([&](QMessageBox* box) {
    text = box->text();
    title = box->windowTitle();
    icon = box->icon();
    buttons = box->standardButtons();
    // defaultButton() gives the button widget; standardButton() turns it back into a value that
    // can be compared.
    default_button = box->standardButton(box->defaultButton());
    on_top = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    // Comes last, because the click closes the box and everything else has to be read before that.
    box->button(QMessageBox::No)->click();
  });
  QTest::keyClick(w.FileBox(), Qt::Key_Escape);
  QCOMPARE(text, kEscText);
  QCOMPARE(title, QStringLiteral("Are you sure?"));
  QCOMPARE(icon, QMessageBox::Critical);
  QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
  QCOMPARE(default_button, QMessageBox::Yes);
  QVERIFY(on_top);
  QCOMPARE(w.ended_with, -1);
  QVERIFY(w.window.isVisible());
}

// The window looks at key presses to catch Esc and must pass the rest on. Typing nine characters
// and one Backspace leaves "words.tx", and one Space ticks the box.
void BrowseHelpExitTest::otherKeysReachTheControl() {
  ShownWindow w;
  QTest::keyClicks(w.FileBox(), QStringLiteral("words.txt"));
  QTest::keyClick(w.FileBox(), Qt::Key_Backspace);
  QCOMPARE(w.FileBox()->text(), QStringLiteral("words.tx"));
  QTest::keyClick(w.Lowercase(), Qt::Key_Space);
  QVERIFY(w.Lowercase()->isChecked());
  QVERIFY(w.recorder.boxes.isEmpty());
}

// Esc arrives while Sort runs; No lets the run finish.
void BrowseHelpExitTest::escNoDuringARun() {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("words.txt"));
  WriteBytes(file, "pear\r\napple\r\nfig\r\n");
  ShownWindow w;
  w.SelectCode(tarvik::kSort);
  w.FileBox()->setText(file);
  QString status_when_asked;
  bool running_when_asked = false;
  // Called while the question is being asked, so it catches the status and the disabled Begin
  // button as they are in the middle of the run.
  w.recorder.on_box = [&](const MessageRequest&) {
    status_when_asked = w.Status()->text();
    running_when_asked = !w.Begin()->isEnabled();
  };
  // The key comes as the run's first status reaches the window.
  w.window.on_status = [&](const std::string& text) {
    // Tied to one status text, so the key is sent at that point of the run and not at each later
    // status.
    if (text == "Reading file into memory...") QTest::keyClick(w.FileBox(), Qt::Key_Escape);
  };
  w.ClickBegin();

  // One box in all: the question came once, and the finished run added no message of its own.
  QCOMPARE(w.recorder.boxes.size(), 1);
  QCOMPARE(w.recorder.boxes.first().text, kEscText);
  QVERIFY(running_when_asked);
  QCOMPARE(status_when_asked, QStringLiteral("Reading file into memory..."));
  // The sorted content shows that the run went on to its end after No and was not just left
  // standing.
  QCOMPARE(ReadBytes(file), QByteArray("apple\r\nfig\r\npear\r\n"));
  QCOMPARE(w.Status()->text(), QStringLiteral("Done!"));
  QCOMPARE(w.ended_with, -1);
  QVERIFY(w.Begin()->isEnabled());
}

// RunAbortChild() compares the mode with "esc" and takes anything else as a close, so a misspelt
// "esc" would silently test the close button.
void BrowseHelpExitTest::endingRunInChild_data() {
  QTest::addColumn<QString>("mode");
  QTest::newRow("Esc, then Yes") << "esc";
  QTest::newRow("close button") << "close";
}

// The program ends in the middle of Logical NOT's writing: the process
// exits, no further step runs, both files are as before and the temporary
// output file is gone.
void BrowseHelpExitTest::endingRunInChild() {
  QFETCH(QString, mode);
  QTemporaryDir dir;
  const QByteArray main = "apple\r\nbanana\r\ncherry\r\n";
  QByteArray second;
  // None of word0 to word999 is in main.txt, so all 1000 lines are to be written. With a pump
  // after each line, the interruption at point 200 comes with most of the writing still to do.
  for (int i = 0; i < 1000; ++i) second += "word" + QByteArray::number(i) + "\r\n";
  WriteBytes(dir.filePath(QStringLiteral("main.txt")), main);
  WriteBytes(dir.filePath(QStringLiteral("second.txt")), second);

  QProcess child;
  // The child's error output goes straight to this program's own, so warnings do not mix with the
  // report lines read below.
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Starts this same program with three arguments; with the program name that makes the four that
  // main() looks for.
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--abort-child"), mode, dir.path()});
  // -1 means no time limit, so a slow machine does not make the test fail.
  QVERIFY(child.waitForStarted(-1));
  QVERIFY(child.waitForFinished(-1));
  const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());

  // A crash would also end the process, so the kind of exit is checked as well as the code.
  QCOMPARE(child.exitStatus(), QProcess::NormalExit);
  QCOMPARE(child.exitCode(), 0);
  // The new output file had no name in the middle of the run (or only a
  // short hidden one, where the file system has no unnamed files) ...
  const QStringList lines = out.split(QLatin1Char('\n'));
  // value() gives an empty string if the line is missing, so the checks below then fail with the
  // child's output.
  const QString during = lines.value(0);
  QVERIFY2(during.startsWith(QStringLiteral("during: ")), qPrintable(out));
  // The space before main.txt also matches the one after "during:", so "during: main.txt
  // second.txt" passes, and so does a line with a hidden name in front of main.txt.
  QVERIFY2(during.endsWith(QStringLiteral(" main.txt second.txt")), qPrintable(out));
  // The list is searched for whole lines. A run that had gone on to its end would have left
  // another status.
  QVERIFY2(lines.contains(QStringLiteral("status: Processing...")), qPrintable(out));
  QVERIFY2(lines.contains(QStringLiteral("visible: 0")), qPrintable(out));
  // Esc asks once before it ends the program, the close button ends it without asking.
  QVERIFY2(lines.contains(mode == QLatin1String("esc") ? QStringLiteral("questions: 1") : QStringLiteral("questions: 0")),
           qPrintable(out));
  // ... and is gone now; the files are as they were.
  QCOMPARE(Entries(dir.path()), QStringList({QStringLiteral("main.txt"), QStringLiteral("second.txt")}));
  QCOMPARE(ReadBytes(dir.filePath(QStringLiteral("main.txt"))), main);
  QCOMPARE(ReadBytes(dir.filePath(QStringLiteral("second.txt"))), second);
}

// The counterpart of escAsksAndNoChangesNothing(): the same key, answered Yes, asks for an end
// with code 0 and takes the window off the screen. The request is recorded in ended_with, so the
// test program itself goes on.
void BrowseHelpExitTest::escYesWhenIdleEnds() {
  ShownWindow w;
  w.recorder.question_answer = QMessageBox::Yes;
  QTest::keyClick(w.FileBox(), Qt::Key_Escape);
  QCOMPARE(w.recorder.boxes.size(), 1);
  QCOMPARE(w.ended_with, 0);
  QVERIFY(!w.window.isVisible());
}

void BrowseHelpExitTest::closeWhenIdle() {
  ShownWindow w;
  // close() returns true only if the window accepted the close; no question may hold it back.
  QVERIFY(w.window.close());
  QVERIFY(!w.window.isVisible());
  QCOMPARE(w.ended_with, -1);  // the application ends as its last window closes
  QVERIFY(w.recorder.boxes.isEmpty());
}

void BrowseHelpExitTest::doubleClickOpensTheWebPage() {
  // Must be in place before the double click, or the system would open a real browser.
  UrlCatcher catcher;
  ShownWindow w;
  QWidget* picture = w.Child<QWidget>("Image1");
  QTest::mouseClick(picture, Qt::LeftButton);
  QVERIFY(catcher.opened.isEmpty());
  QTest::mouseDClick(picture, Qt::LeftButton);
  // One double click gives exactly one address; the single click before it gave none.
  QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QString::fromUtf8(kHomepage))});
  QVERIFY(w.recorder.boxes.isEmpty());
  // Also during a run, when the picture keeps its double click.
  w.window.EnableControls(false);
  QTest::mouseDClick(picture, Qt::LeftButton);
  // The count goes from 1 to 2, so the picture still reacts once while the controls are disabled.
  QCOMPARE(catcher.opened.size(), 2);
}

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // Tested before qExec(), which would take --abort-child for one of its own options and reject
  // it. The four arguments are the program, the flag, the mode and the folder. Both ways need the
  // QApplication made above.
  if (argc == 4 && QByteArray(argv[1]) == "--abort-child")
    return RunAbortChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  BrowseHelpExitTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_browse_help_exit.moc"
