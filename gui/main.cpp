// The Tarvik window program. It takes no arguments of its own and keeps no
// settings; everything happens in its one window.
#include <unistd.h>

#include <QApplication>
#include <new>

#include "frmMain.h"
#include "tarvik/Process.h"
#include "tarvik/StandardDescriptors.h"

namespace {

int Main(int argc, char* argv[]) {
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

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything is opened: see StandardDescriptors.h.
  if (!tarvik::OpenStandardDescriptors()) return 1;
  tarvik::PrepareProcess();
  // Setting up the window ran out of memory: said without allocating again.
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    static const char kReport[] = "tarvik: Error number 7 occured. Error description is: Out of memory\n";
    (void)!write(STDERR_FILENO, kReport, sizeof kReport - 1);
  }
  return 1;
}
