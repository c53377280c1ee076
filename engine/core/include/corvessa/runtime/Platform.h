#pragma once

#include <cstdint>
#include <string>

// Small platform services of the engine.
namespace corvessa {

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

// Milliseconds since 1970-01-01 UTC from the wall clock (seconds * 1000 + microseconds / 1000).
std::int64_t currentTimeMillis();
// The user's full name from the user database (the first field of GECOS), else the login name.
std::wstring getFullUserName();

}  // namespace corvessa
