#include <vlui/Theme.h>

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QTextStream>

namespace vl::ui {

namespace {

constexpr const char* kExtension = "brvtheme";

QString valueText(const vl::plist::Value& v) {
  if (const auto* s = v.string()) return QString::fromStdString(*s);
  if (const auto i = v.integer()) return QString::number(*i);
  if (const auto d = v.real()) return QString::number(*d);
  return QString();
}

}  // namespace

std::shared_ptr<BRVTheme> BRVTheme::themeAtPath(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() || !info.isDir()) {
    vl::log::printf(vl::log::Level::Error, "No theme at path '%s'", qPrintable(path));
    return nullptr;
  }
  if (info.suffix() != QLatin1String(kExtension)) {
    vl::log::printf(vl::log::Level::Error, "Folder '%s' is not a theme", qPrintable(path));
    return nullptr;
  }
  std::shared_ptr<BRVTheme> theme(new BRVTheme(path));
  const QString plist = QDir(path).filePath(QStringLiteral("theme.plist"));
  if (QFileInfo(plist).isFile() && QFileInfo(plist).size() <= 16 * 1024 * 1024) {
    if (auto value = vl::plist::readFile(plist.toStdString()); value && value->dictionary()) {
      theme->properties_ = std::move(value);
    }
  }
  return theme;
}

const vl::plist::Value* BRVTheme::property(const QString& key) const {
  return properties_ ? properties_->find(key.toStdString()) : nullptr;
}

std::optional<QString> BRVTheme::themePath(const QString& key) const {
  const auto* v = property(key);
  if (!v) return std::nullopt;
  const QString value = valueText(*v);
  if (value.isEmpty()) return std::nullopt;
  return QDir(path_).filePath(value);
}

std::optional<QColor> BRVTheme::themeColor(const QString& key) const {
  const auto* v = property(key);
  if (!v) return std::nullopt;
  const QString value = valueText(*v);
  if (value.isEmpty()) return std::nullopt;
  QString text = value;
  QTextStream in(&text);
  in.setIntegerBase(10);  // plain decimals: "059" is 59, not an octal guess
  int rgb[3];
  for (int& c : rgb) {
    in >> c;
    if (in.status() != QTextStream::Ok) {
      vl::log::printf(vl::log::Level::Error, "error scanning color string '%s' (%s)", qPrintable(value),
                      qPrintable(key));
      return std::nullopt;
    }
  }
  // Components are not clamped (extended range), as the colour was written.
  return QColor::fromRgbF(float(rgb[0] / 255.0), float(rgb[1] / 255.0), float(rgb[2] / 255.0), 1.0f);
}

std::optional<QImage> BRVTheme::themeImage(const QString& key) const {
  const auto* v = property(key);
  if (!v) return std::nullopt;
  const QString value = valueText(*v);
  if (value.isEmpty()) return std::nullopt;
  const QString full = QDir(path_).filePath(QStringLiteral("images/") + value);
  QImageReader reader(full);
  // Images larger than a screen's worth many times over are refused before decoding.
  reader.setAllocationLimit(256);
  QImage image = reader.read();
  if (image.isNull()) {
    vl::log::printf(vl::log::Level::Error, "image at path '%s' could not be opened (%s)", qPrintable(full),
                    qPrintable(key));
    return std::nullopt;
  }
  return image;
}

std::optional<QColor> BRVTheme::cachedColor(const QString& key) {
  if (const auto it = cache_.find(key); it != cache_.end()) {
    if (const auto* c = std::get_if<QColor>(&it->second)) return *c;
    return std::nullopt;
  }
  const auto c = themeColor(key);
  cache_[key] = c ? decltype(cache_)::mapped_type(*c) : decltype(cache_)::mapped_type();
  return c;
}

std::optional<QImage> BRVTheme::cachedImage(const QString& key) {
  if (const auto it = cache_.find(key); it != cache_.end()) {
    if (const auto* i = std::get_if<QImage>(&it->second)) return *i;
    return std::nullopt;
  }
  const auto i = themeImage(key);
  cache_[key] = i ? decltype(cache_)::mapped_type(*i) : decltype(cache_)::mapped_type();
  return i;
}

long long BRVTheme::version() const {
  const auto* v = property(QStringLiteral("version"));
  if (!v) return 0;
  if (const auto i = v->integer()) return *i;
  if (const auto d = v->real()) return static_cast<long long>(*d);
  if (const auto* s = v->string()) return QString::fromStdString(*s).trimmed().toLongLong();
  return 0;
}

std::optional<vl::plist::Value> BRVTheme::name() const {
  const auto* v = property(QStringLiteral("name"));
  return v ? std::optional(*v) : std::nullopt;
}

QString BRVTheme::nameString() const {
  const auto n = name();
  return n ? valueText(*n) : QString();
}

std::optional<vl::plist::Value> BRVTheme::specialEditionMessage() const {
  const auto* v = property(QStringLiteral("specialEditionMessage"));
  return v ? std::optional(*v) : std::nullopt;
}

QString BRVTheme::description() const {
  return QStringLiteral("BRVTheme {path = \"%1\"; properties = %2}")
      .arg(path_, properties_ ? QStringLiteral("{...}") : QStringLiteral("(null)"));
}

BRVThemeManager& BRVThemeManager::sharedManager() {
  static BRVThemeManager* manager = nullptr;
  if (!manager) {
    // Stored before the themes are read, so observers of the first announcement find it.
    manager = new BRVThemeManager;
    manager->readThemes();
  }
  return *manager;
}

void BRVThemeManager::readThemes() {
  const auto bundle = vl::bundle::Bundle::main();
  readThemes(bundle ? QString::fromStdString(bundle->resourcesPath().string()) : QString());
}

void BRVThemeManager::readThemes(const QString& folder) {
  std::vector<std::shared_ptr<BRVTheme>> found;
  if (!folder.isEmpty()) {
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
      if (!e.isDir() || e.suffix() != QLatin1String(kExtension)) continue;
      if (auto theme = BRVTheme::themeAtPath(e.absoluteFilePath())) found.push_back(std::move(theme));
    }
  }
  themes_ = std::move(found);
  setCurrentTheme(themes_.empty() ? nullptr : themes_.back());
}

void BRVThemeManager::setCurrentTheme(std::shared_ptr<BRVTheme> theme) {
  if (theme == current_) return;
  current_ = std::move(theme);
  emit themeChanged();
}

void BRVThemeManager::createThemeMenu(QMenu* menu) {
  if (!menu) return;
  menu->clear();
  for (const auto& theme : themes_) {
    QAction* item = menu->addAction(theme->nameString());
    item->setCheckable(true);
    item->setChecked(theme == current_);
    std::weak_ptr<BRVTheme> weak = theme;
    connect(item, &QAction::triggered, this, [this, weak] {
      if (auto t = weak.lock()) setCurrentTheme(t);
    });
  }
}

}  // namespace vl::ui
