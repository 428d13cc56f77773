// The open-file dialog of the two browse buttons: Qt's own dialog (the same
// on every platform), set up afresh for every call so it remembers nothing.
#pragma once
#include <QFileDialog>

class BrowseDialog : public QFileDialog {
  Q_OBJECT

 public:
  BrowseDialog(QWidget* parent, const QString& start_folder);

  // The full path the user chose, or an empty text after Cancel.
  QString ChosenPath() const;

 public slots:
  // Asks before it returns the name of a file that does not exist yet.
  void accept() override;
};
