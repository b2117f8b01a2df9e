#pragma once
// The main window's dialog (template 102) as data: every control with its id,
// kind, captions in both languages, place in dialog units and visibility;
// the string table texts the window uses; the file dialogs' filters; the
// progress dialog (template 129) and the About box (template 100). Window
// shells build their widgets from this table, so every shell shows the same
// window.

#include <cstddef>
#include <span>
#include <string>

namespace tevo {

enum class ControlKind { kButton, kCheckbox, kStatic, kEdit, kGroupBox };

struct DialogControl {
  int id;                 // -1 for controls without an id (group box, labels)
  ControlKind kind;
  const char* chinese;    // caption of the default (Chinese) template
  const char* english;    // caption of the English variant; null: absent there
  int x, y, width, height;  // dialog units
  bool visible;           // false: created hidden
  bool enabled;
};

class CDialogTemplate {
 public:
  // Size of the dialog's client area in dialog units.
  static constexpr int kWidth = 257;
  static constexpr int kHeight = 200;

  // The controls of template 102, in creation order.
  static std::span<const DialogControl> Controls();
  // The control with this id, or null.
  static const DialogControl* Find(int id);
  // Its caption in the chosen language ("" when the English variant lacks it).
  static std::string Caption(const DialogControl& control, bool english);

  // String table texts.
  static constexpr const char* kAboutMenuItem = "关于 Server(&A)...";  // 101
  static constexpr const char* kJogCaptions[4] = {"上", "下", "左", "右"};  // 102, 104, 105, 106
  static constexpr const char* kTrayClose = "关闭";                     // 108
  static constexpr const char* kInitialAddress = "本机IP：0.0.0.0";
  static constexpr const char* kTitle = "TEVO-Server";
  static constexpr const char* kTrayTip = "TEVO-Server";
  static constexpr const char* kAboutTitle = "关于 Server";
  static constexpr const char* kAboutVersion = "Server，1.0 版";
  static constexpr const char* kProgressTitle = "文件下载进度";

  // File dialogs: filter texts in the "name|pattern|...||" form of the
  // Windows file dialog (each name begins with a space), and the default
  // extension.
  static constexpr const char* kDefaultExtension = "*.WKF";
  static const char* FileFilter(int controlId);  // 1010, 1025, 1038; null for others
};

}  // namespace tevo
