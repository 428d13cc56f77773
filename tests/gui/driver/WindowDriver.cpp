// A hand for the real `tarvik` program in tests: a Qt generic plugin that
// the program loads when QT_QPA_GENERIC_PLUGINS=tarvikdriver, which drives
// the window from the script in TARVIK_DRIVE and answers its message boxes,
// printing each box on standard output as "box: TITLE: TEXT".
//
// The script is a list of steps separated by ';', done one after another:
//   method=TEXT   choose the method list's item TEXT
//   file=PATH     type PATH into the main file box (extra=PATH: the second)
//   tick=NAME     tick the check box NAME (chkUniqfolds, chkLowercase)
//   begin         press Begin
//   wait=TEXT     wait until the status line reads TEXT
//   esc           press Esc in the main file box
//   close         close the window with its close button
//   answer=yes    answer the next questions Yes (answer=no: No)
//   close-under-box  from now on close the window before answering a box
//   help          press the help button
//   browse        press the first browse button; the dialog is cancelled,
//                 its title printed as "dialog: TITLE" (and "x11 dialog:")
//   x11-title     print the window's title as the X server holds it
// Boxes with an OK button only are answered OK whenever they show up. On
// the xcb platform each box's title as the X server holds it is printed
// too, as "x11 box: TITLE" (the toolkit may add to the title it was given).
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QComboBox>
#include <QGenericPlugin>
#include <QGuiApplication>
#include <QProcess>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// The _NET_WM_NAME of an X window, read by xprop from the server itself.
QString X11Title(QWidget* widget) {
  const QString id = QStringLiteral("0x%1").arg(widget->winId(), 0, 16);
  for (int attempt = 0; attempt < 100; ++attempt) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")});
    xprop.waitForFinished(-1);
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype first = out.indexOf(QLatin1Char('"')), last = out.lastIndexOf(QLatin1Char('"'));
    if (first >= 0 && last > first) return out.mid(first + 1, last - first - 1);
    QThread::msleep(10);  // not on the server yet
  }
  return QStringLiteral("(none)");
}

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

class Driver : public QObject {
 public:
  explicit Driver(const QString& script) : steps_(script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    connect(&timer_, &QTimer::timeout, this, &Driver::Tick);
    timer_.start(5);
  }

 private:
  QWidget* Window() const {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == QLatin1String("frmMain")) return widget;
    return nullptr;
  }

  template <class T>
  T* Child(const char* name) const {
    QWidget* window = Window();
    return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
  }

  void Tick() {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      Answer(box);
      return;
    }
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      std::printf("dialog: %s\n", qPrintable(dialog->windowTitle()));
      if (OnX11()) std::printf("x11 dialog: %s\n", qPrintable(X11Title(dialog)));
      std::fflush(stdout);
      dialog->reject();
      return;
    }
    QWidget* window = Window();
    if (!window || !window->isVisible()) return;
    while (next_ < steps_.size()) {
      const QString step = steps_.at(next_);
      const QString value = step.section(QLatin1Char('='), 1);
      if (step.startsWith(QLatin1String("wait="))) {
        if (Child<QLabel>("lblStatus")->text() != value) return;
      } else if (step.startsWith(QLatin1String("method="))) {
        auto* methods = Child<QComboBox>("cmbMethod");
        methods->setCurrentIndex(methods->findText(value));
      } else if (step.startsWith(QLatin1String("file="))) {
        Child<QLineEdit>("txtFileName")->setText(value);
      } else if (step.startsWith(QLatin1String("extra="))) {
        Child<QLineEdit>("txtExtra")->setText(value);
      } else if (step.startsWith(QLatin1String("tick="))) {
        window->findChild<QCheckBox*>(value)->setChecked(true);
      } else if (step.startsWith(QLatin1String("answer="))) {
        yes_ = value == QLatin1String("yes");
      } else if (step == QLatin1String("close-under-box")) {
        close_under_box_ = true;
      } else if (step == QLatin1String("begin")) {
        ++next_;
        // Begin may show a box of its own; the timer answers it.
        QMetaObject::invokeMethod(Child<QPushButton>("cmdBegin"), &QPushButton::click, Qt::QueuedConnection);
        return;
      } else if (step == QLatin1String("help")) {
        ++next_;
        QMetaObject::invokeMethod(Child<QPushButton>("cmdHelp"), &QPushButton::click, Qt::QueuedConnection);
        return;
      } else if (step == QLatin1String("browse")) {
        ++next_;
        QMetaObject::invokeMethod(Child<QPushButton>("cmdBrowse(0)"), &QPushButton::click, Qt::QueuedConnection);
        return;
      } else if (step == QLatin1String("x11-title")) {
        std::printf("x11 window: %s\n", qPrintable(X11Title(window)));
        std::fflush(stdout);
      } else if (step == QLatin1String("esc")) {
        ++next_;
        QCoreApplication::postEvent(Child<QLineEdit>("txtFileName"),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        return;
      } else if (step == QLatin1String("close")) {
        ++next_;
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        return;
      }
      ++next_;
    }
  }

  void Answer(QMessageBox* box) {
    if (box == answered_) return;
    answered_ = box;
    std::printf("box: %s: %s\n", qPrintable(box->windowTitle()), qPrintable(box->text().replace(QLatin1Char('\n'), QLatin1String(" / "))));
    if (OnX11()) std::printf("x11 box: %s\n", qPrintable(X11Title(box)));
    std::fflush(stdout);
    if (close_under_box_) {
      // The user closes the window behind the box first.
      if (QWidget* window = Window()) window->close();
    }
    QAbstractButton* button = box->button(QMessageBox::Ok);
    if (!button) button = box->button(yes_ ? QMessageBox::Yes : QMessageBox::No);
    if (button) button->click();
  }

  QStringList steps_;
  qsizetype next_ = 0;
  bool yes_ = true;
  bool close_under_box_ = false;
  QPointer<QMessageBox> answered_;
  QTimer timer_;
};

}  // namespace

class WindowDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "driver.json")

 public:
  QObject* create(const QString& name, const QString&) override {
    if (name.compare(QLatin1String("tarvikdriver"), Qt::CaseInsensitive) != 0) return nullptr;
    return new Driver(qEnvironmentVariable("TARVIK_DRIVE"));
  }
};

#include "WindowDriver.moc"
