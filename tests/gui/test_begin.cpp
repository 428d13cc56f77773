// The Begin command on real files: every refusal, whole runs through the
// window, a file that goes missing and a failure that ends the program.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "WindowTest.h"

namespace {

const QString kBothMustExist = QStringLiteral("Please make sure both files exist!");
const QString kSelectValidFiles = QStringLiteral("Please select valid files!");
const QString kNotTheSame = QStringLiteral("The source and destination files cannot be the same!");
const QString kSelectValidFile = QStringLiteral("Please select a valid file!");

// Runs each test in a fresh folder that is also the current folder, so
// relative names are looked up there.
class InFolder {
 public:
  InFolder() : previous_(QDir::currentPath()) {
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
  }
  // This body runs before the members are destroyed, so the process has left the folder by the
  // time dir_ removes it.
  ~InFolder() { QDir::setCurrent(previous_); }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  QString Root() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QString previous_;
};

}  // namespace

// Qt Test runs each slot as a test of its own. A slot whose name ends in _data fills the table for
// the slot it is named after, which then runs once for each row.
class BeginTest : public QObject {
  Q_OBJECT

 private slots:
  void refusals_data();
  void refusals();
  void realRefusalBox();
  void enterPressesBegin();
  void runs_data();
  void runs();
  void missingFileDuringRun();
  void failureEndsTheProgram();
  void joinWithAnEmptyMainBox();
};

// {main}, {extra} and {root} in the texts stand for the prepared files and
// the folder; words.txt and other.txt exist, folder is a folder and
// link.txt is a link to words.txt.
void BeginTest::refusals_data() {
  // The names and types here must match the QFETCH lines in refusals(), and each row must stream
  // its values in this order.
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("main");
  QTest::addColumn<QString>("extra");
  QTest::addColumn<QString>("message");
  QTest::newRow("NOT: second missing") << 4 << "words.txt" << "missing.txt" << kBothMustExist;
  QTest::newRow("NOT: main missing") << 4 << "missing.txt" << "other.txt" << kBothMustExist;
  QTest::newRow("NOT: second empty") << 4 << "words.txt" << "" << kBothMustExist;
  QTest::newRow("NOT: second a folder") << 4 << "words.txt" << "folder" << kBothMustExist;
  QTest::newRow("NOT: same text") << 4 << "words.txt" << "words.txt" << kNotTheSame;
  // The folder named in the path exists, so ./folder/../words.txt leads back to words.txt. Files
  // are compared by where the names lead, not by their text; the absolute name and the link below
  // test the same rule.
  QTest::newRow("NOT: other spelling") << 4 << "words.txt" << "./folder/../words.txt" << kNotTheSame;
  QTest::newRow("NOT: absolute and relative") << 4 << "{root}/words.txt" << "words.txt" << kNotTheSame;
  QTest::newRow("NOT: a link") << 4 << "link.txt" << "words.txt" << kNotTheSame;
  // For code 8 the second box names the file to write, so it may be missing but not blank. In the
  // next rows out.txt does not exist either, yet the refusal comes from the main box.
  QTest::newRow("KD: second empty") << 8 << "words.txt" << "" << kSelectValidFiles;
  QTest::newRow("KD: second only spaces") << 8 << "words.txt" << "   " << kSelectValidFiles;
  QTest::newRow("KD: main missing") << 8 << "missing.txt" << "out.txt" << kSelectValidFiles;
  QTest::newRow("KD: main a folder") << 8 << "folder" << "out.txt" << kSelectValidFiles;
  QTest::newRow("KD: same text") << 8 << "words.txt" << "words.txt" << kNotTheSame;
  // Spaces are cut from both ends before the names are compared: both texts come down to
  // words.txt.
  QTest::newRow("KD: same after trimming") << 8 << " words.txt  " << "words.txt " << kNotTheSame;
  QTest::newRow("KD: other spelling") << 8 << "words.txt" << "folder/../words.txt" << kNotTheSame;
  QTest::newRow("KD: a link") << 8 << "words.txt" << "link.txt" << kNotTheSame;
  QTest::newRow("Sort: missing") << 1 << "missing.txt" << "" << kSelectValidFile;
  QTest::newRow("Sort: a folder") << 1 << "folder" << "" << kSelectValidFile;
  QTest::newRow("Sort: ends in a separator") << 1 << "folder/" << "" << kSelectValidFile;
  // The second box names a file that exists, which shows that it does not make up for an empty
  // main box.
  QTest::newRow("Sort: empty") << 1 << "" << "words.txt" << kSelectValidFile;
  // Only spaces are trimmed. The tab stays part of the name, and no file has that name.
  QTest::newRow("Sort: a tab is no space") << 1 << "words.txt\t" << "" << kSelectValidFile;
  // refusals() does create .hidden.txt, so this row shows that the lookup passes over hidden
  // files, not that the file is missing.
  QTest::newRow("Unix to Dos: hidden") << 0 << ".hidden.txt" << "" << kSelectValidFile;
  // A pattern is refused only when nothing matches it. missingFileDuringRun() uses *.txt, which
  // matches and gets past this check.
  QTest::newRow("Randomize: no match") << 2 << "*.dic" << "" << kSelectValidFile;
  QTest::newRow("Count Words: missing") << 3 << "missing.txt" << "" << kSelectValidFile;
  QTest::newRow("Separate: missing") << 5 << "missing.txt" << "words.txt" << kSelectValidFile;
  QTest::newRow("Mass Sort: missing") << 7 << "{root}/missing.txt" << "" << kSelectValidFile;
}

void BeginTest::refusals() {
  QFETCH(int, code);
  QFETCH(QString, main);
  QFETCH(QString, extra);
  QFETCH(QString, message);
  InFolder folder;
  WriteBytes(folder.Path("words.txt"), "b\r\na\r\n");
  WriteBytes(folder.Path("other.txt"), "a\r\n");
  WriteBytes(folder.Path(".hidden.txt"), "a\r\n");
  QVERIFY(QDir(folder.Root()).mkdir(QStringLiteral("folder")));
  // The link stores the bare name words.txt, which is resolved from the link's own folder.
  QVERIFY(QFile::link(QStringLiteral("words.txt"), folder.Path("link.txt")));
  // Taken once all the files are in place, so the comparison at the end finds any name that was
  // added or removed. Contents are compared separately.
  const QStringList before = Entries(folder.Root());

  ShownWindow w;
  w.SelectCode(code);
  // The temporary folder's path is not known when the table is filled, so the rows carry a {root}
  // mark that is replaced here.
  main.replace(QStringLiteral("{root}"), folder.Root());
  extra.replace(QStringLiteral("{root}"), folder.Root());
  w.FileBox()->setText(main);
  w.ExtraBox()->setText(extra);
  // A marker text: a run that had started would replace it with its own status, so finding it
  // unchanged below shows that none did.
  w.window.ShowStatus("Done!");
  QTest::mouseClick(w.Begin(), Qt::LeftButton);

  QCOMPARE(w.recorder.boxes.size(), 1);
  const MessageRequest& box = w.recorder.boxes.first();
  QCOMPARE(box.text, message);
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.title, QStringLiteral("Tarvik"));
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  // Nothing ran and nothing changed.
  QCOMPARE(w.Status()->text(), QStringLiteral("Done!"));
  // The boxes must keep what was typed, outer spaces included: trimming is for the check only and
  // is not written back.
  QCOMPARE(w.FileBox()->text(), main);
  QCOMPARE(w.ExtraBox()->text(), extra);
  QVERIFY(w.Begin()->isEnabled());
  QVERIFY(w.Methods()->isEnabled());
  QCOMPARE(Entries(folder.Root()), before);
  QCOMPARE(ReadBytes(folder.Path("words.txt")), QByteArray("b\r\na\r\n"));
  QCOMPARE(ReadBytes(folder.Path("other.txt")), QByteArray("a\r\n"));
  QCOMPARE(w.ended_with, -1);
}

// The same refusal in a real message box, answered with its OK button.
void BeginTest::realRefusalBox() {
  InFolder folder;
  ShownWindow w;
  // This must come after ShownWindow is built, because its recorder installs a handler that would
  // answer the box before a real one was shown.
  SetMessageHandler({});  // real boxes from here on
  w.SelectCode(tarvik::kSort);
  w.FileBox()->setText(QStringLiteral("missing.txt"));
  QString text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  Qt::WindowModality modality = Qt::NonModal;
  // Armed before the click, because the click does not return while the box is open. The timer
  // fires inside the box's own event loop, and the locals captured by reference are still alive
  // then.
  WhenModal<QMessageBox>([&](QMessageBox* box) {
    text = box->text();
    title = box->windowTitle();
    icon = box->icon();
    buttons = box->standardButtons();
    modality = box->windowModality();
    // Pressing OK closes the box, so everything to be checked is copied out of it first.
    box->button(QMessageBox::Ok)->click();
  });
  QTest::mouseClick(w.Begin(), Qt::LeftButton);
  QCOMPARE(text, kSelectValidFile);
  QCOMPARE(title, QStringLiteral("Tarvik"));
  QCOMPARE(icon, QMessageBox::Critical);
  QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(modality, Qt::ApplicationModal);
  QCOMPARE(w.Status()->text(), QStringLiteral("Tarvik Ready!"));
}

// Begin is the default button: Enter in a text box presses it.
void BeginTest::enterPressesBegin() {
  InFolder folder;
  ShownWindow w;
  w.SelectCode(tarvik::kCountWords);
  WriteBytes(folder.Path("words.txt"), "a\r\nb\r\nc\r\n");
  w.FileBox()->setText(QStringLiteral("words.txt"));
  QTest::keyClick(w.FileBox(), Qt::Key_Return);
  w.WaitForRun();
  QCOMPARE(w.Status()->text(), QStringLiteral("Done! 3 words in file."));
  // Not while Begin is disabled.
  w.window.EnableControls(false);
  w.window.ShowStatus("Sorting...");
  // The main file box is not among the controls in kRunDisabled, so it can still take the key
  // while Begin is disabled. This is the keypad's Enter; the first half used Return.
  QTest::keyClick(w.FileBox(), Qt::Key_Enter);
  QCOMPARE(w.Status()->text(), QStringLiteral("Sorting..."));
  QVERIFY(w.recorder.boxes.isEmpty());
}

// Whole runs through the window. main.txt holds `input`; the boxes are
// `main` and `extra`; afterwards `file` holds `output`.
void BeginTest::runs_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<bool>("uniq");
  QTest::addColumn<bool>("lower");
  QTest::addColumn<QString>("main");
  QTest::addColumn<QString>("extra");
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QByteArray>("output");
  QTest::addColumn<QString>("status");
  const QByteArray words = "cherry\r\nApple\r\nbanana\r\napple\r\nbanana\r\n";
  // Duplicates are dropped before the case is folded. The two banana lines become one, but Apple
  // and apple still differ at that point, so both stay and come out as apple twice.
  QTest::newRow("Sort, both ticked, spaces around the name")
      << 1 << true << true << "  main.txt " << "" << words << "main.txt"
      << QByteArray("apple\r\napple\r\nbanana\r\ncherry\r\n") << "Done!";
  QTest::newRow("Sort, nothing ticked") << 1 << false << false << "main.txt" << "ignored.txt" << words << "main.txt"
                                        << QByteArray("Apple\r\napple\r\nbanana\r\nbanana\r\ncherry\r\n") << "Done!";
  // Counting leaves the file as it was, so the expected output is the input itself.
  QTest::newRow("Count Words") << 3 << false << false << "main.txt" << "" << words << "main.txt" << words
                               << "Done! 5 words in file.";
  // The last line has no LF, yet it gets a CR LF like the others: a, LF, b becomes two full lines.
  QTest::newRow("Unix to Dos") << 0 << false << false << "main.txt" << "" << QByteArray("a\nb") << "main.txt"
                               << QByteArray("a\r\nb\r\n") << "Done!";
  QTest::newRow("Unix to Dos, a file already in CR LF")
      << 0 << false << false << "main.txt" << "" << QByteArray("a\r\nb\r\n") << "main.txt"
      << QByteArray("a\r\nb\r\n") << "Done!";
  QTest::newRow("Unix to Dos, a last LF") << 0 << false << false << "main.txt" << "" << QByteArray("a\nb\n")
                                          << "main.txt" << QByteArray("a\r\nb\r\n") << "Done!";
  // Here the case is folded before lines are compared, unlike in Sort: a and A count as the same
  // line, so a, A, b, b gives a, b.
  QTest::newRow("Kill Duplicates, to a new file")
      << 8 << false << true << "main.txt" << "out.txt" << QByteArray("a\r\nA\r\nb\r\nb\r\n") << "out.txt"
      << QByteArray("a\r\nb\r\n") << "Done!";
  // main.txt is replaced by the lines of second.txt that it does not hold. Banana goes although
  // main.txt has banana and lowercase is off, so case is ignored in the comparison, while Date
  // keeps its capital. cherry is not in second.txt and has no effect.
  QTest::newRow("Logical NOT") << 4 << false << false << "main.txt" << "second.txt"
                               << QByteArray("apple\r\nbanana\r\ncherry\r\n") << "main.txt"
                               << QByteArray("Date\r\nfig\r\n") << "Done!";
  // The first file in no order, or sorted with capitals first.
  QTest::newRow("Logical NOT, first file unsorted")
      << 4 << false << false << "main.txt" << "second.txt" << QByteArray("fig\r\napple\r\nbanana\r\n")
      << "main.txt" << QByteArray("Date\r\n") << "Done!";
  QTest::newRow("Logical NOT, first file sorted with capitals first")
      << 4 << false << true << "main.txt" << "second.txt" << QByteArray("Banana\r\nDATE\r\napple\r\n")
      << "main.txt" << QByteArray("fig\r\n") << "Done!";
}

void BeginTest::runs() {
  QFETCH(int, code);
  QFETCH(bool, uniq);
  QFETCH(bool, lower);
  QFETCH(QString, main);
  QFETCH(QString, extra);
  QFETCH(QByteArray, input);
  QFETCH(QString, file);
  QFETCH(QByteArray, output);
  QFETCH(QString, status);
  InFolder folder;
  WriteBytes(folder.Path("main.txt"), input);
  // Written for every row, even where the method does not use it, so the folder listing checked at
  // the end can expect it each time.
  WriteBytes(folder.Path("second.txt"), "Banana\r\nDate\r\napple\r\nfig\r\n");

  ShownWindow w;
  w.Uniqfolds()->setChecked(uniq);
  w.Lowercase()->setChecked(lower);
  w.SelectCode(code);
  w.FileBox()->setText(main);
  w.ExtraBox()->setText(extra);
  w.ClickBegin();

  QVERIFY(w.recorder.boxes.isEmpty());
  QCOMPARE(ReadBytes(folder.Path(file)), output);
  QCOMPARE(w.Status()->text(), status);
  QCOMPARE(w.ended_with, -1);
  QVERIFY(w.window.isVisible());
  // Idle again, with "Kill duplicates" left disabled after Kill Duplicates.
  for (const char* name : kRunDisabled) {
    // True for every control except chkUniqfolds after Kill Duplicates. The QByteArray makes this
    // a comparison of text; two plain char pointers would be compared by address.
    const bool expected = QByteArray(name) != "chkUniqfolds" || code != tarvik::kKillDuplicates;
    QVERIFY2(w.Child<QWidget>(name)->isEnabled() == expected, name);
  }
  QCOMPARE(w.Uniqfolds()->isChecked(), uniq);
  // No temporary file stays behind.
  QStringList expected_entries = {QStringLiteral("main.txt"), QStringLiteral("second.txt")};
  if (file == QLatin1String("out.txt")) expected_entries.append(QStringLiteral("out.txt"));
  // Entries() returns names in order, and the appended name comes last: main, second, out must
  // become main, out, second.
  expected_entries.sort();
  QCOMPARE(Entries(folder.Root()), expected_entries);
}

// A wildcard passes Begin's lookup, but the runner opens the name as it
// stands, and no such file exists: the run ends with its message and the
// window goes on.
void BeginTest::missingFileDuringRun() {
  InFolder folder;
  WriteBytes(folder.Path("words.txt"), "b\r\na\r\n");
  ShownWindow w;
  w.SelectCode(tarvik::kSort);
  w.FileBox()->setText(QStringLiteral("*.txt"));
  QString status_during_message;
  // on_box runs before the box is answered, so this catches the status while the message is up.
  // The same text is expected after the run: a failed run does not reset it.
  w.recorder.on_box = [&](const MessageRequest&) { status_during_message = w.Status()->text(); };
  w.ClickBegin();

  QCOMPARE(w.recorder.boxes.size(), 1);
  const MessageRequest& box = w.recorder.boxes.first();
  QCOMPARE(box.text, QStringLiteral("The file you specified does not exist."));
  QCOMPARE(box.title, QStringLiteral("Tarvik"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(status_during_message, QStringLiteral("Reading file into memory..."));
  QCOMPARE(w.Status()->text(), QStringLiteral("Reading file into memory..."));
  for (const char* name : kRunDisabled) QVERIFY2(w.Child<QWidget>(name)->isEnabled(), name);
  QCOMPARE(w.ended_with, -1);
  QCOMPARE(ReadBytes(folder.Path("words.txt")), QByteArray("b\r\na\r\n"));
  QCOMPARE(Entries(folder.Root()), QStringList{QStringLiteral("words.txt")});
}

// Kill Duplicates into a folder that does not exist: the general report,
// then the program ends and the window is not made idle again.
void BeginTest::failureEndsTheProgram() {
  InFolder folder;
  WriteBytes(folder.Path("words.txt"), "a\r\n");
  ShownWindow w;
  w.SelectCode(tarvik::kKillDuplicates);
  w.FileBox()->setText(QStringLiteral("words.txt"));
  // Begin asks only that this box is not blank and names another file, so the missing folder is
  // not noticed until the run tries to write there.
  w.ExtraBox()->setText(QStringLiteral("no-such-folder/out.txt"));
  w.ClickBegin();

  QCOMPARE(w.recorder.boxes.size(), 1);
  const MessageRequest& box = w.recorder.boxes.first();
  QCOMPARE(box.title, QStringLiteral("Unrecoverable error"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QVERIFY2(box.text.startsWith(QStringLiteral("Error number ")), qPrintable(box.text));
  // Only the fixed parts of the message are compared, leaving the number and description open. The
  // spelling is part of the text, so a change in the window's message must be made here too.
  QVERIFY2(box.text.contains(QStringLiteral(" occured.\nError description is: ")), qPrintable(box.text));
  // ShownWindow stores the exit code instead of ending the process, which is why the test can go
  // on and look at the window afterwards.
  QCOMPARE(w.ended_with, 1);
  QVERIFY(!w.window.isVisible());
  QVERIFY(!w.Begin()->isEnabled());
  QCOMPARE(ReadBytes(folder.Path("words.txt")), QByteArray("a\r\n"));
  QCOMPARE(Entries(folder.Root()), QStringList{QStringLiteral("words.txt")});
}

// Join is not checked by Begin, so an empty main box reaches the runner:
// it fails right after "Joining...", before any bucket is read.
void BeginTest::joinWithAnEmptyMainBox() {
  InFolder folder;
  QTemporaryDir buckets;
  // Writes 96.txt to 123.txt, 28 files with one line each, such as w96. With every one present,
  // the failure cannot be put down to a missing bucket.
  for (int n = 96; n <= 123; ++n)
    WriteBytes(buckets.path() + QStringLiteral("/%1.txt").arg(n), QByteArray("w") + QByteArray::number(n) + "\r\n");
  ShownWindow w;
  w.window.bucket_folder = buckets.path().toStdString();
  QStringList stages;
  w.window.on_status = [&](const std::string& text) { stages.append(QString::fromStdString(text)); };
  w.SelectCode(tarvik::kJoin);
  w.FileBox()->setText(QStringLiteral("   "));
  w.ClickBegin();

  // Exactly one stage is expected; a second entry would mean that the run had gone on past the bad
  // name.
  QCOMPARE(stages, QStringList{QStringLiteral("Joining...")});
  QCOMPARE(w.recorder.boxes.size(), 1);
  const MessageRequest& box = w.recorder.boxes.first();
  QCOMPARE(box.title, QStringLiteral("Unrecoverable error"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.text, QStringLiteral("Error number 76 occured.\nError description is: Path not found"));
  QCOMPARE(w.ended_with, 1);
  // The buckets are in a folder of their own, so this one must still be empty: no result and no
  // temporary file was made.
  QCOMPARE(Entries(folder.Root()), QStringList());
}

QTEST_MAIN(BeginTest)
#include "test_begin.moc"
