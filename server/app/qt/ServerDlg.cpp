#include "server/app/qt/ServerDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>

#include "server/app/DialogTemplate.h"
#include "server/app/ShellInput.h"
#include "server/app/qt/AppIcon.h"
#include "server/app/qt/SButton.h"

namespace tevo {
namespace {

// The template buttons the jog cross replaces, in the order of the jog
// numbers ctl::kJogUp .. ctl::kJogRight.
constexpr int kJogTemplates[4] = {ctl::kJogUpTemplate, ctl::kJogDownTemplate, ctl::kJogLeftTemplate,
                                  ctl::kJogRightTemplate};

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Log and label texts come with Windows line ends; the last one only ends
// the last line.
QString DisplayText(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text;
}

}  // namespace

CServerDlg::CServerDlg(IShellInput& input, std::optional<bool> english, FileChooser chooser, QWidget* parent)
    : QDialog(parent),
      input_(input),
      english_(english.value_or(UiLanguageIsEnglish())),
      chooser_(chooser ? std::move(chooser) : FileChooser(&CServerDlg::DefaultFileChooser)) {
  setWindowTitle(QString::fromUtf8(CDialogTemplate::kTitle));
  setWindowIcon(CAppIcon::Icon());
  // A normal top-level window (so it has a task-bar entry), with minimise
  // and close but no maximise: maximising does nothing here.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

  // Han glyphs from a Simplified Chinese face wherever the default one has none.
  QFont dialogFont = font();
  dialogFont.setFamilies({dialogFont.family(), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                          QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun")});
  setFont(dialogFont);

  // Dialog base units from the font, the way the Windows dialog manager
  // measures them: the average width of the Latin letters and the line height.
  const QFontMetrics metrics(dialogFont);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  baseX_ = std::max(4, (metrics.horizontalAdvance(letters) / 26 + 1) / 2);
  baseY_ = std::max(8, metrics.height());

  BuildControls();
  BuildJogButtons();
  setFixedSize(Place(0, 0, CDialogTemplate::kWidth, CDialogTemplate::kHeight).size());
}

CServerDlg::~CServerDlg() = default;

QRect CServerDlg::Place(int x, int y, int width, int height) const {
  const int left = x * baseX_ / 4;
  const int top = y * baseY_ / 8;
  const int right = (x + width) * baseX_ / 4;
  const int bottom = (y + height) * baseY_ / 8;
  return QRect(left, top, right - left, bottom - top);
}

void CServerDlg::BuildControls() {
  for (const DialogControl& control : CDialogTemplate::Controls()) {
    if (english_ && control.english == nullptr) continue;  // not in the English variant
    const QString caption = Utf8(CDialogTemplate::Caption(control, english_));
    const int id = control.id;
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kButton: {
        auto* button = new QPushButton(caption, this);
        if (id == ctl::kOk) {
          button->setDefault(true);
          connect(button, &QPushButton::clicked, this, &CServerDlg::accept);
        } else if (id == ctl::kCancel) {
          connect(button, &QPushButton::clicked, this, &CServerDlg::reject);
        } else {
          connect(button, &QPushButton::clicked, this, [this, id] { OnButton(id); });
        }
        widget = button;
        break;
      }
      case ControlKind::kCheckbox: {
        auto* box = new QCheckBox(caption, this);
        // clicked() comes from the operator only, never from setChecked().
        connect(box, &QCheckBox::clicked, this, [this, id](bool checked) { input_.CheckboxClicked(id, checked); });
        widget = box;
        break;
      }
      case ControlKind::kStatic: {
        auto* label = new QLabel(caption, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (id == ctl::kAddressLabel) {
          label->setText(QString::fromUtf8(CDialogTemplate::kInitialAddress));
          label->setTextInteractionFlags(Qt::TextSelectableByMouse);
          address_ = label;
        }
        widget = label;
        break;
      }
      case ControlKind::kEdit: {
        if (id == ctl::kLogView) {
          log_ = new QPlainTextEdit(this);
          log_->setReadOnly(true);
          log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
          log_->setFocusPolicy(Qt::ClickFocus);
          widget = log_;
        } else {
          auto* edit = new QLineEdit(this);
          widget = edit;
        }
        break;
      }
      case ControlKind::kGroupBox: {
        auto* group = new QGroupBox(caption, this);
        // The title sits on the frame line, as the template was laid out for;
        // styles that put it above the frame run the frame into the buttons.
        group->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.6em; }"
            "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 6px; padding: 0 2px; }"));
        widget = group;
        break;
      }
    }
    widget->setGeometry(Place(control.x, control.y, control.width, control.height));
    widget->setEnabled(control.enabled);
    // The Cancel button shares OK's place and lies under it: the operator
    // sees OK (hide the window); ending the program is Escape or the tray
    // menu's "关闭". Keeping it hidden keeps it from being clicked by chance.
    const bool visible = control.visible && id != ctl::kCancel;
    widget->setVisible(visible);
    if (id >= 0) {
      widget->setObjectName(QStringLiteral("ctl%1").arg(id));
      controls_.insert(id, widget);
    }
  }
}

void CServerDlg::BuildJogButtons() {
  for (int i = 0; i < 4; ++i) {
    QWidget* original = Control(kJogTemplates[i]);
    const QRect place = original ? original->geometry() : QRect();
    if (original) original->hide();
    auto* button = new CSButton(ctl::kJogUp + i, QString::fromUtf8(CDialogTemplate::kJogCaptions[i]), this);
    button->setObjectName(QStringLiteral("jog%1").arg(ctl::kJogUp + i));
    button->setGeometry(place);
    connect(button, &CSButton::JogPressed, this, [this](int number) { input_.JogPressed(number); });
    connect(button, &CSButton::JogReleased, this, [this](int number) { input_.JogReleased(number); });
    button->show();
    jog_[i] = button;
  }
}

CSButton* CServerDlg::JogButton(int number) const {
  if (number < ctl::kJogUp || number > ctl::kJogRight) return nullptr;
  return jog_[number - ctl::kJogUp];
}

void CServerDlg::OnButton(int id) {
  const char* filter = CDialogTemplate::FileFilter(id);
  if (filter == nullptr) {
    input_.Command(id);
    return;
  }
  const QString path = chooser_(this, QtFileFilter(filter), DefaultSuffix());
  if (path.isEmpty()) return;  // cancelled
  input_.FileChosen(id, path.toUtf8().toStdString());
}

void CServerDlg::SetLogText(const QString& text) {
  log_->setPlainText(DisplayText(text));
  // The newest line matters most: keep the end in view.
  log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void CServerDlg::SetAddressLabel(const QString& text) { address_->setText(DisplayText(text)); }

void CServerDlg::SetChecked(int controlId, bool checked) {
  if (auto* box = qobject_cast<QCheckBox*>(Control(controlId))) box->setChecked(checked);
}

void CServerDlg::SetShown(bool visible, bool keepReachable) {
  if (visible) {
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    showNormal();
    raise();
    activateWindow();
    return;
  }
  if (!keepReachable) {
    hide();
    return;
  }
  if (isVisible() && isMinimized()) return;
  selfMinimising_ = true;
  showMinimized();
  selfMinimising_ = false;
}

void CServerDlg::accept() { input_.Command(ctl::kOk); }

void CServerDlg::reject() { input_.Command(ctl::kCancel); }

void CServerDlg::closeEvent(QCloseEvent* event) {
  // The title bar's close only asks; the model hides the window.
  event->ignore();
  input_.SysCommand(sys::kClose);
}

void CServerDlg::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  const auto* change = static_cast<QWindowStateChangeEvent*>(event);
  const Qt::WindowStates now = windowState();
  if ((now & Qt::WindowMinimized) && !(change->oldState() & Qt::WindowMinimized) && !selfMinimising_) {
    input_.SysCommand(sys::kMinimize);
  }
  if ((now & Qt::WindowMaximized) && !(change->oldState() & Qt::WindowMaximized)) {
    input_.SysCommand(sys::kMaximize);
    // Maximising does nothing: back to the fixed size once the window
    // manager is done with its request.
    QTimer::singleShot(0, this, [this] { setWindowState(windowState() & ~Qt::WindowMaximized); });
  }
}

QMenu* CServerDlg::ContextMenu() {
  if (contextMenu_ == nullptr) {
    contextMenu_ = new QMenu(this);
    contextMenu_->setObjectName("windowMenu");
    QAction* about = contextMenu_->addAction(QString::fromUtf8(CDialogTemplate::kAboutMenuItem));
    about->setObjectName("about");
    connect(about, &QAction::triggered, this, [this] { input_.SysCommand(sys::kAbout); });
  }
  return contextMenu_;
}

void CServerDlg::contextMenuEvent(QContextMenuEvent* event) {
  ContextMenu()->popup(event->globalPos());
  event->accept();
}

bool CServerDlg::UiLanguageIsEnglish() {
  const QLocale system = QLocale::system();
  if (system.language() == QLocale::C) return false;
  const QStringList languages = system.uiLanguages();
  return !languages.isEmpty() && languages.first().startsWith(QStringLiteral("en"), Qt::CaseInsensitive);
}

QString CServerDlg::QtFileFilter(const char* windowsFilter) {
  if (windowsFilter == nullptr) return {};
  const QStringList parts = QString::fromUtf8(windowsFilter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i].trimmed();
    if (name.isEmpty()) break;  // the "||" that ends the list
    // The names carry their patterns already ("Work File(*.wkf)"): shown
    // once, in the form Qt reads.
    if (name.endsWith(QLatin1Char(')'))) {
      const qsizetype open = name.lastIndexOf(QLatin1Char('('));
      if (open > 0) name = name.left(open).trimmed();
    }
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
      pattern = pattern.trimmed();
      if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");  // every file, dot or not
    }
    filters << QStringLiteral("%1 (%2)").arg(name, patterns.join(QLatin1Char(' ')));
  }
  return filters.join(QStringLiteral(";;"));
}

QString CServerDlg::DefaultSuffix() {
  QString suffix = QString::fromUtf8(CDialogTemplate::kDefaultExtension);
  if (suffix.startsWith(QStringLiteral("*."))) suffix.remove(0, 2);
  return suffix;
}

QString CServerDlg::DefaultFileChooser(QWidget* parent, const QString& filter, const QString& defaultSuffix) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(filter.split(QStringLiteral(";;")));
  dialog.setDefaultSuffix(defaultSuffix);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

}  // namespace tevo
