#pragma once

#include <string>

namespace vl::pipeline {

// The home folder the password database names for the effective user; empty when it names none
// or a relative one.
std::string passwordDatabaseHome();

// Started with another user's folders in its environment (`su` without "-" keeps that user's
// XDG folders, `sudo -E` his HOME too), the application would read that user's settings (update
// address and signing key included) and leave files of its own user among his. So, first thing
// at start, each of HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR that names a folder of another user (the folder, or the nearest one above it
// that exists, is not the effective user's) is dropped, with a log line: HOME becomes the
// password database's home, an XDG folder gives way to its place under HOME. A relative value is
// dropped the same way (it would name a folder under the working folder, which may be anyone's),
// and a missing HOME becomes the password database's home.
void dropOtherUsersFolders();

}  // namespace vl::pipeline
