#include <vlui/Fonts.h>

#include <vlui/FontFiles.h>

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QSet>

#include <mutex>

namespace vl::ui {

namespace {

// A file named "<face>-ext" holds the rest of a face's characters (extended Latin). Registered
// under the same family and style it would shadow the main file, whose basic Latin it lacks, so
// it gets a family of its own that the views' fonts name second.
const QString kExtensionSuffix = QStringLiteral("-ext");
const char* const kExtensionFamilySuffix = " Ext";

// Unwraps the file and puts its face into its family before Qt sees it; a font collection goes
// to Qt as it is.
int addFontFile(const QString& path) {
  QFile file(path);
  std::string reason;
  if (!file.open(QIODevice::ReadOnly)) {
    reason = file.errorString().toStdString();
  } else if (file.size() > qint64(fontfile::kMaxFileSize)) {
    reason = "the file is too large";
  } else {
    const QByteArray bytes = file.readAll();
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                             std::size_t(bytes.size()));
    if (bytes.startsWith("ttcf")) return QFontDatabase::addApplicationFont(path);
    const bool extension = QFileInfo(path).completeBaseName().endsWith(kExtensionSuffix, Qt::CaseInsensitive);
    if (const auto font = fontfile::prepareFontData(data, &reason, extension ? kExtensionFamilySuffix : "")) {
      const int id = QFontDatabase::addApplicationFontFromData(
          QByteArray(reinterpret_cast<const char*>(font->data()), qsizetype(font->size())));
      if (id >= 0) return id;
      reason = "the font database refused it";
    }
  }
  vl::log::warning("could not load the font file '" + path.toStdString() + "': " + reason);
  return -1;
}

}  // namespace

int registerApplicationFonts(const QString& folder) {
  // A file registered by an earlier call keeps its id, so every call counts the same families.
  static QHash<QString, int> registered;
  QSet<QString> families;
  const QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("*.woff"), QStringLiteral("*.ttf"), QStringLiteral("*.otf")},
                                           QDir::Files, QDir::Name)) {
    const QString path = dir.filePath(name);
    int id = registered.value(path, -1);
    if (id < 0) {
      id = addFontFile(path);
      if (id < 0) continue;
      registered.insert(path, id);
    }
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
  QFont font;
  // Characters the main files lack come from the extension files.
  font.setFamilies({QStringLiteral("Jost"), QStringLiteral("Jost") + kExtensionFamilySuffix});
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
