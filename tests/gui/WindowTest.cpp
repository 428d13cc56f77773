/*
 * Sets up a window that a test can drive without anyone at the screen. Message boxes go to a
 * handler that records and answers them, and a request to end the program only stores its exit
 * code. Pressing Begin then pumps events until the run is over, so a test can check files and
 * controls straight afterwards.
 */
#include "WindowTest.h"

#include <QDir>
#include <QFile>

BoxRecorder::BoxRecorder() {
  SetMessageHandler([this](const MessageRequest& request) {
    boxes.append(request);
    if (on_box) on_box(request);
    return request.buttons.testFlag(QMessageBox::Yes) ? question_answer : QMessageBox::Ok;
  });
}

// The handler holds this recorder's address, so it must be gone before the recorder is.
BoxRecorder::~BoxRecorder() { SetMessageHandler({}); }

ShownWindow::ShownWindow() {
  window.SetProgramEnder([this](int exit_code) { ended_with = exit_code; });
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
}

void ShownWindow::SelectCode(int code) {
  QComboBox* methods = Methods();
  const int row = methods->findData(code);
  QVERIFY(row >= 0);
  methods->setCurrentIndex(row);
  QCOMPARE(window.SelectedCode(), code);
}

void ShownWindow::ClickBegin() {
  QTest::mouseClick(Begin(), Qt::LeftButton);
  WaitForRun();
}

void ShownWindow::WaitForRun() {
  // The run's end arrives as an event, which wakes the wait.
  while (window.IsRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

const char* const kRunDisabled[8] = {"cmdBegin",     "chkUniqfolds", "chkLowercase", "cmbMethod",
                                     "cmdBrowse(0)", "cmdBrowse(1)", "cmdHelp",      "txtExtra"};

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray Words(int lines, uint64_t seed) {
  QByteArray words;
  words.reserve(qsizetype(lines) * 9);
  uint64_t x = seed;
  for (int i = 0; i < lines; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const int length = 3 + int((x >> 60) % 8);
    // The top four bits modulo 8 give 0 to 7, so a word has 3 to 10 letters. The last shift is 4 +
    // 5 * 9 = 49.
    for (int k = 0; k < length; ++k) words += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"[(x >> (4 + 5 * k)) % 36];
    words += "\r\n";
  }
  return words;
}

QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
