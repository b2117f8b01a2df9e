/*
 * Paints the server icon with QPainter into a transparent square pixmap, with every coordinate a
 * fraction of the size so one drawing serves each size, and gathers six sizes into one QIcon.
 */
#include "server/app/qt/AppIcon.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace tevo {

QPixmap CAppIcon::Pixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;

  // A rounded dark-blue card, the controller...
  QLinearGradient face(0, 0, 0, s);
  face.setColorAt(0, QColor(0x2a, 0x6f, 0xc9));
  face.setColorAt(1, QColor(0x12, 0x3a, 0x78));
  // The outline width is s/32, so a 32-pixel icon gets a 1-pixel border and a 64-pixel one a
  // 2-pixel border.
  p.setPen(QPen(QColor(0x0b, 0x24, 0x4d), s / 32));
  p.setBrush(face);
  p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.16, s * 0.16);

  // ...a laser beam from its top left corner...
  QPen beam(QColor(0xff, 0x4a, 0x2e), s / 12, Qt::SolidLine, Qt::RoundCap);
  p.setPen(beam);
  p.drawLine(QPointF(s * 0.22, s * 0.24), QPointF(s * 0.62, s * 0.62));

  // ...and the spot it burns, with a glow.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xff, 0xd2, 0x3f, 150));
  p.drawEllipse(QPointF(s * 0.66, s * 0.66), s * 0.17, s * 0.17);
  p.setBrush(QColor(0xff, 0xf4, 0xc2));
  p.drawEllipse(QPointF(s * 0.66, s * 0.66), s * 0.08, s * 0.08);
  return pixmap;
}

QIcon CAppIcon::Icon() {
  QIcon icon;
  // Each size is painted separately so that QIcon can pick the closest one.
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(Pixmap(size));
  return icon;
}

}  // namespace tevo
