// A run on its own thread, on real files: the window keeps answering while
// the engine works, the status texts and the progress reach it in order,
// and a question holds the run at its next pump point.
#include <QDir>
#include <QProgressBar>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "RunWorker.h"
#include "Files.h"
#include "WindowTest.h"

namespace {

std::vector<QByteArray> Lines(const QByteArray& bytes) {
  std::vector<QByteArray> lines;
  for (const QByteArray& line : bytes.split('\n')) lines.push_back(line);
  return lines;
}

// The status texts a run shows, as the engine gives them to any front end.
class StatusRecorder : public tarvik::RunnerServices {
 public:
  tarvik::RunOptions options = [] {
    tarvik::RunOptions o;
    o.bucket_folder = "/nonexistent";
    return o;
  }();
  QStringList statuses;
  void ShowStatus(const std::string& text) override { statuses.append(QString::fromStdString(text)); }
  void PumpEvents() override {}
  void ShowCriticalMessage(const std::string&, const std::string&) override {}
  void EndProgram() override {}
};

// The 28 letter buckets in the bucket folder `folder`, a few thousand
// words each.
void LayBuckets(const QString& folder) {
  tarvik::test::MakeBucketFolder(QFile::encodeName(folder).toStdString());
  for (int bucket = 96; bucket <= 123; ++bucket)
    WriteBytes(folder + QStringLiteral("/letters/%1.txt").arg(bucket), Words(3'000, uint64_t(bucket)));
}

struct Report {
  QString status;  // the label's text when the report came
  uint64_t done, total;
  bool strip_shown;
  int strip_value;
};

}  // namespace

class RunTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { RunWorker::SetProbe({}); }
  void windowAnswersWhileTheWorkerSorts();
  void statusesAndProgress_data();
  void statusesAndProgress();
  void questionHoldsTheRunAtItsNextPump();
  void windowGoneDuringARun();
};

// While the worker is in the sorting stage (held there at its first
// progress report, so the check cannot race the sort, however quick the
// sort is), a timer on the window's thread keeps firing, and a pointer
// move over the file box shows its hint, painted.
void RunTest::windowAnswersWhileTheWorkerSorts() {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("words.txt"));
  const QByteArray words = Words(4'000'000);
  WriteBytes(file, words);

  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<bool> inside{false};
  RunWorker::SetProbe({{}, [&](const std::string& status, uint64_t done, uint64_t total) {
                         if (status != "Sorting..." || done >= total || inside.exchange(true)) return;
                         std::unique_lock<std::mutex> lock(mutex);
                         // Only a window that never answers keeps the sort here.
                         released.wait_for(lock, std::chrono::minutes(5), [&] { return release; });
                       }});

  ShownWindow w;
  w.SelectCode(tarvik::kSort);
  w.FileBox()->setText(file);
  const QString hint = QStringLiteral("Enter the name of the file you want to edit.");
  int ticks_inside = 0;
  bool painted = false;
  bool hint_while_inside = false;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (!inside || release) return;
    ++ticks_inside;
    // A small move each tick, so that each is a real one.
    QTest::mouseMove(w.FileBox(), QPoint(4 + ticks_inside % 2, 4));
    hint_while_inside = hint_while_inside || w.Status()->text() == hint;
    if (ticks_inside >= 5 && painted) {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
      released.notify_all();
    }
  });
  struct PaintSpy : QObject {
    std::function<void()> painted;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted();
      return false;
    }
  } spy;
  spy.painted = [&] { painted = painted || (inside && !release && w.Status()->text() == hint); };
  w.Status()->installEventFilter(&spy);
  ticker.start();
  w.ClickBegin();

  QVERIFY(inside);
  QVERIFY(ticks_inside >= 5);
  QVERIFY(hint_while_inside);
  QVERIFY(painted);
  QCOMPARE(w.Status()->text(), QStringLiteral("Done!"));
  const std::vector<QByteArray> lines = Lines(ReadBytes(file));
  QCOMPARE(lines.size(), size_t(4'000'001));
  QVERIFY(std::is_sorted(lines.begin(), lines.end() - 1));
}

// Every status text reaches the label in the engine's order, the label
// ends on the last one, and each stage's progress only grows and ends at
// its total, on a strip that shows only during the run.
void RunTest::statusesAndProgress_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<bool>("uniq");
  QTest::addColumn<bool>("lower");
  QTest::newRow("Sort") << int(tarvik::kSort) << false << false;
  QTest::newRow("Sort, both ticked") << int(tarvik::kSort) << true << true;
  QTest::newRow("Randomize") << int(tarvik::kRandomize) << false << true;
  QTest::newRow("Count Words") << int(tarvik::kCountWords) << false << false;
  QTest::newRow("Unix to Dos") << int(tarvik::kUnixToDos) << false << false;
  QTest::newRow("Logical NOT") << int(tarvik::kLogicalNot) << false << false;
  QTest::newRow("Kill Duplicates") << int(tarvik::kKillDuplicates) << false << true;
  QTest::newRow("Separate") << int(tarvik::kSeparate) << false << true;
  QTest::newRow("Mass Sort") << int(tarvik::kMassSort) << true << false;
  QTest::newRow("Join") << int(tarvik::kJoin) << false << false;
}

void RunTest::statusesAndProgress() {
  QFETCH(int, code);
  QFETCH(bool, uniq);
  QFETCH(bool, lower);
  QTemporaryDir dir;
  const QString main = dir.filePath(QStringLiteral("main.txt"));
  const QString second = dir.filePath(QStringLiteral("second.txt"));
  const QByteArray words = Words(400'000);
  WriteBytes(second, Words(400'000, 99));

  // The same run through the engine alone, for its status texts.
  WriteBytes(main, code == tarvik::kLogicalNot ? QByteArray("aab\r\nbcd\r\n") : words);
  const QString engine_buckets = dir.filePath(QStringLiteral("buckets1"));
  const QString window_buckets = dir.filePath(QStringLiteral("buckets2"));
  LayBuckets(engine_buckets);
  LayBuckets(window_buckets);
  StatusRecorder engine;
  engine.options.bucket_folder = engine_buckets.toStdString();
  engine.options.lowercase = lower;
  engine.options.kill_duplicates = uniq;
  tarvik::WordList list;
  tarvik::PrepareFile(list, engine, engine.options, main.toStdString(),
                      code == tarvik::kKillDuplicates ? dir.filePath(QStringLiteral("out1.txt")).toStdString()
                                                      : second.toStdString(),
                      code);
  QVERIFY(engine.statuses.size() >= 2);

  WriteBytes(main, code == tarvik::kLogicalNot ? QByteArray("aab\r\nbcd\r\n") : words);
  ShownWindow w;
  w.window.bucket_folder = window_buckets.toStdString();
  w.Uniqfolds()->setChecked(uniq);
  w.Lowercase()->setChecked(lower);
  w.SelectCode(code);
  w.FileBox()->setText(main);
  w.ExtraBox()->setText(code == tarvik::kKillDuplicates ? dir.filePath(QStringLiteral("out2.txt")) : second);
  auto* strip = w.Child<QProgressBar>("prgStatus");
  QVERIFY(strip);
  QVERIFY(strip->isHidden());
  QStringList statuses;
  QList<Report> reports;
  w.window.on_status = [&](const std::string& text) {
    statuses.append(QString::fromStdString(text));
    QCOMPARE(w.Status()->text(), QString::fromStdString(text));
  };
  w.window.on_progress = [&](uint64_t done, uint64_t total) {
    reports.append({w.Status()->text(), done, total, strip->isVisible(), strip->value()});
  };
  w.ClickBegin();

  QVERIFY(w.recorder.boxes.isEmpty());
  QCOMPARE(statuses, engine.statuses);
  QCOMPARE(w.Status()->text(), engine.statuses.last());
  QVERIFY(strip->isHidden());
  if (code == tarvik::kKillDuplicates)
    QCOMPARE(ReadBytes(dir.filePath(QStringLiteral("out2.txt"))), ReadBytes(dir.filePath(QStringLiteral("out1.txt"))));
  for (int bucket = 96; bucket <= 123; ++bucket) {
    const QString name = QStringLiteral("/letters/%1.txt").arg(bucket);
    QCOMPARE(ReadBytes(window_buckets + name), ReadBytes(engine_buckets + name));
  }

  // Stages: each begins with a report of 0 and, complete, ends at its total.
  QVERIFY(!reports.isEmpty());
  int stages = 0;
  for (qsizetype i = 0; i < reports.size(); ++i) {
    const Report& r = reports[i];
    QVERIFY(r.strip_shown);
    QCOMPARE(r.strip_value, r.total == 0 ? 1000 : int(double(r.done) / double(r.total) * 1000));
    QVERIFY(r.done <= r.total);
    const bool starts = i == 0 || (r.done == 0 && reports[i - 1].done == reports[i - 1].total);
    if (starts) {
      ++stages;
      QCOMPARE(r.done, uint64_t(0));
      if (i > 0) QCOMPARE(reports[i - 1].done, reports[i - 1].total);
      continue;
    }
    QCOMPARE(r.total, reports[i - 1].total);
    QVERIFY(r.done >= reports[i - 1].done);
    // Mass Sort and Join count buckets or their bytes across the texts of each bucket.
    if (code != tarvik::kMassSort && code != tarvik::kJoin) QCOMPARE(r.status, reports[i - 1].status);
  }
  QCOMPARE(reports.last().done, reports.last().total);
  QVERIFY(stages >= 1);
}

// Esc in the middle of Logical NOT's writing: while the question is open
// the worker comes at most to its next pump point and waits there; after
// No it carries on to the end.
void RunTest::questionHoldsTheRunAtItsNextPump() {
  QTemporaryDir dir;
  const QString main = dir.filePath(QStringLiteral("main.txt"));
  const QString second = dir.filePath(QStringLiteral("second.txt"));
  WriteBytes(main, "apple\r\nbanana\r\ncherry\r\n");
  const QByteArray words = Words(300'000);
  WriteBytes(second, words);

  ShownWindow w;
  std::atomic<int> pumps{0};
  std::atomic<bool> asked{false};
  RunWorker::SetProbe({[&](const std::string& status) {
                         if (status != "Processing...") return;
                         if (++pumps != 100) return;
                         QMetaObject::invokeMethod(
                             &w.window, [&] { QTest::keyClick(w.FileBox(), Qt::Key_Escape); }, Qt::QueuedConnection);
                         // The lines of a block are pumped in a tight loop: the
                         // question must be open before this pump goes on, or
                         // the stage may be over before the window holds it.
                         while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       },
                       {}});
  int pumps_when_asked = 0, pumps_after_a_while = 0;
  w.recorder.on_box = [&](const MessageRequest&) {
    asked = true;
    pumps_when_asked = pumps;
    // The window goes on answering meanwhile; the worker does not move on.
    QTest::qWait(200);
    pumps_after_a_while = pumps;
  };
  w.SelectCode(tarvik::kLogicalNot);
  w.FileBox()->setText(main);
  w.ExtraBox()->setText(second);
  w.ClickBegin();

  QCOMPARE(w.recorder.boxes.size(), 1);
  QCOMPARE(w.recorder.boxes.first().title, QStringLiteral("Are you sure?"));
  QVERIFY(pumps_when_asked >= 100);
  QVERIFY2(pumps_after_a_while <= pumps_when_asked + 1, qPrintable(QStringLiteral("%1 then %2").arg(pumps_when_asked).arg(pumps_after_a_while)));
  QVERIFY(pumps > pumps_after_a_while);
  QCOMPARE(w.Status()->text(), QStringLiteral("Done!"));
  QCOMPARE(w.ended_with, -1);
  QCOMPARE(ReadBytes(main), words);  // no word of the second file is in the first
}

// A window destroyed while its run is inside a stage waits for the run to
// stop at its next pump point: the file is whole and no temporary file is left.
void RunTest::windowGoneDuringARun() {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("words.txt"));
  const QByteArray words = Words(1'000'000);
  WriteBytes(file, words);
  {
    ShownWindow w;
    w.SelectCode(tarvik::kSort);
    w.FileBox()->setText(file);
    bool sorting = false;
    w.window.on_status = [&](const std::string& text) { sorting = sorting || text == "Sorting..."; };
    QTest::mouseClick(w.Begin(), Qt::LeftButton);
    while (!sorting) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  const QByteArray now = ReadBytes(file);
  const std::vector<QByteArray> lines = Lines(now);
  QVERIFY(now == words || std::is_sorted(lines.begin(), lines.end() - 1));
  QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("words.txt")});
}

QTEST_MAIN(RunTest)
#include "test_run.moc"
