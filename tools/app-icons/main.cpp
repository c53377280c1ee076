// Scales the application's artwork to the icon sizes a desktop asks its icon theme for:
//   app-icons SOURCE.png FOLDER SIZE...   writes FOLDER/<SIZE>x<SIZE>/apps/velmora.png
// Sizes above the artwork's own are refused: an enlarged icon is only a blurred one.
#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: app-icons SOURCE.png FOLDER SIZE...\n");
    return 2;
  }
  const QImage source(QString::fromLocal8Bit(argv[1]));
  if (source.isNull()) {
    std::fprintf(stderr, "app-icons: cannot read %s\n", argv[1]);
    return 1;
  }
  const QImage artwork = source.convertToFormat(QImage::Format_ARGB32);
  for (int i = 3; i < argc; ++i) {
    bool ok = false;
    const int size = QString::fromLatin1(argv[i]).toInt(&ok);
    if (!ok || size < 1 || size > artwork.width() || size > artwork.height()) {
      std::fprintf(stderr, "app-icons: no %s pixel icon from a %dx%d picture\n", argv[i], artwork.width(),
                   artwork.height());
      return 1;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
    const QImage icon = artwork.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!QDir().mkpath(folder) || !icon.save(folder + QStringLiteral("/velmora.png"), "PNG")) {
      std::fprintf(stderr, "app-icons: cannot write %s/velmora.png\n", folder.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
