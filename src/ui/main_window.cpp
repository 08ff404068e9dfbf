#include "ui/main_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <QtMath>
#include <QEvent>
#include <QFileDialog>
#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "core/control_ids.h"
#include "core/text.h"
#include "app/form_template.h"
#include "app/hid_link.h"
#include "app/poll_pass.h"
#include "provision/profile.h"
#include "hid/receive_thread.h"
#include "settings/clock.h"
#include "ui/about_dialog.h"
#include "ui/dialog_units.h"
#include "ui/window_icon.h"

namespace {

const QEvent::Type kCarriedWrites = static_cast<QEvent::Type>(QEvent::User + 2);

// The window's own texts, translated by Qt's catalogues (translations/).
constexpr const char* kTitle =
    QT_TRANSLATE_NOOP("CUSBDlg", " Temperature & Humidity Datalogger Configuration Tool V3.35");
constexpr const char* kAboutItem = QT_TRANSLATE_NOOP("CUSBDlg", "关于 FW(&A)...");
constexpr const char* kSaveProfileItem = QT_TRANSLATE_NOOP("CUSBDlg", "&Save settings as profile…");
constexpr const char* kLoadProfileItem = QT_TRANSLATE_NOOP("CUSBDlg", "&Load profile…");

// The line above the form when more loggers than the one it shows are plugged
// in. The counts are whole texts, so a translation never builds a sentence
// out of parts.
constexpr const char* kLoggersLineName = QT_TRANSLATE_NOOP("CUSBDlg", "Loggers plugged in");

// A task-bar window with a title, system menu, minimise and close buttons,
// and no maximise button (its size is fixed anyway).
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowMinimizeButtonHint |
                                         Qt::WindowCloseButtonHint;

// Labels, check boxes and disabled edits let the background show through;
// the enabled entry controls are red on white. Disabled lists and buttons keep
// the desktop's disabled look, so that nobody takes them for editable. The
// rules name the window's own controls only (">"), so that boxes opened over
// the window keep the desktop's look. Texts on the form keep their own dark
// colour: a dark desktop palette's light texts would fade on its light blue.
// The focused control gets a dark-blue frame: the desktop styles' own focus
// marks are faint on this background, and on the caption-less check boxes
// they ring an empty text.
constexpr const char* kLook = R"(
#CUSBDlg { background-color: rgb(114, 152, 210); }
#CUSBDlg > QLabel { background: transparent; color: black; }
#CUSBDlg > QLabel:disabled, #CUSBDlg > QCheckBox:disabled { color: rgb(109, 109, 109); }
#CUSBDlg > QCheckBox:enabled { color: black; }
#CUSBDlg > QLineEdit { color: rgb(255, 0, 0); background: white; border: 1px solid rgb(122, 122, 122); padding: 0px; }
#CUSBDlg > QLineEdit:disabled { color: rgb(109, 109, 109); background: transparent; }
#CUSBDlg > QComboBox:enabled, #CUSBDlg > QComboBox QAbstractItemView { color: rgb(255, 0, 0); background: white; }
#CUSBDlg > QComboBox { padding: 0px 0px 0px 2px; }
#CUSBDlg > QComboBox::drop-down { width: 12px; }
#CUSBDlg > QPushButton:enabled { color: rgb(255, 0, 0); background: white; border: 1px solid rgb(122, 122, 122); }
#CUSBDlg > QLineEdit:focus, #CUSBDlg > QComboBox:focus, #CUSBDlg > QPushButton:focus,
#CUSBDlg > QCheckBox:focus, #CUSBDlg > QDateTimeEdit:focus { border: 2px solid rgb(0, 0, 140); }
)";

// The form's font: a CJK face named explicitly so that the Chinese entries
// render, at a size that keeps the whole form on a laptop screen; smaller
// where the screen's free area (in the scale factor's pixels) cannot hold the
// form and its frame at that size. The form's size follows the font.
QFont FormFont(const QScreen* screen, int frameHeight) {
  constexpr int kPixels = 12;
  constexpr int kSmallestPixels = 7;  // still legible in the CJK face
  QFont font(QStringLiteral("WenQuanYi Zen Hei"));
  font.setPixelSize(kPixels);
  if (screen == nullptr) return font;
  const QSize free = screen->availableGeometry().size() - QSize(0, frameHeight);
  for (int pixels = kPixels; pixels > kSmallestPixels; --pixels) {
    const QSize form = DialogUnits(font).size(kFormWidthDu, kFormHeightDu);
    if (form.width() <= free.width() && form.height() <= free.height()) break;
    font.setPixelSize(pixels - 1);
  }
  return font;
}

// A check box whose whole rectangle takes clicks, so that a click on its
// separate label (labels let clicks through) toggles it too.
class TemplateCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The caption-less check boxes and the template rows of the texts beside
// them. Each box is stretched over its text, so that a click anywhere on the
// words toggles it, as it would a box with its own caption.
struct CheckCaption {
  int box;
  int textRow;
};
constexpr CheckCaption kCheckCaptions[] = {
    {ctl::SetupLock, 27}, {ctl::EnableAlarm, 59}, {ctl::PowerSave, 66}, {ctl::OutputCsv, 68}};

// A drop-down list whose opened list is wide enough for every entry whole;
// the closed box keeps the template's width. The width is taken as the list
// opens, when the view has its final font and delegate.
class TemplateList : public QComboBox {
 public:
  using QComboBox::QComboBox;

  void showPopup() override {
    QAbstractItemView* entries = view();
    const QFontMetrics metrics = entries->fontMetrics();
    const int textMargins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    int widest = 0;
    for (int i = 0; i < count(); ++i) {
      const QModelIndex index = model()->index(i, modelColumn(), rootModelIndex());
      widest = qMax(widest, entries->sizeHintForIndex(index).width());
      widest = qMax(widest, metrics.horizontalAdvance(itemText(i)) + textMargins);
    }
    if (count() > maxVisibleItems() &&
        entries->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
      widest += entries->verticalScrollBar()->sizeHint().width();
    entries->setMinimumWidth(widest + 2 * entries->frameWidth());
    QComboBox::showPopup();
  }
};

// The time text changes every second, all day: it draws each character from
// a text laid out once, instead of shaping the whole line for its size and
// again for every paint. Its size is that of the widest time.
class ClockText : public QLabel {
 public:
  using QLabel::QLabel;

  QSize sizeHint() const override {
    if (!size_.isValid()) {
      qreal widest = 0;
      for (QChar digit = u'0'; digit <= u'9'; digit = QChar(digit.unicode() + 1))
        widest = qMax(widest, piece(digit).size().width());
      const qreal width = 6 * widest + 2 * piece(u':').size().width();
      size_ = QSize(qCeil(width) + 2 * frameWidth(), qCeil(piece(u'0').size().height()) + 2 * frameWidth());
    }
    return size_;
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool event(QEvent* event) override {
    const bool taken = QLabel::event(event);
    // It fills its own rectangle, so the form under it is not painted again;
    // a style sheet's polish takes the attribute away, so it is set after it.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
      setAttribute(Qt::WA_OpaquePaintEvent);
    return taken;
  }

  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange) {
      pieces_.clear();
      size_ = QSize();
    }
    QLabel::changeEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QWidget* form = parentWidget();
    painter.fillRect(rect(), form->palette().brush(form->backgroundRole()));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   foregroundRole()));
    const QRect area = contentsRect();
    qreal x = area.left();
    for (const QChar c : text()) {
      const QStaticText& p = piece(c);
      painter.drawStaticText(QPointF(x, area.top()), p);
      x += p.size().width();
    }
  }

 private:
  const QStaticText& piece(QChar c) const {
    auto found = pieces_.find(c);
    if (found == pieces_.end()) {
      QStaticText text{QString(c)};
      text.setTextFormat(Qt::PlainText);
      text.prepare(QTransform(), font());
      found = pieces_.insert(c, text);
    }
    return found.value();
  }

  mutable QHash<QChar, QStaticText> pieces_;
  mutable QSize size_;
};

QString ObjectName(const ControlTemplate& t) {
  return t.id != 0 ? QStringLiteral("c%1").arg(t.id) : QStringLiteral("r%1").arg(t.row);
}

// The template's narrow texts ("Sec.", "%RH") were measured for a font with
// narrower Latin letters; a text grows to the right rather than being cut.
void FitText(QLabel* label) {
  const int needed = label->sizeHint().width();
  if (needed > label->width()) label->resize(needed, label->height());
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A logger's own text inside a sentence: nothing in it may break the line,
// reorder the sentence around it or hide.
QString Printable(QString text) {
  for (QChar& c : text) {
    const QChar::Category kind = c.category();
    if (kind == QChar::Other_Control || kind == QChar::Other_Format ||
        kind == QChar::Separator_Line || kind == QChar::Separator_Paragraph)
      c = QChar::ReplacementCharacter;
  }
  return text;
}

// A control text of the form as the window shows it: in the user's language.
QString Shown(std::string_view text) { return FromUtf8(DisplayText(text)); }

LocalTime ToLocalTime(const QDateTime& value) {
  const QDate date = value.date();
  const QTime time = value.time();
  return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

QDateTime FromLocalTime(const LocalTime& t) {
  return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
}

// The menu's texts without their mnemonic, for the file dialogs' titles.
QString WithoutMnemonic(QString text) { return text.remove(QLatin1Char('&')); }

// A caption as a screen reader should say it: no mnemonic, no colon.
QString CaptionName(const QString& caption) {
  QString name = WithoutMnemonic(caption).trimmed();
  if (name.endsWith(QLatin1Char(':'))) name.chop(1);
  return name.trimmed();
}

// The units the form writes short, in words a screen reader says well.
QString SpokenUnit(const QString& unit) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"Sec.", QT_TRANSLATE_NOOP("CUSBDlg", "seconds")},
      {"Min.", QT_TRANSLATE_NOOP("CUSBDlg", "minutes")},
      {"℃", QT_TRANSLATE_NOOP("CUSBDlg", "degrees Celsius")},
      {"℉", QT_TRANSLATE_NOOP("CUSBDlg", "degrees Fahrenheit")},
      {"%RH", QT_TRANSLATE_NOOP("CUSBDlg", "percent relative humidity")}};
  // The units as the form shows them, in the user's language.
  for (const auto& [written, spoken] : kWords)
    if (unit == QString::fromStdString(DisplayText(written)))
      return QCoreApplication::translate("CUSBDlg", spoken);
  return unit;
}

// Whether a text lies on a control's row: its middle within the control's height.
bool OnRowOf(const QWidget* text, const QRect& control) {
  const int middle = text->geometry().center().y();
  return control.top() <= middle && middle <= control.bottom();
}

}  // namespace

// Only the carried writes' event is posted here. Its type is not read: the
// event was allocated on the writing thread, with no ordering the sanitizers
// see; the model's queue, under its lock, carries the writes themselves.
// Writes carried from the receive thread.
void CUSBDlg::customEvent(QEvent*) { model_.applyCarried(); }

void CUSBDlg::wakePasses() {
  if (!closed_ && !pollTimer_.isActive()) pollTimer_.start(0);
}

void CUSBDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  scheduleClock();
}

void CUSBDlg::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) scheduleClock();
}

void CUSBDlg::scheduleClock() {
  if (closed_ || !isVisible() || isMinimized()) {
    clockTimer_.stop();
    return;
  }
  // Just past the next second's turn, so the text never lags a whole second.
  const qint64 ms = QDateTime::currentMSecsSinceEpoch() % 1000;
  clockTimer_.start(static_cast<int>(1000 - ms) + 1);
}

void CUSBDlg::clockTick() {
  RefreshClock(state_);
  scheduleClock();
}

CUSBDlg::CUSBDlg(ToolState& state, QWidget* parent)
    : QDialog(parent, kWindowFlags), state_(state), model_(state), pollTimer_(this) {
  state_.ports.form = &model_;
  // Called on the writing thread; posting an event is safe from any thread.
  model_.setWake([this] { QCoreApplication::postEvent(this, new QEvent(kCarriedWrites)); });
  setObjectName(QStringLiteral("CUSBDlg"));
  setWindowTitle(tr(kTitle));
  setWindowIcon(ToolIcon());
  setFont(FormFont(screen(), style()->pixelMetric(QStyle::PM_TitleBarHeight) +
                                 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth)));
  buildControls();
  addLoggersLine();
  model_.setView(this);
  stretchChecksOverCaptions();
  applyLook();
  alignCalendarPopup();
  orderTabs();
  addShortcuts();
  nameControls();

  pollTimer_.setObjectName(QStringLiteral("pollTimer"));
  pollTimer_.setSingleShot(true);
  connect(&pollTimer_, &QTimer::timeout, this, &CUSBDlg::pollTimerExpired);
  clockTimer_.setObjectName(QStringLiteral("clockTimer"));
  clockTimer_.setSingleShot(true);
  clockTimer_.setTimerType(Qt::PreciseTimer);
  connect(&clockTimer_, &QTimer::timeout, this, &CUSBDlg::clockTick);
  InitialiseForm(state_);
  showClockNow();
  if (DrivePort* drives = state_.ports.drives; drives != nullptr && drives->changeFd() >= 0) {
    driveChanges_ = std::make_unique<QSocketNotifier>(drives->changeFd(), QSocketNotifier::Read);
    connect(driveChanges_.get(), &QSocketNotifier::activated, this, [this] {
      state_.ports.drives->takeChanges();
      NoteDeviceChange(state_, std::chrono::steady_clock::now());
      wakePasses();
    });
  }
  // An arrival or a removal the receive thread found wakes resting passes.
  if (state_.hid.linkNews >= 0) {
    linkNews_ = std::make_unique<QSocketNotifier>(state_.hid.linkNews, QSocketNotifier::Read);
    connect(linkNews_.get(), &QSocketNotifier::activated, this, [this] {
      eventfd_t count = 0;
      static_cast<void>(::eventfd_read(state_.hid.linkNews, &count));
      // Taken by the next pass at once, not at the end of a period.
      if (!closed_) pollTimer_.start(0);
    });
  }
  if (state_.ports.hid) receiver_ = StartHidReceiveThread(state_, *state_.ports.hid);
  pollTimer_.start(kPollPeriodMs);
  placeOnScreen();
}

CUSBDlg::~CUSBDlg() {
  pollTimer_.stop();
  clockTimer_.stop();
  stopReceiver();
  // The widgets outlive the model (the base class deletes them): nothing
  // they emit on the way out may reach it.
  model_.setView(nullptr);
  for (auto& [id, widget] : controls_) widget->blockSignals(true);
  if (state_.ports.form == &model_) state_.ports.form = nullptr;
}

// Placed by its frame, centred on the screen's free area and never above
// it. Placed before the window exists, so the window manager is asked to put
// the frame there; given the client area's place instead, some put a window
// taller than the screen with its title bar off the top, out of reach.
void CUSBDlg::placeOnScreen() {
  QScreen* where = screen();
  if (where == nullptr) return;
  const QRect free = where->availableGeometry();
  // The frame is not known before the first mapping; a title bar's height
  // stands in for it.
  const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
  const int x = free.left() + qMax(0, (free.width() - width()) / 2);
  const int y = free.top() + qMax(0, (free.height() - height() - titleBar) / 2);
  move(x, y);
}

// ---- Building ---------------------------------------------------------------

void CUSBDlg::buildControls() {
  DialogUnits units(font());
  setFixedSize(units.size(kFormWidthDu, kFormHeightDu));
  for (const ControlTemplate& t : MainFormTemplate()) {
    QWidget* widget = createControl(t, units);
    if (t.id != 0) {
      controls_[t.id] = widget;
      // The picker starts at the PC's clock; the model holds the value from here.
      if (auto* picker = qobject_cast<QDateTimeEdit*>(widget))
        model_.setDateTime(t.id, ToLocalTime(picker->dateTime()));
      controlChanged(t.id);
      forwardEvents(t.id, widget);
      if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QDateTimeEdit*>(widget)) {
        widget->installEventFilter(this);
        for (QLineEdit* inner : widget->findChildren<QLineEdit*>()) inner->installEventFilter(this);
      }
    }
  }
}

// In the strip above the form's first row, which no control of the form
// uses, so the form keeps its layout whether the line shows or not.
void CUSBDlg::addLoggersLine() {
  DialogUnits units(font());
  loggersLine_ = new QLabel(this);
  loggersLine_->setObjectName(QStringLiteral("loggersInView"));
  loggersLine_->setTextFormat(Qt::PlainText);
  loggersLine_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  loggersLine_->setAttribute(Qt::WA_TransparentForMouseEvents);
  loggersLine_->setGeometry(units.rect(11, 8, kFormWidthDu - 22, 10));
  loggersLine_->setAccessibleName(tr(kLoggersLineName));
  loggersLine_->hide();
}

void CUSBDlg::showLoggersInView() {
  std::optional<LoggersInView> view = OtherLoggersInView(state_);
  if (view == loggersShown_) return;
  loggersShown_ = std::move(view);
  if (!loggersShown_) {
    loggersLine_->hide();
    return;
  }
  const LoggersInView& v = *loggersShown_;
  const QString id = Printable(FromUtf8(v.deviceId));
  const QString path = Printable(FromUtf8(v.path));
  QString text;
  if (v.hid)
    text = v.others == 1
               ? tr("This form shows the logger %1 (HID %2); one more logger is plugged in.")
                     .arg(id, path)
               : tr("This form shows the logger %1 (HID %2); %3 more loggers are plugged in.")
                     .arg(id, path, QString::number(v.others));
  else
    text = v.others == 1
               ? tr("This form shows the logger %1 (drive %2); one more logger is plugged in.")
                     .arg(id, path)
               : tr("This form shows the logger %1 (drive %2); %3 more loggers are plugged in.")
                     .arg(id, path, QString::number(v.others));
  // Cut rather than wrapped or grown over the form; the whole of it stays
  // in the description a screen reader reads.
  loggersLine_->setText(
      loggersLine_->fontMetrics().elidedText(text, Qt::ElideMiddle, loggersLine_->width()));
  loggersLine_->setAccessibleDescription(text);
  loggersLine_->show();
}

QWidget* CUSBDlg::createControl(const ControlTemplate& t, const DialogUnits& units) {
  const QString text = Shown(t.text);
  QWidget* widget = nullptr;
  switch (t.kind) {
    case ControlKind::Text: {
      auto* label = t.id == ctl::TimeText ? new ClockText(text, this) : new QLabel(text, this);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      // Like plain static texts, labels take no clicks: they fall through to
      // the check box lying under a caption.
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
      widget = label;
      break;
    }
    case ControlKind::Button: {
      auto* button = new QPushButton(text, this);
      // Enter belongs to the dialog (it closes it), not to this button.
      button->setAutoDefault(false);
      button->setDefault(false);
      widget = button;
      break;
    }
    case ControlKind::Check: widget = new TemplateCheckBox(text, this); break;
    case ControlKind::List: {
      auto* list = new TemplateList(this);
      if (const FormModel::Control* c = model_.control(t.id))
        for (const std::string& entry : c->entries) list->addItem(Shown(entry));
      list->setCurrentIndex(-1);  // nothing selected until the form is initialised
      widget = list;
      break;
    }
    case ControlKind::Edit:
    case ControlKind::CentredEdit: {
      auto* edit = new QLineEdit(this);
      if (t.kind == ControlKind::CentredEdit) edit->setAlignment(Qt::AlignCenter);
      widget = edit;
      break;
    }
    case ControlKind::Picker: {
      auto* picker = new QDateTimeEdit(QDateTime::currentDateTime(), this);
      picker->setCalendarPopup(true);
      widget = picker;
      break;
    }
  }
  widget->setObjectName(ObjectName(t));
  widget->setGeometry(units.rect(t.x, t.y, t.width, t.height));
  if (auto* label = qobject_cast<QLabel*>(widget)) FitText(label);
  if (t.state & tmpl::Hidden) widget->setVisible(false);
  if (t.state & tmpl::Disabled) widget->setEnabled(false);
  return widget;
}

void CUSBDlg::stretchChecksOverCaptions() {
  for (const CheckCaption& c : kCheckCaptions) {
    QWidget* box = control(c.box);
    auto* text = findChild<QLabel*>(QStringLiteral("r%1").arg(c.textRow));
    if (box && text) box->setGeometry(box->geometry().united(text->geometry()));
  }
}

// ---- Keyboard and screen readers ---------------------------------------------

// Tab goes down the left column, then down the right one, and ends on
// Configure. The order is taken from the controls' places rather than written
// out, so it stays right when the template moves a control. A control is in
// the left column when its middle is left of the form's: the right column's
// check boxes start a little left of the form's middle. Controls that take no
// focus stay out; hidden and disabled ones Qt passes over by itself.
void CUSBDlg::orderTabs() {
  QWidget* configure = control(ctl::Configure);
  const int middle = width() / 2;
  auto place = [&](const QWidget* w) {
    const QRect r = w->geometry();
    return std::tuple(w == configure, r.center().x() >= middle, r.top(), r.left());
  };
  std::vector<QWidget*> stops;
  for (const auto& [id, widget] : controls_)
    if (widget->focusPolicy() & Qt::TabFocus) stops.push_back(widget);
  std::sort(stops.begin(), stops.end(),
            [&](const QWidget* a, const QWidget* b) { return place(a) < place(b); });
  for (size_t i = 1; i < stops.size(); ++i) setTabOrder(stops[i - 1], stops[i]);
}

// Alt+L ticks Setup Lock through the mnemonic of its caption, a label whose
// buddy is the box. Configure's caption is the form's own text, which the
// passes rewrite and read back, so it carries no '&': Alt+C stands in for its
// mnemonic. Neither acts on a disabled control.
void CUSBDlg::addShortcuts() {
  if (auto* lockCaption = findChild<QLabel*>(QStringLiteral("r27"))) {
    lockCaption->setText(tr("Setup &Lock"));
    lockCaption->setBuddy(control(ctl::SetupLock));
    FitText(lockCaption);
  }
  auto* configure = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this);
  connect(configure, &QShortcut::activated, this, [this] {
    auto* button = controlAs<QAbstractButton>(ctl::Configure);
    if (!button || !button->isEnabled() || !button->isVisible()) return;
    button->setFocus(Qt::ShortcutFocusReason);
    button->animateClick();
  });
}

// Screen readers name a control by the caption beside it and read its unit
// as the description ("Recording Interval", 60, "seconds"). Both are found on
// the control's row: the caption is the nearest text starting left of it
// that ends in a colon (units, "Sec.", "℃", "%RH", have none), the unit a
// text without a colon just after it. The caption becomes the label's buddy,
// which gives the label relation. The caption-less check boxes take the text
// they are stretched over. Buttons with their own caption, Configure among
// them, are named by it (Qt follows each caption change).
void CUSBDlg::nameControls() {
  const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (const auto& [id, widget] : controls_) {
    if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)) continue;
    const QRect r = widget->geometry();
    QWidget* caption = nullptr;
    QLabel* unit = nullptr;
    for (QWidget* text : children) {
      if (text == widget || !OnRowOf(text, r)) continue;
      QString words;
      if (auto* label = qobject_cast<QLabel*>(text))
        words = label->text();
      else if (auto* button = qobject_cast<QAbstractButton*>(text))
        words = button->text();
      words = words.trimmed();
      if (words.isEmpty()) continue;
      const bool isCaption = words.endsWith(QLatin1Char(':'));
      const QRect at = text->geometry();
      if (isCaption && at.left() < r.left() && (!caption || at.left() > caption->x()))
        caption = text;
      auto* label = qobject_cast<QLabel*>(text);
      if (!isCaption && label && at.left() > r.right() && at.left() - r.right() <= r.height() &&
          (!unit || at.left() < unit->x()))
        unit = label;
    }
    if (auto* label = qobject_cast<QLabel*>(caption)) {
      widget->setAccessibleName(CaptionName(label->text()));
      label->setBuddy(widget);
    } else if (auto* button = qobject_cast<QAbstractButton*>(caption)) {
      widget->setAccessibleName(CaptionName(button->text()));
    }
    if (unit) {
      widget->setAccessibleDescription(SpokenUnit(unit->text()));
      unitOf_[unit] = widget;  // the temperature unit changes with the list
    }
  }
  for (const CheckCaption& c : kCheckCaptions) {
    QWidget* box = control(c.box);
    auto* text = findChild<QLabel*>(QStringLiteral("r%1").arg(c.textRow));
    if (!box || !text) continue;
    box->setAccessibleName(CaptionName(text->text()));
    text->setBuddy(box);
  }
}

// The widgets' own changes go to the model as the user's actions. While the
// model is mirrored into a widget its signals are blocked, so only the user's
// actions (and a test's direct use of a widget) arrive here. An action the
// model refuses (a disabled control) puts the model's state back.
void CUSBDlg::forwardEvents(int id, QWidget* widget) {
  auto refused = [this, id](bool taken) {
    if (!taken) controlChanged(id);
  };
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    connect(edit, &QLineEdit::textChanged, this, [this, id, refused](const QString& text) {
      refused(model_.userEdits(id, text.toStdString()));
    });
  } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
    // A selection the user did not pick tells nobody; a pick does.
    connect(list, &QComboBox::currentIndexChanged, this,
            [this, id](int index) { model_.setSelection(id, index); });
    connect(list, &QComboBox::activated, this,
            [this, id, refused](int index) { refused(model_.userSelects(id, index)); });
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    connect(button, &QAbstractButton::clicked, this,
            [this, id, refused] { refused(model_.userClicks(id)); });
  } else if (auto* picker = qobject_cast<QDateTimeEdit*>(widget)) {
    connect(picker, &QDateTimeEdit::dateTimeChanged, this, [this, id](const QDateTime& value) {
      model_.setDateTime(id, ToLocalTime(value));
    });
  }
}

void CUSBDlg::applyLook() { setStyleSheet(QString::fromLatin1(kLook)); }

// The passes refresh the clock after they end, and a pass may hold a message
// box open (an unsupported logger at start-up): the form shows the PC's
// clock before the first pass rather than the template's placeholder.
void CUSBDlg::showClockNow() {
  RefreshClock(state_);  // notes the date, which the next pass would render
  state_.poll.changeFlags &= ~flag::DateDisplayStale;
  RenderDate(state_);
  RefreshClock(state_);  // the date shown already: writes the time text
}

// The calendar drops down right-aligned under the picker.
void CUSBDlg::alignCalendarPopup() {
  auto* picker = controlAs<QDateTimeEdit>(ctl::StartPicker);
  calendarPopup_ = picker->calendarWidget()->window();
  calendarPopup_->installEventFilter(this);
}

bool CUSBDlg::eventFilter(QObject* watched, QEvent* event) {
  // An edit's own menu (cut, copy, paste) stays on the right mouse button;
  // from the keyboard the edits open the window's menu like every control.
  if (event->type() == QEvent::ContextMenu && watched != calendarPopup_ &&
      static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
    openMenu(keyboardMenuPlace());
    return true;
  }
  if (watched == calendarPopup_ && event->type() == QEvent::Show) {
    auto* picker = controlAs<QDateTimeEdit>(ctl::StartPicker);
    QPoint corner = picker->mapToGlobal(QPoint(picker->width(), picker->height()));
    int x = corner.x() - calendarPopup_->width();
    if (QScreen* screen = picker->screen()) x = qMax(x, screen->availableGeometry().left());
    calendarPopup_->move(x, corner.y());
  }
  return QDialog::eventFilter(watched, event);
}

// ---- Window events ----------------------------------------------------------

void CUSBDlg::keyPressEvent(QKeyEvent* event) {
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (modifiers == Qt::NoModifier) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // A focused push button takes Enter as a click; anywhere else Enter
        // does nothing, so a typed value is never lost with the window.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) button->click();
        event->accept();
        return;
      case Qt::Key_F1: showAbout(); return;
      case Qt::Key_Menu:
        openMenu(keyboardMenuPlace());
        event->accept();
        return;
      default: break;
    }
  }
  if (modifiers == Qt::ShiftModifier && event->key() == Qt::Key_F10) {
    openMenu(keyboardMenuPlace());
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// The desktop offers no system menu to extend, so the About item lives in the
// window's context menu. The Menu key and Shift+F10 open it too: the window
// takes both keys itself, since only some platforms turn the Menu key into a
// context-menu event. Where one does, that event comes as well; a menu
// already open is not opened again.
void CUSBDlg::contextMenuEvent(QContextMenuEvent* event) {
  openMenu(event->reason() == QContextMenuEvent::Keyboard ? keyboardMenuPlace()
                                                          : event->globalPos());
}

// At the middle of the focused control, or of the window when none has focus.
QPoint CUSBDlg::keyboardMenuPlace() const {
  const QWidget* focused = focusWidget();
  if (focused && focused != this && isAncestorOf(focused))
    return focused->mapToGlobal(focused->rect().center());
  return mapToGlobal(rect().center());
}

void CUSBDlg::openMenu(QPoint globalPos) {
  if (menuOpen_) return;
  menuOpen_ = true;
  QMenu menu(this);
  QAction* about = menu.addAction(tr(kAboutItem));
  menu.addSeparator();
  QAction* save = menu.addAction(tr(kSaveProfileItem));
  QAction* load = menu.addAction(tr(kLoadProfileItem));
  QAction* chosen = menu.exec(globalPos);
  menuOpen_ = false;
  const QString filter = tr("Profiles (*.json);;All files (*)");
  if (chosen == save) {
    QString path =
        QFileDialog::getSaveFileName(this, WithoutMnemonic(save->text()), QString(), filter);
    if (path.isEmpty()) return;
    if (!path.contains(QLatin1Char('.'))) path += QStringLiteral(".json");
    saveProfileTo(path.toStdString());
  } else if (chosen == load) {
    const QString path =
        QFileDialog::getOpenFileName(this, WithoutMnemonic(load->text()), QString(), filter);
    if (!path.isEmpty()) loadProfileFrom(path.toStdString());
  } else if (chosen == about) {
    showAbout();
  }
}

bool CUSBDlg::saveProfileTo(const std::string& path) {
  std::string error;
  if (WriteProfileFile(path, SaveProfile(model_), error)) return true;
  state_.messages().show(error);
  return false;
}

// As if the person had typed and picked every value: the next pass serves
// the change flags, and Configure validates the result like typed input.
bool CUSBDlg::loadProfileFrom(const std::string& path) {
  std::string error;
  const std::optional<std::string> text = ReadProfileFile(path, error);
  if (!text) {
    state_.messages().show(error);
    return false;
  }
  const ProfileLoad loaded = LoadProfile(state_, *text);
  if (!loaded.ok) {
    state_.messages().show(ProfileMessage(loaded.why, path));
    return false;
  }
  model_.setDateTime(ctl::StartPicker, loaded.startTime);
  if (!loaded.notTaken.empty())
    state_.messages().show(NotTakenMessage(loaded.notTaken, path),
                           MessageIcon::None);
  return true;
}

void CUSBDlg::showAbout() {
  CAboutDlg about(this);
  about.exec();
}

// Every way of closing (close box, Esc, the window manager) ends here.
void CUSBDlg::done(int result) {
  if (!closed_ && (askingToClose_ || !closingConfirmed())) return;
  closed_ = true;
  pollTimer_.stop();
  clockTimer_.stop();
  stopReceiver();
  QDialog::done(result);
}

// Closing stops the poll passes, and with them a delivery or an upgrade
// halfway: the user decides, with the tool kept open by default.
bool CUSBDlg::closingConfirmed() {
  const uint8_t upgrade = state_.poll.upgradeState.load(std::memory_order_acquire);
  QString what;
  if (upgrade == upgrade::DriveWriting || upgrade == upgrade::HidSending)
    what = tr(
        "The logger's firmware is being upgraded.\n"
        "Closing now stops the upgrade halfway and may leave the logger without "
        "working firmware.");
  else if (state_.poll.transferState != TransferIdle)
    what = tr(
        "A configuration is being sent to the logger.\n"
        "Closing now stops it halfway: the logger may keep only part of the new "
        "settings.");
  else
    return true;

  askingToClose_ = true;
  QMessageBox box(QMessageBox::Warning, windowTitle().trimmed(), what, QMessageBox::NoButton,
                  this);
  box.setObjectName(QStringLiteral("closeQuestion"));
  box.setInformativeText(tr("Close the tool anyway?"));
  QPushButton* keep = box.addButton(tr("Keep Open"), QMessageBox::RejectRole);
  QPushButton* close = box.addButton(tr("Close Anyway"), QMessageBox::DestructiveRole);
  keep->setObjectName(QStringLiteral("keepOpen"));
  close->setObjectName(QStringLiteral("closeAnyway"));
  box.setDefaultButton(keep);
  box.setEscapeButton(keep);
  // The passes go on behind the question. Once the upgrade and the
  // configuration that follows it are over, the question no longer holds:
  // it is withdrawn, and the tool stays open.
  QTimer watch;
  connect(&watch, &QTimer::timeout, &box, [this, &box] {
    const PollState& poll = state_.poll;
    if (poll.upgradeState.load(std::memory_order_acquire) == upgrade::Idle &&
        poll.transferState == TransferIdle && state_.block.length == 0 &&
        (poll.changeFlags & flag::ConfigureRequested) == 0)
      box.done(QMessageBox::Cancel);
  });
  watch.start(kPollPeriodMs);
  box.exec();
  askingToClose_ = false;
  return box.clickedButton() == close;
}

void CUSBDlg::stopReceiver() {
  if (!receiver_) return;
  // The thread may be waiting for a box that this closing window will not show.
  if (state_.ports.messages) state_.ports.messages->closeForOtherThreads();
  receiver_->stop();
  receiver_.reset();
}

// One pass; the single-shot timer is re-armed only when the pass is over, so
// passes never overlap, also while a message box of the pass is open.
void CUSBDlg::pollTimerExpired() {
  int period = RunPollPass(state_);
  if (closed_) return;
  showLoggersInView();
  // With no logger and nothing to do the passes rest; a device or mount
  // change (wakePasses) or the receive thread's news runs the next one.
  if (PassesDue(state_, std::chrono::steady_clock::now())) pollTimer_.start(period);
  RefreshClock(state_);
}

// ---- FormView ---------------------------------------------------------------

QWidget* CUSBDlg::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// Each widget takes the model's state; only what differs is written, so a
// caret or a selection inside the text is not disturbed by a write that
// changes nothing.
void CUSBDlg::controlChanged(int id) {
  QWidget* widget = control(id);
  const FormModel::Control* c = model_.control(id);
  if (!widget || !c) return;
  const QSignalBlocker mirroring(widget);
  if (widget->isEnabled() != c->enabled) widget->setEnabled(c->enabled);
  if (widget->isHidden() == c->visible) widget->setVisible(c->visible);
  // Captions and labels in the user's language; an edit shows the logger's data.
  const QString text = qobject_cast<QLineEdit*>(widget) ? FromUtf8(c->text) : Shown(c->text);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (label->text() != text) {
      label->setText(text);
      FitText(label);
      if (auto described = unitOf_.find(label); described != unitOf_.end())
        described->second->setAccessibleDescription(SpokenUnit(text));
    }
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    if (edit->text() != text) edit->setText(text);
  } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
    if (list->currentIndex() != c->selection) list->setCurrentIndex(c->selection);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    if (button->text() != text) button->setText(text);
    if (button->isCheckable() && button->isChecked() != c->checked) button->setChecked(c->checked);
  } else if (auto* picker = qobject_cast<QDateTimeEdit*>(widget)) {
    // The picker's format letters (yyyy, MM, dd, HH, mm) mean the same in Qt.
    const QString format = FromUtf8(c->dateTimeFormat);
    if (!format.isEmpty() && picker->displayFormat() != format) picker->setDisplayFormat(format);
    const QDateTime value = FromLocalTime(c->dateTime);
    if (value.isValid() && picker->dateTime() != value) picker->setDateTime(value);
  }
}

void CUSBDlg::focus(int id, bool caretAtEnd) {
  QWidget* widget = control(id);
  if (!widget) return;
  widget->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && caretAtEnd) {
    edit->deselect();
    edit->end(false);  // the line edit scrolls the caret into view itself
  }
}

void CUSBDlg::refresh(int id) {
  QWidget* widget = control(id);
  if (!widget) return;
  // A control that fills its own rectangle is painted alone; under any other
  // the form's background is painted again.
  if (widget->testAttribute(Qt::WA_OpaquePaintEvent))
    widget->update();
  else
    update(widget->geometry());
}
