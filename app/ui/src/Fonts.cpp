#include <vlui/Fonts.h>

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QDir>
#include <QFontDatabase>
#include <QSet>

#include <mutex>

namespace vl::ui {

int registerApplicationFonts(const QString& folder) {
  static QSet<QString> registered;
  QSet<QString> families;
  const QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("*.woff"), QStringLiteral("*.ttf"), QStringLiteral("*.otf")},
                                           QDir::Files, QDir::Name)) {
    const QString path = dir.filePath(name);
    if (registered.contains(path)) continue;
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
      vl::log::warning("could not load the font file '" + path.toStdString() + "'");
      continue;
    }
    registered.insert(path);
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) families.insert(family);
  }
  return int(families.size());
}

bool registerBundleFonts() {
  static bool loaded = [] {
    const auto bundle = vl::bundle::Bundle::main();
    if (!bundle) return false;
    const auto folder = bundle->resource("fonts");
    return folder && registerApplicationFonts(QString::fromStdString(folder->string())) > 0;
  }();
  return loaded;
}

QFont jostFont(JostFace face, qreal points) {
  QFont font(QStringLiteral("Jost"));
  font.setPixelSize(std::max(1, int(points + 0.5)));
  switch (face) {
    case JostFace::Book: font.setWeight(QFont::Normal); break;
    case JostFace::Medium: font.setWeight(QFont::Medium); break;
    case JostFace::Semi: font.setWeight(QFont::DemiBold); break;
  }
  return font;
}

QFont fontNamed(const QString& name, qreal points) {
  if (name == QLatin1String("Jost-Medium")) return jostFont(JostFace::Medium, points);
  if (name == QLatin1String("Jost-Semi")) return jostFont(JostFace::Semi, points);
  return jostFont(JostFace::Book, points);
}

}  // namespace vl::ui
