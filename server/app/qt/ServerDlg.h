#pragma once
// The server's window (template 102), "TEVO-Server": the address label, the
// DHCP and console checkboxes, the log view, the link and file buttons, the
// jog cross and the rest of the test panel, built from CDialogTemplate.
//
// A pure view: every click, key and title-bar action is handed to the shell
// model through IShellInput, and the window changes only when the model says
// so (the front end calls the setters below). The window starts hidden.
//
//   OK, Enter                         Command(1)
//   Escape (and the hidden Cancel)    Command(2)
//   title-bar close                   SysCommand(kClose); the window stays
//   minimise / maximise               SysCommand(kMinimize / kMaximize)
//   context menu "关于 Server(&A)..."  SysCommand(kAbout)
//   checkbox click                    CheckboxClicked(id, new state)
//   jog button down / up              JogPressed(k) / JogReleased(k)
//   file buttons 1010, 1025, 1038     file dialog, then FileChosen(id, path)
//   other panel buttons               Command(id)
//
// Thread rules: GUI thread only.

#include <QDialog>
#include <QHash>
#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPlainTextEdit;

namespace tevo {

class IShellInput;
class CSButton;

class CServerDlg : public QDialog {
  Q_OBJECT

 public:
  // Asks the operator for a file to open. `filter` is in Qt's
  // "name (patterns);;..." form. Returns the chosen path, or an empty string
  // when the operator cancelled.
  using FileChooser = std::function<QString(QWidget* parent, const QString& filter, const QString& defaultSuffix)>;

  // `english` picks the English variant of the template; unset: the user
  // interface language decides (UiLanguageIsEnglish). An empty chooser uses
  // the file-open dialog (DefaultFileChooser).
  CServerDlg(IShellInput& input, std::optional<bool> english = std::nullopt, FileChooser chooser = {},
             QWidget* parent = nullptr);
  ~CServerDlg() override;

  // What the model tells the window.
  void SetLogText(const QString& text);
  void SetAddressLabel(const QString& text);
  void SetChecked(int controlId, bool checked);
  // Visible: shown at normal size, raised and activated. Hidden: hidden, or
  // only minimised when `keepReachable` (no tray icon to bring it back).
  void SetShown(bool visible, bool keepReachable);

  bool English() const { return english_; }
  // The widget of a template control, or null (absent in this variant).
  QWidget* Control(int id) const { return controls_.value(id, nullptr); }
  // The jog button ctl::kJogUp .. ctl::kJogRight.
  CSButton* JogButton(int number) const;
  QPlainTextEdit* LogView() const { return log_; }
  // The window's context menu (the About item); built on first use.
  QMenu* ContextMenu();

  // The user interface language is English: the first of the system's UI
  // languages starts with "en" (the C locale counts as not English).
  static bool UiLanguageIsEnglish();
  // " Work File(*.wkf)|*.wkf|All Files (*.*)|*.*||" becomes
  // "Work File (*.wkf);;All Files (*)".
  static QString QtFileFilter(const char* windowsFilter);
  // The template's default extension without "*.": "WKF".
  static QString DefaultSuffix();
  // The file-open dialog (modal).
  static QString DefaultFileChooser(QWidget* parent, const QString& filter, const QString& defaultSuffix);

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildControls();
  void BuildJogButtons();
  void OnButton(int id);
  QRect Place(int x, int y, int width, int height) const;

  IShellInput& input_;
  bool english_;
  FileChooser chooser_;
  int baseX_ = 7;  // dialog base units in pixels, from the dialog's font
  int baseY_ = 13;
  QHash<int, QWidget*> controls_;
  CSButton* jog_[4] = {};
  QPlainTextEdit* log_ = nullptr;
  QLabel* address_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  // Set while the window minimises itself for the model, so that the state
  // change is not reported back as the operator's.
  bool selfMinimising_ = false;
};

}  // namespace tevo
