#pragma once

#include <cstdint>
#include <string>

// Small platform services of the engine.
namespace corvessa {

// Milliseconds since 1970-01-01 UTC from the wall clock (seconds * 1000 + microseconds / 1000).
std::int64_t currentTimeMillis();
// The user's full name from the user database (the first field of GECOS), else the login name.
std::wstring getFullUserName();

}  // namespace corvessa
