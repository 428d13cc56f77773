// The program's only window: a file box or two, the method list, the two
// options, the Begin button and a status line with a progress strip under
// it. It also gives the engine the services it needs, as the window's thread
// provides them; a run works on a thread of its own (RunWorker), which
// carries the engine's calls over to them.
#pragma once
#include <QHash>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>

#include "io/WordList.h"
#include "tarvik/Runner.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class RunWorker;

// Window positions are given in twips; 15 twips make one device-independent
// pixel. Rounded to the nearest pixel, as 128 and 4175 fall between two.
constexpr int Twips(int twips) { return (twips * 2 + 15) / 30; }

class frmMain : public QWidget, public tarvik::RunnerServices {
  Q_OBJECT

 public:
  explicit frmMain(QWidget* parent = nullptr);
  // Stops a run that is still going at its next pump point and waits for it.
  ~frmMain() override;

  // Enables or disables every control that could start a second run.
  void EnableControls(bool blnEnable);

  // The help text of a method code; empty outside 0 to 8.
  static QString fnShowHelp(int intHelpFile);

  // The method code carried by the selected item of the method list.
  int SelectedCode() const;
  // "Kill duplicates" applies to the selected method.
  bool KillDuplicatesApplies() const;

  // True from the start of a run until the window has heard that it ended.
  bool IsRunning() const { return running_; }

  // How the program ends after a confirmed Esc, a close during a run or an
  // unrecoverable error. By default it leaves the application's event loop
  // with the exit code; tests replace it.
  void SetProgramEnder(std::function<void(int exit_code)> ender);

  // Services for the engine, on the window's thread. PumpEvents handles the
  // window's events itself: it serves a run that has to stay on this
  // thread because no thread of its own could be had.
  void ShowStatus(const std::string& text) override;
  void ShowProgress(uint64_t done, uint64_t total) override;
  void PumpEvents() override;
  void ShowCriticalMessage(const std::string& text, const std::string& title) override;
  void EndProgram() override;

  // The options of a run as the window sets them now.
  tarvik::RunOptions Options();
  // The folder of the 28 letter buckets.
  virtual std::string BucketFolder();

  // PumpEvents handles events at least this often during a run, and at
  // once after the status text changed.
  static constexpr std::chrono::milliseconds kPumpInterval{10};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void cmbMethod_Click();
  void cmdBegin_Click();
  void cmdBrowse_Click(int Index);
  void cmdHelp_Click();
  void Image1_DblClick();
  void RunFinished(bool stopped);

 private:
  void CreateControls();
  void CreateFileRow();
  void CreateSecondRow();
  void CreateOptions();
  void CreateStatusPanel();
  void ChainTabOrder();
  void InstallHints();
  void ConnectSignals();
  void FitFont();
  void Form_Load();

  // Begin's checks; true when the run may start.
  bool CheckFiles(int code);
  void Refuse(const QString& text);
  // Asks the Esc question; true after Yes.
  bool ConfirmTermination();
  // What a confirmed Esc does: the program ends at once when idle; during a
  // run the window goes now and the program ends once the run has stopped
  // at its next pump point.
  void EndLikeEsc();
  // Ends the program with `exit_code`; the first end requested wins.
  void Terminate(int exit_code);

  QString ProgramFolder() const;

  QLineEdit* txtFileName = nullptr;
  std::array<QPushButton*, 2> cmdBrowse{};
  QButtonGroup* cmdBrowseGroup = nullptr;
  QComboBox* cmbMethod = nullptr;
  QPushButton* cmdHelp = nullptr;
  QLineEdit* txtExtra = nullptr;
  QPushButton* cmdBegin = nullptr;
  QGroupBox* fmOptions = nullptr;
  QCheckBox* chkUniqfolds = nullptr;
  QCheckBox* chkLowercase = nullptr;
  QLabel* lblStatus = nullptr;
  QLabel* Image1 = nullptr;
  QProgressBar* prgStatus = nullptr;

  // Kept for the whole life of the window; every run works on it.
  tarvik::WordList word_list_;

  bool running_ = false;
  // The run's thread, while a run is going on one.
  RunWorker* worker_ = nullptr;
  // Set by a confirmed Esc or a close during a run; the next pump point
  // abandons the run.
  bool abort_requested_ = false;
  bool ended_ = false;
  bool status_changed_ = false;
  std::chrono::steady_clock::time_point last_pump_{};
  std::function<void(int)> program_ender_;
  // The hover hint of each control that has one.
  QHash<const QObject*, QString> hints_;
};
