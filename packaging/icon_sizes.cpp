// Writes the logo at the icon theme's usual sizes, for the package's hicolor
// folders beside the scalable one:
//   icon_sizes LOGO.png OUT_DIR SIZE... → OUT_DIR/SIZExSIZE/apps/purlow.png
#include <QDir>
#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("Usage: icon_sizes LOGO.png OUT_DIR SIZE...\n", stderr);
    return 2;
  }
  QImage logo(QString::fromLocal8Bit(argv[1]));
  if (logo.isNull()) {
    std::fprintf(stderr, "icon_sizes: cannot read %s\n", argv[1]);
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    int size = std::atoi(argv[i]);
    QString dir = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
    QImage icon = logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size <= 0 || !QDir().mkpath(dir) || !icon.save(dir + "/purlow.png", "PNG")) {
      std::fprintf(stderr, "icon_sizes: cannot write the %s px icon\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
