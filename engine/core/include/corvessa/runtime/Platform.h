#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vl::plist {
class Value;
}

// Small platform services of the engine.
namespace corvessa {

class FileFilter;

// What a bundle's Info.plist says about it. An absent key leaves its field empty (0 for the
// version, which is packed from "CFBundleShortVersionString").
struct BundleInfo {
  std::wstring name;        // "CFBundleName"
  std::wstring productId;   // "ProductId"
  std::int32_t version = 0;
  std::wstring executable;  // "CFBundleExecutable"
};
// Reads <bundle>/Contents/Info.plist; an unreadable file gives an empty record.
BundleInfo readBundleInfoAt(const std::string& bundlePath);
// The same four keys of a dictionary already read; anything but a dictionary gives an empty record.
BundleInfo readBundleInfo(const vl::plist::Value& dictionary);

// Milliseconds since 1970-01-01 UTC from the wall clock (seconds * 1000 + microseconds / 1000).
std::int64_t currentTimeMillis();
// The user's full name from the user database (the first field of GECOS), else the login name.
std::wstring getFullUserName();

// --- panels and the desktop ------------------------------------------------------------------
// The engine has no windows of its own on this platform (no editor, no toolkit): the panels and
// the alert are the desktop's dialog program (zenity), modal while the calling thread waits. With
// no display or no such program the panels answer as a cancelled panel and the alert is written
// to the log, each with a log line saying what was asked.
std::string chooseFolder(const std::wstring& title, const std::string& startFolder);
std::string chooseFile(const std::wstring& title, bool save, const std::vector<FileFilter>& fileTypes,
                       const std::string& startFolder, const std::wstring& defaultName);
void showAlert(const std::wstring& message, const std::wstring& informativeText);
// The alert's two texts as one log line, the form `showAlert` writes without a display: for an
// alert raised where nobody waits to close it (a state loaded inside a batch).
void logAlert(const std::wstring& message, const std::wstring& informativeText);
// Ask the desktop (xdg-open) to open a URL, or a folder when the path is an existing directory
// (anything else does nothing). The text goes to the opener as one argument, never through a
// shell; neither call waits for the desktop.
void openUrl(const std::wstring& url);
void revealFolder(const std::string& path);

}  // namespace corvessa
