#include <QAbstractButton>
#include <QLabel>

#include <filesystem>
#include <memory>
#include <vector>

#include "formats/image_layout.h"
#include "sim/station_demo.h"
#include "sim/virtual_drive_logger.h"
#include "sim/virtual_drives.h"
#include "support/test_tool.h"
#include "window_fixture.h"

namespace {

// The real window with several virtual loggers plugged in: the line above
// the form names the logger the form shows and counts the others, and goes
// once the form's logger is the only one left.
class LoggersInViewTest : public WindowTest {
 protected:
  QLabel* Line() const { return window->findChild<QLabel*>(QStringLiteral("loggersInView")); }
  // An empty `text`: no line at all.
  bool LineShows(const QString& text, int ms = 3000) {
    const auto shows = [&] {
      return text.isEmpty() ? !Line()->isVisible() : Line()->isVisible() && Line()->text() == text;
    };
    RunEventsFor(ms, shows);
    return shows();
  }
};

TEST_F(LoggersInViewTest, CountsTheDriveLoggersBesideTheOneInTheForm) {
  TempDir dir;
  std::vector<std::unique_ptr<VirtualDriveLogger>> loggers;
  VirtualDrives drives;
  for (int n = 1; n <= 3; ++n) {
    loggers.push_back(std::make_unique<VirtualDriveLogger>(dir.path() + "/d" + std::to_string(n)));
    loggers.back()->setText(img::DeviceId, img::DeviceIdSize, "D" + std::to_string(n));
    drives.add(*loggers.back());
  }
  state->ports.drives = &drives;
  window->show();

  ASSERT_TRUE(loggers[0]->plugIn());
  RunEventsFor(3000, [&] { return window->form().text(ctl::Configure) == "Configure"; });
  ASSERT_EQ(window->form().text(ctl::Configure), "Configure");
  RunEventsFor(150);
  EXPECT_FALSE(Line()->isVisible());  // one logger: nothing to tell

  ASSERT_TRUE(loggers[1]->plugIn());
  ASSERT_TRUE(loggers[2]->plugIn());
  EXPECT_TRUE(LineShows(
      "This form shows the logger D1 (drive /dev/vlogger0); 2 more loggers are plugged in."));
  EXPECT_EQ(Line()->accessibleName(), "Loggers plugged in");
  window->grab().save(QStringLiteral(THLOGGER_ARTIFACTS_DIR "/window_loggers_in_view.png"));
  EXPECT_EQ(Line()->accessibleDescription(), Line()->text());
  // Above the form's first row: nothing of the form lies under it.
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child == Line() || !child->isVisible()) continue;
    EXPECT_FALSE(child->geometry().intersects(Line()->geometry()))
        << child->objectName().toStdString();
  }

  loggers[2]->unplug();
  EXPECT_TRUE(LineShows(
      "This form shows the logger D1 (drive /dev/vlogger0); one more logger is plugged in."));
  loggers[1]->unplug();
  EXPECT_TRUE(LineShows(QString()));
  EXPECT_EQ(window->form().text(ctl::DeviceId), "D1");  // the form kept its logger
}

// The station demo's loggers of both families count together. While an HID
// logger holds the form no drive is looked for, so the drives are the ones
// the last drive pass saw: here both, before the HID loggers came.
TEST_F(LoggersInViewTest, CountsDriveAndHidLoggersTogether) {
  TempDir dir;
  std::string error;
  StationDemo station(DemoRequest{dir.path(), DemoKind::Station, false, 2}, error,
                      [](const std::string&) {});
  ASSERT_TRUE(error.empty()) << error;
  const std::string unplugged[] = {dir.path() + "/hid-01/" + kUnplugSwitchName,
                                   dir.path() + "/hid-02/" + kUnplugSwitchName};
  for (const std::string& path : unplugged) WriteFile(path, {});
  window.reset();  // the window starts its receive thread only with an HID port
  state->ports.drives = &station.drives();
  state->ports.hid = &station.hid();
  window = std::make_unique<CUSBDlg>(*state);
  window->show();
  EXPECT_TRUE(LineShows(
      "This form shows the logger VD000001 (drive /dev/vlogger0); one more logger is plugged in.",
      5000));

  for (const std::string& path : unplugged) std::filesystem::remove(path);
  EXPECT_TRUE(LineShows(
      "This form shows the logger VH000001 (HID /dev/vhidraw0); 3 more loggers are plugged in.",
      5000));
  window.reset();  // its receive thread stops before the station goes
}

}  // namespace
