// The Tarvik window program. It takes no arguments of its own and keeps no
// settings; everything happens in its one window.
#include <QApplication>

#include "frmMain.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvik"));
  frmMain window;
  QApplication::setWindowIcon(window.windowIcon());
  window.show();
  return QApplication::exec();
}
