// Helpers for the window's tests: a shown window whose message boxes are
// recorded and answered, control look-up by object name, real files in
// temporary folders, and a hand for modal dialogs.
#pragma once
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "MessageBoxes.h"
#include "tarvik/Runner.h"
#include "frmMain.h"

// Records every message box the window asks for and answers it: OK for a
// notice, and `question_answer` for a Yes/No question.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  QList<MessageRequest> boxes;
  QMessageBox::StandardButton question_answer = QMessageBox::No;
  // Runs for every box before it is answered, when set.
  std::function<void(const MessageRequest&)> on_box;
};

// The window, with hooks that see the engine's status texts and progress as
// they reach the window's thread.
class TestWindow : public frmMain {
 public:
  std::function<void(const std::string& text)> on_status;
  std::function<void(uint64_t done, uint64_t total)> on_progress;
  // The letter buckets' folder, when set; else the window's own choice.
  std::string bucket_folder;
  void ShowStatus(const std::string& text) override {
    frmMain::ShowStatus(text);
    if (on_status) on_status(text);
  }
  void ShowProgress(uint64_t done, uint64_t total) override {
    frmMain::ShowProgress(done, total);
    if (on_progress) on_progress(done, total);
  }
  std::string BucketFolder() override { return bucket_folder.empty() ? frmMain::BucketFolder() : bucket_folder; }
};

// A window as the program shows it, with its boxes recorded and the end of
// the program recorded instead of carried out.
class ShownWindow {
 public:
  ShownWindow();
  TestWindow window;
  BoxRecorder recorder;
  int ended_with = -1;  // the exit code, once the window ended the program

  template <class T>
  T* Child(const char* name) {
    return window.findChild<T*>(QLatin1String(name));
  }
  QLineEdit* FileBox() { return Child<QLineEdit>("txtFileName"); }
  QLineEdit* ExtraBox() { return Child<QLineEdit>("txtExtra"); }
  QLabel* Status() { return Child<QLabel>("lblStatus"); }
  QCheckBox* Uniqfolds() { return Child<QCheckBox>("chkUniqfolds"); }
  QCheckBox* Lowercase() { return Child<QCheckBox>("chkLowercase"); }
  QPushButton* Begin() { return Child<QPushButton>("cmdBegin"); }
  QComboBox* Methods() { return Child<QComboBox>("cmbMethod"); }
  // Selects the item that carries `code`, as a user would.
  void SelectCode(int code);
  // Presses Begin and handles the window's events until the run it may have
  // started is over (a run works on a thread of its own).
  void ClickBegin();
  // Handles the window's events until no run is going.
  void WaitForRun();
};

// The names of the controls that a run disables, in EnableControls' order.
extern const char* const kRunDisabled[8];

QByteArray ReadBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);
// `lines` pseudo-random words of 3 to 10 letters in mixed case, CR LF each.
QByteArray Words(int lines, uint64_t seed = 12345);
// Names in the folder, hidden ones included, sorted.
QStringList Entries(const QString& folder);

// Calls `act` with the first modal widget of type T that shows up, from
// inside that widget's own event loop.
template <class T>
void WhenModal(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(2);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(widget);
    }
  });
  timer->start();
}
