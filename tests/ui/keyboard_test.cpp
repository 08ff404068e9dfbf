// The window worked from the keyboard alone, and as a screen reader sees it.

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "app/form_template.h"
#include "app/poll_pass.h"
#include "sim/virtual_drives.h"
#include "support/test_tool.h"
#include "ui/about_dialog.h"
#include "window_fixture.h"

namespace {

// A key as a person types it: to the open menu or list, else to the window
// with focus, through the shortcuts.
void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
}

// The window's control that holds the focus (the picker's own edit is its).
QWidget* Focused(QWidget* window) {
  QWidget* w = QApplication::focusWidget();
  while (w && w->parentWidget() != window) w = w->parentWidget();
  return w;
}

QRect GlobalRect(const QWidget* w) { return w->rect().translated(w->mapToGlobal(QPoint())); }

// Every menu that opens: its entries and where it opened. Each is closed
// with Escape, or its entry of `letter` is picked when one is set.
class MenuWatcher {
 public:
  MenuWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || !menu->isVisible()) return;
      ++opened;
      entries.clear();
      for (QAction* a : menu->actions())
        if (!a->isSeparator()) entries << a->text();
      place = menu->geometry();
      Key(letter ? letter : Qt::Key_Escape);
      letter = Qt::Key(0);
    });
    timer_.start(10);
  }
  int opened = 0;
  QStringList entries;
  QRect place;  // moved, where needed, to fit the screen
  Qt::Key letter = Qt::Key(0);  // the next menu's entry to pick

 private:
  QTimer timer_;
};

class Keyboard : public WindowTest {
 protected:
  Keyboard() {
    // A drive logger read in, so that Configure and the logger's boxes are on.
    drives.add(logger);
    state->ports.drives = &drives;
    EXPECT_TRUE(logger.plugIn());
    window->findChild<QTimer*>("pollTimer")->stop();
    for (int pass = 0; pass < 10 && window->form().text(ctl::Configure) != "Configure"; ++pass)
      RunPollPass(*state);
    EXPECT_EQ(window->form().text(ctl::Configure), "Configure");
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  ~Keyboard() override { window->close(); }

  // The focused control's frame, in the focus colour, drawn all round.
  int FocusFramePixels(QWidget* control) {
    const QImage image = window->grab().toImage();
    int count = 0;
    const QRect r = control->geometry();
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) count += image.pixelColor(x, y) == QColor(0, 0, 140);
    return count;
  }

  TempDir dir;
  VirtualDrives drives;
  VirtualDriveLogger logger{dir.path() + "/logger"};
};

TEST_F(Keyboard, EveryControlIsReachedInLayoutOrderAndWorkedWithKeys) {
  FormModel& form = window->form();
  std::vector<QWidget*> expected;
  for (int id : kLayoutOrder)
    if (widget(id)->isEnabled()) expected.push_back(widget(id));
  ASSERT_TRUE(widget(ctl::Configure)->isEnabled());
  widget(ctl::StartDelay)->setFocus(Qt::TabFocusReason);

  // Tab round the window and back to the start. The picker takes Tab for its
  // fields (year, month, ...) before it lets go.
  std::vector<QWidget*> stops{Focused(window.get())};
  for (int presses = 0; presses < 100; ++presses) {
    Key(Qt::Key_Tab);
    QWidget* now = Focused(window.get());
    if (now == stops.back()) continue;
    if (now == stops.front()) break;
    stops.push_back(now);
    SCOPED_TRACE(now->objectName().toStdString());
    EXPECT_GT(FocusFramePixels(now), now->width()) << "focus shows";
  }
  EXPECT_EQ(stops, expected);
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(Focused(window.get()), widget(ctl::Configure)) << "Shift+Tab goes back round";

  // Typing, and a list opened and picked from.
  Key(Qt::Key_Tab);
  ASSERT_EQ(Focused(window.get()), widget(ctl::StartDelay));
  Key(Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(QApplication::focusWidget(), "15");
  EXPECT_EQ(form.text(ctl::StartDelay), "15");
  for (int i = 0; i < 3; ++i) Key(Qt::Key_Tab);
  ASSERT_EQ(Focused(window.get()), widget(ctl::TempUnit));
  const int unit = form.selection(ctl::TempUnit);
  Key(Qt::Key_Down, Qt::AltModifier);
  QAbstractItemView* entries = widget<QComboBox>(ctl::TempUnit)->view();
  ASSERT_TRUE(entries->isVisible());
  Key(unit == 0 ? Qt::Key_Down : Qt::Key_Up);
  Key(Qt::Key_Return);
  // The picked entry may flash before the list closes.
  RunEventsFor(1000, [] { return QApplication::activePopupWidget() == nullptr; });
  EXPECT_NE(form.selection(ctl::TempUnit), unit);
  EXPECT_EQ(Focused(window.get()), widget(ctl::TempUnit));

  // The mnemonics: Alt+L (Setup Lock's caption) ticks the box and takes the
  // focus there, where Space unticks it; Alt+C clicks Configure. Neither
  // acts on a control that is off.
  Key(Qt::Key_L, Qt::AltModifier);
  RunEventsFor(1000, [&] { return form.checked(ctl::SetupLock); });  // a mnemonic's click is shown
  EXPECT_TRUE(form.checked(ctl::SetupLock));
  EXPECT_EQ(Focused(window.get()), widget(ctl::SetupLock));
  Key(Qt::Key_Space);
  EXPECT_FALSE(form.checked(ctl::SetupLock));
  flags() = 0;
  Key(Qt::Key_C, Qt::AltModifier);
  RunEventsFor(1000, [&] { return flags() != 0; });
  EXPECT_EQ(flags(), flag::ConfigureRequested);
  EXPECT_EQ(Focused(window.get()), widget(ctl::Configure));
  form.setEnabled(ctl::SetupLock, false);
  form.setEnabled(ctl::Configure, false);
  flags() = 0;
  Key(Qt::Key_L, Qt::AltModifier);
  Key(Qt::Key_C, Qt::AltModifier);
  RunEventsFor(300);
  EXPECT_FALSE(form.checked(ctl::SetupLock));
  EXPECT_EQ(flags(), 0u);
  form.setEnabled(ctl::SetupLock, true);
  form.setEnabled(ctl::Configure, true);

  // The context menu from Shift+F10 on a list and from the Menu key on an
  // edit, at the focused control. Where the window system sends a
  // context-menu event of its own with the Menu key, one menu still opens.
  const QStringList menuEntries = {QString::fromUtf8("关于 FW(&A)..."),
                                   QString::fromUtf8("&Save settings as profile…"),
                                   QString::fromUtf8("&Load profile…")};
  {
    MenuWatcher menus;
    widget(ctl::TimeZone)->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(menus.opened, 1);
    EXPECT_EQ(menus.entries, menuEntries);
    EXPECT_TRUE(menus.place.intersects(GlobalRect(widget(ctl::TimeZone))));

    QWidget* name = widget(ctl::DeviceName);
    name->setFocus(Qt::TabFocusReason);
    const QPoint inside(2, 2);
    QCoreApplication::postEvent(
        name, new QContextMenuEvent(QContextMenuEvent::Keyboard, inside, name->mapToGlobal(inside)));
    Key(Qt::Key_Menu);
    RunEventsFor(100);
    EXPECT_EQ(menus.opened, 2);
    EXPECT_EQ(menus.entries, menuEntries);
    EXPECT_TRUE(menus.place.intersects(GlobalRect(name)));
    EXPECT_EQ(Focused(window.get()), name) << "focus comes back after Escape";
  }

  // F1 opens About; Escape closes it and leaves the window open.
  int abouts = 0;
  ModalCloser escape([&](QWidget* modal) {
    ASSERT_NE(qobject_cast<CAboutDlg*>(modal), nullptr);
    QTest::keyClick(modal, Qt::Key_Escape);
    abouts += !modal->isVisible();
  });
  Key(Qt::Key_F1);
  EXPECT_EQ(abouts, 1);
  EXPECT_TRUE(window->isVisible());
}

// The profile entries by their letters, and the file dialog each opens worked
// with keys: the file's name typed where the dialog puts the focus, Enter to
// take it. What was saved comes back over a value changed since.
TEST_F(Keyboard, SavesAndLoadsAProfileWithKeysAlone) {
  FormModel& form = window->form();
  const QString file = QString::fromStdString(dir.file("keys.json"));
  ModalCloser typeName([&](QWidget* modal) {
    ASSERT_NE(qobject_cast<QFileDialog*>(modal), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(modal));
    QWidget* name = QApplication::focusWidget();
    ASSERT_EQ(name, modal->findChild<QLineEdit*>("fileNameEdit"));
    QTest::keyClicks(name, file);
    Key(Qt::Key_Return);  // to the name's completions where they show
    EXPECT_FALSE(modal->isVisible());
  });
  // Picks a menu entry; true once the window is active again, which the
  // window manager sees to and, offscreen, the test.
  auto pick = [&](Qt::Key letter) {
    MenuWatcher menus;
    menus.letter = letter;
    Key(Qt::Key_Menu);
    EXPECT_EQ(menus.opened, 1);
    window->activateWindow();
    return QTest::qWaitForWindowActive(window.get());
  };
  // The focus stays on the value through the menu and the dialog.
  auto typeStartDelay = [&](const char* value) {
    ASSERT_EQ(Focused(window.get()), widget(ctl::StartDelay));
    Key(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), value);
    ASSERT_EQ(form.text(ctl::StartDelay), value);
  };

  widget(ctl::StartDelay)->setFocus(Qt::TabFocusReason);
  typeStartDelay("15");
  ASSERT_TRUE(pick(Qt::Key_S));
  ASSERT_TRUE(QFileInfo::exists(file));
  typeStartDelay("40");
  ASSERT_TRUE(pick(Qt::Key_L));
  EXPECT_EQ(form.text(ctl::StartDelay), "15");
  EXPECT_TRUE(messages.shown.empty()) << messages.last();
}

}  // namespace

namespace {

// What a screen reader hears for each control that has no caption of its own:
// the text beside it, its unit, and the label it is told is the control's.
TEST_F(WindowTest, ScreenReadersNameEveryControlByTheTextBesideIt) {
  struct Heard {
    int id;
    const char* name;
    const char* unit;
    int labelRow;  // 0: the caption is the check box "Start On Time:"
  };
  const Heard kHeard[] = {
      {ctl::StartDelay, "Start Delay", "minutes", 3},
      {ctl::Interval, "Recording Interval", "seconds", 9},
      {ctl::LowTempAlarm, "Low Temp. Alarm", "degrees Celsius", 6},
      {ctl::HighTempAlarm, "High Temp. Alarm", "degrees Celsius", 7},
      {ctl::LowHumidityAlarm, "Low Humidity Alarm", "percent relative humidity", 15},
      {ctl::HighHumidityAlarm, "High Humidity Alarm", "percent relative humidity", 16},
      {ctl::RecordLedFlash, "Record LED Flash Time", "seconds", 50},
      {ctl::AlarmLedFlash, "Alarm LED Flash Time", "seconds", 49},
      {ctl::Trademark, "Trademark", "", 22},
      {ctl::DeviceName, "Device Name", "", 23},
      {ctl::UserInfo, "User-Define Info", "", 24},
      {ctl::Website, "Website", "", 25},
      {ctl::DeviceId, "Device ID", "", 26},
      {ctl::PdfPassword, "PDF Password", "", 64},
      {ctl::Channel, "Channel Selection", "", 5},
      {ctl::TempUnit, "Temperature Unit", "", 14},
      {ctl::DateFormat, "Date Format", "", 2},
      {ctl::TimeZone, "Time Zone", "", 1},
      {ctl::PdfLanguage, "PDF Language", "", 8},
      {ctl::SetupLock, "Setup Lock", "", 27},
      {ctl::EnableAlarm, "Enable Alarm", "", 59},
      {ctl::PowerSave, "Power Save Mode", "", 66},
      {ctl::OutputCsv, "Output CSV", "", 68},
      {ctl::StartPicker, "Start On Time", "", 0},
  };
  for (const Heard& h : kHeard) {
    SCOPED_TRACE(h.name);
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget(h.id));
    ASSERT_NE(control, nullptr);
    // A list says its entry as its name here (Qt on Unix), and its caption
    // through the label relation; every other control says the caption.
    if (qobject_cast<QComboBox*>(widget(h.id)))
      EXPECT_EQ(widget(h.id)->accessibleName(), QString::fromUtf8(h.name));
    else
      EXPECT_EQ(control->text(QAccessible::Name), QString::fromUtf8(h.name));
    EXPECT_EQ(control->text(QAccessible::Description), QString::fromUtf8(h.unit));
    const auto labels = control->relations(QAccessible::Label);
    if (h.labelRow == 0) {
      EXPECT_TRUE(labels.isEmpty());
      continue;
    }
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front().first->object(), row(h.labelRow));
  }

  // Every control a person can reach is named, Configure by its caption.
  for (const ControlTemplate& t : MainFormTemplate()) {
    QWidget* w = widget(t.id);
    if (t.kind == ControlKind::Text || !w->isEnabled() || w->isHidden()) continue;
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).isEmpty()) << t.id;
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(widget(ctl::Configure))->text(QAccessible::Name),
            "Plug Logger");

  // The temperature unit's description follows the list.
  window->form().setText(ctl::LowTempUnitSign, "℉");
  EXPECT_EQ(
      QAccessible::queryAccessibleInterface(widget(ctl::LowTempAlarm))->text(QAccessible::Description),
      "degrees Fahrenheit");
}

}  // namespace
