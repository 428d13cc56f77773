// The window itself: its controls, the layout that follows the selected
// method, enabling around a run, the hover hints and the services the
// engine calls while it runs (through RunWorker, on the window's thread).
#include "frmMain.h"

#include <qdrawutil.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

#include "MessageBoxes.h"
#include "RunWorker.h"
#include "tarvik/BucketFolder.h"
#include "tarvik/RandomGenerator.h"

namespace {

QRect TwipsRect(int left, int top, int width, int height) {
  return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

// The status texts that the pointer leaves behind over the controls.
const char kHintFile[] = "Enter the name of the file you want to edit.";
const char kHintBrowse[] = "Click here to browse for a file.";
const char kHintHelp[] = "Click here to get help on a function.";
const char kHintBegin[] = "Begin the current operation.";
const char kHintUniqfolds[] = "Select to remove all duplicates from a wordlist.";
const char kHintLowercase[] = "Select to convert all the words to lowercase.";
const char kHintMe[] = "That's me.";
const char* const kHints[] = {kHintFile, kHintBrowse, kHintHelp, kHintBegin, kHintUniqfolds, kHintLowercase, kHintMe};

// Fusion draws a 14-pixel check mark box, one pixel more than the check
// boxes' height; it is drawn at the boxes' height instead.
class CheckBoxStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return std::min(value, Twips(195));
    return value;
  }
};

// The titled frame drawn the classic way: an etched border whose top line
// runs through the middle of the title. Fusion would put the title above
// the border and push the border down onto the first check box.
class OptionsFrame : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const QRect title_rect(Twips(120), 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    const QRect border = rect().adjusted(0, metrics.height() / 2, 0, 0);
    painter.setClipRegion(QRegion(rect()) - title_rect);
    qDrawShadeRect(&painter, border, palette(), true, 1, 0);
    painter.setClipping(false);
    style()->drawItemText(&painter, title_rect, Qt::AlignCenter, palette(), isEnabled(), title(), QPalette::WindowText);
  }
};

// The run's progress as a strip two pixels high: the part done in the
// highlight colour and nothing else (no frame, no text), so that it fits
// between the status text and the panel's bottom line.
class ProgressStrip : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

 protected:
  void paintEvent(QPaintEvent*) override {
    const qint64 span = qint64(maximum()) - minimum();
    const qint64 done = span > 0 ? (qint64(value()) - minimum()) * width() / span : 0;
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, int(done), height()), palette().color(QPalette::Highlight));
  }
};

// One line of the status panel, in one colour of the palette: `group` is
// the colour group it takes it from whatever the window's state, or
// QPalette::Current for the group of the moment.
class PanelLine : public QWidget {
 public:
  PanelLine(QWidget* parent, QPalette::ColorGroup group, QPalette::ColorRole role)
      : QWidget(parent), group_(group), role_(role) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(group_, role_));
  }

 private:
  QPalette::ColorGroup group_;
  QPalette::ColorRole role_;
};

// The strip's scale: done of total as thousandths.
constexpr int kProgressSteps = 1000;

}  // namespace

frmMain::frmMain(QWidget* parent) : QWidget(parent) {
  // The pictures live in the window's static library; this keeps the
  // linker from dropping them.
  Q_INIT_RESOURCE(tarvik);
  setObjectName(QStringLiteral("frmMain"));
  // Fixed dialog border: a title bar with its close button only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(Twips(4470), Twips(1890));
  QIcon icon;
  icon.addFile(QStringLiteral(":/pictures/tarvik_16.xpm"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/pictures/tarvik_32.xpm"), QSize(32, 32));
  setWindowIcon(icon);
  FitFont();
  CreateControls();
  ConnectSignals();
  program_ender_ = [](int exit_code) {
    // The code chosen here is the program's; the last window going must
    // not end it once more with another.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::exit(exit_code);
  };
  Form_Load();
}

frmMain::~frmMain() { delete worker_; }

// Every caption must fit its box: the check boxes and the status line are
// 13 pixels high, and the longest hint must fit the status line's width. A
// default font that is too large is made smaller by half points until all
// of them fit, and the window keeps that font for every control.
void frmMain::FitFont() {
  const int height = Twips(195);
  const int status_width = Twips(3855);
  QFont fitted = font();
  const auto fits = [&](const QFont& candidate) {
    const QFontMetrics metrics(candidate);
    if (metrics.height() > height) return false;
    for (const char* hint : kHints)
      if (metrics.horizontalAdvance(QString::fromLatin1(hint)) > status_width) return false;
    return true;
  };
  while (!fits(fitted) && fitted.pointSizeF() > 6.0) fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
  if (fitted != font()) setFont(fitted);
}

// The controls, made in this order, which is also the order they are
// stacked in.
void frmMain::CreateControls() {
  CreateFileRow();
  CreateSecondRow();
  CreateOptions();
  CreateStatusPanel();
  ChainTabOrder();
  InstallHints();
}

// The top row: the file box, its browse button, the method box and the help
// button; the second row's browse button is made with the first.
void frmMain::CreateFileRow() {
  const QIcon folder(QStringLiteral(":/pictures/browse.xpm"));

  txtFileName = new QLineEdit(this);
  txtFileName->setObjectName(QStringLiteral("txtFileName"));
  txtFileName->setGeometry(TwipsRect(0, 0, 1935, 315));

  cmdBrowseGroup = new QButtonGroup(this);
  cmdBrowseGroup->setObjectName(QStringLiteral("cmdBrowse"));
  const QRect browse_rects[2] = {TwipsRect(1980, 15, 300, 300), TwipsRect(1980, 360, 300, 300)};
  for (int i = 0; i < 2; ++i) {
    cmdBrowse[i] = new QPushButton(this);
    cmdBrowse[i]->setObjectName(QStringLiteral("cmdBrowse(%1)").arg(i));
    cmdBrowse[i]->setGeometry(browse_rects[i]);
    cmdBrowse[i]->setIcon(folder);
    cmdBrowse[i]->setIconSize(QSize(16, 16));
    cmdBrowseGroup->addButton(cmdBrowse[i], i);
  }

  cmbMethod = new QComboBox(this);
  cmbMethod->setObjectName(QStringLiteral("cmbMethod"));
  cmbMethod->setGeometry(TwipsRect(2340, 0, 1815, 315));
  cmbMethod->setEditable(false);
  // Already in alphabetical order; every handler reads the code, never the row.
  for (const tarvik::MethodSpec& method : tarvik::Methods())
    if (method.fronts & tarvik::kWindow) cmbMethod->addItem(QString::fromLatin1(method.text), int(method.code));

  cmdHelp = new QPushButton(this);
  cmdHelp->setObjectName(QStringLiteral("cmdHelp"));
  cmdHelp->setGeometry(TwipsRect(4175, 0, 240, 315));
  cmdHelp->setIcon(QIcon(QStringLiteral(":/pictures/help.xpm")));
  cmdHelp->setIconSize(QSize(10, 14));
  cmdHelp->setToolTip(QStringLiteral("Display Help on the selected method"));
}

// The second row: the second file box with its browse button, hidden until
// a method asks for a second file, and Begin.
void frmMain::CreateSecondRow() {
  txtExtra = new QLineEdit(this);
  txtExtra->setObjectName(QStringLiteral("txtExtra"));
  txtExtra->setGeometry(TwipsRect(0, 345, 1935, 315));
  txtExtra->hide();
  cmdBrowse[1]->hide();

  cmdBegin = new QPushButton(QStringLiteral("Begin"), this);
  cmdBegin->setObjectName(QStringLiteral("cmdBegin"));
  cmdBegin->setGeometry(TwipsRect(2400, 345, 1935, 315));
  cmdBegin->setDefault(true);
  // Enter presses the focused button; elsewhere it presses Begin (keyPressEvent).
  for (QPushButton* button : {cmdBrowse[0], cmdBrowse[1], cmdHelp, cmdBegin}) button->setAutoDefault(true);
}

// The Options frame and its two check boxes.
void frmMain::CreateOptions() {
  fmOptions = new OptionsFrame(QStringLiteral("Options"), this);
  fmOptions->setObjectName(QStringLiteral("fmOptions"));
  const QRect frame = TwipsRect(0, 690, 4455, 855);
  fmOptions->setGeometry(frame);

  // The check boxes sit inside the frame; their places are given in the
  // window's coordinates.
  auto* check_box_style = new CheckBoxStyle;
  check_box_style->setParent(this);
  chkUniqfolds = new QCheckBox(QStringLiteral("Kill duplicates"), fmOptions);
  chkUniqfolds->setObjectName(QStringLiteral("chkUniqfolds"));
  chkUniqfolds->setGeometry(TwipsRect(240, 930, 4095, 195).translated(-frame.topLeft()));
  chkUniqfolds->setStyle(check_box_style);
  chkUniqfolds->setToolTip(QStringLiteral("Erase any duplicate words in the wordlist"));

  chkLowercase = new QCheckBox(QStringLiteral("Convert to lowercase"), fmOptions);
  chkLowercase->setObjectName(QStringLiteral("chkLowercase"));
  chkLowercase->setGeometry(TwipsRect(240, 1170, 4095, 195).translated(-frame.topLeft()));
  chkLowercase->setStyle(check_box_style);
  chkLowercase->setToolTip(
      QStringLiteral("Convert all words in the wordlist to lowercase (e.g \"SaMpLe\" to \"sample\")"));
}

// Tab goes along the rows, then through the options.
void frmMain::ChainTabOrder() {
  QWidget::setTabOrder(txtFileName, cmdBrowse[0]);
  QWidget::setTabOrder(cmdBrowse[0], cmbMethod);
  QWidget::setTabOrder(cmbMethod, cmdHelp);
  QWidget::setTabOrder(cmdHelp, txtExtra);
  QWidget::setTabOrder(txtExtra, cmdBrowse[1]);
  QWidget::setTabOrder(cmdBrowse[1], cmdBegin);
  QWidget::setTabOrder(cmdBegin, chkUniqfolds);
  QWidget::setTabOrder(chkUniqfolds, chkLowercase);
}

// The status text each control leaves behind when the pointer passes over it.
void frmMain::InstallHints() {
  // clang-format off: one control to a line
  const std::pair<QWidget*, const char*> hints[] = {
      {txtFileName, kHintFile}, {txtExtra, kHintFile},  {cmdBrowse[0], kHintBrowse},    {cmdBrowse[1], kHintBrowse},
      {cmdHelp, kHintHelp},     {cmdBegin, kHintBegin}, {chkUniqfolds, kHintUniqfolds}, {chkLowercase, kHintLowercase},
      {Image1, kHintMe},        {lblStatus, kHintMe},
  };
  // clang-format on
  for (const auto& [control, hint] : hints) {
    control->setMouseTracking(true);
    hints_.insert(control, QString::fromLatin1(hint));
  }
}

// The status line in its sunken panel: the picture, the label and four
// one-pixel lines, dark at the top and left, light at the bottom and right.
void frmMain::CreateStatusPanel() {
  lblStatus = new QLabel(QStringLiteral("Tarvik Ready!"), this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setGeometry(TwipsRect(330, 1635, 3855, 195));

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(TwipsRect(30, 1605, 240, 240));
  Image1->setPixmap(QPixmap(QStringLiteral(":/pictures/tarvik_16.xpm")));

  // In the two pixel rows between the status text and the bottom line,
  // as wide as the text; shown only while a run is going.
  prgStatus = new ProgressStrip(this);
  prgStatus->setObjectName(QStringLiteral("prgStatus"));
  prgStatus->setGeometry(TwipsRect(330, 1830, 3855, 30));
  prgStatus->setRange(0, kProgressSteps);
  prgStatus->setTextVisible(false);
  prgStatus->hide();

  // A line from one end to the other, drawn without its end point. The top
  // and left ones in the colour of an inactive title bar: Qt has no role
  // for it and paints an inactive title bar in the inactive group's dark
  // colour (its own title bars, where the platform gives no caption
  // colour). The bottom and right ones in the window background, Base.
  struct Line {
    const char* name;
    QRect pixels;
    QPalette::ColorGroup group;
    QPalette::ColorRole colour;
  };
  const int left = Twips(0), right = Twips(4440), top = Twips(1590), bottom = Twips(1860);
  const Line lines[] = {
      {"Line1(0)", QRect(left, top, right - left, 1), QPalette::Inactive, QPalette::Dark},
      {"Line3", QRect(left, top + 1, 1, bottom - top), QPalette::Inactive, QPalette::Dark},
      {"Line1(1)", QRect(left, bottom, right - left, 1), QPalette::Current, QPalette::Base},
      {"Line2", QRect(right, top, 1, Twips(1875) - top), QPalette::Current, QPalette::Base},
  };
  for (const Line& line : lines) {
    auto* widget = new PanelLine(this, line.group, line.colour);
    widget->setObjectName(QString::fromLatin1(line.name));
    widget->setGeometry(line.pixels);
  }
}

void frmMain::ConnectSignals() {
  connect(cmbMethod, &QComboBox::currentIndexChanged, this, &frmMain::cmbMethod_Click);
  connect(cmdBegin, &QPushButton::clicked, this, &frmMain::cmdBegin_Click);
  connect(cmdBrowseGroup, &QButtonGroup::idClicked, this, &frmMain::cmdBrowse_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frmMain::cmdHelp_Click);
  // Key preview: the window sees every key before the focused control.
  qApp->installEventFilter(this);
}

void frmMain::Form_Load() {
  tarvik::SeedRandomGeneratorFromClock();
  // Raises the selection change, so the one-box layout is in force before
  // the window is first shown.
  cmbMethod->setCurrentIndex(cmbMethod->findData(int(tarvik::kSeparate)));
  setWindowTitle(QStringLiteral("Tarvik"));
  txtFileName->setFocus();
}

int frmMain::SelectedCode() const { return cmbMethod->currentData().toInt(); }

bool frmMain::KillDuplicatesApplies() const {
  const tarvik::MethodSpec* method = tarvik::FindMethod(SelectedCode());
  return method && method->kill_duplicates_option;
}

void frmMain::SetProgramEnder(std::function<void(int)> ender) { program_ender_ = std::move(ender); }

QString frmMain::ProgramFolder() const { return QCoreApplication::applicationDirPath(); }

// The layout switch: the second file box for the two methods that use it.
void frmMain::cmbMethod_Click() {
  const tarvik::MethodSpec* method = tarvik::FindMethod(SelectedCode());
  const bool two_files = method && method->TwoFiles();
  txtExtra->setVisible(two_files);
  cmdBegin->move(Twips(two_files ? 2400 : 128), cmdBegin->y());
  cmdBegin->resize(Twips(two_files ? 1935 : 4215), cmdBegin->height());
  chkUniqfolds->setEnabled(KillDuplicatesApplies());
  cmdBrowse[1]->setVisible(!txtExtra->isHidden());
}

void frmMain::EnableControls(bool blnEnable) {
  cmdBegin->setEnabled(blnEnable);
  // Kill Duplicates has no use for "Kill duplicates"; it stays disabled.
  if (!blnEnable)
    chkUniqfolds->setEnabled(false);
  else if (KillDuplicatesApplies())
    chkUniqfolds->setEnabled(true);
  chkLowercase->setEnabled(blnEnable);
  cmbMethod->setEnabled(blnEnable);
  cmdBrowse[0]->setEnabled(blnEnable);
  cmdBrowse[1]->setEnabled(blnEnable);
  cmdHelp->setEnabled(blnEnable);
  txtExtra->setEnabled(blnEnable);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && widget->window() == this && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Whatever modifiers are held. While the question is open the run
        // waits at its next pump point, where the classic pump would have
        // asked it; the run may also end meanwhile, taking its worker.
        const QPointer<RunWorker> held = worker_;
        if (held) held->Hold();
        if (ConfirmTermination()) EndLikeEsc();
        if (held) held->Release();
        return true;
      }
      break;
    }
    case QEvent::MouseMove: {
      const auto hint = hints_.constFind(watched);
      if (hint != hints_.constEnd() && static_cast<QWidget*>(watched)->isEnabled()) lblStatus->setText(*hint);
      break;
    }
    case QEvent::MouseButtonDblClick:
      if (watched == Image1) Image1_DblClick();
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// Enter anywhere but on a button presses the default button, Begin.
void frmMain::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && cmdBegin->isVisible() &&
      cmdBegin->isEnabled()) {
    cmdBegin->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Closing during a run ends the program like a confirmed Esc: the window
// goes at once, and the run is abandoned at its next pump point, so the
// runner never writes into a window that is gone.
void frmMain::closeEvent(QCloseEvent* event) {
  if (running_) {
    EndLikeEsc();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void frmMain::EndLikeEsc() {
  if (!running_) {
    Terminate(0);
    return;
  }
  // The program ends when the run reports that it stopped (RunFinished).
  abort_requested_ = true;
  if (worker_) worker_->Stop();
  hide();
}

void frmMain::Terminate(int exit_code) {
  if (ended_) return;
  ended_ = true;
  hide();
  program_ender_(exit_code);
}

void frmMain::ShowStatus(const std::string& text) {
  const QString status = QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
  if (lblStatus->text() == status) return;
  lblStatus->setText(status);
  status_changed_ = true;
}

// A stage's progress on the strip; every stage starts again from nothing.
void frmMain::ShowProgress(uint64_t done, uint64_t total) {
  const uint64_t steps = total == 0 ? kProgressSteps : uint64_t(double(done) / double(total) * kProgressSteps);
  prgStatus->setValue(int(std::min<uint64_t>(steps, kProgressSteps)));
}

// Called after every line in some loops, so it handles events only when the
// status changed or some time has passed; the rest of the time it costs a
// clock read.
void frmMain::PumpEvents() {
  const auto now = std::chrono::steady_clock::now();
  if (status_changed_ || now - last_pump_ >= kPumpInterval) {
    status_changed_ = false;
    QCoreApplication::processEvents();
    last_pump_ = std::chrono::steady_clock::now();
  }
  if (abort_requested_) throw tarvik::RunAborted{};
}

tarvik::RunOptions frmMain::Options() {
  tarvik::RunOptions options;
  options.lowercase = chkLowercase->checkState() == Qt::Checked;
  options.kill_duplicates = chkUniqfolds->checkState() == Qt::Checked;
  options.bucket_folder = BucketFolder();
  return options;
}

void frmMain::ShowCriticalMessage(const std::string& text, const std::string& title) {
  MessageRequest box;
  box.icon = QMessageBox::Critical;
  box.title = title.empty() ? QStringLiteral("Tarvik") : QString::fromLocal8Bit(title.data(), qsizetype(title.size()));
  // The engine ends its lines with CR LF; a Qt box breaks lines at LF.
  box.text =
      QString::fromLocal8Bit(text.data(), qsizetype(text.size())).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ShowMessageBox(this, box);
}

void frmMain::EndProgram() { Terminate(1); }

// The same folder as tarvik-cli's: the program's own only for a build run
// from its build tree by the user who owns it, else the user's data folder.
std::string frmMain::BucketFolder() {
  return tarvik::DefaultBucketFolder(QFile::encodeName(ProgramFolder()).toStdString());
}
