// Preloaded (LD_PRELOAD) into the installed window program by the install
// tests. Once the program shows its window, this prints the window's title
// and the sizes of its icon, then closes the window as a user would, so the
// test sees the installed program start, show itself and end by itself.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void CloseWhenShown() {
  auto* poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, [poll] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      std::printf("shown: %s\n", qPrintable(window->windowTitle()));
      std::printf("icon:");
      for (const QSize& size : window->windowIcon().availableSizes()) std::printf(" %dx%d", size.width(), size.height());
      std::printf("\n");
      std::fflush(stdout);
      poll->stop();
      window->close();
      return;
    }
  });
  poll->start(20);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(CloseWhenShown)
