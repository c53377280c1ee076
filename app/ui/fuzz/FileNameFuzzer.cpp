#include <vlui/FileNames.h>

#include <QDir>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <string>

// Arbitrary bytes as file names: every byte string comes back from its text unchanged, alone and
// joined to another name (with and without a slash), through QDir::cleanPath and through the
// file-URL form a drop hands over. The input is two names, split at its first zero byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vl::ui::fileNameFromNative;
  using vl::ui::nativeFromFileName;
  const std::string all(reinterpret_cast<const char*>(data), size);
  if (nativeFromFileName(fileNameFromNative(all)) != all) __builtin_trap();

  const std::size_t zero = all.find('\0');
  const std::string a = all.substr(0, zero);
  const std::string b = zero == std::string::npos ? std::string() : all.substr(zero + 1);
  const QString ta = fileNameFromNative(a), tb = fileNameFromNative(b);
  if (nativeFromFileName(ta + tb) != a + b) __builtin_trap();
  if (nativeFromFileName(ta + u'/' + tb) != a + "/" + b) __builtin_trap();

  // A name (no slash, no zero byte, not "." or "..") in a path that cleanPath tidies: the
  // folder's parts change, the name's bytes do not.
  const bool plainName = !a.empty() && a != "." && a != ".." && a.find('/') == std::string::npos;
  if (plainName) {
    const QString path = QDir::cleanPath(QStringLiteral("/music//x/../") + ta + u'/');
    if (nativeFromFileName(path) != "/music/" + a) __builtin_trap();
  }

  // A path's file URL gives its bytes back.
  if (all.find('\0') == std::string::npos) {
    const std::string path = "/" + all;
    const QUrl url = vl::ui::fileUrlFromNative(path);
    if (!url.isValid() || vl::ui::nativeFromFileUrl(url) != path) __builtin_trap();
  }
  return 0;
}
