/*
 * Checks the main configuration window that the WindowTest fixture builds: its fixed size and
 * captions, list entries, tab order, hidden rows, click routing to check boxes, the flags each
 * handler raises, the FormPort accessors, writes from another thread, and what closing does while
 * work is in flight. Tests reach controls through the fixture's widget(id) and row(n) helpers and
 * read and clear the shared flags() word around each action. Many of them first stop "pollTimer"
 * so that a periodic pass cannot rewrite the form between the action and the check. Key and mouse
 * events go through QApplication::sendEvent, so they are handled before the call returns. Modal
 * boxes are answered by ModalCloser callbacks, whose handled() counts the boxes that appeared.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <thread>

#include "core/control_ids.h"
#include "app/form_template.h"
#include "window_fixture.h"

namespace {

// Sends only a press, with no release, and the widget handles it before Press returns. The text
// carries the typed character for edits and stays empty for keys such as Return or Escape.
void Press(QWidget* target, int key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
}

// A left click as the window system delivers it: to the window, which picks
// the widget under the pointer.
void ClickAt(QWidget* window, QPoint at) {
  // `at` is in the window's own coordinates, so it serves both as the local and as the window
  // position, and mapToGlobal gives the screen point.
  const QPointF local(at);
  const QPointF global(window->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // Sending to the QWindow rather than to a widget leaves it to Qt to pick the receiver under the
  // pointer, which is what the check box tests depend on.
  QApplication::sendEvent(window->windowHandle(), &press);
  // The release lists Qt::NoButton as held, because after the release no button is down.
  QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(window->windowHandle(), &release);
}

// Collects the item texts in index order, so comparing the result with a QStringList checks the
// order as well as the contents.
QStringList Entries(const QComboBox* list) {
  QStringList entries;
  for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
  return entries;
}

using MainWindow = WindowTest;

TEST_F(MainWindow, OpensAsTheFixedSizeFormWithTheTemplateCaptions) {
  // The expected title starts with a space, and the comparison is exact.
  EXPECT_EQ(window->windowTitle(),
            QString::fromUtf8(" Temperature & Humidity Datalogger Configuration Tool V3.35"));
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  // Equal minimum and maximum sizes are what make the window fixed size.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());

  auto* configure = widget<QPushButton>(ctl::Configure);
  ASSERT_NE(configure, nullptr);
  EXPECT_EQ(configure->text(), "Plug Logger");
  EXPECT_FALSE(configure->isEnabled());
  EXPECT_FALSE(configure->autoDefault());
  EXPECT_FALSE(widget(ctl::DeviceId)->isEnabled());

  // The template's own spellings, which the first pass later corrects.
  EXPECT_EQ(widget<QLabel>(ctl::RecordingTime)->text(), "Longest Recording TIme:");
  EXPECT_EQ(widget<QLabel>(ctl::FwVersion)->text(), "Fw Version:");

  // These four boxes have no caption of their own; the text rows beside them (27, 59, 66, 68 in
  // the click tests below) carry their words.
  for (int id : {ctl::PowerSave, ctl::SetupLock, ctl::EnableAlarm, ctl::OutputCsv})
    EXPECT_TRUE(widget<QCheckBox>(id)->text().isEmpty()) << id;
  EXPECT_EQ(widget<QCheckBox>(ctl::StartOnTime)->text(), "Start On Time:");

  EXPECT_TRUE(widget<QLineEdit>(ctl::LowTempAlarm)->alignment() & Qt::AlignHCenter);
  auto* picker = widget<QDateTimeEdit>(ctl::StartPicker);
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->calendarPopup());
}

TEST_F(MainWindow, DropDownListsHoldTheirEntriesInOrder) {
  QStringList zones = Entries(widget<QComboBox>(ctl::TimeZone));
  // 49 entries: 24 above UTC+00:00 at index 24, the zone itself, and 24 below it down to the last
  // entry.
  ASSERT_EQ(zones.size(), 49);
  EXPECT_EQ(zones.first(), "UTC+12:00");
  EXPECT_EQ(zones[24], "UTC+00:00");
  EXPECT_EQ(zones.last(), "UTC-12:00");
  EXPECT_EQ(Entries(widget<QComboBox>(ctl::DateFormat)),
            QStringList({QString::fromUtf8("日/月/年"), QString::fromUtf8("月/日/年"),
                         QString::fromUtf8("年/月/日")}));
  EXPECT_EQ(Entries(widget<QComboBox>(ctl::PdfLanguage)), QStringList({"English", "Chinese"}));
  EXPECT_EQ(Entries(widget<QComboBox>(ctl::TempUnit)),
            QStringList({QString::fromUtf8("℃"), QString::fromUtf8("℉")}));
  EXPECT_EQ(Entries(widget<QComboBox>(ctl::Channel)),
            QStringList({"Temperature", "Humidity", "Temp.+ Hum."}));
}

// Every caption must fit its template rectangle in the chosen font, or the
// dialog-unit conversion is off.
TEST_F(MainWindow, CaptionsFitTheirRectanglesInsideTheClientArea) {
  // Direct children have their geometry in the window's coordinates, the same ones as rect(), so
  // the containment test needs no mapping.
  const QRect client = window->rect();
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Hidden children are skipped because they are never shown, so their size does not matter.
    if (child->isHidden()) continue;
    SCOPED_TRACE(child->objectName().toStdString());
    EXPECT_TRUE(client.contains(child->geometry()));
    if (auto* label = qobject_cast<QLabel*>(child)) {
      EXPECT_LE(label->sizeHint().width(), label->width());
      EXPECT_LE(label->fontMetrics().height(), label->height());
    }
  }
  auto* startOnTime = widget<QCheckBox>(ctl::StartOnTime);
  EXPECT_LE(startOnTime->sizeHint().width(), startOnTime->width());
}

// The focus chain over every control that can ever be shown, disabled ones
// included (Tab skips them only while they are disabled).
TEST_F(MainWindow, TabOrderFollowsTheLayout) {
  std::vector<QWidget*> reachable;
  // Text rows and hidden controls are left out: the focus chain can reach only controls that take
  // focus and are shown.
  for (const ControlTemplate& t : MainFormTemplate())
    if (t.kind != ControlKind::Text && (t.state & tmpl::Hidden) == 0)
      reachable.push_back(widget(t.id));
  std::vector<QWidget*> expected;
  for (int id : kLayoutOrder) expected.push_back(widget(id));
  // Equal counts, together with the ordered comparison below, mean that kLayoutOrder names as many
  // controls as the template can ever show.
  ASSERT_EQ(expected.size(), reachable.size());
  std::vector<QWidget*> chain;
  QWidget* walk = expected.front();
  // Walks once round the focus ring from the first expected control back to it. Widgets outside
  // `reachable` are dropped, so the comparison checks only the order of the form's own controls.
  do {
    if (std::find(reachable.begin(), reachable.end(), walk) != reachable.end()) chain.push_back(walk);
    walk = walk->nextInFocusChain();
  } while (walk != expected.front());
  EXPECT_EQ(chain, expected);
}

TEST_F(MainWindow, HiddenRowsAreNeverShown) {
  window->show();
  // Gives the show events and any pass that runs meanwhile time to act, so a pass that showed or
  // enabled these rows would be caught.
  RunEventsFor(120);
  const std::vector<QWidget*> neverShown = {row(17),
                                            widget(ctl::KeyDelete),
                                            widget(ctl::AutoConfigure),
                                            row(60),
                                            widget(ctl::SupplyVoltage),
                                            widget(ctl::PreciseSync)};
  for (QWidget* w : neverShown) {
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    // Being disabled as well keeps them out of the Tab order and away from clicks, even though
    // they are hidden.
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
  EXPECT_TRUE(widget(ctl::Configure)->isVisible());
  window->close();
}

// A click on the text beside a caption-less check box lands on the box: the
// texts take no clicks and the box's whole rectangle answers.
TEST_F(MainWindow, LabelsBesideCheckBoxesPassClicksToThem) {
  struct Pair {
    int labelRow, box;
  };
  for (Pair p : {Pair{66, ctl::PowerSave}, Pair{27, ctl::SetupLock}, Pair{59, ctl::EnableAlarm},
                 Pair{68, ctl::OutputCsv}}) {
    QRect label = row(p.labelRow)->geometry();
    // The point lies two pixels inside the text's left edge, clear of its border, and at the
    // middle of its height.
    EXPECT_EQ(window->childAt(label.left() + 2, label.center().y()), widget(p.box)) << p.box;
  }
}

// The words beside a box answer a click as the box does, over their whole
// width, raising the box's own flag; a disabled box stays as it is.
TEST_F(MainWindow, ClickingTheWordsBesideACheckBoxTogglesIt) {
  window->findChild<QTimer*>("pollTimer")->stop();
  window->show();
  RunEventsFor(50);
  struct Pair {
    int textRow, box;
    uint32_t flag;
  };
  // Only SetupLock and EnableAlarm raise a flag (EnableAlarm raises ChannelChanged); PowerSave and
  // OutputCsv raise nothing when clicked.
  for (Pair p : {Pair{27, ctl::SetupLock, flag::SetupLockToggled},
                 Pair{59, ctl::EnableAlarm, flag::ChannelChanged}, Pair{66, ctl::PowerSave, 0},
                 Pair{68, ctl::OutputCsv, 0}}) {
    SCOPED_TRACE(p.box);
    auto* box = widget<QCheckBox>(p.box);
    const QRect words = row(p.textRow)->geometry();
    flags() = 0;
    ClickAt(window.get(), QPoint(words.right() - 2, words.center().y()));  // the last letter
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(flags(), p.flag);
    // A second click, this time in the middle of the words, toggles the box back, so each pair
    // ends unchecked and the next iteration starts clean.
    ClickAt(window.get(), words.center());
    EXPECT_FALSE(box->isChecked());
  }

  window->form().setEnabled(ctl::SetupLock, false);
  flags() = 0;
  // With the box disabled, a click on its words neither toggles it nor raises SetupLockToggled.
  ClickAt(window.get(), row(27)->geometry().center());
  EXPECT_FALSE(widget<QCheckBox>(ctl::SetupLock)->isChecked());
  EXPECT_EQ(flags(), 0u);

  // "Start On Time:" carries its own caption, and switches the picker.
  window->form().setEnabled(ctl::StartOnTime, true);
  const QRect startOnTime = widget(ctl::StartOnTime)->geometry();
  // Four pixels inside the box's own right edge lands on its caption, not on its indicator.
  ClickAt(window.get(), QPoint(startOnTime.right() - 4, startOnTime.center().y()));
  EXPECT_TRUE(widget<QCheckBox>(ctl::StartOnTime)->isChecked());
  EXPECT_TRUE(widget(ctl::StartPicker)->isEnabled());
  window->close();
}

TEST_F(MainWindow, InitialisationFillsTheWidgets) {
  EXPECT_EQ(widget<QComboBox>(ctl::TimeZone)->currentText(), "UTC+08:00");
  // Index 1 is "月/日/年", the month/day/year order.
  EXPECT_EQ(widget<QComboBox>(ctl::DateFormat)->currentIndex(), 1);
  EXPECT_EQ(widget<QComboBox>(ctl::Channel)->currentText(), "Temperature");
  EXPECT_EQ(widget<QLineEdit>(ctl::Trademark)->text(), "KELM");
  EXPECT_EQ(widget<QLineEdit>(ctl::StartDelay)->text(), "30");
  EXPECT_FALSE(widget(ctl::StartOnTime)->isEnabled());
  EXPECT_FALSE(widget(ctl::StartPicker)->isEnabled());
  // Filling in the initial values goes through program writes, which must raise no flag.
  EXPECT_EQ(flags(), 0u);
}

TEST_F(MainWindow, FirstPassTurnsTheButtonIntoPlugDevice) {
  auto* timer = window->findChild<QTimer*>("pollTimer");
  ASSERT_NE(timer, nullptr);
  // The timer is single-shot at 50 ms, so each pass has to restart it; the check at the end shows
  // the first pass did.
  EXPECT_TRUE(timer->isSingleShot());
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 50);

  auto* configure = widget<QPushButton>(ctl::Configure);
  // Waits up to 2000 ms for the first pass to relabel the button.
  RunEventsFor(2000, [&] { return configure->text() == "Plug Device"; });
  EXPECT_EQ(configure->text(), "Plug Device");
  EXPECT_FALSE(configure->isEnabled());
  EXPECT_EQ(widget<QDateTimeEdit>(ctl::StartPicker)->displayFormat(), "yyyy/MM/dd HH:mm");
  EXPECT_TRUE(timer->isActive());  // re-armed for the next pass
}

TEST_F(MainWindow, EachHandlerRaisesOnlyItsFlag) {
  window->findChild<QTimer*>("pollTimer")->stop();
  window->form().setEnabled(ctl::Configure, true);
  struct Click {
    int id;
    uint32_t flag;
  };
  for (Click c : {Click{ctl::Configure, flag::ConfigureRequested},
                  Click{ctl::SetupLock, flag::SetupLockToggled},
                  Click{ctl::EnableAlarm, flag::ChannelChanged}, Click{ctl::PowerSave, 0},
                  Click{ctl::OutputCsv, 0}}) {
    flags() = 0;
    // click() emits the same signals a mouse click does, so the connected handler runs.
    widget<QAbstractButton>(c.id)->click();
    EXPECT_EQ(flags(), c.flag) << c.id;
  }
  for (Click pick : {Click{ctl::TimeZone, flag::TimeZoneChanged},
                     Click{ctl::DateFormat, flag::DateDisplayStale},
                     Click{ctl::Channel, flag::ChannelChanged},
                     Click{ctl::PdfLanguage, flag::PdfLanguageChanged},
                     Click{ctl::TempUnit, flag::TempUnitChanged}}) {
    auto* list = widget<QComboBox>(pick.id);
    flags() = 0;
    // Both this call and the FormPort call below are program selections; QComboBox emits activated
    // only for a user's choice, and the handlers listen to that, so flags stay 0.
    list->setCurrentIndex(1);  // the program's own selection tells nobody
    window->form().setSelection(pick.id, 0);
    EXPECT_EQ(flags(), 0u) << pick.id;
    emit list->activated(1);  // what a user's pick sends
    EXPECT_EQ(flags(), pick.flag) << pick.id;
  }
  flags() = 0;
  // Checking a box through the form raises no flag, unlike clicking it.
  window->form().setChecked(ctl::SetupLock, true);
  EXPECT_EQ(flags(), 0u);
}

TEST_F(MainWindow, ProgramWritesNotifyLikeTyping) {
  window->findChild<QTimer*>("pollTimer")->stop();
  auto* low = widget<QLineEdit>(ctl::LowTempAlarm);

  flags() = 0;
  // Selecting all first makes the key press replace the text rather than add to it.
  low->selectAll();
  Press(low, Qt::Key_3, "3");
  EXPECT_EQ(low->text(), "3");
  EXPECT_EQ(flags(), flag::LowTempAlarmEdited);

  flags() = 0;
  window->form().setText(ctl::LowTempAlarm, "4.0");
  EXPECT_EQ(flags(), flag::LowTempAlarmEdited);

  // A write that leaves the text as it was still consumes the suppression
  // meant for it, so the user's next edit is not swallowed.
  flags() = 0;
  // Sets the suppression by hand, as code that is about to write the field would.
  state->alarmEdit.suppressLowTempEdit = true;
  window->form().setText(ctl::LowTempAlarm, "4.0");
  // The write cleared the suppression even though the text stayed "4.0", and it raised nothing.
  EXPECT_FALSE(state->alarmEdit.suppressLowTempEdit);
  EXPECT_EQ(flags(), 0u);
  window->form().setText(ctl::LowTempAlarm, "5.0");
  EXPECT_EQ(flags(), flag::LowTempAlarmEdited);

  auto* interval = widget<QLineEdit>(ctl::Interval);
  flags() = 0;
  Press(interval, Qt::Key_2, "2");
  EXPECT_EQ(flags(), 0u);  // no logger: nothing to recompute
  // A non-zero driveCount stands for a connected drive logger, so editing the interval now asks
  // for a recompute.
  state->poll.driveCount = 1;
  Press(interval, Qt::Key_5, "5");
  EXPECT_EQ(flags(), flag::IntervalChanged);
}

TEST_F(MainWindow, StartOnTimeSwitchesThePickerAtOnce) {
  window->findChild<QTimer*>("pollTimer")->stop();
  window->form().setEnabled(ctl::StartOnTime, true);
  auto* startOnTime = widget<QCheckBox>(ctl::StartOnTime);
  // The picker's enabled state follows the box on the click itself, with no pass in between.
  startOnTime->click();
  EXPECT_TRUE(widget(ctl::StartPicker)->isEnabled());
  startOnTime->click();
  EXPECT_FALSE(widget(ctl::StartPicker)->isEnabled());
}

TEST_F(MainWindow, FormPortReachesTheWidgets) {
  FormPort& form = window->form();
  // The window's FormPort is the same object the shared state's ports point at, so passes and the
  // tests write to the same form.
  EXPECT_EQ(state->ports.form, &form);

  // Lookup ignores case: "utc-05" finds UTC-05:00 at index 34, which is index 24 for UTC+00:00
  // plus ten entries. Text found in no entry gives -1.
  EXPECT_EQ(form.findEntry(ctl::TimeZone, "utc-05"), 34);
  EXPECT_EQ(form.findEntry(ctl::TimeZone, "GMT"), -1);
  EXPECT_EQ(form.findEntry(ctl::Channel, "temp.+"), 2);
  form.setSelection(ctl::TimeZone, 34);
  EXPECT_EQ(form.text(ctl::TimeZone), "UTC-05:00");
  // -1 clears the selection, and the list then shows no text.
  form.setSelection(ctl::TimeZone, -1);
  EXPECT_EQ(form.selection(ctl::TimeZone), -1);
  EXPECT_EQ(form.text(ctl::TimeZone), "");
  // Index 2 lies past the two unit entries; the selection reads back as -1 afterwards.
  form.setSelection(ctl::TempUnit, 2);
  EXPECT_EQ(form.selection(ctl::TempUnit), -1);

  form.setText(ctl::FwVersion, "FW Version:V2.403");
  EXPECT_EQ(form.text(ctl::FwVersion), "FW Version:V2.403");
  form.setText(ctl::DeviceName, "冷库 A");
  EXPECT_EQ(form.text(ctl::DeviceName), "冷库 A");
  form.setText(ctl::Configure, "Configure");
  EXPECT_EQ(form.text(ctl::Configure), "Configure");

  form.setChecked(ctl::OutputCsv, true);
  EXPECT_TRUE(form.checked(ctl::OutputCsv));
  form.setEnabled(ctl::Trademark, false);
  EXPECT_FALSE(form.enabled(ctl::Trademark));

  auto* name = widget<QLineEdit>(ctl::DeviceName);
  name->setSelection(0, 2);
  // Focuses the edit, drops the two-character selection and puts the caret after the last
  // character.
  form.focusAtEnd(ctl::DeviceName);
  EXPECT_EQ(window->focusWidget(), name);
  EXPECT_FALSE(name->hasSelectedText());
  EXPECT_EQ(name->cursorPosition(), name->text().size());

  widget<QDateTimeEdit>(ctl::StartPicker)->setDateTime(QDateTime(QDate(2025, 3, 9), QTime(7, 45)));
  // The picker's date and time come back as LocalTime fields; seconds are not checked.
  LocalTime t = form.dateTime(ctl::StartPicker);
  EXPECT_EQ(t.year, 2025);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 9);
  EXPECT_EQ(t.hour, 7);
  EXPECT_EQ(t.minute, 45);
}

TEST_F(MainWindow, WritesFromAnotherThreadLandOnTheGuiThreadInOrder) {
  window->findChild<QTimer*>("pollTimer")->stop();
  std::thread worker([&] {
    window->form().setEnabled(ctl::Configure, true);
    window->form().setText(ctl::Configure, "Upgrading 10%");
    window->form().setText(ctl::Configure, "Upgrading 20%");
  });
  // Joining first means all three writes are queued before any runs on the GUI thread; the final
  // "20%" and the enabled button show they ran in the order sent.
  worker.join();
  auto* configure = widget<QPushButton>(ctl::Configure);
  RunEventsFor(1000, [&] { return configure->text() == "Upgrading 20%"; });
  EXPECT_EQ(configure->text(), "Upgrading 20%");
  EXPECT_TRUE(configure->isEnabled());
}

// Enter used to be the dialog's OK and closed the window, losing the edit.
TEST_F(MainWindow, EnterInAnEditLeavesTheWindowOpen) {
  window->show();
  auto* name = widget<QLineEdit>(ctl::DeviceName);
  name->setFocus();
  Press(name, Qt::Key_A, "A");
  // Return in the edit and Enter on another edit must not end the dialog the way a default button
  // would.
  Press(name, Qt::Key_Return);
  Press(widget(ctl::Website), Qt::Key_Enter);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(name->text(), "A");
  // A live poll timer shows the window was neither accepted nor closed.
  EXPECT_TRUE(window->findChild<QTimer*>("pollTimer")->isActive());
  window->close();
}

// Closing in the middle of a delivery or an upgrade asks first, and the
// answer a stray Enter gives keeps the tool open.
TEST_F(MainWindow, ClosingWhileSomethingIsInFlightAsksFirst) {
  window->findChild<QTimer*>("pollTimer")->stop();
  window->show();
  // A pending configuration write is what makes closing ask first.
  state->poll.transferState = TransferWrite;
  QString question;
  {
    ModalCloser enter([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      question = box->text();
      // Return picks the box's default answer, and the window stays open.
      Press(box, Qt::Key_Return);
    });
    Press(widget(ctl::TimeZone), Qt::Key_Escape);
    RunEventsFor(100);
    EXPECT_EQ(enter.handled(), 1);
    EXPECT_TRUE(question.contains("configuration is being sent")) << question.toStdString();
    EXPECT_TRUE(window->isVisible());
    // Each close path asks again, and handled() counts the three boxes.
    window->close();   // the close box
    window->reject();  // the window manager
    EXPECT_EQ(enter.handled(), 3);
    EXPECT_TRUE(window->isVisible());
  }

  state->poll.transferState = TransferIdle;
  state->poll.upgradeState.store(upgrade::DriveWriting);
  // The first ModalCloser has gone at the end of the block above, so only this one answers the
  // next box.
  ModalCloser closeAnyway([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    question = box->text();
    // Pressing the box's "closeAnyway" button is the answer that lets the window close.
    box->findChild<QPushButton*>("closeAnyway")->click();
  });
  window->close();
  EXPECT_TRUE(question.contains("without working firmware")) << question.toStdString();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(closeAnyway.handled(), 1);
  // Closing stops the poll timer, so no pass runs against a closed window.
  EXPECT_FALSE(window->findChild<QTimer*>("pollTimer")->isActive());
}

// The question is withdrawn once what it warned of is over; the tool stays.
TEST_F(MainWindow, TheCloseQuestionGoesWhenTheUpgradeAndConfigureAreOver) {
  window->findChild<QTimer*>("pollTimer")->stop();
  window->show();
  state->poll.upgradeState.store(upgrade::HidSending);
  int asked = 0;
  QTimer finish;  // the upgrade ends, then its Configure goes out, behind the box
  finish.setSingleShot(true);
  // This runs inside the box's own event loop, since the Escape press below does not return while
  // the box is open. It counts the open box, ends the upgrade and starts a 150 ms Configure write.
  QObject::connect(&finish, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() != nullptr) ++asked;
    state->poll.upgradeState.store(upgrade::Idle);
    state->poll.transferState = TransferWrite;
    QTimer::singleShot(150, [&] { state->poll.transferState = TransferIdle; });
  });
  finish.start(100);
  Press(widget(ctl::TimeZone), Qt::Key_Escape);  // returns once the box has gone
  EXPECT_EQ(asked, 1);
  // The box withdrew itself only after both the upgrade and the Configure write were over, and it
  // left no modal behind.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(window->isVisible());
  window->close();  // nothing in flight now: no question
  EXPECT_FALSE(window->isVisible());
}

// A fixed window offers no maximise button, and asks to have its frame,
// title bar included, inside the screen's free area, before it exists (so
// the window manager takes it as the frame's place, not the client's).
TEST_F(MainWindow, OffersOnlyWorkingButtonsAndPlacesItsFrameOnTheScreen) {
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  const QRect free = window->screen()->availableGeometry();
  // WA_Moved shows the position was set explicitly, not left for the window manager to choose.
  EXPECT_TRUE(window->testAttribute(Qt::WA_Moved));
  EXPECT_GE(window->x(), free.left());
  EXPECT_GE(window->y(), free.top());
  // QRect::right() is left + width - 1, hence the + 1: with a free area 1920 pixels wide from x 0,
  // right() is 1919 and x + width may reach 1920.
  EXPECT_LE(window->x() + window->width(), free.right() + 1);
}

TEST_F(MainWindow, EscClosesTheWindow) {
  window->show();
  // Any box that appears fails the test, since nothing is in flight.
  ModalCloser noQuestion([](QWidget*) { ADD_FAILURE() << "nothing in flight, nothing to ask"; });
  Press(widget(ctl::TimeZone), Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
  // Escape rejects the dialog, so the result is Rejected.
  EXPECT_EQ(window->result(), QDialog::Rejected);
}

TEST_F(MainWindow, EnterOnTheFocusedConfigureButtonClicksIt) {
  window->findChild<QTimer*>("pollTimer")->stop();
  window->show();
  window->form().setEnabled(ctl::Configure, true);
  window->form().focus(ctl::Configure);
  flags() = 0;
  // With the button focused, Return clicks it and raises ConfigureRequested rather than ending the
  // dialog.
  Press(widget(ctl::Configure), Qt::Key_Return);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(flags(), flag::ConfigureRequested);
  window->close();
}

// The first pass may hold a box open (an unsupported logger at start-up); the
// form behind it already shows the PC's clock and zone.
TEST_F(MainWindow, AFirstPassBoxSeesTheLiveClock) {
  // Stands in for the message port: instead of showing a box, it records the form's date, time and
  // zone text at the moment a message is shown.
  struct FormAtBox : MessagePort {
    CUSBDlg* window = nullptr;
    std::vector<std::string> seen;
    void show(std::string_view, MessageIcon) override {
      FormPort& form = window->form();
      seen.push_back(form.text(ctl::DateText) + " " + form.text(ctl::TimeText) + " " +
                     form.text(ctl::TimeZone));
    }
  } boxes;
  boxes.window = window.get();
  state->ports.messages = &boxes;
  // A firmware upload whose logger has gone: the pass says so before anything else.
  state->poll.upgradeState.store(upgrade::HidSending);
  RunEventsFor(2000, [&] { return !boxes.seen.empty(); });
  ASSERT_FALSE(boxes.seen.empty());
  // The expected date follows the default month/day/year format and the UTC+08:00 zone set at
  // start-up.
  EXPECT_EQ(boxes.seen.front(), "05/14/2024 09:30:00 UTC+08:00");
  // Puts back the fixture's message port, so that nothing later uses `boxes` after it goes out of
  // scope.
  state->ports.messages = &messages;
}

}  // namespace
