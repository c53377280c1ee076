/*
 * Loads theme folders and hands out the colours, images, paths and texts that their theme.plist
 * names. A manager scans the resources folder once, when it is first asked for, keeps the themes
 * in name order and makes the last one current. Every lookup goes through the property dictionary
 * read at load time, and relative paths resolve against the theme's own folder. Missing or
 * unusable values come back as empty results, so callers need a fallback of their own. Listeners
 * follow changes through themeChanged, which is sent only when the current theme object differs.
 */
#include <vlui/Theme.h>

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QTextStream>

#include <limits>

namespace vl::ui {

namespace {

// Compared case-sensitively with the text after the last dot, so "a.b.brvtheme" passes and
// "a.BRVTHEME" does not.
constexpr const char* kExtension = "brvtheme";

// Gives an empty text when none of the three readings applies. The path, colour and image lookups
// take that the same way as a missing key.
QString valueText(const vl::plist::Value& v) {
  if (const auto* s = v.string()) return QString::fromStdString(*s);
  if (const auto i = v.integer()) return QString::number(*i);
  if (const auto d = v.real()) return QString::number(*d);
  return QString();
}

// The integer at the start of a text, as a number reader that stops at the first non-digit
// would give it: leading white space, an optional sign, then digits ("3.7" is 3, "12 px" is 12,
// "abc" is 0).
long long themeLeadingInteger(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i].unicode() - u'0';
    // Tested before multiplying, because signed overflow is undefined. The result sticks at the
    // limit for its sign; the smallest long long also arrives here, since its magnitude is one
    // more than the maximum.
    if (value > (std::numeric_limits<long long>::max() - digit) / 10) {
      return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// One value in the bracketed text form of a property list: dictionaries as {key = value; ...},
// arrays as (a, b), texts quoted only when they hold more than letters, digits and "._/".
QString themeValueDescription(const vl::plist::Value& v) {
  const auto quoted = [](const QString& t) -> QString {
    // An empty text counts as not plain and prints as "", so it stays visible in the output.
    bool plain = !t.isEmpty();
    for (const QChar c : t) plain = plain && (c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'/');
    if (plain) return t;
    QString out = QStringLiteral("\"");
    for (const QChar c : t) {
      if (c == u'"' || c == u'\\') out += u'\\';
      out += c;
    }
    return out + QStringLiteral("\"");
  };
  if (const auto* d = v.dictionary()) {
    QString out = QStringLiteral("{");
    for (const auto& [key, value] : *d) {
      out += quoted(QString::fromStdString(key)) + QStringLiteral(" = ") + themeValueDescription(value) + u';';
      out += u' ';
    }
    // Drops the space after the last entry but keeps its semicolon: two entries give {a = 1; b =
    // 2;} and an empty dictionary gives {}.
    if (out.endsWith(u' ')) out.chop(1);
    return out + QStringLiteral("}");
  }
  if (const auto* a = v.array()) {
    QStringList items;
    for (const auto& item : *a) items << themeValueDescription(item);
    return QStringLiteral("(") + items.join(QStringLiteral(", ")) + QStringLiteral(")");
  }
  if (const auto* s = v.string()) return quoted(QString::fromStdString(*s));
  // The storage is checked as well as the accessor, so only a value held as a bool prints here as
  // 1 or 0; numbers go on to the next lines.
  if (const auto b = v.boolean(); b && std::holds_alternative<bool>(v.storage())) return *b ? QStringLiteral("1") : QStringLiteral("0");
  if (std::holds_alternative<std::int64_t>(v.storage())) return QString::number(*v.integer());
  // Seventeen significant digits are enough to read back the same double, at the price of forms
  // such as 0.10000000000000001.
  if (const auto r = v.real()) return QString::number(*r, 'g', 17);
  if (const auto* data = v.data()) {
    QString out = QStringLiteral("<");
    for (std::size_t i = 0; i < data->size(); ++i) {
      // A space goes before every fifth byte, so five bytes 0 to 4 print as <00010203 04>.
      if (i && i % 4 == 0) out += u' ';
      out += QStringLiteral("%1").arg((*data)[i], 2, 16, QLatin1Char('0'));
    }
    return out + QStringLiteral(">");
  }
  if (v.date()) return QStringLiteral("<date>");
  return QStringLiteral("(null)");
}

}  // namespace

// Returns null only when the path is no existing folder or has the wrong suffix. A plist that is
// absent, above 16 MiB, unreadable or not a dictionary still yields a theme, one whose properties
// are all missing.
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

// Null stands for both "no plist was loaded" and "no such key"; callers can't tell the two apart.
const vl::plist::Value* BRVTheme::property(const QString& key) const {
  return properties_ ? properties_->find(key.toStdString()) : nullptr;
}

// The path is only put together, not checked for existence.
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
  // The stream needs a non-const string to read from; the original text stays untouched for the
  // log message.
  QString text = value;
  QTextStream in(&text);
  in.setIntegerBase(10);  // plain decimals: "059" is 59, not an octal guess
  int rgb[3];
  for (int& c : rgb) {
    in >> c;
    // Three whole numbers parted by white space are needed: "255 128 0" gives about 1.0, 0.502 and
    // 0.0, while "255 128" runs out and fails. Anything after the third number is not read.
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
  // The limit set below is in megabytes and static in Qt, so it holds for other image readers in
  // the process too.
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

// A failed lookup is stored as an empty entry, so it is neither retried nor logged again. Colours
// and images share cache_, so a key already cached as an image, or as a failure, gives nothing
// here.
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

// Whatever type the plist used becomes a whole number: a real 3.7 and the text "3.7" both give 3,
// and a missing key gives 0.
long long BRVTheme::version() const {
  const auto* v = property(QStringLiteral("version"));
  if (!v) return 0;
  if (const auto i = v->integer()) return *i;
  if (const auto d = v->real()) return static_cast<long long>(*d);
  if (const auto b = v->boolean(); b && std::holds_alternative<bool>(v->storage())) return *b ? 1 : 0;
  if (const auto* s = v->string()) return themeLeadingInteger(QString::fromStdString(*s));
  return 0;
}

std::optional<vl::plist::Value> BRVTheme::name() const {
  const auto* v = property(QStringLiteral("name"));
  return v ? std::optional(*v) : std::nullopt;
}

// Empty when the name is missing or has no text form; the theme menu shows this text as it is.
QString BRVTheme::nameString() const {
  const auto n = name();
  return n ? valueText(*n) : QString();
}

std::optional<vl::plist::Value> BRVTheme::specialEditionMessage() const {
  const auto* v = property(QStringLiteral("specialEditionMessage"));
  return v ? std::optional(*v) : std::nullopt;
}

QString BRVTheme::description() const {
  vl::plist::Dictionary values;
  values["path"] = vl::plist::Value(path_.toStdString());
  if (properties_) values["properties"] = *properties_;
  return QStringLiteral("BRVTheme ") + themeValueDescription(vl::plist::Value(std::move(values)));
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
    // A folder listing here comes in no fixed order; by name, so that "the last theme" is the same
    // on every start.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
      if (!e.isDir() || e.suffix() != QLatin1String(kExtension)) continue;
      if (auto theme = BRVTheme::themeAtPath(e.absoluteFilePath())) found.push_back(std::move(theme));
    }
  }
  // The list is replaced before the current theme changes, so a themeChanged listener already sees
  // the new themes.
  themes_ = std::move(found);
  setCurrentTheme(themes_.empty() ? nullptr : themes_.back());
}

// Themes are compared by object, not by path. Reading the same folder again makes new objects and
// so announces a change, while going from no theme to no theme stays silent.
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
    item->setData(QVariant::fromValue(theme));  // the item carries its theme
    // The handler holds the theme weakly, so the connection alone doesn't keep it alive; if the
    // theme is gone by the time of the click, nothing happens.
    std::weak_ptr<BRVTheme> weak = theme;
    connect(item, &QAction::triggered, this, [this, weak] {
      if (auto t = weak.lock()) setCurrentTheme(t);
    });
  }
}

}  // namespace vl::ui
