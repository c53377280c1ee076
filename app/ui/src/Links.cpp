/*
 * Turns a Link into a checked QUrl read from the user defaults and hands it to the desktop, or to
 * a replacement opener when one is set. linkSettingKey ties the steps together: defaults are
 * registered, read and named in messages under the same key. An empty QUrl means "no usable
 * address" throughout, so callers test isEmpty() rather than catch errors.
 */
#include <vlui/Links.h>

#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Log.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QRegularExpression>

#include <utility>

namespace vl::ui {

namespace {

// Built on first use, so setUrlOpener works however early it is called; it stays empty until then,
// which openURL takes as "use the desktop".
UrlOpener& opener() {
  static UrlOpener current;
  return current;
}

// Every support mail starts with this subject, already URL-encoded ("[VL/Linux] "): it names the
// platform the mail comes from.
constexpr const char* kFeedbackSubject = "%5BVL/Linux%5D%20";

QUrl webAddress(const std::string& text) {
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // The scheme must be written out: a bare host name parses as a relative path with an empty
  // scheme and is refused, as is a "file:" address.
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
    return {};
  return url;
}

QUrl mailAddress(const std::string& text) {
  // One plain address: anything that could add headers or recipients ("?", "&", ",", "%") or
  // turn it into another kind of address is refused.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}$"));
  // Trimmed before matching, because the anchored pattern would refuse an address with a space at
  // either end.
  const QString address = QString::fromStdString(text).trimmed();
  if (!plain.match(address).hasMatch()) return {};
  // Two values in one arg() call are filled in together, so the percent signs of the encoded
  // subject are not read as place markers.
  return QUrl(QStringLiteral("mailto:%1?subject=%2").arg(address, QLatin1String(kFeedbackSubject)), QUrl::StrictMode);
}

}  // namespace

void setUrlOpener(UrlOpener o) { opener() = std::move(o); }

bool openURL(const QUrl& url) {
  if (opener()) return opener()(url);
  return QDesktopServices::openUrl(url);
}

const char* linkSettingKey(Link link) {
  switch (link) {
    case Link::Help: return "help page address";
    case Link::FeedbackMail: return "support mail address";
    case Link::Website: return "web site address";
    case Link::CommunityWebsite: return "community page address";
    case Link::TemplatesSite: return "templates site address";
  }
  return "";
}

void registerLinkDefaults(vl::pipeline::UserDefaults& defaults) {
  defaults.registerDefaults({
      {linkSettingKey(Link::Help), std::string("https://www.velmora.app/help/")},
      {linkSettingKey(Link::FeedbackMail), std::string("support@velmora.app")},
      {linkSettingKey(Link::Website), std::string("https://www.velmora.app/")},
      {linkSettingKey(Link::CommunityWebsite), std::string("https://community.velmora.app/")},
      {linkSettingKey(Link::TemplatesSite), std::string("https://www.velmora.app/templates/")},
  });
}

QUrl linkAddress(Link link, const vl::pipeline::UserDefaults& defaults) {
  const auto text = defaults.stringForKey(linkSettingKey(link));
  if (!text || text->empty()) return {};
  return link == Link::FeedbackMail ? mailAddress(*text) : webAddress(*text);
}

bool openLink(Link link, const vl::pipeline::UserDefaults& defaults) {
  const QUrl url = linkAddress(link, defaults);
  if (url.isEmpty()) {
    vl::log::error(std::string("No usable address in the setting \"") + linkSettingKey(link) + "\"");
    return false;
  }
  if (!openURL(url)) {
    vl::log::error("Could not open " + url.toString(QUrl::FullyEncoded).toStdString());
    return false;
  }
  return true;
}

// openLink returns only a bool, so the address is worked out again here to tell a missing address
// from one that nothing opened.
QString linkFailureText(Link link, const vl::pipeline::UserDefaults& defaults) {
  const QUrl url = linkAddress(link, defaults);
  if (url.isEmpty())
    return QCoreApplication::translate("Links", "No usable address is set for it (\"%1\").")
        .arg(QString::fromLatin1(linkSettingKey(link)));
  return QCoreApplication::translate("Links", "Nothing on this computer opened it. The address is:\n%1")
      .arg(url.toString(QUrl::PrettyDecoded));
}

}  // namespace vl::ui
