// The window and tarvik-cli on the same files: a run of each method through
// the window and one of tarvik-cli as a process give identical files and
// the same stage texts, in the same order.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include "Files.h"
#include "WindowTest.h"

namespace {

// A main list, a second one and the 28 letter buckets in buckets/letters/.
void Lay(const QString& dir) {
  // The head mixes what the methods treat differently: an exact duplicate (pear), a pair differing
  // only in case, a number and an empty line.
  WriteBytes(dir + QStringLiteral("/main.txt"), "pear\r\nApple\r\napple\r\n42\r\n\r\nZebra\r\npear\r\n" + Words(20'000, 3));
  // The second line already ends in CR LF, so Unix to Dos meets both endings in one file.
  WriteBytes(dir + QStringLiteral("/lf.txt"), "one\ntwo\r\nthree\n");
  WriteBytes(dir + QStringLiteral("/sorted.txt"), "Apple\r\napple\r\napple\r\nb\r\nB\r\nb\r\n");
  WriteBytes(dir + QStringLiteral("/not.txt"), "pear\r\napple\r\n" + Words(3'000, 4));
  tarvik::test::MakeBucketFolder(QFile::encodeName(dir + QStringLiteral("/buckets")).toStdString());
  // 97 to 122 are the codes of 'a' to 'z'; 96 and 123 are the buckets on either side. arg() fills
  // both %1 marks, so bucket 97 gets zz97 and aa97 around a repeated Aa and an empty line.
  for (int bucket = 96; bucket <= 123; ++bucket)
    WriteBytes(dir + QStringLiteral("/buckets/letters/%1.txt").arg(bucket),
               QStringLiteral("zz%1\r\nAa\r\n\r\naa%1\r\nAa\r\n").arg(bucket).toLatin1());
}

// Every file in the folder, in buckets/ and in buckets/letters/, by name;
// lines in order for Randomize, whose order is its own each time.
QStringList Contents(const QString& dir, bool any_order) {
  QStringList files;
  // entryList does not descend, so each folder is listed by itself; one that does not exist adds
  // nothing.
  for (const QString& folder : {dir, dir + QStringLiteral("/buckets"), dir + QStringLiteral("/buckets/letters")}) {
    // Hidden files count too, so a dot file left by only one side shows up as a difference.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
      QByteArray bytes = ReadBytes(folder + QLatin1Char('/') + name);
      if (any_order) {
        // "b\r\na\r\n" splits into "b\r", "a\r" and "", which sort and join to "\na\r\nb\r": no
        // longer a valid list, but equal for equal sets of lines.
        QList<QByteArray> lines = bytes.split('\n');
        std::sort(lines.begin(), lines.end());
        bytes = lines.join('\n');
      }
      // Hex keeps CR, LF and non-ASCII bytes exact and visible when a comparison fails.
      files.append(name + QStringLiteral(": ") + QString::fromLatin1(bytes.toHex()));
    }
  }
  return files;
}

}  // namespace

class CliTest : public QObject {
  Q_OBJECT

 private slots:
  void sameAsTheWindow_data();
  void sameAsTheWindow();
};

void CliTest::sameAsTheWindow_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<bool>("uniq");
  QTest::addColumn<bool>("lower");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("second");
  QTest::newRow("Sort") << int(tarvik::kSort) << false << false << "main.txt" << "";
  QTest::newRow("Sort, both ticked") << int(tarvik::kSort) << true << true << "main.txt" << "";
  QTest::newRow("Randomize") << int(tarvik::kRandomize) << false << true << "main.txt" << "";
  QTest::newRow("Count Words") << int(tarvik::kCountWords) << false << false << "main.txt" << "";
  QTest::newRow("Unix to Dos") << int(tarvik::kUnixToDos) << false << false << "lf.txt" << "";
  QTest::newRow("Logical NOT") << int(tarvik::kLogicalNot) << false << false << "main.txt" << "not.txt";
  QTest::newRow("Kill Duplicates") << int(tarvik::kKillDuplicates) << false << true << "sorted.txt" << "out.txt";
  QTest::newRow("Separate") << int(tarvik::kSeparate) << false << true << "main.txt" << "";
  QTest::newRow("Mass Sort") << int(tarvik::kMassSort) << true << false << "main.txt" << "";
  // Lay writes no joined.txt, so the run starts without a file of that name.
  QTest::newRow("Join") << int(tarvik::kJoin) << false << false << "joined.txt" << "";
}

void CliTest::sameAsTheWindow() {
  QFETCH(int, code);
  QFETCH(bool, uniq);
  QFETCH(bool, lower);
  QFETCH(QString, file);
  QFETCH(QString, second);
  // Runs change files in place, so each side needs its own freshly laid folder.
  QTemporaryDir window_dir, cli_dir;
  Lay(window_dir.path());
  Lay(cli_dir.path());

  ShownWindow w;
  w.window.bucket_folder = QFile::encodeName(window_dir.filePath(QStringLiteral("buckets"))).toStdString();
  QStringList window_stages;
  w.window.on_status = [&](const std::string& text) { window_stages.append(QString::fromStdString(text)); };
  w.SelectCode(code);
  w.Uniqfolds()->setChecked(uniq);
  w.Lowercase()->setChecked(lower);
  w.FileBox()->setText(window_dir.filePath(file));
  if (!second.isEmpty()) w.ExtraBox()->setText(window_dir.filePath(second));
  w.ClickBegin();
  QVERIFY(w.recorder.boxes.isEmpty());
  // Without this, two runs that report no stage at all would compare as equal.
  QVERIFY(!window_stages.isEmpty());

  // The relative names here and in `file` and `second` resolve against the working directory set
  // below, cli_dir.
  QStringList args{QStringLiteral("-b"), QStringLiteral("buckets")};
  if (uniq) args << QStringLiteral("-u");
  if (lower) args << QStringLiteral("-l");
  args << QString::fromLatin1(tarvik::FindMethod(code)->text) << file;
  if (!second.isEmpty()) args << second;
  QProcess cli;
  cli.setWorkingDirectory(cli_dir.path());
  cli.start(QStringLiteral(TARVIK_CLI), args);
  QVERIFY(cli.waitForFinished(-1));
  // The exit code means something only after a normal exit, so this comes first.
  QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
  QCOMPARE(cli.exitCode(), 0);
  QStringList cli_stages = QString::fromLocal8Bit(cli.readAllStandardError()).split(QLatin1Char('\n'));
  // Every stage text ends in a newline: "A\nB\n" splits into "A", "B" and "", and the empty tail
  // must go before the lists are compared.
  QCOMPARE(cli_stages.takeLast(), QString());
  QCOMPARE(cli_stages, window_stages);
  QCOMPARE(Contents(cli_dir.path(), code == tarvik::kRandomize), Contents(window_dir.path(), code == tarvik::kRandomize));
}

QTEST_MAIN(CliTest)
#include "test_cli.moc"
