#pragma once

#include <vlplatform/Export.h>

#include <QString>
#include <QUrl>

#include <string>
#include <string_view>

namespace vl::ui {

// A file name's bytes as the system keeps them, and back. Names are bytes on Linux, and not every
// name is UTF-8 (a file copied from an old Latin-1 disk): each byte that is not part of a valid
// UTF-8 sequence is carried as a lone low surrogate, U+DC80 to U+DCFF, so that the name survives
// the window's strings, the hand-over to a running instance and the way back to the system
// unchanged. `nativeFromFileName(fileNameFromNative(b)) == b` for any bytes b; a name that is
// valid UTF-8 is its plain text either way.
VL_EXPORT QString fileNameFromNative(std::string_view bytes);
VL_EXPORT std::string nativeFromFileName(const QString& name);

// A local file's URL (a drop on the list, a drag out of it) and its name's bytes: the path of a
// "file:" URL is percent-encoded bytes, so a name that is not UTF-8 keeps them. Empty for a URL
// that is not a local file, and for one whose path holds an encoded zero byte or slash ("%00",
// "%2F"), whose bytes would name another path than the URL.
VL_EXPORT std::string nativeFromFileUrl(const QUrl& url);
VL_EXPORT QUrl fileUrlFromNative(const std::string& path);

}  // namespace vl::ui
