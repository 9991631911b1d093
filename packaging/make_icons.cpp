// Draws the program's icon into a hicolor icon theme tree at build time:
// make_icons DIR SIZE... writes DIR/SIZExSIZE/apps/meridax.png.

#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "resources/gui/icon_128.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: make_icons DIR SIZE...\n", stderr);
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "make_icons: size %s out of range\n", argv[i]);
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    if (!QDir().mkpath(folder) || !resources::drawMainFrameIcon(size).save(folder + QStringLiteral("/meridax.png"))) {
      std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
