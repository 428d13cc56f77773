// The real `tarvik` program as a process on the offscreen platform, driven
// by the test plugin in driver/: what it shows, how it ends and with which
// exit status, and what it leaves on disk.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "ChildProcess.h"
#include "WindowTest.h"

namespace {

struct Ending {
  int exit_code = -1;
  QStringList boxes;  // "TITLE: TEXT", in order
  QString output;
};

// Runs the program with `script` ({dir} stands for `dir`) until it ends;
// `prepare` runs in the child before the program starts.
Ending RunProgram(const QString& script, const QString& dir, const QProcessEnvironment& extra = {},
                  const std::function<void()>& prepare = {}) {
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("tarvikdriver"));
  env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(TARVIK_DRIVER_PLUGINS));
  env.insert(QStringLiteral("TARVIK_DRIVE"), QString(script).replace(QStringLiteral("{dir}"), dir));
  env.insert(extra);
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  if (prepare) program.setChildProcessModifier(prepare);
  program.start(QStringLiteral(TARVIK_PROGRAM), {});
  Ending ending;
  if (!program.waitForStarted(-1) || !program.waitForFinished(-1)) return ending;
  ending.output = QString::fromLocal8Bit(program.readAllStandardOutput());
  for (const QString& line : ending.output.split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("box: "))) ending.boxes.append(line.mid(5));
  ending.exit_code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : 128;
  return ending;
}

// `lines` pseudo-random words, CR LF each; three lines when `lines` is 0.
QByteArray ListOfWords(int lines) {
  if (lines == 0) return "b\r\na\r\nb\r\n";
  QByteArray words;
  uint64_t x = 42;
  for (int i = 0; i < lines; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    for (int k = 0; k < 3 + int((x >> 60) % 8); ++k) words += "abcdefghijklmnopqrstuvwxyzABCDEF"[(x >> (4 + 5 * k)) % 32];
    words += "\r\n";
  }
  return words;
}

QByteArray SortedLines(const QByteArray& bytes) {
  QList<QByteArray> lines = bytes.split('\n');
  lines.removeLast();
  std::sort(lines.begin(), lines.end());
  return lines.join('\n') + '\n';
}

const QString kEscBox = QStringLiteral(
    "Are you sure?: Immediate termination sequence detected. / Please verify that you wish to terminate.");

}  // namespace

class ProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void endings_data();
  void endings();
  void bucketsInTheUserFolder();
  void bucketFolderOfAnotherUserIsRefused();
  void titlesAsTheX11ServerHoldsThem();
};

void ProgramTest::endings_data() {
  QTest::addColumn<int>("lines");
  QTest::addColumn<QString>("script");
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<int>("exit_code");
  const QStringList unrecoverable{
      QStringLiteral("Unrecoverable error: Error number 76 occured. / Error description is: Path not found")};
  const QString failing = QStringLiteral("method=Kill Duplicates;file={dir}/words.txt;extra={dir}/no-such-folder/out.txt;begin");
  QTest::newRow("an unrecoverable error ends it with 1") << 0 << failing << unrecoverable << 1;
  // The last window goes before the box does; the program still ends with 1.
  QTest::newRow("an unrecoverable error, the window closed under its box")
      << 0 << QStringLiteral("close-under-box;") + failing << unrecoverable << 1;
  QTest::newRow("closed after a run") << 0 << "method=Count Words;file={dir}/words.txt;begin;wait=Done! 3 words in file.;close"
                                      << QStringList{} << 0;
  QTest::newRow("a missing file, then closed")
      << 0 << "method=Sort;file={dir}/*.txt;begin;wait=Reading file into memory...;close"
      << QStringList{QStringLiteral("Tarvik: The file you specified does not exist.")} << 0;
  QTest::newRow("Esc, Yes") << 0 << "answer=yes;esc" << QStringList{kEscBox} << 0;
  QTest::newRow("Esc, No, then closed") << 0 << "answer=no;esc;close" << QStringList{kEscBox} << 0;
  // In the middle of a large Sort: the run stops at its next pump point.
  QTest::newRow("Esc during a Sort, Yes")
      << 2'000'000 << "method=Sort;file={dir}/words.txt;begin;wait=Sorting...;answer=yes;esc" << QStringList{kEscBox}
      << 0;
  QTest::newRow("closed during a Sort") << 2'000'000 << "method=Sort;file={dir}/words.txt;begin;wait=Sorting...;close"
                                        << QStringList{} << 0;
}

// Whatever happened, the file is whole (as it was, or completely sorted
// when the run got past its save) and no temporary file is left.
void ProgramTest::endings() {
  QFETCH(int, lines);
  QFETCH(QString, script);
  QFETCH(QStringList, boxes);
  QFETCH(int, exit_code);
  QTemporaryDir dir;
  const QByteArray words = ListOfWords(lines);
  WriteBytes(dir.filePath(QStringLiteral("words.txt")), words);
  const Ending ending = RunProgram(script, dir.path());
  QCOMPARE(ending.boxes, boxes);
  QCOMPARE(ending.exit_code, exit_code);
  QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("words.txt")});
  const QByteArray now = ReadBytes(dir.filePath(QStringLiteral("words.txt")));
  QVERIFY(now == words || (lines > 0 && now == SortedLines(words)));
}

// The program's folder is not the user's (as an installed program's is
// not): Separate puts the buckets into the user's data folder, which it
// makes, private to the user.
void ProgramTest::bucketsInTheUserFolder() {
  if (geteuid() != 0) QSKIP("needs root to run the program as a user who does not own its folder");
  QTemporaryDir dir;
  WriteBytes(dir.filePath(QStringLiteral("words.txt")), "Apple\r\nzebra\r\n42\r\n");
  // The user's own folder, which others may read but not write.
  QVERIFY(chown(QFile::encodeName(dir.path()).constData(), tarvik::test::kNobody, tarvik::test::kNobody) == 0);
  QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
  QProcessEnvironment env;
  env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), QString());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
  const Ending ending = RunProgram(QStringLiteral("method=Separate;file={dir}/words.txt;begin;wait=Done!;close"),
                                   dir.path(), env, [] {
                                     if (!tarvik::test::DropToUser(tarvik::test::kNobody, tarvik::test::kNobody))
                                       _exit(99);
                                   });
  QCOMPARE(ending.boxes, QStringList{});
  QCOMPARE(ending.exit_code, 0);
  const QString buckets = dir.filePath(QStringLiteral("home/.local/share/tarvik/buckets/letters"));
  QCOMPARE(Entries(buckets).size(), 28);
  QCOMPARE(ReadBytes(buckets + QStringLiteral("/97.txt")), QByteArray("Apple\r\n"));
  QCOMPARE(ReadBytes(buckets + QStringLiteral("/122.txt")), QByteArray("zebra\r\n"));
  QCOMPARE(ReadBytes(buckets + QStringLiteral("/96.txt")), QByteArray("42\r\n"));
  for (const char* folder : {"home", "home/.local", "home/.local/share", "home/.local/share/tarvik",
                             "home/.local/share/tarvik/buckets", "home/.local/share/tarvik/buckets/letters"}) {
    struct stat st;
    QVERIFY(stat(QFile::encodeName(dir.filePath(QLatin1String(folder))).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(st.st_uid, tarvik::test::kNobody);
  }
  for (const char* name : {"97.txt", "letters"})
    QVERIFY(!QFile::exists(QFileInfo(QStringLiteral(TARVIK_PROGRAM)).dir().filePath(QLatin1String(name))));
}

// The window keeps its buckets by tarvik-cli's rules: a bucket folder that
// another user made (with a link planted where a bucket goes) is refused
// with the general report, and the program ends; nothing is written
// through the link.
void ProgramTest::bucketFolderOfAnotherUserIsRefused() {
  if (geteuid() != 0) QSKIP("needs root to plant a folder as another user");
  QTemporaryDir dir;
  QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
  WriteBytes(dir.filePath(QStringLiteral("words.txt")), "Apple\r\nzebra\r\n");
  WriteBytes(dir.filePath(QStringLiteral("secret.txt")), "ROOTSECRET=hunter2\r\n");
  const QString buckets = dir.filePath(QStringLiteral("data/tarvik/buckets"));
  QVERIFY(QDir().mkpath(buckets + QStringLiteral("/letters")));
  QVERIFY(QFile::link(dir.filePath(QStringLiteral("secret.txt")), buckets + QStringLiteral("/letters/97.txt")));
  for (const QString& path : {dir.filePath(QStringLiteral("data/tarvik")), buckets, buckets + QStringLiteral("/letters")}) {
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(chown(name.constData(), tarvik::test::kNobody, tarvik::test::kNobody) == 0);
    QVERIFY(chmod(name.constData(), 0777) == 0);
  }
  QProcessEnvironment env;
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
  QVERIFY(mkdir(QFile::encodeName(dir.filePath(QStringLiteral("runtime"))).constData(), 0700) == 0);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
  const Ending ending = RunProgram(QStringLiteral("method=Separate;file={dir}/words.txt;begin"), dir.path(), env);
  QCOMPARE(ending.boxes, QStringList{QStringLiteral("Unrecoverable error: Error number 70 occured. / Error description is: "
                                                    "Permission denied: the letter buckets' folder ") +
                                     buckets + QStringLiteral(" belongs to another user")});
  QCOMPARE(ending.exit_code, 1);
  QCOMPARE(ReadBytes(dir.filePath(QStringLiteral("secret.txt"))), QByteArray("ROOTSECRET=hunter2\r\n"));
  QCOMPARE(Entries(buckets + QStringLiteral("/letters")), QStringList{QStringLiteral("97.txt")});
  QCOMPARE(Entries(buckets), QStringList{QStringLiteral("letters")});
}

// Every box's title is the text the program gives it, as the X server
// holds it (the toolkit must append no application name), and the window's
// is "Tarvik". On a virtual X server, when Xvfb and xprop are installed.
void ProgramTest::titlesAsTheX11ServerHoldsThem() {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
    QSKIP("needs Xvfb and xprop");
  // Xvfb picks a free display and writes its number to the pipe.
  int display_pipe[2];
  QVERIFY(pipe(display_pipe) == 0);
  QProcess server;
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const int write_end = display_pipe[1];
  server.setChildProcessModifier([write_end] { fcntl(write_end, F_SETFD, 0); });
  server.start(xvfb, {QStringLiteral("-displayfd"), QString::number(write_end), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("800x600x24")});
  QVERIFY(server.waitForStarted(-1));
  close(display_pipe[1]);
  QByteArray number;
  char c;
  while (read(display_pipe[0], &c, 1) == 1 && c != '\n') number += c;
  close(display_pipe[0]);
  QVERIFY2(!number.isEmpty(), "Xvfb gave no display");

  QTemporaryDir dir;
  QProcessEnvironment x11;
  x11.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  x11.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number));
  // Help, the open-file dialog, the Esc question, a refusal, and Join's
  // report on an empty path.
  const Ending ending =
      RunProgram(QStringLiteral("x11-title;method=Sort;help;browse;answer=no;esc;begin;method=Join;begin"), dir.path(),
                 x11);
  server.terminate();
  server.waitForFinished(-1);
  QStringList titles;
  for (const QString& line : ending.output.split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("x11 "))) titles.append(line);
  QCOMPARE(titles, (QStringList{QStringLiteral("x11 window: Tarvik"), QStringLiteral("x11 box: Help on Sort"),
                                QStringLiteral("x11 dialog: Select file to open"), QStringLiteral("x11 box: Are you sure?"), QStringLiteral("x11 box: Tarvik"),
                                QStringLiteral("x11 box: Unrecoverable error")}));
  QCOMPARE(ending.exit_code, 1);
}

QTEST_MAIN(ProgramTest)
#include "test_program.moc"
