#pragma once

#include <vlplatform/Export.h>

#include <QString>
#include <QUrl>

#include <functional>

namespace vl::pipeline {
class UserDefaults;
}

namespace vl::ui {

// Opens an address with the desktop (browser, mail program). Everything the application opens
// outside itself goes through here, so tests can see the address and launch nothing.
using UrlOpener = std::function<bool(const QUrl&)>;
VL_EXPORT void setUrlOpener(UrlOpener opener);  // an empty opener restores the desktop's
VL_EXPORT bool openURL(const QUrl& url);

// The addresses of the Help menu. Each is a setting, registered with its default at launch.
enum class Link { Help, FeedbackMail, Website, CommunityWebsite, TemplatesSite };

// Registers the default address of every link.
VL_EXPORT void registerLinkDefaults(vl::pipeline::UserDefaults& defaults);

// The setting that holds the link's address (for FeedbackMail: the support mail address).
VL_EXPORT const char* linkSettingKey(Link link);

// The address to open, or an empty URL when the setting is missing or unusable: web links must
// be http(s) with a host; the mail link takes a plain address and adds the subject prefix.
VL_EXPORT QUrl linkAddress(Link link, const vl::pipeline::UserDefaults& defaults);

// Opens the link's address; false (logged) when there is none to open or the desktop refuses.
VL_EXPORT bool openLink(Link link, const vl::pipeline::UserDefaults& defaults);

// Why a link did not open, for the user: the address to copy, or the setting to fix.
VL_EXPORT QString linkFailureText(Link link, const vl::pipeline::UserDefaults& defaults);

}  // namespace vl::ui
