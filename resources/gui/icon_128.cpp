// The program's icon: a handheld in front, an arrow coming down onto its
// screen. Drawn at each size rather than scaled, so the small sizes stay
// crisp.

#include "resources/gui/icon_128.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace resources {

QImage drawMainFrameIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;

  // The device body.
  const QRectF body(s * 0.16, s * 0.04, s * 0.68, s * 0.92);
  QLinearGradient bodyShade(body.topLeft(), body.bottomRight());
  bodyShade.setColorAt(0, QColor(0x2f, 0x4f, 0x7f));
  bodyShade.setColorAt(1, QColor(0x1a, 0x2c, 0x4a));
  p.setPen(QPen(QColor(0x10, 0x1c, 0x30), std::max(1.0, s / 32)));
  p.setBrush(bodyShade);
  p.drawRoundedRect(body, s * 0.1, s * 0.1);

  // Its screen.
  const QRectF screen(s * 0.24, s * 0.12, s * 0.52, s * 0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe8, 0xf1, 0xfa));
  p.drawRoundedRect(screen, s * 0.03, s * 0.03);

  // The arrow: an update arriving.
  QPainterPath arrow;
  const qreal cx = s * 0.5;
  arrow.moveTo(cx - s * 0.07, screen.top() + s * 0.06);
  arrow.lineTo(cx + s * 0.07, screen.top() + s * 0.06);
  arrow.lineTo(cx + s * 0.07, screen.top() + s * 0.24);
  arrow.lineTo(cx + s * 0.17, screen.top() + s * 0.24);
  arrow.lineTo(cx, screen.bottom() - s * 0.05);
  arrow.lineTo(cx - s * 0.17, screen.top() + s * 0.24);
  arrow.lineTo(cx - s * 0.07, screen.top() + s * 0.24);
  arrow.closeSubpath();
  p.setBrush(QColor(0x2e, 0xa0, 0x43));
  p.drawPath(arrow);

  // Two keys under the screen.
  p.setBrush(QColor(0xc9, 0xd6, 0xe6));
  const qreal key = s * 0.12;
  p.drawEllipse(QRectF(s * 0.32, s * 0.72, key, key));
  p.drawEllipse(QRectF(s * 0.56, s * 0.72, key, key));
  return image;
}

QIcon mainFrameIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(drawMainFrameIcon(size)));
  return icon;
}

}  // namespace resources
