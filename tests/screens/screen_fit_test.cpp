// The window on the screen it is given (the offscreen platform's screen from
// a configuration file, at the QT_SCALE_FACTOR ctest sets): wholly on the
// screen's free area with room for its title bar, every control inside it;
// and under a dark desktop palette, its texts still dark on its light form.
// ctest runs this binary once per screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

#include "core/control_ids.h"
#include "ui/main_window.h"
#include "ui/window_fixture.h"

namespace {

QString Artifacts() {
  const QString dir = QStringLiteral(THLOGGER_ARTIFACTS_DIR);
  QDir().mkpath(dir);
  return dir;
}

QString CaseName() {
  return qEnvironmentVariable("THLOGGER_SCREEN_CASE", QStringLiteral("default"));
}

using ScreenFit = WindowTest;

TEST_F(ScreenFit, TheWholeWindowIsOnTheScreen) {
  window->show();
  RunEventsFor(2000, [&] { return window->form().text(ctl::Configure) == "Plug Device"; });
  QScreen* screen = window->screen();
  ASSERT_NE(screen, nullptr);
  const QRect free = screen->availableGeometry();
  // The platform draws frames (windowFrameMargins): the title bar included.
  const QRect frame = window->frameGeometry();
  EXPECT_GT(frame.height(), window->height());
  EXPECT_TRUE(free.contains(frame)) << "frame " << frame.width() << "x" << frame.height()
                                    << " at " << frame.x() << "," << frame.y() << " on "
                                    << free.width() << "x" << free.height();
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (child->isWindow() || !child->isVisible() || child->parentWidget() != window.get())
      continue;
    EXPECT_TRUE(window->rect().contains(child->geometry())) << child->objectName().toStdString();
  }
  EXPECT_GE(window->font().pixelSize(), 7);
  window->grab().save(Artifacts() + QStringLiteral("/window_screen_%1.png").arg(CaseName()));
}

// A dark palette makes the desktop's texts light: on the form's own light
// blue they would fade, so the form keeps its dark texts.
TEST(DarkPalette, TextsStayDarkOnTheForm) {
  QApplication& app = TestApp();
  const QPalette before = app.palette();
  const QString styleName = app.style()->name();
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(45, 45, 45));
  dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::Text, QColor(235, 235, 235));
  dark.setColor(QPalette::Button, QColor(53, 53, 53));
  dark.setColor(QPalette::ButtonText, QColor(235, 235, 235));
  app.setPalette(dark);
  {
    auto state = std::make_unique<ToolState>();
    MemoryMessages messages;
    MemoryClock clock;
    state->ports.messages = &messages;
    state->ports.clock = &clock;
    state->virtualLoggersOnly = true;
    CUSBDlg window(*state);
    window.show();
    RunEventsFor(300);
    const QImage image = window.grab().toImage();
    image.save(Artifacts() + QStringLiteral("/window_dark.png"));
    const QColor form = image.pixelColor(3, 3);
    EXPECT_EQ(form, QColor(114, 152, 210));
    // Every label's text colour against the form: dark on light blue.
    for (QLabel* label : window.findChildren<QLabel*>()) {
      if (!label->isVisible()) continue;
      const QColor text = label->palette().color(label->isEnabled() ? QPalette::Active
                                                                    : QPalette::Disabled,
                                                 label->foregroundRole());
      EXPECT_LT(text.lightness(), label->isEnabled() ? 80 : 128)
          << label->objectName().toStdString() << " " << text.name().toStdString();
    }
  }
  app.setPalette(before);
  app.setStyle(styleName);
}

}  // namespace
