#include <corvessa/runtime/Platform.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/runtime/Version.h>

#include <vlplatform/Plist.h>

#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

namespace corvessa {

std::int64_t currentTimeMillis() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  return static_cast<std::int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

BundleInfo readBundleInfoAt(const std::string& bundlePath) {
  BundleInfo info;
  const auto plist = vl::plist::readFile(bundlePath + "/Contents/Info.plist");
  if (!plist || plist->dictionary() == nullptr) return info;
  info.name = fromUtf8(plist->stringAt("CFBundleName"));
  info.productId = fromUtf8(plist->stringAt("ProductId"));
  info.version = static_cast<std::int32_t>(parseVersion(fromUtf8(plist->stringAt("CFBundleShortVersionString"))));
  info.executable = fromUtf8(plist->stringAt("CFBundleExecutable"));
  return info;
}

std::wstring getFullUserName() {
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr) return {};
  std::string gecos = pw->pw_gecos != nullptr ? pw->pw_gecos : "";
  gecos = gecos.substr(0, gecos.find(','));
  if (gecos.empty() && pw->pw_name != nullptr) gecos = pw->pw_name;
  return fromUtf8(gecos);
}

}  // namespace corvessa
