// The Tarvik window program. It takes no arguments of its own and keeps no
// settings; everything happens in its one window.
#include <QApplication>

#include "frmMain.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // "tarvik" names the user's data folder (~/.local/share/tarvik); the
  // name users see stays "Tarvik". No display name is set: Qt would append
  // it to every window title ("Help on Sort — Tarvik"), and each box's
  // title is its own text; every window sets its title itself.
  QApplication::setApplicationName(QStringLiteral("tarvik"));
  // Desktops find the menu entry, and with it the icon, by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral(TARVIK_APP_ID));
  frmMain window;
  QApplication::setWindowIcon(window.windowIcon());
  window.show();
  return QApplication::exec();
}
