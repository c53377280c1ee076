/*
 * Delivers named notifications synchronously: post runs the matching observers on the caller's
 * thread and returns after the last one.
 */
#include <vlpipeline/NotificationCenter.h>

#include <vector>

namespace vl::pipeline {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

int NotificationCenter::addObserver(std::string name, Observer observer) {
  // The counter only rises, so a token in post's snapshot cannot come to mean an observer added
  // later.
  const int token = nextToken_++;
  observers_.emplace(token, Entry{std::move(name), std::move(observer)});
  return token;
}

// A token that is no longer registered erases nothing.
void NotificationCenter::removeObserver(int token) { observers_.erase(token); }

std::size_t NotificationCenter::observerCount(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [token, entry] : observers_) count += entry.name == name;
  return count;
}

void NotificationCenter::post(std::string_view name, std::any object) {
  const Notification notification{std::string(name), std::move(object)};
  // Observers may add or remove observers while they run: call a snapshot of the tokens and
  // skip those removed meanwhile.
  std::vector<int> tokens;
  for (const auto& [token, entry] : observers_)
    if (entry.name == name) tokens.push_back(token);
  for (const int token : tokens) {
    const auto it = observers_.find(token);
    if (it == observers_.end()) continue;
    // Called through a copy: an observer that removes itself erases its entry, which would destroy
    // the stored function while it runs.
    const Observer observer = it->second.observer;
    observer(notification);
  }
}

}  // namespace vl::pipeline
