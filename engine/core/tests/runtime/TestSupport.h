#pragma once

#include <filesystem>
#include <string>

// Every test process gets its own data folder (XDG_DATA_HOME), set before the engine asks.
namespace corvessa::test {
const std::filesystem::path& dataHome();
// Generates (once) and returns a German UTF-8 locale name usable with std::locale, or "".
std::string germanLocale();
// The whole file's bytes; empty when it cannot be read.
std::string readAll(const std::filesystem::path& p);
}  // namespace corvessa::test
