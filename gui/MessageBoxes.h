// Every message box of the window goes through ShowMessageBox, so that one
// handler (installed by tests) can see each box and answer it instead of
// the user.
#pragma once
#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

struct MessageRequest {
  QMessageBox::Icon icon = QMessageBox::Critical;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
  // Stays above every other window until it is answered.
  bool on_top = false;
};

using MessageHandler = std::function<QMessageBox::StandardButton(const MessageRequest&)>;

// Installs the handler that answers every box from now on; an empty handler
// brings back the real boxes.
void SetMessageHandler(MessageHandler handler);

// Shows the box (modal to the application) and returns the button pressed.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const MessageRequest& request);

// The real box for a request, not yet shown.
QMessageBox* CreateMessageBox(QWidget* parent, const MessageRequest& request);
