// The window in the user's language: every caption, label and list entry in
// English under an English locale, in Chinese under a Chinese one, and the
// program's own texts in the C locale; the logger's data as it is in all.
// A message made in the core follows the same catalogues.
#include <stdlib.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <clocale>
#include <string>
#include <vector>

#include "app/form_model.h"
#include "core/control_ids.h"
#include "core/text.h"
#include "formats/image_layout.h"
#include "sim/virtual_drive_logger.h"
#include "sim/virtual_drives.h"
#include "support/test_tool.h"
#include "ui/about_dialog.h"
#include "ui/translations.h"
#include "window_fixture.h"

namespace {

struct Language {
  const char* name;
  const char* locale;
};

void PrintTo(const Language& l, std::ostream* out) { *out << l.locale; }

// The locale for texts while alive; the C locale again after.
class UseLocale {
 public:
  explicit UseLocale(const char* locale) {
    ::unsetenv("LANGUAGE");
    ::setenv("LC_ALL", locale, 1);
    UseCatalogues();
    InstallTranslations(TestApp());
    ok_ = std::string(std::setlocale(LC_MESSAGES, nullptr)) == locale;
  }
  ~UseLocale() {
    ::setenv("LC_ALL", "C", 1);
    ::unsetenv("LANGUAGE");
    UseCatalogues();
    InstallTranslations(TestApp());
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

bool HasCjk(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3000 && u <= 0x303F) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF))
      return true;
  }
  return false;
}

// English words a Chinese text may keep: names of formats and units.
bool OnlyKeptWords(const QString& text) {
  static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
  static const QStringList kept = {QStringLiteral("CSV"), QStringLiteral("PDF"),
                                   QStringLiteral("UTC"), QStringLiteral("RH")};
  for (auto it = word.globalMatch(text); it.hasNext();)
    if (!kept.contains(it.next().captured())) return false;
  return true;
}

class WindowLanguage : public ::testing::TestWithParam<Language> {};

TEST_P(WindowLanguage, CaptionsLabelsAndListsAreInTheUsersLanguage) {
  const Language language = GetParam();
  TestApp();
  UseLocale locale(language.locale);
  ASSERT_TRUE(locale.ok()) << language.locale << " is not generated on this machine (locale-gen)";
  const std::string kind = language.name;

  TempDir dir;
  VirtualDriveLogger logger(dir.file("volume"));
  logger.setText(img::DeviceName, img::DeviceNameSize, "\xC0\xE4\xBF\xE2 A");  // data, in GBK: never translated
  VirtualDrives drives;
  drives.add(logger);
  MemoryMessages messages;
  MemoryClock clock;
  clock.reading.local = {2024, 5, 14, 9, 30, 0};
  auto state = std::make_unique<ToolState>();
  state->ports.messages = &messages;
  state->ports.clock = &clock;
  state->ports.drives = &drives;
  state->virtualLoggersOnly = true;
  CUSBDlg window(*state);
  window.show();
  ASSERT_TRUE(logger.plugIn());
  RunEventsFor(3000, [&] { return window.form().text(ctl::Configure) == "Configure"; });
  ASSERT_EQ(window.form().text(ctl::Configure), "Configure");  // the program's text, always

  std::vector<QString> shown;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible() || qobject_cast<QLineEdit*>(w) != nullptr) continue;
    if (w->objectName() == QStringLiteral("c%1").arg(ctl::DateText)) continue;  // a date
    if (auto* label = qobject_cast<QLabel*>(w)) shown.push_back(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) shown.push_back(button->text());
    if (auto* list = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < list->count(); ++i) shown.push_back(list->itemText(i));
  }
  ASSERT_GT(shown.size(), 40u);
  for (const QString& text : shown) {
    if (kind == "en") {
      EXPECT_FALSE(HasCjk(text)) << text.toStdString();
    } else if (kind == "zh") {
      EXPECT_TRUE(OnlyKeptWords(text)) << text.toStdString();
    }
  }
  // In the C locale the widgets show the form's texts as they are.
  if (kind == "C") {
    for (const auto& [id, name] : std::vector<std::pair<int, const char*>>{
             {ctl::Configure, "Configure"}, {ctl::RecordingTime, nullptr}, {ctl::FwVersion, nullptr}}) {
      auto* widget = window.findChild<QWidget*>(QStringLiteral("c%1").arg(id));
      const QString text = qobject_cast<QLabel*>(widget) ? qobject_cast<QLabel*>(widget)->text()
                                                          : qobject_cast<QAbstractButton*>(widget)->text();
      EXPECT_EQ(text.toStdString(), name ? std::string(name) : window.form().text(id));
    }
  }
  EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("c%1").arg(ctl::DeviceName))->text(),
            QStringLiteral("冷库 A"));

  // A message the core makes, in the same language.
  window.form().setText(ctl::Interval, "12x");
  window.form().userClicks(ctl::Configure);
  RunEventsFor(1000, [&] { return !messages.shown.empty(); });
  ASSERT_FALSE(messages.shown.empty());
  const std::string told = messages.shown.back().text;
  const char* expected = kind == "en"   ? "Sampling interval: illegal characters!"
                         : kind == "zh" ? "记录间隔错误: 存在非法字符!"
                                        : "Sampling Interval Error: 存在非法字符!";
  EXPECT_EQ(told, expected);

  // The window's own texts and Qt's, in the same language.
  const QString aboutTitle = CAboutDlg().windowTitle();
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Ok);
  const QString okButton = box.button(QMessageBox::Ok)->text();
  if (kind == "zh") {
    EXPECT_EQ(aboutTitle, QStringLiteral("关于固件"));
    EXPECT_TRUE(HasCjk(okButton)) << okButton.toStdString();
  } else {
    EXPECT_EQ(aboutTitle, QStringLiteral("About FW"));
    EXPECT_FALSE(HasCjk(okButton)) << okButton.toStdString();
  }

  const QString artifacts = QStringLiteral(THLOGGER_ARTIFACTS_DIR);
  QDir().mkpath(artifacts);
  window.grab().save(artifacts + QStringLiteral("/window_%1.png").arg(language.name));
  window.close();
}

INSTANTIATE_TEST_SUITE_P(Locales, WindowLanguage,
                         ::testing::Values(Language{"en", "en_US.UTF-8"},
                                           Language{"zh", "zh_CN.UTF-8"}, Language{"C", "C"}),
                         [](const ::testing::TestParamInfo<Language>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
