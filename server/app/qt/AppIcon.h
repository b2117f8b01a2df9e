#pragma once
// The server's icon (icon resource 128 of the Windows build): used for the
// tray, the window and the About box. Drawn in code, so the shell needs no
// image files.
//
// Thread rules: GUI thread only (it paints into pixmaps).

#include <QIcon>
#include <QPixmap>

namespace tevo {

class CAppIcon {
 public:
  // The icon in the usual sizes (16 to 64 pixels).
  static QIcon Icon();
  // One square pixmap of `size` pixels.
  static QPixmap Pixmap(int size);
};

}  // namespace tevo
