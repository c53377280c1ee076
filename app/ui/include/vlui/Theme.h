#pragma once

#include <vlplatform/Export.h>
#include <vlplatform/Plist.h>

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QMenu;

namespace vl::ui {

// One theme folder ("<name>.brvtheme"): its "theme.plist", an "images" folder and a start page.
// Colours and images are read on first use and kept (failures too, so each is logged once).
class VL_EXPORT BRVTheme {
 public:
  // None (logged) for a path that is no folder or lacks the theme extension. A folder without a
  // readable "theme.plist" loads with no properties.
  static std::shared_ptr<BRVTheme> themeAtPath(const QString& path);

  QString path() const { return path_; }
  const std::optional<vl::plist::Value>& properties() const { return properties_; }

  // The folder joined with the key's value; none when absent or empty.
  std::optional<QString> themePath(const QString& key) const;
  // "r g b" in 0-255 as an opaque device colour; none when absent, empty or unreadable (logged).
  std::optional<QColor> themeColor(const QString& key) const;
  // The image "images/<value>"; none when absent, empty or unreadable (logged).
  std::optional<QImage> themeImage(const QString& key) const;

  long long version() const;
  std::optional<vl::plist::Value> name() const;
  QString nameString() const;
  std::optional<QString> topURL() const { return themePath(QStringLiteral("topURL")); }
  std::optional<vl::plist::Value> specialEditionMessage() const;

  std::optional<QColor> labelColor() { return cachedColor(QStringLiteral("labelColor")); }
  std::optional<QColor> tableColor() { return cachedColor(QStringLiteral("tableColor")); }
  std::optional<QColor> tableLinkColor() { return cachedColor(QStringLiteral("tableLinkColor")); }
  std::optional<QColor> tableHighLightColor() { return cachedColor(QStringLiteral("tableHighLightColor")); }
  std::optional<QColor> tableHighLightNoFocusColor() {
    return cachedColor(QStringLiteral("tableHighLightNoFocusColor"));
  }
  std::optional<QImage> tableHighLightBackgroundImage() {
    return cachedImage(QStringLiteral("tableHighLightBackgroundImage"));
  }
  std::optional<QImage> tableHighLightNoFocusBackgroundImage() {
    return cachedImage(QStringLiteral("tableHighLightNoFocusBackgroundImage"));
  }
  std::optional<QImage> tableHeaderBackgroundImage() { return cachedImage(QStringLiteral("tableHeaderBackgroundImage")); }
  std::optional<QImage> mainThemeImage() { return cachedImage(QStringLiteral("mainThemeImage")); }
  std::optional<QImage> analysisMessageImage() { return cachedImage(QStringLiteral("analysisMessageImage")); }

  QString description() const;

 private:
  explicit BRVTheme(QString path) : path_(std::move(path)) {}
  const vl::plist::Value* property(const QString& key) const;
  std::optional<QColor> cachedColor(const QString& key);
  std::optional<QImage> cachedImage(const QString& key);

  QString path_;
  std::optional<vl::plist::Value> properties_;
  // A key looked up before: its value, or monostate for "nothing there".
  std::map<QString, std::variant<std::monostate, QColor, QImage>> cache_;
};

// The process-wide list of theme folders shipped in the resource folder, and the current theme.
// A change of the current theme is announced by themeChanged ("BRVThemeChangedNotification"),
// synchronously.
class VL_EXPORT BRVThemeManager : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kThemeChangedNotification = "BRVThemeChangedNotification";

  // Made on first use, then the themes are read (which may announce the first theme).
  static BRVThemeManager& sharedManager();

  // Rebuilds the list from the main bundle's resource folder (or the given folder) and makes the
  // last theme current.
  void readThemes();
  void readThemes(const QString& folder);

  const std::vector<std::shared_ptr<BRVTheme>>& themes() const { return themes_; }
  void setThemes(std::vector<std::shared_ptr<BRVTheme>> themes) { themes_ = std::move(themes); }
  std::shared_ptr<BRVTheme> currentTheme() const { return current_; }
  void setCurrentTheme(std::shared_ptr<BRVTheme> theme);

  // One checkable item per theme, the current one checked, its data the theme
  // (std::shared_ptr<BRVTheme>); choosing one makes it current.
  void createThemeMenu(QMenu* menu);

 signals:
  void themeChanged();

 private:
  BRVThemeManager() = default;
  std::vector<std::shared_ptr<BRVTheme>> themes_;
  std::shared_ptr<BRVTheme> current_;
};

}  // namespace vl::ui
