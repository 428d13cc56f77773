// The window at start-up, its geometry, the layout that follows the method,
// enabling around a run and the hover hints, on real widgets.
#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QIcon>

#include <unistd.h>

#include "tarvik/BucketFolder.h"
#include "WindowTest.h"

// Qt Test runs the private slots as tests in the order declared here. A slot whose name ends in
// _data is not a test itself: it fills a table, and the slot it is named after runs once per row.
// The tests each build their own ShownWindow, so no text, tick or chosen method carries over from
// one test or row to the next.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void startUp();
  void methodList();
  void tabOrder_data();
  void tabOrder();
  void geometry_data();
  void geometry();
  void panelLineColours();
  void fontFitsEveryCaption();
  void layoutSwitch_data();
  void layoutSwitch();
  void layoutSwitchKeepsTextsAndTicks();
  void enableControls_data();
  void enableControls();
  void hints_data();
  void hints();
  void noHintFromDisabledControl_data();
  void noHintFromDisabledControl();
  void noHintWhereNoneIsGiven_data();
  void noHintWhereNoneIsGiven();
  void pumpHandlesEventsAtOnceAfterAStatusChange();
  void servicesReadTheOptions();
};

void WindowTest::startUp() {
  ShownWindow w;
  QCOMPARE(w.window.windowTitle(), QStringLiteral("Tarvik"));
  QCOMPARE(w.Status()->text(), QStringLiteral("Tarvik Ready!"));
  QCOMPARE(w.window.SelectedCode(), int(tarvik::kSeparate));
  QCOMPARE(w.Methods()->currentText(), QStringLiteral("Separate"));
  QVERIFY(!w.Uniqfolds()->isChecked());
  QVERIFY(!w.Lowercase()->isChecked());
  QVERIFY(w.FileBox()->text().isEmpty());
  QVERIFY(w.ExtraBox()->text().isEmpty());
  QVERIFY(w.ExtraBox()->isHidden());
  QVERIFY(w.Child<QPushButton>("cmdBrowse(1)")->isHidden());
  // Qt reports a focus widget only for the active window, so the focus check has to wait for the
  // activation.
  w.window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w.window));
  QCOMPARE(QApplication::focusWidget(), w.FileBox());

  // Fixed size, a close button and no minimise or maximise button.
  QCOMPARE(w.window.size(), QSize(298, 126));
  // Equal minimum and maximum sizes are what stop the user from resizing the window; the size
  // alone would not.
  QCOMPARE(w.window.minimumSize(), QSize(298, 126));
  QCOMPARE(w.window.maximumSize(), QSize(298, 126));
  const Qt::WindowFlags flags = w.window.windowFlags();
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowTitleHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

  // The icon in both sizes, and the same picture in Image1.
  const QList<QSize> sizes = w.window.windowIcon().availableSizes();
  QVERIFY(sizes.contains(QSize(16, 16)));
  QVERIFY(sizes.contains(QSize(32, 32)));
  const QPixmap picture = w.Child<QLabel>("Image1")->pixmap();
  QCOMPARE(picture.size(), QSize(16, 16));
  // This compares pixels. The size check above matters here too: if the picture failed to load on
  // both sides, two null images would be equal.
  QCOMPARE(picture.toImage(), QPixmap(QStringLiteral(":/pictures/tarvik_16.xpm")).toImage());
  QVERIFY(!w.Child<QPushButton>("cmdBrowse(0)")->icon().isNull());
  QVERIFY(!w.Child<QPushButton>("cmdHelp")->icon().isNull());
  QVERIFY(w.Child<QPushButton>("cmdBrowse(0)")->text().isEmpty());

  QVERIFY(w.Begin()->isDefault());
  QCOMPARE(w.Begin()->text(), QStringLiteral("Begin"));
  QCOMPARE(w.Uniqfolds()->text(), QStringLiteral("Kill duplicates"));
  QCOMPARE(w.Lowercase()->text(), QStringLiteral("Convert to lowercase"));
  QCOMPARE(w.Child<QGroupBox>("fmOptions")->title(), QStringLiteral("Options"));
  QCOMPARE(w.Child<QPushButton>("cmdHelp")->toolTip(), QStringLiteral("Display Help on the selected method"));
  QCOMPARE(w.Uniqfolds()->toolTip(), QStringLiteral("Erase any duplicate words in the wordlist"));
  QCOMPARE(w.Lowercase()->toolTip(),
           QStringLiteral("Convert all words in the wordlist to lowercase (e.g \"SaMpLe\" to \"sample\")"));

  QVERIFY(w.recorder.boxes.isEmpty());
}

void WindowTest::methodList() {
  ShownWindow w;
  QComboBox* methods = w.Methods();
  QVERIFY(!methods->isEditable());
  // The nine names as the user reads them in the box, and the code each
  // stands for.
  QStringList texts;
  // The rows are in alphabetical order and the codes are not, so a row number cannot serve as a
  // code: row 0, Count Words, carries 3, and row 8, Unix to Dos, carries 0.
  QList<int> codes;
  for (int row = 0; row < methods->count(); ++row) {
    texts.append(methods->itemText(row));
    codes.append(methods->itemData(row, Qt::UserRole).toInt());
  }
  QCOMPARE(texts, (QStringList{"Count Words", "Join", "Kill Duplicates", "Logical NOT", "Mass Sort", "Randomize",
                               "Separate", "Sort", "Unix to Dos"}));
  QCOMPARE(codes, (QList<int>{3, 6, 8, 4, 7, 2, 5, 1, 0}));
}

void WindowTest::tabOrder_data() {
  // Each order begins and ends with txtFileName, so the last Tab must wrap round to the first
  // control. The first row names ten stops for nine controls, which takes nine presses.
  QTest::addColumn<int>("code");
  QTest::addColumn<QStringList>("order");
  QTest::newRow("two boxes") << int(tarvik::kLogicalNot)
                             << QStringList{"txtFileName", "cmdBrowse(0)", "cmbMethod",    "cmdHelp",      "txtExtra",
                                            "cmdBrowse(1)", "cmdBegin",    "chkUniqfolds", "chkLowercase", "txtFileName"};
  // Hidden and disabled controls are skipped.
  QTest::newRow("one box") << int(tarvik::kSort)
                           << QStringList{"txtFileName", "cmdBrowse(0)", "cmbMethod", "cmdHelp", "cmdBegin",
                                          "chkUniqfolds", "chkLowercase", "txtFileName"};
  // Both boxes show here, but chkUniqfolds is missing from the order because this method disables
  // it.
  QTest::newRow("Kill Duplicates") << int(tarvik::kKillDuplicates)
                                   << QStringList{"txtFileName", "cmdBrowse(0)", "cmbMethod", "cmdHelp", "txtExtra",
                                                  "cmdBrowse(1)", "cmdBegin", "chkLowercase", "txtFileName"};
}

void WindowTest::tabOrder() {
  QFETCH(int, code);
  QFETCH(QStringList, order);
  ShownWindow w;
  w.SelectCode(code);
  // Without an active window focusWidget() would be null, and the lines below use it directly.
  w.window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w.window));
  w.FileBox()->setFocus();
  QStringList visited{QApplication::focusWidget()->objectName()};
  // Starts at 1 because setFocus() has already made the first stop; each further stop takes one
  // Tab.
  for (int i = 1; i < order.size(); ++i) {
    // The key goes to whichever control has the focus at that moment, so each press continues from
    // where the last one landed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.append(QApplication::focusWidget()->objectName());
  }
  QCOMPARE(visited, order);
}

// Every control in window coordinates, in pixels (15 twips each).
void WindowTest::geometry_data() {
  // These are the places at start-up, with a one-box method selected. The hidden txtExtra and
  // cmdBrowse(1) have their places already, and the wide cmdBegin lies over the same strip: it
  // spans x 9 to 289, while txtExtra spans 0 to 128.
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("rect");
  QTest::newRow("txtFileName") << "txtFileName" << QRect(0, 0, 129, 21);
  QTest::newRow("cmdBrowse(0)") << "cmdBrowse(0)" << QRect(132, 1, 20, 20);
  QTest::newRow("cmbMethod") << "cmbMethod" << QRect(156, 0, 121, 21);
  // 4175 / 15 is 278.3, which goes down to 278.
  QTest::newRow("cmdHelp") << "cmdHelp" << QRect(278, 0, 16, 21);  // 4175 twips, rounded
  QTest::newRow("txtExtra") << "txtExtra" << QRect(0, 23, 129, 21);
  QTest::newRow("cmdBrowse(1)") << "cmdBrowse(1)" << QRect(132, 24, 20, 20);
  // 128 / 15 is 8.5 and a little more, which goes up to 9.
  QTest::newRow("cmdBegin") << "cmdBegin" << QRect(9, 23, 281, 21);  // 128 twips, rounded
  QTest::newRow("chkUniqfolds") << "chkUniqfolds" << QRect(16, 62, 273, 13);
  QTest::newRow("chkLowercase") << "chkLowercase" << QRect(16, 78, 273, 13);
  QTest::newRow("fmOptions") << "fmOptions" << QRect(0, 46, 297, 57);
  QTest::newRow("lblStatus") << "lblStatus" << QRect(22, 109, 257, 13);
  QTest::newRow("Image1") << "Image1" << QRect(2, 107, 16, 16);
  QTest::newRow("Line1(0)") << "Line1(0)" << QRect(0, 106, 296, 1);
  QTest::newRow("Line3") << "Line3" << QRect(0, 107, 1, 18);
  QTest::newRow("Line1(1)") << "Line1(1)" << QRect(0, 124, 296, 1);
  QTest::newRow("Line2") << "Line2" << QRect(296, 106, 1, 19);
}

void WindowTest::geometry() {
  QFETCH(QString, name);
  QFETCH(QRect, rect);
  ShownWindow w;
  QWidget* control = w.window.findChild<QWidget*>(name);
  // findChild() gives null for an unknown name; stopping here keeps the next line from using it.
  QVERIFY(control);
  // A control's own position is relative to its parent, which need not be the window. mapTo() adds
  // up the offsets of the parents in between, so the table can use window coordinates throughout.
  const QRect in_window(control->mapTo(&w.window, QPoint(0, 0)), control->size());
  QCOMPARE(in_window, rect);
  QVERIFY(QRect(QPoint(0, 0), w.window.size()).contains(in_window));
}

// The panel's top and left lines take the colour of an inactive title bar,
// which Qt paints with the inactive group's dark colour, whether or not the
// window is active; the bottom and right ones the window background (Base).
void WindowTest::panelLineColours() {
  ShownWindow w;
  QPalette palette = w.window.palette();
  // Three colours that differ clearly, so a line painted from the wrong group or role cannot match
  // by chance. active_dark is expected nowhere: it would turn up if the lines followed the active
  // group.
  const QColor inactive_title(0x40, 0x50, 0x60), active_dark(0xA0, 0x10, 0x10), base(0x10, 0xB0, 0x30);
  palette.setColor(QPalette::Inactive, QPalette::Dark, inactive_title);
  palette.setColor(QPalette::Active, QPalette::Dark, active_dark);
  // Without a group this sets Base for the active, inactive and disabled groups alike.
  palette.setColor(QPalette::Base, base);
  w.window.setPalette(palette);
  w.window.activateWindow();
  // The window must be active for the test to mean anything, since an inactive one would use the
  // inactive group anyway.
  QVERIFY(QTest::qWaitForWindowActive(&w.window));
  const QImage shot = w.window.grab().toImage();
  const qreal ratio = shot.devicePixelRatio();
  // On a scaled screen the grabbed picture has more pixels than the window has units. With a ratio
  // of 2, the point (150, 106) is read from pixel (300, 212).
  auto colour_at = [&](int x, int y) { return shot.pixelColor(int(x * ratio), int(y * ratio)); };
  // The four points lie on the one-pixel lines as geometry_data() places them, away from the
  // corners where two lines meet.
  QCOMPARE(colour_at(150, 106), inactive_title);  // Line1(0)
  QCOMPARE(colour_at(0, 115), inactive_title);    // Line3
  QCOMPARE(colour_at(150, 124), base);            // Line1(1)
  QCOMPARE(colour_at(296, 115), base);            // Line2
}

// No caption is clipped: each text fits the room its control gives it.
void WindowTest::fontFitsEveryCaption() {
  ShownWindow w;
  const QFontMetrics metrics(w.window.font());
  // 13 pixels is the height of the status label and of both check boxes.
  QVERIFY(metrics.height() <= 13);
  for (QCheckBox* box : {w.Uniqfolds(), w.Lowercase()}) {
    // The widths below are measured with the window's font, which says something about the box
    // only if the box uses the same font.
    QCOMPARE(box->font(), w.window.font());
    QStyleOptionButton option;
    // The style needs the box's real size, state and font to work out its parts, and initFrom()
    // copies them from the widget.
    option.initFrom(box);
    option.text = box->text();
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    // The caption gets less than the 273 pixels of the whole box, because the indicator and the
    // gap after it come off first. The style is asked for the rest, since these sizes differ
    // between styles.
    const QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    QVERIFY(QRect(QPoint(0, 0), box->size()).contains(indicator));
    QVERIFY(metrics.horizontalAdvance(box->text()) <= contents.width());
    QVERIFY(metrics.height() <= contents.height());
  }
  // The hover hints and some of the longest status texts. 2147483647 is the largest signed 32-bit
  // number, so the word count is measured at ten digits.
  const char* const hints[] = {"Enter the name of the file you want to edit.",
                               "Click here to browse for a file.",
                               "Click here to get help on a function.",
                               "Begin the current operation.",
                               "Select to remove all duplicates from a wordlist.",
                               "Select to convert all the words to lowercase.",
                               "That's me.",
                               "Tarvik Ready!",
                               "Done! 2147483647 words in file.",
                               "Reading letter a into memory..."};
  for (const char* hint : hints) QVERIFY2(metrics.horizontalAdvance(hint) <= w.Status()->width(), hint);
  // By default a combo box's size hint covers its widest item plus the frame and the arrow, so the
  // nine names need no measuring one by one.
  QVERIFY(w.Methods()->sizeHint().width() <= w.Methods()->width());
  QVERIFY(metrics.horizontalAdvance(QStringLiteral("Begin")) < w.Begin()->width());
}

void WindowTest::layoutSwitch_data() {
  // One row for each of the nine method codes. With two boxes, txtExtra ends at x 128 and
  // cmdBrowse(1) covers 132 to 151, so cmdBegin moves from 9 to 160 and shrinks from 281 to 129 to
  // clear them.
  QTest::addColumn<int>("code");
  QTest::addColumn<bool>("two_boxes");
  QTest::addColumn<int>("begin_left");
  QTest::addColumn<int>("begin_width");
  QTest::addColumn<bool>("uniqfolds_enabled");
  QTest::newRow("Unix to Dos") << 0 << false << 9 << 281 << true;
  QTest::newRow("Sort") << 1 << false << 9 << 281 << true;
  QTest::newRow("Randomize") << 2 << false << 9 << 281 << true;
  QTest::newRow("Count Words") << 3 << false << 9 << 281 << true;
  QTest::newRow("Logical NOT") << 4 << true << 160 << 129 << true;
  QTest::newRow("Separate") << 5 << false << 9 << 281 << true;
  QTest::newRow("Join") << 6 << false << 9 << 281 << true;
  QTest::newRow("Mass Sort") << 7 << false << 9 << 281 << true;
  QTest::newRow("Kill Duplicates") << 8 << true << 160 << 129 << false;
}

void WindowTest::layoutSwitch() {
  QFETCH(int, code);
  QFETCH(bool, two_boxes);
  QFETCH(int, begin_left);
  QFETCH(int, begin_width);
  QFETCH(bool, uniqfolds_enabled);
  ShownWindow w;
  // From either layout, so every switch changes something or keeps it.
  for (int from : {int(tarvik::kLogicalNot), int(tarvik::kSort)}) {
    // One starting method shows the second box and the other does not. Kill Duplicates, for
    // example, must find the box already there when it follows Logical NOT, and bring it in when
    // it follows Sort.
    w.SelectCode(from);
    w.SelectCode(code);
    QCOMPARE(w.ExtraBox()->isVisible(), two_boxes);
    QCOMPARE(w.Child<QPushButton>("cmdBrowse(1)")->isVisible(), two_boxes);
    QCOMPARE(w.Begin()->geometry(), QRect(begin_left, 23, begin_width, 21));
    QCOMPARE(w.Uniqfolds()->isEnabled(), uniqfolds_enabled);
    // These two hold for all nine methods, so the table has no column for them.
    QVERIFY(w.Lowercase()->isEnabled());
    QVERIFY(w.FileBox()->isVisible());
  }
}

void WindowTest::layoutSwitchKeepsTextsAndTicks() {
  ShownWindow w;
  w.SelectCode(tarvik::kLogicalNot);
  w.ExtraBox()->setText(QStringLiteral("second.txt"));
  w.SelectCode(tarvik::kSort);
  // The box can hold text while it is hidden, so its text alone does not tell whether the chosen
  // method uses a second file.
  QVERIFY(w.ExtraBox()->isHidden());
  QCOMPARE(w.ExtraBox()->text(), QStringLiteral("second.txt"));

  w.Uniqfolds()->setChecked(true);
  // Kill Duplicates disables the box but must not clear it, so the user's tick is still there
  // after changing to another method.
  w.SelectCode(tarvik::kKillDuplicates);
  QVERIFY(!w.Uniqfolds()->isEnabled());
  QVERIFY(w.Uniqfolds()->isChecked());
  QCOMPARE(w.ExtraBox()->text(), QStringLiteral("second.txt"));
}

void WindowTest::enableControls_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<bool>("uniqfolds_after");
  // Enabling again must respect the method: after a run with Kill Duplicates, chkUniqfolds has to
  // stay disabled while the other controls come back.
  QTest::newRow("Separate") << 5 << true;
  QTest::newRow("Logical NOT") << 4 << true;
  QTest::newRow("Kill Duplicates") << 8 << false;
}

void WindowTest::enableControls() {
  QFETCH(int, code);
  QFETCH(bool, uniqfolds_after);
  ShownWindow w;
  w.SelectCode(code);
  // Noted before the first call, so both later checks compare with the layout the method itself
  // gave.
  const bool two_boxes = w.ExtraBox()->isVisible();

  w.window.EnableControls(false);
  // The name is passed as the message, so a failure tells which control it was.
  for (const char* name : kRunDisabled) QVERIFY2(!w.Child<QWidget>(name)->isEnabled(), name);
  // fmOptions stays enabled on purpose here: in Qt, disabling a parent disables its children as
  // well, and enabling it would not bring back a child that was disabled on its own.
  for (const char* name : {"txtFileName", "fmOptions", "lblStatus", "Image1"})
    QVERIFY2(w.Child<QWidget>(name)->isEnabled(), name);
  QCOMPARE(w.ExtraBox()->isVisible(), two_boxes);  // no visibility changes

  w.window.EnableControls(true);
  for (const char* name : kRunDisabled) {
    // QByteArray makes this a comparison of text; two plain char pointers would be compared by
    // address.
    const bool expected = QByteArray(name) == "chkUniqfolds" ? uniqfolds_after : true;
    QVERIFY2(w.Child<QWidget>(name)->isEnabled() == expected, name);
  }
  QCOMPARE(w.ExtraBox()->isVisible(), two_boxes);
  QCOMPARE(w.Child<QPushButton>("cmdBrowse(1)")->isVisible(), two_boxes);
}

// Logical NOT shows every control, so each one can be pointed at.
void WindowTest::hints_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("hint");
  const QString file = QStringLiteral("Enter the name of the file you want to edit.");
  const QString browse = QStringLiteral("Click here to browse for a file.");
  const QString me = QStringLiteral("That's me.");
  QTest::newRow("txtFileName") << "txtFileName" << file;
  QTest::newRow("txtExtra") << "txtExtra" << file;
  QTest::newRow("cmdBrowse(0)") << "cmdBrowse(0)" << browse;
  QTest::newRow("cmdBrowse(1)") << "cmdBrowse(1)" << browse;
  QTest::newRow("cmdHelp") << "cmdHelp" << "Click here to get help on a function.";
  QTest::newRow("cmdBegin") << "cmdBegin" << "Begin the current operation.";
  QTest::newRow("chkUniqfolds") << "chkUniqfolds" << "Select to remove all duplicates from a wordlist.";
  QTest::newRow("chkLowercase") << "chkLowercase" << "Select to convert all the words to lowercase.";
  QTest::newRow("Image1") << "Image1" << me;
  QTest::newRow("lblStatus") << "lblStatus" << me;
}

void WindowTest::hints() {
  QFETCH(QString, name);
  QFETCH(QString, hint);
  ShownWindow w;
  w.SelectCode(tarvik::kLogicalNot);
  QWidget* control = w.window.findChild<QWidget*>(name);
  QVERIFY(control && control->isVisible());
  // Without mouse tracking Qt reports moves over a widget only while a button is held down, and no
  // hint would appear on hovering.
  QVERIFY(control->hasMouseTracking());
  // A text that is no hint, so the change is visible when the hint replaces it.
  w.window.ShowStatus("Done! 42 words in file.");
  // fmOptions ends at x 296 and y 102, and the top line starts at y 106, so (297, 104) touches no
  // control. Starting there makes the next move a real entry into the control.
  QTest::mouseMove(&w.window, QPoint(297, 104));  // the bare window, no hint
  QCOMPARE(w.Status()->text(), QStringLiteral("Done! 42 words in file."));
  QTest::mouseMove(control, QPoint(3, 3));
  QCOMPARE(w.Status()->text(), hint);
  // Leaving restores nothing.
  QTest::mouseMove(&w.window, QPoint(297, 104));
  QCOMPARE(w.Status()->text(), hint);
}

void WindowTest::noHintFromDisabledControl_data() {
  QTest::addColumn<QString>("name");
  // The rows come from the same list that enableControls() checks, so a name added there is tested
  // here too.
  for (const char* name : kRunDisabled) QTest::newRow(name) << name;
}

void WindowTest::noHintFromDisabledControl() {
  QFETCH(QString, name);
  ShownWindow w;
  w.SelectCode(tarvik::kLogicalNot);
  // This must follow the choice of method, since changing the method sets the state of
  // chkUniqfolds as well.
  w.window.EnableControls(false);
  QWidget* control = w.window.findChild<QWidget*>(name);
  QVERIFY(control && control->isVisible() && !control->isEnabled());
  w.window.ShowStatus("Sorting...");
  QTest::mouseMove(&w.window, QPoint(297, 104));
  QTest::mouseMove(control, QPoint(3, 3));
  QCOMPARE(w.Status()->text(), QStringLiteral("Sorting..."));
  // The controls that stay enabled during a run keep their hints.
  QTest::mouseMove(w.FileBox(), QPoint(4, 4));
  // This also shows that hints still work at this point; if they were all dead, the check before
  // it would pass for the wrong reason.
  QCOMPARE(w.Status()->text(), QStringLiteral("Enter the name of the file you want to edit."));
}

void WindowTest::noHintWhereNoneIsGiven_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QPoint>("at");
  // The points are relative to the control and chosen to miss its neighbours. (290, 50) in
  // fmOptions is (290, 96) in the window, beyond the check boxes, which end at x 288 and y 90.
  // (154, 10) in the window falls between cmdBrowse(0), ending at 151, and cmbMethod, starting at
  // 156.
  QTest::newRow("cmbMethod") << "cmbMethod" << QPoint(10, 10);
  QTest::newRow("fmOptions") << "fmOptions" << QPoint(290, 50);
  QTest::newRow("Line1(0)") << "Line1(0)" << QPoint(150, 0);
  QTest::newRow("frmMain") << "frmMain" << QPoint(154, 10);
}

void WindowTest::noHintWhereNoneIsGiven() {
  QFETCH(QString, name);
  QFETCH(QPoint, at);
  ShownWindow w;
  // findChild() searches below the window and does not return the window itself, so the row for
  // the bare window is handled apart.
  QWidget* control = name == QLatin1String("frmMain") ? &w.window : w.window.findChild<QWidget*>(name);
  QVERIFY(control);
  w.window.ShowStatus("Saving file...");
  QTest::mouseMove(&w.window, QPoint(297, 104));
  QTest::mouseMove(control, at);
  QCOMPARE(w.Status()->text(), QStringLiteral("Saving file..."));
  QTest::mouseMove(w.Status(), QPoint(2, 2));  // the pointer does reach the window
  QCOMPARE(w.Status()->text(), QStringLiteral("That's me."));
}

// An event waiting when the status changes is handled by the very next
// pump; without a change it is handled once enough time has passed.
void WindowTest::pumpHandlesEventsAtOnceAfterAStatusChange() {
  ShownWindow w;
  w.window.PumpEvents();  // the clock starts from a pump that handled events
  bool handled = false;
  // A queued call waits in the event queue even within the same thread, so the flag turns true
  // only when a pump really handles events.
  QMetaObject::invokeMethod(&w.window, [&handled] { handled = true; }, Qt::QueuedConnection);
  w.window.ShowStatus("Sorting...");
  w.window.PumpEvents();
  // Exactly one pump has run since the status changed, and it must have been enough.
  QVERIFY(handled);
  QCOMPARE(w.Status()->text(), QStringLiteral("Sorting..."));

  handled = false;
  // Posted without a status change, so the pumps may skip it until the time is up. The loop runs
  // until the call has arrived, which also matters because the lambda writes to a local variable
  // of this test.
  QMetaObject::invokeMethod(&w.window, [&handled] { handled = true; }, Qt::QueuedConnection);
  while (!handled) w.window.PumpEvents();
}

void WindowTest::servicesReadTheOptions() {
  ShownWindow w;
  // The options are asked for again after every tick, so a copy taken when the window was built
  // would fail. Ticking one box at a time also shows that the two are not mixed up.
  QVERIFY(!w.window.Options().lowercase);
  QVERIFY(!w.window.Options().kill_duplicates);
  w.Lowercase()->setChecked(true);
  QVERIFY(w.window.Options().lowercase);
  QVERIFY(!w.window.Options().kill_duplicates);
  w.Uniqfolds()->setChecked(true);
  QVERIFY(w.window.Options().kill_duplicates);
  // The buckets' folder follows tarvik-cli's rule: this program's own
  // folder, in its build tree, for the user who owns it; root's buckets go
  // to its data folder.
  const QString program = QCoreApplication::applicationDirPath();
  // Both conditions must hold. User 1000 in a folder owned by 1000 gets the program's folder;
  // root, or a user in someone else's folder, gets the one from UserBucketFolder().
  const bool own = geteuid() != 0 && QFileInfo(program).ownerId() == geteuid();
  QCOMPARE(QString::fromStdString(w.window.Options().bucket_folder),
           own ? program : QString::fromStdString(tarvik::UserBucketFolder()));
}

// Supplies main() with a QApplication, which real widgets need. The include below it brings in the
// code moc generates for a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(WindowTest)
#include "test_window.moc"
