#pragma once

#include <filesystem>
#include <string>

// Every test process gets its own data folder (XDG_DATA_HOME), set before the engine asks.
namespace corvessa::test {
const std::filesystem::path& dataHome();
// Generates (once) and returns a German UTF-8 locale name usable with std::locale, or "".
std::string germanLocale();
}  // namespace corvessa::test
