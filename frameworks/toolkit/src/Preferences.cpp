/*
 * Turns booleans, integers and dates into text and back on top of two primitives, string and
 * setString, so a store only has to handle strings. MemoryPreferences keeps them in a map under a
 * mutex, and one such store serves as the shared preferences until another is set.
 */
#include <brvtoolkit/Preferences.h>

#include <algorithm>
#include <cctype>

namespace brv {

// The fallback applies only to a missing key. "TRUE", "Yes" and "1" are true; any other stored
// text, even an empty one, is false.
bool Preferences::boolean(std::string_view key, bool fallback) const {
  const auto value = string(key);
  if (!value) return fallback;
  std::string lower = *value;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lower == "true" || lower == "1" || lower == "yes";
}

void Preferences::setBoolean(std::string_view key, bool value) { setString(key, value ? "true" : "false"); }

std::optional<long long> Preferences::integer(std::string_view key) const {
  const auto value = string(key);
  if (!value || value->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const long long number = std::stoll(*value, &used);
    // The whole text must be a number: "12abc" stops after 2 of 5 characters and gives no value.
    // Text without digits or out of range makes stoll throw, with the same result.
    if (used != value->size()) return std::nullopt;
    return number;
  } catch (...) {
    return std::nullopt;
  }
}

void Preferences::setInteger(std::string_view key, long long value) { setString(key, std::to_string(value)); }

std::optional<Date> Preferences::date(std::string_view key) const {
  const auto value = string(key);
  if (!value) return std::nullopt;
  return dateWithUTCDateString(*value);
}

void Preferences::setDate(std::string_view key, Date value) { setString(key, UTCDateString(value)); }

// Passes the date through the text setDate writes, so the result can be compared with one read
// back by date.
Date Preferences::storedForm(Date value) { return dateWithUTCDateString(UTCDateString(value)).value_or(value); }

std::optional<std::string> MemoryPreferences::string(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryPreferences::setString(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::string(value));
}

void MemoryPreferences::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (const auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

namespace {
std::mutex sharedMutex;
// Callers must hold sharedMutex, as this returns a reference to the slot itself.
std::shared_ptr<Preferences>& sharedSlot() {
  static std::shared_ptr<Preferences> preferences = std::make_shared<MemoryPreferences>();
  return preferences;
}
}  // namespace

std::shared_ptr<Preferences> sharedPreferences() {
  std::lock_guard lock(sharedMutex);
  return sharedSlot();
}

void setSharedPreferences(std::shared_ptr<Preferences> preferences) {
  std::lock_guard lock(sharedMutex);
  // Null installs a fresh, empty store, so sharedPreferences never returns null. Holders of the
  // previous pointer keep using the old store.
  sharedSlot() = preferences ? std::move(preferences) : std::make_shared<MemoryPreferences>();
}

}  // namespace brv
