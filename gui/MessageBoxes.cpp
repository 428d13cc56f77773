/*
 * Answers a MessageRequest through the installed handler if there is one, otherwise by running a
 * real box and returning its button.
 */
#include "MessageBoxes.h"

#include <QPointer>
#include <utility>

namespace {
// Built on first use, so it exists whenever a caller reaches it.
MessageHandler& Handler() {
  static MessageHandler handler;
  return handler;
}
}  // namespace

void SetMessageHandler(MessageHandler handler) { Handler() = std::move(handler); }

QMessageBox* CreateMessageBox(QWidget* parent, const MessageRequest& request) {
  auto* box = new QMessageBox(request.icon, request.title, request.text, request.buttons, parent);
  // Without a requested default, Qt picks the button itself.
  if (request.default_button != QMessageBox::NoButton) box->setDefaultButton(request.default_button);
  box->setWindowModality(Qt::ApplicationModal);
  if (request.on_top) box->setWindowFlag(Qt::WindowStaysOnTopHint);
  return box;
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const MessageRequest& request) {
  if (Handler()) return Handler()(request);
  // Guarded, since the parent may take the box with it while it is open.
  QPointer<QMessageBox> box = CreateMessageBox(parent, request);
  const int answer = box->exec();
  // Null if the parent already destroyed the box during exec, and then this does nothing.
  delete box;
  return static_cast<QMessageBox::StandardButton>(answer);
}
