#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vl::pipeline {

// The application's user defaults: values the user set, over registered defaults (seeded by
// the shell from AppDefaults.plist). Stored as an INI file under the per-user XDG config folder,
// owner-only in an owner-only folder. Thread-safe.
class UserDefaults {
 public:
  using Value = std::variant<std::int64_t, double, bool, std::string>;

  // The application's defaults ("Velmora/Velmora.conf" in the XDG config folder). A folder or
  // file there that is another user's (or a link) is not read (logged): its values, the update
  // address and signing key among them, would be that user's; the settings are then not kept.
  static std::shared_ptr<UserDefaults> standard();
  // Where standard() keeps them: "Velmora/Velmora.conf" in $XDG_CONFIG_HOME, else in the
  // ".config" folder of $HOME, else of the home folder the password database names. Without any
  // home folder a file that can never exist: nothing is read or kept.
  static std::string standardPath();
  // Replaces the process-wide instance (tests point it at a file of their own).
  static void setStandard(std::shared_ptr<UserDefaults> defaults);

  explicit UserDefaults(const std::string& iniPath);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  void registerDefaults(const std::map<std::string, Value, std::less<>>& defaults);
  // Registers the application's defaults from the property list (AppDefaults.plist): its
  // integers, reals, booleans and strings, with "maximum parallel tasks" set to the number of
  // processors whatever the file says. A missing or unreadable file registers only that key.
  void registerApplicationDefaults(const std::string& plistPath);

  bool hasValue(std::string_view key) const;  // set by the user or registered
  // Integer value; 0 when the key is missing or holds no number.
  std::int64_t integerForKey(std::string_view key) const;
  // Text value; nothing when the key is missing.
  std::optional<std::string> stringForKey(std::string_view key) const;

  // A list of texts; nothing when the key is missing.
  std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;

  void setInteger(std::string_view key, std::int64_t value);
  void setStringArray(std::string_view key, const std::vector<std::string>& value);
  void setString(std::string_view key, std::string_view value);
  void removeObject(std::string_view key);
  // Writes pending changes to the file.
  void synchronize();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vl::pipeline
